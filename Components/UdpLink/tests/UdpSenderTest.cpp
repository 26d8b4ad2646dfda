// The sender components of libudpLink through the real engine: a probe
// source feeds them, a loopback socket of the test's own receives.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "SenderAssembly.h"
#include "bv/MediaFormats.h"
#include "bvtest/LifeCycle.h"

namespace {

using sendertest::Listener;
using sendertest::packetOf;
using sendertest::pattern;
using sendertest::SenderFixture;
using sendertest::sizes;
using sendertest::kSender;

// Fixture for the synchronous sender class: each test loads CID_CUdpSenderSync with its own
// profile values through loadClass, then feeds it through m_Source and reads what arrives at
// m_Listener.
class UdpSenderSyncTest : public SenderFixture
{
protected:
    void load(std::vector<std::pair<std::string, std::string>> values)
    {
        loadClass("CID_CUdpSenderSync", std::move(values));
    }
};

// With a 1316-byte limit, 3000 bytes split into 1316 + 1316 = 2632, and the last datagram carries
// the remaining 368. Joining them back must give the sent bytes, so the chunks also keep their
// order.
TEST_F(UdpSenderSyncTest, PacketIsSentAtOnceInChunksOfMaxPacketSize)
{
    load({{"Max Packet Size", "1316"}});
    auto const data = pattern(3000, 1);
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(data)));
    auto const got = m_Listener.take();
    EXPECT_EQ(sizes(got), (std::vector<std::size_t>{1316, 1316, 368}));
    std::vector<std::uint8_t> joined;
    for (auto const& datagram : got)
        joined.insert(joined.end(), datagram.begin(), datagram.end());
    EXPECT_EQ(joined, data);
}

// The first packet splits into 1000 + 500. The second, 200-byte packet must stay a datagram of its
// own instead of topping the 500-byte one up to 700.
TEST_F(UdpSenderSyncTest, DiscontinuityFlagDoesNotGlueDatagramsTogether)
{
    load({{"Max Packet Size", "1000"}});
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(1500, 2), BV_SPF_DISCONTINUITY)));
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(200, 3), BV_SPF_DISCONTINUITY)));
    EXPECT_EQ(sizes(m_Listener.take()), (std::vector<std::size_t>{1000, 500, 200}));
}

// A requested size of 65595 is held to 65507, the largest UDP payload over IPv4 (65535 less the
// 20-byte IP and 8-byte UDP headers). 65536 bytes therefore split into 65507 + 29, and the trace
// records the cap.
TEST_F(UdpSenderSyncTest, LargestPacketSizeIsHeldToWhatUdpCarries)
{
    load({{"Max Packet Size", "65595"}});
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(65536, 4))));
    EXPECT_EQ(sizes(m_Listener.take()), (std::vector<std::size_t>{65507, 29}));
    EXPECT_TRUE(m_Assembly.traced("datagrams held to 65507 bytes"));
}

// The port is changed while the assembly runs, and the next send must already go to the second
// listener. The original listener must receive nothing.
TEST_F(UdpSenderSyncTest, NewPortAppliedWhileRunningMovesTheSocket)
{
    load({});
    Listener second;
    ASSERT_TRUE(second.ready());
    ASSERT_EQ(BV_OK, m_Assembly.putInt(kSender, "UDP Port", second.port()));
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(100, 5))));
    EXPECT_EQ(sizes(second.take()), (std::vector<std::size_t>{100}));
    EXPECT_TRUE(m_Listener.take(50).empty());
}

// Once stopped, the sender refuses a packet. A new start must make it send again.
TEST_F(UdpSenderSyncTest, StopDropsTheSocketAndTheNextStartSendsAgain)
{
    load({});
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    EXPECT_NE(BV_OK, m_Source->Send(1, packetOf(pattern(10, 6))));
    ASSERT_EQ(BV_OK, m_Assembly.start());
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(10, 6))));
    EXPECT_EQ(sizes(m_Listener.take()), (std::vector<std::size_t>{10}));
}

// The queued sender and the streamer in both of its modes cut a packet the
// same way and never glue datagrams together on a discontinuity.
struct ChunkCase
{
    char const* name;
    char const* classId;
    std::vector<std::pair<std::string, std::string>> values;
};

void PrintTo(ChunkCase const& which, std::ostream* out)
{
    *out << which.name;
}

class SenderChunks : public SenderFixture, public testing::WithParamInterface<ChunkCase>
{
};

// Every case uses a 1000-byte limit, so one expected split holds for all of them. The 1500-byte
// packet becomes 1000 + 500, and the 200-byte packet is never merged into the 500-byte datagram.
// The joined payload equals first followed by second.
TEST_P(SenderChunks, PacketsAreCutIntoDatagramsOfAtMostTheSizeAndNeverGlued)
{
    loadClass(GetParam().classId, GetParam().values);
    auto const first = pattern(1500, 7);
    auto const second = pattern(200, 8);
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(first, BV_SPF_DISCONTINUITY)));
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(second, BV_SPF_DISCONTINUITY)));
    auto const got = m_Listener.take();
    EXPECT_EQ(sizes(got), (std::vector<std::size_t>{1000, 500, 200}));
    std::vector<std::uint8_t> joined;
    for (auto const& datagram : got)
        joined.insert(joined.end(), datagram.begin(), datagram.end());
    auto expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(joined, expected);
}

