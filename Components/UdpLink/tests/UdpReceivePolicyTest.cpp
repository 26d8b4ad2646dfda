#include <gtest/gtest.h>

#include <cstdint>

#include "UdpReceivePolicy.h"

namespace {

struct SizeCase
{
    long long packets, packetSize, allocatorSize;
    unsigned int expected;
};

// The product used to wrap in 32 bits: 65537 packets of 64 KiB gave a ring
// of one packet, 65536 x 65536 a ring of 0.
SizeCase const kSizes[] = {
    {16, 1472, 0, 16 * 1472},
    {16, 1472, 100000, 100000},
    {65537, 65536, 0, 0xFFFFFFFFu},
    {65536, 65536, 0, 0xFFFFFFFFu},
    {0x7FFFFFFF, 0x7FFFFFFF, 0, 0xFFFFFFFFu},
    {2, 0x7FFFFFFF, 0, 0xFFFFFFFEu},
};

TEST(UdpReceiverAllocatorSize, ProductNeverWrapsIn32Bits)
{
    for (SizeCase const& c : kSizes) {
        EXPECT_EQ(c.expected, udplink::ownAllocatorSize(c.packets, c.packetSize, c.allocatorSize))
            << c.packets << " x " << c.packetSize << ", set " << c.allocatorSize;
    }
}

TEST(UdpReceiverBufferingLimit, NegativeIsZeroAndHugeSaturates)
{
    EXPECT_EQ(0u, udplink::bufferingLimitNs(-5));
    EXPECT_EQ(0u, udplink::bufferingLimitNs(0));
    EXPECT_EQ(20000000u, udplink::bufferingLimitNs(20));
    EXPECT_EQ(UINT64_MAX, udplink::bufferingLimitNs(0x7FFFFFFFFFFFFFFFLL));
}

struct OpenCase
{
    bool buffering;
    std::uint64_t elapsed, limit;
    unsigned int largest, room;
    bool open;
};

OpenCase const kOpen[] = {
    {true, 0, 0, 1316, 10000, false},         // buffering time 0: one datagram a packet
    {true, 5, 20, 1316, 10000, true},
    {true, 20, 20, 1316, 10000, false},       // time is up
    {true, 5, 20, 1316, 1316, false},         // the largest no longer fits
    {true, 5, 20, 1316, 1317, true},
    {false, 5, 20, 1316, 10000, false},
};

TEST(UdpReceiverClosing, PacketStaysOpenOnlyWhileTimeAndRoomAllow)
{
    for (OpenCase const& c : kOpen) {
        EXPECT_EQ(c.open, udplink::keepPacketOpen(c.buffering, c.elapsed, c.limit, c.largest, c.room))
            << c.buffering << " " << c.elapsed << "/" << c.limit << " " << c.largest << "/" << c.room;
    }
}

} // namespace
