#pragma once

// The processor time of the test's own process, for tests that bound what
// a piece of work costs rather than how long the clock ran: on busy cores
// the clock also counts the waits for a core.

#include <time.h>

#include <chrono>

namespace bvtest {

// What all the process's threads have run so far, user and system time.
inline std::chrono::nanoseconds processCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace bvtest
