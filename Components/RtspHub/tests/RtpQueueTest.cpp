/*
 * Drives rtp_queue through insert, get_ready_packets, take_all and restart with synthetic packets,
 * each given a sequence number and a receive time. The fixture turns each release pass into plain
 * numbers and keeps the last rtp_release so its lost numbers and NACK entries can be checked. The
 * tests cover ordering across the 16-bit wrap, the insert result codes, late arrivals with and
 * without lateDrop, release by latency, depth and budget, and when gaps are reported lost or asked
 * for again. Each case that reuses the queue calls restart first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RtpQueue.h"
#include "RtpTestPackets.h"

namespace {

// Times are in microseconds; the 25 ms NACK test spaces its calls 25'000 apart.
constexpr std::uint64_t kStart = 10'000'000;

class ReorderQueue : public ::testing::Test
{
protected:
    // Builds a media packet with a 16-byte payload from the pool and returns insert's result code.
    int add(std::uint16_t seq, std::uint64_t at = kStart, bool lateDrop = false)
    {
        return queue.insert(rtptest::item(rtptest::media(pool, seq, 16), at), lateDrop);
    }
    std::vector<std::uint32_t> queuedNumbers() const
    {
        // An item's seq is wider than 16 bits, so it is masked to the number on the wire.
        std::vector<std::uint32_t> out;
        for (rtp_queue_item const& i : queue.queued())
            out.push_back(i.seq & 0xFFFF);
        return out;
    }
    // Everything due at `now`, as plain numbers.
    std::vector<std::uint16_t> releaseAt(std::uint64_t now, unsigned int budget = 0)
    {
        // Cleared first so that last reports only this pass.
        last.clear();
        // With the flag true, packets wait for latency and depth; a nonzero budget forces up to
        // that many out, as the (kStart, 2) calls below show.
        queue.get_ready_packets(now, budget, true, last);
        std::vector<std::uint16_t> out;
        for (rtp_queue_item const& i : last.packets)
            out.push_back(rtpSequence(*i.packet));
        return out;
    }

    RtpBufferPool pool{256};
    rtp_queue queue;
    rtp_release last;
};

}  // namespace

TEST_F(ReorderQueue, OutOfOrderArrivalsAreReleasedInSequence)
{
    for (std::uint16_t seq : {5, 3, 4, 7, 6})
        ASSERT_EQ(add(seq), rtp_queue::INSERT_ADDED) << seq;
    EXPECT_EQ(queuedNumbers(), (std::vector<std::uint32_t>{3, 4, 5, 6, 7}));
    // depth 1: the newest stays until something follows it
    EXPECT_EQ(releaseAt(kStart + 100'000), (std::vector<std::uint16_t>{3, 4, 5, 6}));
    EXPECT_TRUE(last.lost.empty());
}

TEST_F(ReorderQueue, SequenceWrapReleasesInOrderWithoutLoss)
{
    // In serial order 0xFFFE < 0xFFFF < 0 < 1 < 2, so the wrap is no gap and nothing is reported
    // lost. 2 is held back as the newest until 3 arrives.
    for (std::uint16_t seq : {0xFFFE, 0x0000, 0xFFFF, 0x0001, 0x0002})
        ASSERT_EQ(add(seq), rtp_queue::INSERT_ADDED) << seq;
    EXPECT_EQ(releaseAt(kStart + 100'000), (std::vector<std::uint16_t>{0xFFFE, 0xFFFF, 0, 1}));
    EXPECT_TRUE(last.lost.empty());
    ASSERT_EQ(add(3, kStart + 100'000), rtp_queue::INSERT_ADDED);
    EXPECT_EQ(releaseAt(kStart + 200'000), (std::vector<std::uint16_t>{2}));
}

TEST_F(ReorderQueue, RejectionsByResult)
{
    struct Case {
        char const* what;
        std::uint16_t seq;
        bool lateDrop;
        int result;
        std::size_t queuedAfter;
    };
    // Queue before each case: 10, 11, 13 queued after 8 and 9 were released.
    Case const cases[] = {
        {"duplicate of a queued packet", 11, false, rtp_queue::INSERT_DUPLICATE, 3},
        {"the last released number", 9, false, rtp_queue::INSERT_REJECTED, 3},
        {"before the last released number", 5, false, rtp_queue::INSERT_REJECTED, 3},
        {"far ahead", 10 + 0x8000, false, rtp_queue::INSERT_REJECTED, 3},
        {"fills the gap", 12, false, rtp_queue::INSERT_ADDED, 4},
    };
    for (Case const& c : cases) {
        // Every case rebuilds the same state on a restarted queue, so the cases cannot affect one
        // another.
        queue.restart();
        for (std::uint16_t seq : {8, 9, 10})
            add(seq);
        // 10 stays because, at depth 1, the newest is held back.
        releaseAt(kStart + 1'000'000);  // 8 and 9 go
        add(11, kStart + 1'000'000);
        add(13, kStart + 1'000'000);
        // 10 + 0x8000 is half the number space ahead of the queue, which is rejected; 12 fills the
        // gap and makes four queued.
        EXPECT_EQ(add(c.seq, kStart + 1'000'000, c.lateDrop), c.result) << c.what;
        EXPECT_EQ(queue.size(), c.queuedAfter) << c.what;
    }
}

TEST_F(ReorderQueue, OlderThanTheQueueGoesInFrontOrIsDroppedWithLateDrop)
{
    for (bool lateDrop : {true, false}) {
        queue.restart();
        for (std::uint16_t seq : {20, 21, 23, 24})
            add(seq);
        // The budget forces out 20 and 21 without any time passing.
        releaseAt(kStart, 2);  // 20 and 21 forced out
        // 22 lies between the last released and the oldest queued
        EXPECT_EQ(add(22, kStart + 2'000'000, lateDrop), rtp_queue::INSERT_ADDED);
        if (lateDrop) {
            EXPECT_EQ(queuedNumbers(), (std::vector<std::uint32_t>{23, 24}));
        } else {
            EXPECT_EQ(queuedNumbers(), (std::vector<std::uint32_t>{22, 23, 24}));
            // Its own arrival was kStart + 2'000'000, but the queued copy takes the receive time
            // of the packet it goes in front of.
            EXPECT_EQ(queue.queued().front().receiveTime, kStart) << "takes the oldest's time";
        }
    }
}

TEST_F(ReorderQueue, LateArrivalAfterTheQueueDrainedIsNotDeliveredAgain)
{
    for (std::uint16_t seq : {1, 2, 3})
        add(seq);
    unsigned int budget = 10;
    rtp_release out;
    // With the flag false and budget 10, all three leave at once.
    queue.get_ready_packets(kStart, budget, false, out);  // forced: everything goes
    ASSERT_EQ(queue.size(), 0u);
    // 2 lies at or before the last released number 3, so it is rejected even though the queue is
    // empty; 4 follows and is accepted.
    EXPECT_EQ(add(2, kStart + 5), rtp_queue::INSERT_REJECTED);
    EXPECT_EQ(add(4, kStart + 5), rtp_queue::INSERT_ADDED);
}

TEST_F(ReorderQueue, PacketsWaitForLatencyOrDepthAndTheBudgetForcesThemOut)
{
    queue.setLatency(100);
    queue.setDepth(3);
    for (std::uint16_t seq : {1, 2, 3})
        add(seq);
    EXPECT_TRUE(releaseAt(kStart + 99'999).empty());
    // Reaching latency is not enough; in this test packets leave only while more than the depth
    // are queued.
    EXPECT_TRUE(releaseAt(kStart + 100'000).empty()) << "three queued is not more than the depth";
    add(4, kStart + 50'000);
    // The fourth packet makes four queued, so the oldest leaves at the latency deadline; three are
    // left, which is not more than the depth.
    EXPECT_EQ(releaseAt(kStart + 100'000), (std::vector<std::uint16_t>{1}));
    // The budget forces 2 and 3 out even at kStart, before their latency has passed.
    EXPECT_EQ(releaseAt(kStart, 2), (std::vector<std::uint16_t>{2, 3}));
}

TEST_F(ReorderQueue, GapIsReportedLostOnlyWhenThePacketBehindItLeaves)
{
    add(1, kStart);
    add(2, kStart);
    // a gap gives the packet in front of it the arrival time behind it
    add(5, kStart + 80'000);
    add(6, kStart + 80'000);
    EXPECT_EQ(releaseAt(kStart + 100'000), (std::vector<std::uint16_t>{1}));
    EXPECT_TRUE(last.lost.empty()) << "3 and 4 may still come";
    // Forcing 5 out passes over the gap, and only then are 3 and 4 reported lost.
    EXPECT_EQ(releaseAt(kStart + 100'000, 2), (std::vector<std::uint16_t>{2, 5}));
    EXPECT_EQ(last.lost, (std::vector<std::uint16_t>{3, 4}));
}

TEST_F(ReorderQueue, GapBetweenTwoReleasePassesIsReportedAndAskedFor)
{
    struct Case {
        std::uint16_t released;  // the last of two handed out in a first pass
        std::uint16_t next;      // the first of two that follow the gap
        rtp_nack_entry nack;
        std::vector<std::uint16_t> lost;
    };
    // The PID is the first missing number; BLP bit k means PID + 1 + k is missing too. Example:
    // released 0xFFFD, next 1; missing 0xFFFE, 0xFFFF and 0 gives PID 0xFFFE and bits 0 and 1,
    // which is 0x0003.
    Case const cases[] = {
        {11, 14, {12, 0x0001}, {12, 13}},
        // the gap starts right after the wrap
        {0xFFFF, 2, {0, 0x0001}, {0, 1}},
        // the gap straddles the wrap
        {0xFFFD, 1, {0xFFFE, 0x0003}, {0xFFFE, 0xFFFF, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.released);
        queue.restart();
        add(static_cast<std::uint16_t>(c.released - 1));
        add(c.released);
        EXPECT_EQ(releaseAt(kStart, 2),
                  (std::vector<std::uint16_t>{static_cast<std::uint16_t>(c.released - 1), c.released}));
        add(c.next, kStart + 50'000);
        add(static_cast<std::uint16_t>(c.next + 1), kStart + 50'000);
        // Nothing is due yet, but the gap is already asked for.
        EXPECT_TRUE(releaseAt(kStart + 50'001).empty());
        ASSERT_EQ(last.nacks.size(), 1u) << "the gap is asked for";
        EXPECT_EQ(last.nacks[0].pid, c.nack.pid);
        EXPECT_EQ(last.nacks[0].blp, c.nack.blp);
        // next + 1 stays as the newest; passing next over the gap reports it lost.
        EXPECT_EQ(releaseAt(kStart + 150'000), (std::vector<std::uint16_t>{c.next}));
        EXPECT_EQ(last.lost, c.lost);
    }
}

TEST_F(ReorderQueue, NackEntriesCoverEachGapAndRepeatEvery25ms)
{
    struct Case {
        int gap;
        std::vector<rtp_nack_entry> entries;
    };
    // Each entry covers its PID plus 16 BLP bits, which is 17 numbers. For a gap of 40 (101 to
    // 140): 101 to 117, 118 to 134, then 135 plus five more, giving 0x001F.
    Case const cases[] = {
        {3, {{101, 0x0003}}},
        {1, {{101, 0x0000}}},
        {17, {{101, 0xFFFF}}},
        {40, {{101, 0xFFFF}, {118, 0xFFFF}, {135, 0x001F}}},
    };
    for (Case const& c : cases) {
        queue.restart();
        add(100);
        add(static_cast<std::uint16_t>(101 + c.gap));
        releaseAt(kStart + 1000);
        ASSERT_EQ(last.nacks.size(), c.entries.size()) << c.gap;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(last.nacks[i].pid, c.entries[i].pid) << c.gap;
            EXPECT_EQ(last.nacks[i].blp, c.entries[i].blp) << c.gap;
        }
        // Exactly 25'000 later there is no repeat; one microsecond more brings one, so the
        // interval must be exceeded.
        releaseAt(kStart + 1000 + 25'000);
        EXPECT_TRUE(last.nacks.empty()) << "not again within 25 ms";
        releaseAt(kStart + 1000 + 25'001);
        EXPECT_EQ(last.nacks.size(), c.entries.size()) << "asked again after 25 ms";
    }
}

TEST_F(ReorderQueue, TakeAllEmptiesInOrder)
{
    for (std::uint16_t seq : {9, 7, 8})
        add(seq);
    std::vector<rtp_queue_item> out;
    // Hands out every queued item in sequence order regardless of insert order.
    queue.take_all(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(rtpSequence(*out[0].packet), 7);
    EXPECT_EQ(rtpSequence(*out[2].packet), 9);
    EXPECT_EQ(queue.size(), 0u);
    // 8 is now at or before the numbers taken, so it is rejected like an already released packet.
    EXPECT_EQ(add(8), rtp_queue::INSERT_REJECTED);
}
