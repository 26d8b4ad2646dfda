#pragma once

// Small pieces the record checks share.

#include <cstdint>

namespace sysmng_check {

// "Above max" for a field the peer sends as int32: a negative value is as
// much out of range as a large one.
inline bool above(int32_t value, uint32_t max)
{
    return static_cast<uint32_t>(value) > max;
}
inline bool above(uint32_t value, uint32_t max)
{
    return value > max;
}

inline bool validPort(uint32_t port)
{
    return port >= 1 && port <= 65535;
}

inline int32_t clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

}  // namespace sysmng_check
