/*
 * Tests for TsDepacketizer through a fake ITsOutputSink that hands out fixed-size buffers from a
 * limited supply and records every delivery. The tests cover splitting at whole 188-byte transport
 * packets when an output fills, a single corrupted mark per output on loss, and dropped data when
 * no output is free. They also check that an output smaller than one transport packet does not
 * stall delivery.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RtpTestPackets.h"
#include "TsDepacketizer.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

// Output buffers of a fixed size, with a limited supply.
class Outputs : public ITsOutputSink
{
public:
    // One record per delivered output: a copy of the used bytes, the corrupted flag and the pts.
    struct Delivered {
        std::vector<std::uint8_t> bytes;
        bool corrupted;
        std::uint64_t pts;
    };

    explicit Outputs(std::uint32_t size, int supply = 1000) : m_size(size), m_supply(supply) {}

    bool openOutput(std::uint8_t** buffer, std::uint32_t* size) override
    {
        // Once the supply reaches zero openOutput fails, which is how the tests simulate having no
        // free output.
        if (m_supply == 0)
            return false;
        --m_supply;
        // Refilling with 0xEE on each open makes any byte the depacketizer did not write show up
        // in the comparisons.
        m_buffer.assign(m_size, 0xEE);
        *buffer = m_buffer.data();
        *size = m_size;
        return true;
    }
    void deliverOutput(std::uint32_t used, bool corrupted, std::uint64_t pts) override
    {
        // Copies only the first used bytes of the most recently opened buffer.
        delivered.push_back({std::vector<std::uint8_t>(m_buffer.begin(), m_buffer.begin() + used),
                             corrupted, pts});
    }
    void allow(int more) { m_supply += more; }

    std::vector<Delivered> delivered;

private:
    std::uint32_t m_size;
    int m_supply;
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace

TEST(TsDepacketizer, PayloadSplitsAtWholeTransportPacketsWhenTheOutputFills)
{
    RtpBufferPool pool(4);
    // The output holds 1316 bytes. After 616 bytes, 700 are free, which fits three transport
    // packets (564), so 616 + 564 are delivered. The remaining 1316 - 564 = 752 (four packets)
    // wait for flush.
    Outputs out(700 + 616);  // 616 used by a first payload leaves 700 free
    TsDepacketizer ts(out, nullptr, "RTP-TS");
    RtpBufferRef first = rtptest::media(pool, 1, 616);
    RtpBufferRef second = rtptest::media(pool, 2, 1316);
    ts.push(*first, false, 90000);
    ts.push(*second, false, 93000);
    ASSERT_EQ(out.delivered.size(), 1u);
    EXPECT_EQ(out.delivered[0].bytes.size(), 616u + 564u) << "three transport packets fitted";
    // The first delivery carries the pts of the second push, which completed it.
    EXPECT_EQ(out.delivered[0].pts, 93000u);
    ts.flush();
    ASSERT_EQ(out.delivered.size(), 2u);
    EXPECT_EQ(out.delivered[1].bytes.size(), 752u);
    std::vector<std::uint8_t> joined;
    for (auto const& d : out.delivered)
        joined.insert(joined.end(), d.bytes.begin(), d.bytes.end());
    std::vector<std::uint8_t> expected = rtptest::payloadFor(1, 616);
    std::vector<std::uint8_t> more = rtptest::payloadFor(2, 1316);
    expected.insert(expected.end(), more.begin(), more.end());
    // The joined deliveries equal both payloads in order, so nothing is lost or duplicated at the
    // split.
    EXPECT_EQ(joined, expected);
}

TEST(TsDepacketizer, LossMarksTheOutputItLandsInOnce)
{
    RecordingTraceChannel trace;
    RtpBufferPool pool(4);
    Outputs out(8192);
    TsDepacketizer ts(out, &trace, "RTP-TS");
    RtpBufferRef p = rtptest::media(pool, 1, 1316);
    ts.push(*p, false, 0);
    // The second argument marks a loss; two losses within the same output yield one corrupted
    // delivery and one trace line, and the output after flush is clean.
    ts.push(*p, true, 0);
    ts.push(*p, true, 0);
    ts.flush();
    ts.push(*p, false, 0);
    ts.flush();
    ASSERT_EQ(out.delivered.size(), 2u);
    EXPECT_TRUE(out.delivered[0].corrupted);
    EXPECT_FALSE(out.delivered[1].corrupted);
    EXPECT_EQ(trace.countContaining("RTSP HUB: RTP-TS: was set corrupted flag"), 1);
}

TEST(TsDepacketizer, WithoutAFreeOutputTheDataIsDroppedAndTheNextOutputMarked)
{
    RtpBufferPool pool(4);
    // With a supply of 0 the first push finds no output and its 188 bytes are dropped. After
    // allow(1) the next push is delivered, flagged corrupted for the earlier drop.
    Outputs out(8192, 0);
    TsDepacketizer ts(out, nullptr, "RTP-TS");
    RtpBufferRef p = rtptest::media(pool, 1, 188);
    ts.push(*p, false, 0);
    EXPECT_FALSE(ts.hasOutput());
    out.allow(1);
    ts.push(*p, false, 0);
    ts.flush();
    ASSERT_EQ(out.delivered.size(), 1u);
    EXPECT_EQ(out.delivered[0].bytes.size(), 188u);
    EXPECT_TRUE(out.delivered[0].corrupted);
}

TEST(TsDepacketizer, OutputSmallerThanOneTransportPacketStillMovesOn)
{
    RtpBufferPool pool(4);
    // An output of 100 bytes is smaller than one 188-byte transport packet; the test checks only
    // that all 376 bytes still come out across the deliveries.
    Outputs out(100);
    TsDepacketizer ts(out, nullptr, "RTP-TS");
    RtpBufferRef p = rtptest::media(pool, 1, 376);
    ts.push(*p, false, 0);
    ts.flush();
    std::size_t total = 0;
    for (auto const& d : out.delivered)
        total += d.bytes.size();
    EXPECT_EQ(total, 376u);
}