// CID_CStreamer takes its size as "Max Payload Size" and its shaping as "Traffic Shaping". The
// other classes use "Max Packet Size" and "Enable Traffic Shaping".
ChunkCase const kChunkCases[] = {
    {"Sender", "CID_CUdpSender", {{"Max Packet Size", "1000"}}},
    {"ShapedSender", "CID_CUdpSender", {{"Max Packet Size", "1000"}, {"Enable Traffic Shaping", "1"}}},
    {"StreamerSync", "CID_CUdpStreamer", {{"Max Packet Size", "1000"}}},
    {"StreamerQueued", "CID_CUdpStreamer", {{"Max Packet Size", "1000"}, {"Sync processing", "0"}}},
    {"StreamerShaped", "CID_CUdpStreamer",
     {{"Max Packet Size", "1000"}, {"Sync processing", "0"}, {"Enable Traffic Shaping", "1"}}},
    {"ForwardingSync", "CID_CStreamer", {{"Max Payload Size", "1000"}, {"Traffic Shaping", "0"}}},
    {"ForwardingQueued", "CID_CStreamer",
     {{"Max Payload Size", "1000"}, {"Traffic Shaping", "0"}, {"Sync processing", "0"}}},
    {"ForwardingBucket", "CID_CStreamer",
     {{"Max Payload Size", "1000"}, {"Traffic Shaping", "1"}, {"Sync processing", "0"}}},
};

// Test names come from each case's name field, so these must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Classes, SenderChunks, testing::ValuesIn(kChunkCases),
                         [](testing::TestParamInfo<ChunkCase> const& info) {
                             return std::string(info.param.name);
                         });

class StreamerRtp : public SenderFixture, public testing::WithParamInterface<char const*>
{
};

// Each datagram is a 12-byte RTP header plus a payload of at most 1316 bytes. That gives 1328,
// 1328 and 368 + 12 = 380. 0x80 is version 2 with no padding, extension or CSRC. 33 is payload
// type 33 with the marker bit clear.
TEST_P(StreamerRtp, EachChunkIsOneRtpDatagramWithTheNextSequenceNumber)
{
    loadClass("CID_CUdpStreamer",
              {{"Stream Format", "1"}, {"Max Packet Size", "1316"}, {"Sync processing", GetParam()}});
    auto const data = pattern(3000, 9);
    bvtest::ProbePacket packet = packetOf(data);
    packet.pts = 0x123456789ALL;
    ASSERT_EQ(BV_OK, m_Source->Send(1, packet));
    auto const got = m_Listener.take();
    EXPECT_EQ(sizes(got), (std::vector<std::size_t>{1328, 1328, 380}));
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
        auto const& datagram = got[i];
        EXPECT_EQ(datagram[0], 0x80);
        EXPECT_EQ(datagram[1], 33);
        // The low 32 bits of the time stamp, as the packet carries it.
        EXPECT_EQ(datagram[4], 0x34);
        EXPECT_EQ(datagram[7], 0x9A);
        if (i > 0) {
            // Bytes 2 and 3 hold the big-endian sequence number. It must grow by one from each
            // datagram to the next, wrapping from 0xFFFF to 0.
            unsigned int const before = (got[i - 1][2] << 8) | got[i - 1][3];
            unsigned int const now = (datagram[2] << 8) | datagram[3];
            EXPECT_EQ(now, (before + 1) & 0xFFFF);
        }
        joined.insert(joined.end(), datagram.begin() + 12, datagram.end());
    }
    EXPECT_EQ(joined, data);
}

// The parameter is the "Sync processing" value. "1" runs the streamer synchronously and "0"
// queued, and the test name is taken from its first character.
INSTANTIATE_TEST_SUITE_P(Modes, StreamerRtp, testing::Values("1", "0"),
                         [](testing::TestParamInfo<char const*> const& info) {
                             return std::string(*info.param == '1' ? "Sync" : "Queued");
                         });

class UdpLinkLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

// checkLifeCycle runs each class through create, initialise, start, stop and release, and reports
// whether every step succeeded.
TEST_P(UdpLinkLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

// Every class of the library; the receiver starts only with a consumer on
// its output.
std::vector<bvtest::LifeCycleCase> udpLinkCases()
{
    auto cases = bvtest::lifeCycleCases("udpLink", UDPLINK_DIR,
                                        {"CID_CUdpSender", "CID_CUdpSenderSync", "CID_CUdpReceiver",
                                         "CID_CUdpStreamer", "CID_CStreamer"});
    // Only the receiver case gets an output entry. StartWithoutAWiredOutputIsRefused shows that
    // the receiver will not start without an allocator attached.
    for (auto& which : cases)
        if (which.classId == "CID_CUdpReceiver")
            which.outputs = {1000};
    return cases;
}

// lifeCycleName derives each instance's name from its case.
INSTANTIATE_TEST_SUITE_P(UdpLink, UdpLinkLifeCycle, testing::ValuesIn(udpLinkCases()),
                         bvtest::lifeCycleName);

} // namespace
