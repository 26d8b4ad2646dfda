/*
 * Exercises FEC recovery on a session whose slot 0 is the media stream and whose slots 1 and 2 are
 * column and row FEC slots protecting it, fed with an L x D matrix of media packets that has
 * chosen losses, followed by FEC packets built over the same buffers. Every packet the fixture
 * makes is cached by sequence number in `sent`, so the FEC packets, the delivered packets and the
 * expected copies all come from one buffer per number. queuedIntact then checks the media queue
 * against those originals. Time advances by 100 for each delivered packet and each FEC packet.
 * link must run before any delivery, and each loop iteration re-links and clears `sent` so that
 * cases share no state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "FecRecovery.h"
#include "RtpTestPackets.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

// Start value of the fixture clock `now`, which each deliver and each FEC call moves on by 100.
constexpr std::uint64_t kStart = 10'000'000;

// Which FEC slots link attaches to the media slot: Column attaches slot 1 only, Row attaches slot
// 2 only, Both attaches the two.
enum class Fec { Column, Row, Both };

// A media slot with a column and a row FEC slot, as the RTP client builds
// them, fed with an L x D matrix starting at `base`.
class FecMatrix : public ::testing::Test
{
protected:
    // Builds a fresh session on every call, dropping the previous case's queues. Both FEC slots
    // are always marked as FEC and pointed at the media slot, but only the media slot's column_fec
    // and row_fec pointers, set by `kind`, decide which of them the media slot knows.
    void link(Fec kind)
    {
        session = std::make_unique<media_session>();
        media_entity& media = session->slots[0];
        std::snprintf(media.name, sizeof media.name, "RTP-TS");
        media.setQueueTrace(&trace);
        for (int i = 1; i <= 2; ++i) {
            session->slots[i].is_fec = 1;
            session->slots[i].protected_slot = &media;
            session->slots[i].setFecTrace(&trace);
        }
        if (kind != Fec::Row)
            media.column_fec = &session->slots[1];
        if (kind != Fec::Column)
            media.row_fec = &session->slots[2];
    }
    media_entity& media() { return session->slots[0]; }

    // Makes a packet once per sequence number and returns the cached one after that, so FEC built
    // later covers exactly what was delivered. Length is 100 + seq % 50 * 20, so the members of a
    // group differ in length; for example 1005 gives 200 and 1049 gives 1080.
    RtpBufferRef packet(std::uint16_t seq)
    {
        auto found = sent.find(seq);
        if (found == sent.end())
            found = sent.emplace(seq, rtptest::media(pool, seq, 100 + seq % 50 * 20)).first;
        return found->second;
    }
    void deliver(std::uint16_t seq)
    {
        // Each delivery must be a new insertion; delivering a number that is already queued fails
        // the assertion.
        ASSERT_EQ(FecRecovery::add_media(media(), rtptest::item(packet(seq), now += 100), false),
                  rtp_queue::INSERT_ADDED);
    }
    // Collects count packets at first, first + step, and so on, wrapping in 16 bits. Columns use
    // step l and rows use step 1.
    std::vector<RtpBufferRef> members(std::uint16_t first, int step, int count)
    {
        std::vector<RtpBufferRef> out;
        for (int i = 0; i < count; ++i)
            out.push_back(packet(static_cast<std::uint16_t>(first + i * step)));
        return out;
    }
    // Column c covers base + c, base + c + l, up to d members. For example, with base 1000, l 4
    // and d 3, column 1 is 1001, 1005 and 1009. It goes to slot 1 with offset l and count d.
    void columnFec(std::uint16_t base, int l, int d, int column)
    {
        std::uint16_t const first = static_cast<std::uint16_t>(base + column);
        FecRecovery::handle_fec(session->slots[1],
                                rtptest::fec(pool, members(first, l, d), first, l, d, false),
                                now += 100, lastFec);
    }
    // Row r covers l consecutive packets from base + r * l. For example, with base 1000 and l 4,
    // row 1 is 1004 to 1007. It goes to slot 2 with offset 1 and count l.
    void rowFec(std::uint16_t base, int l, int row)
    {
        std::uint16_t const first = static_cast<std::uint16_t>(base + row * l);
        FecRecovery::handle_fec(session->slots[2], rtptest::fec(pool, members(first, 1, l), first, 1, l, true),
                                now += 100, lastFec);
    }
    // Sends the matrix without the lost packets, one packet after it, then
    // the FEC packets of the kinds linked.
    void sendMatrix(std::uint16_t base, int l, int d, std::set<int> const& lost, Fec kind)
    {
        for (int k = 0; k < l * d; ++k) {
            if (!lost.count(k))
                deliver(static_cast<std::uint16_t>(base + k));
        }
        // The packet after the matrix is delivered because recovery holds back the newest member
        // of a group until a later packet has been seen (see NewestOfAGroupWaitsForALaterPacket).
        deliver(static_cast<std::uint16_t>(base + l * d));
        if (kind != Fec::Row)
            for (int c = 0; c < l; ++c)
                columnFec(base, l, d, c);
        if (kind != Fec::Column)
            for (int r = 0; r < d; ++r)
                rowFec(base, l, r);
    }
    // The queued packet with this number, identical to what was sent.
    ::testing::AssertionResult queuedIntact(std::uint16_t seq)
    {
        // Queue sequence numbers are compared on their low 16 bits only.
        for (rtp_queue_item const& i : media().queued()) {
            if ((i.seq & 0xFFFF) != seq)
                continue;
            RtpBufferRef original = packet(seq);
            // the SSRC of a rebuilt packet is the FEC packet's
            if (i.packet->length != original->length || std::memcmp(i.packet->data, original->data, 8) != 0 ||
                std::memcmp(i.packet->data + 12, original->data + 12, original->length - 12) != 0)
                return ::testing::AssertionFailure() << seq << " rebuilt wrong";
            // The sent packets carry only the fixed header, so a correctly parsed rebuilt packet
            // has its payload at kRtpFixedHeader.
            if (i.packet->payload != kRtpFixedHeader)
                return ::testing::AssertionFailure() << seq << " not parsed";
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << seq << " not queued";
    }
    void TearDown() override
    {
        session.reset();
        sent.clear();
    }

    RecordingTraceChannel trace;
    RtpBufferPool pool{2048};
    std::map<std::uint16_t, RtpBufferRef> sent;
    std::unique_ptr<media_session> session;
    std::uint64_t now = kStart;
    // handle_fec updates this; it stays 0 when an FEC packet is rejected, as
    // WrongHeaderIsLoggedAndNotUsed checks.
    std::uint64_t lastFec = 0;
};

}  // namespace

// Tries each of the 12 positions alone for every kind of linking. A queue of 13 means the whole
// matrix plus the trailing packet.
TEST_F(FecMatrix, EverySingleLossIsRebuiltByColumnOrRow)
{
    constexpr int L = 4;
    constexpr int D = 3;
    for (Fec kind : {Fec::Column, Fec::Row, Fec::Both}) {
        for (int lost = 0; lost < L * D; ++lost) {
            link(kind);
            sent.clear();
            std::uint16_t const base = 1000;
            sendMatrix(base, L, D, {lost}, kind);
            EXPECT_TRUE(queuedIntact(static_cast<std::uint16_t>(base + lost)))
                << "kind " << int(kind) << " position " << lost;
            EXPECT_EQ(media().size(), std::size_t(L * D + 1));
        }
    }
}

TEST_F(FecMatrix, RowRecoveryIsLoggedWithItsDimension)
{
    link(Fec::Row);
    // Position 5 lies in row 1 (1004 to 1007) and is its only loss there, so the row FEC rebuilds
    // 1005 and reveals L = 4.
    sendMatrix(1000, 4, 3, {5}, Fec::Row);
    EXPECT_TRUE(trace.logged(2, "RTSP HUB: RTP-TS: FEC 2 recovered 1005"));
    EXPECT_TRUE(trace.logged(2, "RTSP HUB: detected FEC dimension (4)"));
}

// Losses are traced on a 4 x 3 grid where column c holds c, c+4, c+8. In {1, 9} each row has one
// loss. In {4, 5} columns 0 and 1 each have one. In {0, 1, 4}, column 1 rebuilds 1 and row 1
// rebuilds 4, which leaves 0 alone in its row and column. In {0, 1, 4, 5}, every row and column
// through them keeps two losses.
TEST_F(FecMatrix, TwoDimensionsAlternateUntilEveryLossIsRebuilt)
{
    struct Case {
        char const* what;
        std::set<int> lost;
    };
    Case const cases[] = {
        {"two in one column, different rows", {1, 9}},
        {"two in one row", {4, 5}},
        {"an L shape: two in a row, two in a column", {0, 1, 4}},
        {"a square of four is beyond repair", {0, 1, 4, 5}},
    };
    for (Case const& c : cases) {
        link(Fec::Both);
        sent.clear();
        sendMatrix(2000, 4, 3, c.lost, Fec::Both);
        // The size rule only holds for these four cases.
        bool const repairable = c.lost.size() < 4;
        for (int k : c.lost)
            EXPECT_EQ(queuedIntact(static_cast<std::uint16_t>(2000 + k)), repairable) << c.what << " " << k;
    }
}

TEST_F(FecMatrix, GroupAcrossTheSequenceWrapIsMatched)
{
    link(Fec::Both);
    // The matrix spans 0xFFFA to 0x0005. Position 7 is 0xFFFA + 7, which wraps to 0x0001, in
    // column 3 of row 1, while position 0 is column 0 of row 0.
    sendMatrix(0xFFFA, 4, 3, {0, 7}, Fec::Both);  // 0xFFFA and 0x0001
    EXPECT_TRUE(queuedIntact(0xFFFA));
    EXPECT_TRUE(queuedIntact(0x0001));
}

TEST_F(FecMatrix, NewestOfAGroupWaitsForALaterPacket)
{
    link(Fec::Row);
    for (std::uint16_t seq : {100, 101, 102})
        deliver(seq);
    // The FEC packet covers 100 to 103 while 102 is the newest seen, so 103 is not rebuilt yet.
    rowFec(100, 4, 0);  // 103 lost, or not sent yet
    EXPECT_FALSE(queuedIntact(103));
    deliver(104);
    // This FEC packet is for the group 104 to 107, whose other packets are made only to build it.
    // The expectation that 103 is rebuilt after it means the earlier row FEC is still held and
    // tried again.
    rowFec(104, 4, 0);
    EXPECT_TRUE(queuedIntact(103)) << "rebuilt once a later packet was seen";
}

TEST_F(FecMatrix, WrongHeaderIsLoggedAndNotUsed)
{
    link(Fec::Row);
    for (std::uint16_t seq : {100, 101, 102, 104})
        deliver(seq);
    RtpBufferRef bad = rtptest::fec(pool, members(100, 1, 4), 100, 1, 4, true);
    // Clears the top bit of byte 16 and puts 1 in byte 19, which the log below reports as e and
    // mask.
    bad->data[16] &= 0x7F;  // E = 0
    bad->data[19] = 1;      // mask
    FecRecovery::handle_fec(session->slots[2], bad, now, lastFec);
    EXPECT_TRUE(trace.logged(3, "RTSP HUB: got FEC packet with wrong header: e = 0(shall be 1), mask = 1(shall be 0), "
                                "index = 0(shall be 0), type = 0(shall be 0), n = 0(shall be 0)"));
    // A rejected FEC packet leaves lastFec untouched and rebuilds nothing.
    EXPECT_EQ(lastFec, 0u);
    EXPECT_FALSE(queuedIntact(103));
}

TEST_F(FecMatrix, FecShorterThanItsLongestMemberIsNotUsedAndMembersStay)
{
    struct Case {
        char const* what;
        std::uint32_t fecPayload;    // bytes of FEC payload kept
        std::uint16_t lengthRecoveryXor;
    };
    // The first case cuts the FEC packet's length to 100 payload bytes, shorter than the longest
    // member. The second keeps the length but flips bits in the high byte of the length recovery
    // field.
    Case const cases[] = {
        {"FEC packet cut short", 100, 0},
        {"length recovery beyond the FEC payload", 0, 0x0700},
    };
    for (Case const& c : cases) {
        link(Fec::Row);
        sent.clear();
        for (std::uint16_t seq : {100, 101, 102, 104})
            deliver(seq);
        RtpBufferRef fec = rtptest::fec(pool, members(100, 1, 4), 100, 1, 4, true);
        if (c.fecPayload)
            fec->length = kFecPayloadOffset + c.fecPayload;
        // The length recovery field is big-endian at bytes 14 and 15; a zero mask leaves it
        // unchanged.
        fec->data[15] ^= c.lengthRecoveryXor & 0xFF;
        fec->data[14] ^= c.lengthRecoveryXor >> 8;
        FecRecovery::handle_fec(session->slots[2], fec, now, lastFec);
        EXPECT_FALSE(queuedIntact(103)) << c.what;
        // Only the four delivered packets remain; nothing is added or dropped.
        EXPECT_EQ(media().size(), 4u) << c.what;
        EXPECT_GE(trace.countContaining("FEC packet payload"), 1) << c.what;
    }
}

TEST_F(FecMatrix, DimensionSetsTheQueueDepth)
{
    struct Case {
        Fec kind;
        int l;
        int d;
        int depth;
    };
    // Expected depths are 200 = 2 x 10 x 10 for both dimensions, 20 = 2 x 10 for rows of L 10, and
    // 8 = 2 x 4 for columns with D 4.
    Case const cases[] = {{Fec::Both, 10, 10, 200}, {Fec::Row, 10, 1, 20}, {Fec::Column, 5, 4, 8}};
    for (Case const& c : cases) {
        link(c.kind);
        sent.clear();
        if (c.kind == Fec::Row)
            rowFec(0, c.l, 0);
        else
            columnFec(0, c.l, c.d, 0);
        EXPECT_EQ(media().depth(), c.depth);
        // A single FEC packet is enough to detect the dimension.
        EXPECT_EQ(media().dimension_detected, 1u);
    }
}

TEST_F(FecMatrix, UnusableDimensionIsRefusedWithoutDividingByZero)
{
    link(Fec::Both);
    deliver(1);
    // A column FEC with L = 0 and D = 4 must be refused before any arithmetic uses L.
    RtpBufferRef fec = rtptest::fec(pool, members(1, 1, 1), 1, 0, 4, false);
    FecRecovery::handle_fec(session->slots[1], fec, now, lastFec);
    EXPECT_TRUE(trace.logged(3, "RTSP HUB: got FEC packet with wrong dimension (0 x 4)"));
    EXPECT_EQ(media().dimension_detected, 0u);
    // A refused packet leaves no FEC item behind in the slot.
    EXPECT_TRUE(session->slots[1].fecItems().empty());
}
