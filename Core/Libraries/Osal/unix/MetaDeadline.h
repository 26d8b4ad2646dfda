#pragma once

#include <time.h>

// Absolute deadline ms milliseconds from now on CLOCK_MONOTONIC, for the
// clock-aware timed waits. Timed waits never use the wall clock: the
// management service steps it (manual date, NTP), and a backward step would
// stretch a short wait into hours.
inline timespec metaMonotonicDeadline(long long ms)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec +
                   ms * 1000000LL;
    if (ns < 0)
        ns = 0;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return deadline;
}
