#pragma once

#include <sys/time.h>

#include <chrono>

namespace bvhttp {

// A time as the event loop takes it.
inline timeval timevalOf(std::chrono::milliseconds time)
{
    return {static_cast<time_t>(time.count() / 1000),
            static_cast<suseconds_t>(time.count() % 1000 * 1000)};
}

}  // namespace bvhttp
