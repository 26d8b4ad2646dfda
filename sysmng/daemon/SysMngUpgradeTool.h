#pragma once

// The firmware-upgrade tool "firmware_update": the package checks, the boot
// flag, and the upgrade run whose progress lines the service reads through a
// pipe. A package path reaches the tool as one argument, and only when it
// names an uploaded file.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A child with pipes to its standard input, output and error: the service
// reads its output line by line or in pieces, may write to its input and
// read its error stream.
struct SysMngToolPipe {
    SysMngToolPipe() = default;
    ~SysMngToolPipe();
    SysMngToolPipe(SysMngToolPipe const&) = delete;
    SysMngToolPipe& operator=(SysMngToolPipe const&) = delete;

    // What was read of one of the child's streams and not yet handed out.
    struct Stream {
        int fd = -1;
        std::string pending;
        bool ended = false;  // reached its end or failed
    };

    pid_t pid = -1;
    int input = -1;      // write end of the child's standard input
    Stream output;
    Stream error;
    int status = -1;     // raw wait status once the child was reaped
};

// How long one progress read waits for a line: about one pass of the main
// loop, so that a silent tool never keeps the watchdog from its ping.
inline constexpr int kSysMngUpgradeLineWaitMs = 100;
inline constexpr size_t kSysMngUpgradeLineSize = 8192;

std::unique_ptr<SysMngToolPipe> pipe_open(std::vector<std::string> const& arguments);
// One line of the child's output (with its line feed) into `buffer`, cut at
// size - 1 bytes and terminated: its length; 0 when no whole line came within
// `timeoutMs` (negative: no limit); -1 at the end of the output or on error.
int pipe_gets(SysMngToolPipe* handle, char* buffer, size_t size, int timeoutMs);
// Write the first size - 1 bytes of `buffer` to the child's input, or read
// at most size - 1 bytes of its output or error stream into `buffer`; each
// terminates `buffer` after the bytes transferred and returns their number,
// or -1 for a missing handle or buffer or a size below 2. A read waits for
// the first byte and returns 0 at the end of the stream; a write returns
// what got through before the child stopped reading.
int pipe_write(SysMngToolPipe* handle, char* buffer, size_t size);
int pipe_read(SysMngToolPipe* handle, char* buffer, size_t size);
int pipe_error(SysMngToolPipe* handle, char* buffer, size_t size);
// The child's raw wait status (waiting for it once), or -1.
int pipe_wait(SysMngToolPipe* handle);
// With `wait` non-zero, closes the child's input, reads its output and error
// streams to their end and waits for the child; then frees the pipe.
void pipe_close(std::unique_ptr<SysMngToolPipe> handle, int wait);

int check_package_fast(const char* path);
int check_package_full(const char* path);
int check_boot_flag();

// A null or empty path starts the tool without one.
int system_upgrade_start(const char* path, std::unique_ptr<SysMngToolPipe>& handle);
// One progress step: percent 0..100 with the tool's text, -1 for no progress
// this time, -2 at the end of the output (result 1 when the tool failed).
int system_upgrade_check(SysMngToolPipe* handle, int* percent, char* text, size_t size);
int system_upgrade_close(std::unique_ptr<SysMngToolPipe> handle);

// Reads one progress line "%% <percent> %% <text>": its percentage (-1 when
// it carries none or it cannot be read) and, for a progress line, the text
// behind the separator without the line end, cut to size - 1 characters.
int sysmng_upgrade_progress(const char* line, char* text, size_t size);
