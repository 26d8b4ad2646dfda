#pragma once

// The receiver's arithmetic, free of sockets and threads.

#include <cstdint>
#include <limits>

namespace udplink {

// The ring size of the receiver's own allocator: "Allocator Size" when it is
// set, else packets x packet size. The product is taken in 64 bits and held
// to what the allocator's 32-bit size takes, so that a large product never
// wraps into a ring smaller than one packet.
inline unsigned int ownAllocatorSize(long long packets, long long packetSize,
                                     long long allocatorSize)
{
    constexpr long long kLargest = std::numeric_limits<unsigned int>::max();
    if (allocatorSize > 0)
        return static_cast<unsigned int>(allocatorSize > kLargest ? kLargest : allocatorSize);
    if (packets <= 0 || packetSize <= 0)
        return 0;
    if (packets > kLargest / packetSize)
        return static_cast<unsigned int>(kLargest);
    return static_cast<unsigned int>(packets * packetSize);
}

// How long a packet may stay open after its first datagram, in nanoseconds:
// 0 for a negative time, without overflow for a very large one.
inline std::uint64_t bufferingLimitNs(long long milliseconds)
{
    constexpr std::uint64_t kNsPerMs = 1000000;
    if (milliseconds <= 0)
        return 0;
    auto const ms = static_cast<std::uint64_t>(milliseconds);
    if (ms > std::numeric_limits<std::uint64_t>::max() / kNsPerMs)
        return std::numeric_limits<std::uint64_t>::max();
    return ms * kNsPerMs;
}

// Whether a packet stays open for a further datagram: only when buffering
// is on, its time is not up and the largest datagram seen still fits the
// room left.
inline bool keepPacketOpen(bool buffering, std::uint64_t elapsedNs, std::uint64_t limitNs,
                           unsigned int largestDatagram, unsigned int room)
{
    return buffering && elapsedNs < limitNs && largestDatagram < room;
}

} // namespace udplink
