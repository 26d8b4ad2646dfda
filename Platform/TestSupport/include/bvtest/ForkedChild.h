#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

namespace bvtest {

// What work returns when it runs in a child forked from this process. The
// child starts from this process's state, its random generators included,
// exactly as a second start of the program from the same point would: two
// calls show whether something drawn there differs from run to run. The
// child ends with _exit, so nothing of the parent's is torn down in it.
// Empty when the child could not run, failed or returned nothing. Fork only
// while the test process has a single thread.
inline std::vector<std::uint8_t> bytesFromChild(std::function<std::vector<std::uint8_t>()> const& work)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    pid_t const pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    if (pid == 0) {
        ::close(ends[0]);
        std::vector<std::uint8_t> const result = work();
        std::size_t done = 0;
        while (done < result.size()) {
            ssize_t const wrote = ::write(ends[1], result.data() + done, result.size() - done);
            if (wrote <= 0)
                ::_exit(1);
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::vector<std::uint8_t> got;
    std::uint8_t chunk[256];
    ssize_t length = 0;
    while ((length = ::read(ends[0], chunk, sizeof chunk)) != 0) {
        if (length < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got.insert(got.end(), chunk, chunk + length);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return got;
}

}  // namespace bvtest
