/*
 * Implements metaPollWait, a poll loop that fixes one deadline up front so that a wait interrupted
 * by a signal resumes with only the time that is left.
 */
#include "MetaSharedDescriptor.h"

#include <cerrno>
#include <chrono>
#include <climits>

#include "bv/BvTypes.h"

namespace {

// poll() takes an int; longer finite waits are cut to about 24 days.
int pollTimeout(std::chrono::steady_clock::duration left)
{
    // Rounded up, so 0.4 ms left becomes a 1 ms poll rather than a zero-timeout poll that returns
    // before the deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (ms <= 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int metaPollWait(struct pollfd* fds, unsigned long count, unsigned int timeout)
{
    using Clock = std::chrono::steady_clock;
    bool const forever = timeout == BV_INFINITE;
    // Fixed once, so each restart after EINTR waits only for the remainder.
    Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(timeout);

    for (;;) {
        int const ms = forever ? -1 : pollTimeout(deadline - Clock::now());
        int const n = ::poll(fds, static_cast<nfds_t>(count), ms);
        if (n > 0)
            break;
        if (n == 0)
            return META_WAIT_TIMEOUT;
        if (errno != EINTR)
            return META_WAIT_FAILED;
    }
    // poll counts POLLNVAL as an event, so a descriptor that is not open would otherwise look
    // ready.
    for (unsigned long i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL)
            return META_WAIT_FAILED;
    }
    return META_WAIT_READY;
}
