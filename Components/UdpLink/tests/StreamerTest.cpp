// "Streamer" fed by a probe source through the real engine: RTP cutting,
// the FEC streams on their own ports, the bucket's set-up, "Duration" and
// the SDP file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "FecHeader.h"
#include "SenderAssembly.h"
#include "bv/MediaFormats.h"

namespace {

using sendertest::Listener;
using sendertest::packetOf;
using sendertest::pattern;
using sendertest::sizes;
using sendertest::kSender;

constexpr char kStreamer[] = "CID_CStreamer";

class StreamerTest : public sendertest::SenderFixture
{
protected:
    void load(std::vector<std::pair<std::string, std::string>> values)
    {
        // The kernel's shaping (the default) is left to its own tests.
        values.emplace_back("Traffic Shaping", "0");
        loadClass(kStreamer, std::move(values));
    }
};

class StreamerModes : public StreamerTest, public testing::WithParamInterface<char const*>
{
};

TEST_P(StreamerModes, RtpPacketsCarryAtMostThePayloadSizeAndConsecutiveNumbers)
{
    load({{"Stream Format", "1"}, {"Sync processing", GetParam()}});
    auto const data = pattern(4000, 3);
    bvtest::ProbePacket packet = packetOf(data, BV_SPF_DISCONTINUITY);
    packet.pts = 0x1122334455LL;
    ASSERT_EQ(BV_OK, m_Source->Send(1, packet));
    auto const got = m_Listener.take();
    ASSERT_EQ(sizes(got), (std::vector<std::size_t>{1328, 1328, 1328, 64}));
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i][0], 0x80);
        EXPECT_EQ(got[i][1], 33);
        EXPECT_EQ(std::vector<std::uint8_t>(got[i].begin() + 4, got[i].begin() + 8),
                  (std::vector<std::uint8_t>{0x22, 0x33, 0x44, 0x55}));
        if (i > 0) {
            EXPECT_EQ((got[i][2] << 8 | got[i][3]), ((got[i - 1][2] << 8 | got[i - 1][3]) + 1) & 0xFFFF);
        }
        joined.insert(joined.end(), got[i].begin() + 12, got[i].end());
    }
    EXPECT_EQ(joined, data);
}

INSTANTIATE_TEST_SUITE_P(Streamer, StreamerModes, testing::Values("1", "0"),
                         [](testing::TestParamInfo<char const*> const& info) {
                             return std::string(*info.param == '1' ? "Sync" : "Queued");
                         });

TEST_F(StreamerTest, ColumnAndRowFecGoToTheirOwnPorts)
{
    Listener columns;
    Listener rows;
    ASSERT_TRUE(columns.ready() && rows.ready());
    load({{"Stream Format", "2"},
          {"FEC Mode", "1"},
          {"FEC L", "4"},
          {"FEC D", "4"},
          {"UDP Port FEC A", std::to_string(columns.port())},
          {"UDP Port FEC B", std::to_string(rows.port())}});
    // Rows end after media 3, 7, ..., 23; the matrix 0..15 sends its four
    // columns after media 19..22.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(188, static_cast<std::uint8_t>(i)))));
    EXPECT_EQ(m_Listener.take().size(), 24u);
    auto const columnPackets = columns.take();
    auto const rowPackets = rows.take();
    ASSERT_EQ(sizes(columnPackets), std::vector<std::size_t>(4, 216));
    ASSERT_EQ(sizes(rowPackets), std::vector<std::size_t>(6, 216));
    FecHeader column;
    ASSERT_TRUE(column.parse(columnPackets[0].data(), columnPackets[0].size()));
    EXPECT_FALSE(column.rowFec);
    EXPECT_EQ(column.offset, 4);
    EXPECT_EQ(column.na, 4);
    FecHeader row;
    ASSERT_TRUE(row.parse(rowPackets[0].data(), rowPackets[0].size()));
    EXPECT_TRUE(row.rowFec);
    EXPECT_EQ(row.offset, 1);
    EXPECT_EQ(row.na, 4);
}

