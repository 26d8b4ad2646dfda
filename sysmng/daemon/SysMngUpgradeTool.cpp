#include "SysMngUpgradeTool.h"

#include "SysMngProgramRunner.h"
#include "SysMngSystemCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// What the error stream keeps unread: a child that writes more there than
// anyone reads must never block on a full pipe while the service waits for
// its output, so the rest is read and dropped.
constexpr size_t kKeptErrorBytes = 65536;

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void readInto(SysMngToolPipe::Stream& stream, size_t keep)
{
    char chunk[4096];
    ssize_t const got = ::read(stream.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
        return;
    if (got <= 0) {
        stream.ended = true;
        return;
    }
    size_t const room = keep > stream.pending.size() ? keep - stream.pending.size() : 0;
    stream.pending.append(chunk, std::min(size_t(got), room));
}

// One wait of at most waitMs (negative: no limit) on both streams still
// open, then one read of each that is ready: whichever stream a caller
// waits for, the other is read too. False when the wait ran out.
bool readReady(SysMngToolPipe& handle, int waitMs)
{
    SysMngToolPipe::Stream* const streams[] = {&handle.output, &handle.error};
    pollfd entries[2];
    SysMngToolPipe::Stream* polled[2];
    nfds_t count = 0;
    for (SysMngToolPipe::Stream* stream : streams) {
        if (stream->fd < 0)
            stream->ended = true;
        if (stream->ended)
            continue;
        entries[count] = {stream->fd, POLLIN, 0};
        polled[count++] = stream;
    }
    if (!count)
        return true;
    int const ready = ::poll(entries, count, waitMs);
    if (ready == 0)
        return false;
    for (nfds_t i = 0; i < count; ++i) {
        if (ready < 0 && errno != EINTR)
            polled[i]->ended = true;
        else if (ready > 0 && entries[i].revents)
            readInto(*polled[i], polled[i] == &handle.error ? kKeptErrorBytes : std::string::npos);
    }
    return true;
}

int takeBytes(SysMngToolPipe* handle, SysMngToolPipe::Stream SysMngToolPipe::*which, char* buffer,
              size_t size)
{
    if (!handle || !buffer || size < 2)
        return -1;
    SysMngToolPipe::Stream& stream = handle->*which;
    while (stream.pending.empty() && !stream.ended)
        readReady(*handle, -1);
    size_t const length = std::min(stream.pending.size(), size - 1);
    std::memcpy(buffer, stream.pending.data(), length);
    buffer[length] = '\0';
    stream.pending.erase(0, length);
    return int(length);
}

}  // namespace

SysMngToolPipe::~SysMngToolPipe()
{
    closeDescriptor(input);
    closeDescriptor(output.fd);
    closeDescriptor(error.fd);
}

std::unique_ptr<SysMngToolPipe> pipe_open(std::vector<std::string> const& arguments)
{
    // The child's input, output and error; [0] is the read end.
    int ends[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (auto& pair : ends) {
        if (::pipe2(pair, O_CLOEXEC) != 0) {
            for (auto& made : ends) {
                closeDescriptor(made[0]);
                closeDescriptor(made[1]);
            }
            return nullptr;
        }
    }
    auto handle = std::make_unique<SysMngToolPipe>();
    handle->input = ends[0][1];
    handle->output.fd = ends[1][0];
    handle->error.fd = ends[2][0];
    handle->pid = SysMngProgramRunner::spawn(arguments, ends[0][0], ends[1][1], ends[2][1]);
    closeDescriptor(ends[0][0]);
    closeDescriptor(ends[1][1]);
    closeDescriptor(ends[2][1]);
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
        if (int const length = takeLine(handle->output.pending, buffer, size, handle->output.ended))
            return length;
        if (handle->output.ended)
            return -1;
        // Past the deadline one more look that does not wait.
        long long const left =
            timeoutMs < 0
                ? -1
                : std::max<long long>(
                      0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (!readReady(*handle, int(left)))
            return 0;
    }
}

int pipe_write(SysMngToolPipe* handle, char* buffer, size_t size)
{
    if (!handle || !buffer || size < 2)
        return -1;
    // A child that stopped reading must not end the service with SIGPIPE:
    // the signal is held for this thread, and the one the write raised is
    // taken away before the old mask returns.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    size_t done = 0;
    bool broken = false;
    while (handle->input >= 0 && done < size - 1) {
        ssize_t const wrote = ::write(handle->input, buffer + done, size - 1 - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            broken = wrote < 0 && errno == EPIPE;
            break;
        }
        done += size_t(wrote);
    }
    if (broken && !sigismember(&previous, SIGPIPE)) {
        timespec const now{};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    buffer[done] = '\0';
    return int(done);
}

int pipe_read(SysMngToolPipe* handle, char* buffer, size_t size)
{
    return takeBytes(handle, &SysMngToolPipe::output, buffer, size);
}

int pipe_error(SysMngToolPipe* handle, char* buffer, size_t size)
{
    return takeBytes(handle, &SysMngToolPipe::error, buffer, size);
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
    // The child sees the end of its input, and whatever it still writes is
    // read away: with a pipe full it would never get to its exit.
    closeDescriptor(handle->input);
    while (!handle->output.ended || !handle->error.ended) {
        handle->output.pending.clear();
        handle->error.pending.clear();
        readReady(*handle, -1);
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
