#pragma once

// Helpers shared by the record headers: the wire is little-endian and packed,
// and every layout is pinned at compile time so that a changed field breaks
// the build rather than a peer.

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "management records are little-endian and used as laid out in memory");

#define SYSMNG_RECORD_AT(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field " moved")
#define SYSMNG_RECORD_SIZE(record, bytes) \
    static_assert(sizeof(record) == (bytes), #record " changed size")

// Forces a char[N] field of a received record to end inside its N bytes, so
// that nothing reads past it whatever the peer sent.
template <std::size_t N>
inline void SysMngEndText(char (&field)[N])
{
    field[N - 1] = '\0';
}

// Reduces a flag byte to 0 or 1.
inline void SysMngReduceFlag(uint8_t& flag)
{
    flag = flag ? 1 : 0;
}