TEST_F(StreamerTest, BucketSetUpIsLoggedAndTrunksHoldWholePayloads)
{
    load({{"Sync processing", "0"}, {"Traffic Shaping", "1"}, {"Stream Format", "1"}});
    EXPECT_TRUE(m_Assembly.traced("Traffic shaping : DataRate=20000000 bps, BucketSize=25000 "
                                  "bytes, Period=10 ms, Loop=Off, Trunks=23688, TokenIncr=2500"))
        << m_Assembly.traces();
    auto const data = pattern(30000, 4);
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(data)));
    auto const got = m_Listener.take();
    // 22 full payloads and the rest, whatever the trunks.
    ASSERT_EQ(got.size(), 23u);
    for (std::size_t i = 0; i + 1 < got.size(); ++i)
        EXPECT_EQ(got[i].size(), 1328u);
    EXPECT_EQ(got.back().size(), 12u + 30000 - 22 * 1316);
}

TEST_F(StreamerTest, DroppingShedsWhatTheBucketCannotTake)
{
    load({{"Sync processing", "0"},
          {"Traffic Shaping", "1"},
          {"Traffic Shaping Dropping", "1"},
          {"Traffic Shaping Data Rate", "2000000"}});
    // 2,500 bytes a period, 3,750 at most: two trunks of 1316 go at once,
    // the rest finds the bucket short and is dropped.
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(13160, 5))));
    auto const got = m_Listener.take(2000);
    EXPECT_GE(got.size(), 1u);
    EXPECT_LT(got.size(), 10u);
    EXPECT_TRUE(eventually([&] { return m_Assembly.traced("Traffic Shaping : 1316 bytes dropped"); }));
}

// Time stamps at 90 kHz: forward steps count, backward ones do not, nor
// does the time across a pause; packets without a time stamp are no step.
TEST_F(StreamerTest, DurationCountsForwardStepsOfTheTimeStamps)
{
    load({});
    auto const send = [&](long long pts) {
        bvtest::ProbePacket packet = packetOf(pattern(188, 6));
        packet.pts = pts;
        packet.clockRate = 90000;
        return m_Source->Send(1, packet);
    };
    long long const none = -1;  // all ones: a packet without a time stamp
    struct Step
    {
        long long pts;
        int duration;  // microseconds after the packet
    } const steps[] = {
        {none, 0},                // nothing to start from
        {900000, 0},              // the first stamp is only remembered
        {990000, 1000000},        // 1 s on
        {none, 1000000},          // neither a step nor remembered
        {945000, 1000000},        // back: not counted
        {1080000, 2000000},       // 1 s on from the last counted
    };
    for (Step const& step : steps) {
        ASSERT_EQ(BV_OK, send(step.pts));
        EXPECT_EQ(m_Assembly.intValue(kSender, "Duration"), step.duration) << "after " << step.pts;
    }
    ASSERT_EQ(BV_OK, m_Assembly.container()->Pause(0, bvtest::ms("Test")));
    ASSERT_EQ(BV_OK, m_Assembly.container()->Resume(0, bvtest::ms("Test")));
    for (long long pts : {1800000LL, 1890000LL})
        ASSERT_EQ(BV_OK, send(pts));
    EXPECT_EQ(m_Assembly.intValue(kSender, "Duration"), 3000000);
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    ASSERT_EQ(BV_OK, m_Assembly.start());
    EXPECT_EQ(m_Assembly.intValue(kSender, "Duration"), 0);
}

TEST(StreamerSdpFile, StandsWhileRunning)
{
    Listener listener;
    ASSERT_TRUE(listener.ready());
    bvtest::TestAssembly assembly;
    std::string const file = assembly.scratch().path("stream.sdp");
    ASSERT_EQ(BV_OK, assembly.load(sendertest::senderProject(
                         kStreamer, {{"Traffic Shaping", "0"}, {"UDP Port", std::to_string(listener.port())}},
                         {{"IP Address", "127.0.0.1"}, {"SDP File Name", file}})));
    struct stat info{};
    EXPECT_NE(0, stat(file.c_str(), &info));
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_EQ(0, stat(file.c_str(), &info));
    EXPECT_EQ(0, info.st_size);
    ASSERT_EQ(BV_OK, assembly.stop());
    EXPECT_NE(0, stat(file.c_str(), &info));
}

} // namespace
