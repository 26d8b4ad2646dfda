#include "SysMngUpgradeTool.h"

#include "SysMngProgramRunner.h"
#include "SysMngSystemCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTool = "firmware_update";

int runOnUpload(const char* option, const char* path)
{
    std::string canonical;
    if (!sysmng_upload_file(path, canonical))
        return 1;
    return sysmng_run({kTool, option, canonical});
}

// Hands out the first whole line of `pending` (or size - 1 bytes of a longer
// one); 0 when there is none yet.
int takeLine(std::string& pending, char* buffer, size_t size, bool final)
{
    size_t length = pending.find('\n');
    length = length == std::string::npos ? (final ? pending.size() : 0) : length + 1;
    length = std::min(length, size - 1);
    if (!length && pending.size() >= size - 1)
        length = size - 1;
    if (!length)
        return 0;
    std::memcpy(buffer, pending.data(), length);
    buffer[length] = '\0';
    pending.erase(0, length);
    return int(length);
}

}  // namespace

SysMngToolPipe::~SysMngToolPipe()
{
    if (output >= 0)
        ::close(output);
}

std::unique_ptr<SysMngToolPipe> pipe_open(std::vector<std::string> const& arguments)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    auto handle = std::make_unique<SysMngToolPipe>();
    handle->output = ends[0];
    handle->pid = SysMngProgramRunner::spawn(arguments, ends[1]);
    ::close(ends[1]);
    if (handle->pid < 0)
        return nullptr;
    return handle;
}

int pipe_gets(SysMngToolPipe* handle, char* buffer, size_t size, int timeoutMs)
{
    if (!handle || !buffer || size < 2)
        return -1;
    using Clock = std::chrono::steady_clock;
    Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (int const length = takeLine(handle->pending, buffer, size, handle->ended))
            return length;
        if (handle->ended)
            return -1;
        auto const left =
            timeoutMs < 0
                ? -1
                : std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{handle->output, POLLIN, 0};
        int const ready = ::poll(&entry, 1, left < 0 ? -1 : int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return 0;
        char chunk[4096];
        ssize_t const got = ready < 0 ? -1 : ::read(handle->output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            handle->ended = true;
        else
            handle->pending.append(chunk, size_t(got));
    }
}

int pipe_wait(SysMngToolPipe* handle)
{
    if (!handle || handle->pid < 0)
        return -1;
    if (handle->status < 0)
        handle->status = SysMngProgramRunner::wait(handle->pid);
    return handle->status;
}

void pipe_close(std::unique_ptr<SysMngToolPipe> handle, int wait)
{
    if (!handle || !wait)
        return;
    // Whatever the child still writes is read away first: with the pipe full
    // it would never get to its exit.
    char line[kSysMngUpgradeLineSize];
    while (pipe_gets(handle.get(), line, sizeof line, -1) >= 0) {
    }
    pipe_wait(handle.get());
}

int check_package_fast(const char* path) { return runOnUpload("--fast-check", path); }

int check_package_full(const char* path) { return runOnUpload("--full-check", path); }

int check_boot_flag() { return sysmng_run({kTool, "--reset-flag"}); }

int system_upgrade_start(const char* path, std::unique_ptr<SysMngToolPipe>& handle)
{
    std::vector<std::string> arguments{kTool, "--run-update"};
    if (path && *path) {
        std::string canonical;
        if (!sysmng_upload_file(path, canonical))
            return 1;
        arguments.push_back(canonical);
    }
    handle = pipe_open(arguments);
    return handle ? 0 : 1;
}

int sysmng_upgrade_progress(const char* line, char* text, size_t size)
{
    if (!line || std::strlen(line) < 8 || std::strncmp(line, "%%", 2) != 0)
        return -1;
    const char* const separator = std::strstr(line, " %% ");
    if (!separator)
        return -1;
    int percent = -1;
    if (std::sscanf(line, "%%%% %d %%%%", &percent) != 1)
        percent = -1;
    std::string status = separator + 4;
    size_t const lineFeed = status.rfind('\n');
    if (lineFeed != std::string::npos)
        status.erase(lineFeed);
    if (text && size) {
        size_t const length = std::min(status.size(), size - 1);
        std::memcpy(text, status.data(), length);
        text[length] = '\0';
    }
    return percent;
}

int system_upgrade_check(SysMngToolPipe* handle, int* percent, char* text, size_t size)
{
    if (!handle)
        return 1;
    char line[kSysMngUpgradeLineSize];
    int const length = pipe_gets(handle, line, sizeof line, kSysMngUpgradeLineWaitMs);
    if (length >= 0) {
        int const value = length ? sysmng_upgrade_progress(line, text, size) : -1;
        if (percent)
            *percent = value;
        return 0;
    }
    if (percent)
        *percent = -2;
    return pipe_wait(handle) == 0 ? 0 : 1;
}

int system_upgrade_close(std::unique_ptr<SysMngToolPipe> handle)
{
    if (!handle)
        return 1;
    pipe_close(std::move(handle), 1);
    return 0;
}
