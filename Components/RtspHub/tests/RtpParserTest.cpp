/*
 * Tests the RTP and RTCP helpers: rtp_parse finds the payload offset, trims padding and traces it,
 * or refuses the packet. rtcp_parse walks a compound packet into an rtcp_report, and
 * rtcp_write_nack's output is parsed back. rtp_check_ntp64 names the first field that fails, and
 * rtp_timestamp_shift is checked by plain arithmetic. Packets are built by hand on
 * rtptest::writeHeader, with the first byte overwritten to set padding, extension and CSRC count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RtpParser.h"
#include "RtpTestPackets.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

rtp_packet_buffer bufferOf(std::vector<std::uint8_t> const& bytes)
{
    // The buffer starts zeroed, and callers keep byte counts within its data array.
    rtp_packet_buffer b{};
    std::memcpy(b.data, bytes.data(), bytes.size());
    b.length = static_cast<std::uint32_t>(bytes.size());
    return b;
}

std::vector<std::uint8_t> header(std::uint8_t first, std::size_t total)
{
    std::vector<std::uint8_t> bytes(total, 0);
    rtptest::writeHeader(bytes.data(), 1, 2, 3, 33, false);
    // Per RFC 3550: 0x80 is version 2, 0x20 adds padding, 0x10 an extension, and the low four bits
    // are the CSRC count.
    bytes[0] = first;
    return bytes;
}

}  // namespace

TEST(RtpParse, HeaderPartsAreLocatedOrThePacketRefused)
{
    struct Case {
        char const* what;
        std::vector<std::uint8_t> bytes;
        bool ok;
        unsigned int payload;
        unsigned int length;
    };
    // 12 header bytes, a 4-byte extension header, two 4-byte words, then 10 payload bytes. So the
    // payload starts at 24 in a 34-byte packet.
    std::vector<std::uint8_t> ext = header(0x90, 12 + 4 + 8 + 10);
    ext[14] = 0;
    ext[15] = 2;  // two extension words
    std::vector<std::uint8_t> longExt = ext;
    // 200 words would need 800 bytes past the header, far beyond 34.
    longExt[15] = 200;
    std::vector<std::uint8_t> padded = header(0xA0, 40);
    padded.back() = 8;
    std::vector<std::uint8_t> hugePadding = header(0xA0, 40);
    hugePadding.back() = 200;
    // 0x82 adds two CSRCs: 12 + 8 = 20. 0x8F claims 15, or 72 bytes, more than 40. Padding of 8
    // trims 40 to 32. Padding of 200 leaves the length at 40 but is still accepted. 11 bytes is
    // short of the 12-byte header.
    Case const cases[] = {
        {"plain", header(0x80, 30), true, 12, 30},
        {"two CSRCs", header(0x82, 30), true, 20, 30},
        {"CSRCs past the end", header(0x8F, 40), false, 0, 40},
        {"extension", ext, true, 24, 34},
        {"extension past the end", longExt, false, 0, 34},
        {"padding removed", padded, true, 12, 32},
        {"padding larger than the packet kept", hugePadding, true, 12, 40},
        {"shorter than a header", std::vector<std::uint8_t>(11, 0x80), false, 0, 11},
    };
    for (Case const& c : cases) {
        rtp_packet_buffer b = bufferOf(c.bytes);
        EXPECT_EQ(rtp_parse(b, nullptr), c.ok) << c.what;
        EXPECT_EQ(b.payload, c.payload) << c.what;
        EXPECT_EQ(b.length, c.length) << c.what;
    }
}

TEST(RtpParse, PaddingIsLoggedAsRemovedOrSuspicious)
{
    // One recorder takes both parses: the oversized padding is logged at level 3 and the removed
    // padding at level 2.
    RecordingTraceChannel trace;
    std::vector<std::uint8_t> bytes = header(0xA0, 40);
    bytes.back() = 200;
    rtp_packet_buffer b = bufferOf(bytes);
    rtp_parse(b, &trace);
    EXPECT_TRUE(trace.logged(3, "RTSP HUB: suspicious padding size 200 while whole packet size is 40"));
    bytes.back() = 4;
    b = bufferOf(bytes);
    rtp_parse(b, &trace);
    EXPECT_TRUE(trace.logged(2, "RTSP HUB: skipped 4 bytes of padding"));
}

TEST(RtcpParse, SenderReportSdesAndNacksAreRead)
{
    // SR length 6 means 7 words, or 28 bytes. The NTP seconds are E0000001, the fraction 80000000
    // and the RTP time 0x1000. SDES length 3 covers 16 bytes, and NACK length 4 covers 20 bytes
    // holding entries (10, 3) and (40, 0xFFFF).
    std::vector<std::uint8_t> p = {
        // SR: 6 words after the first, one report block absent
        0x80, 200, 0, 6, 0, 0, 0x12, 0x34, 0xE0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0x10, 0,
        0, 0, 0, 5, 0, 0, 0, 9,
        // SDES: one chunk, CNAME "ab", NAME "c", end
        0x81, 202, 0, 3, 0, 0, 0x12, 0x34, 1, 2, 'a', 'b', 2, 1, 'c', 0,
        // NACK: two entries
        0x81, 205, 0, 4, 0, 0, 0, 1, 0, 0, 0x12, 0x34, 0, 10, 0, 3, 0, 40, 0xFF, 0xFF,
    };
    rtcp_report r;
    rtcp_parse(p.data(), p.size(), r);
    ASSERT_TRUE(r.hasSenderReport);
    EXPECT_EQ(r.ntpSeconds, 0xE0000001u);
    EXPECT_EQ(r.ntpFraction, 0x80000000u);
    EXPECT_EQ(r.rtpTime, 0x1000u);
    ASSERT_EQ(r.sdesCount, 2u);
    EXPECT_EQ(r.sdes[0].type, 1);
    // SDES offsets point into the caller's buffer, so the text is read from p.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(p.data() + r.sdes[0].offset), r.sdes[0].length), "ab");
    ASSERT_EQ(r.nackCount, 2u);
    EXPECT_EQ(r.nacks[0].pid, 10);
    EXPECT_EQ(r.nacks[0].blp, 3);
    EXPECT_EQ(r.nacks[1].blp, 0xFFFF);
}

TEST(RtcpParse, MalformedCompoundsStopTheWalk)
{
    struct Case {
        char const* what;
        std::vector<std::uint8_t> bytes;
    };
    Case const cases[] = {
        {"length not a multiple of four", {0x80, 200, 0, 6, 0, 0}},
        {"length word past the end", {0x80, 200, 0, 9, 0, 0, 0, 0}},
        {"version 1", {0x40, 200, 0, 1, 0, 0, 0, 0}},
        {"short sender report", {0x80, 200, 0, 1, 0, 0, 0, 0}},
    };
    for (Case const& c : cases) {
        rtcp_report r;
        rtcp_parse(c.bytes.data(), c.bytes.size(), r);
        EXPECT_FALSE(r.hasSenderReport) << c.what;
        EXPECT_EQ(r.nackCount, 0u) << c.what;
    }
}

TEST(RtcpNack, EntriesAreWrittenBigEndianWithTheirCount)
{
    rtp_nack_entry const entries[] = {{100, 0x0003}, {0xFFFF, 0x8001}};
    std::uint8_t out[kRtcpNackMaxBytes];
    // Two entries give 12 + 2 × 4 = 20 bytes, with length field 4. 0x81 is version 2 with FMT 1
    // and 0xCD is 205. The first SSRC argument, 0x11, is written before 0x10.
    ASSERT_EQ(rtcp_write_nack(0x11, 0x10, entries, 2, out), 20u);
    std::vector<std::uint8_t> const expected = {0x81, 0xCD, 0, 4, 0, 0, 0, 0x11, 0, 0, 0, 0x10,
                                                0, 100, 0, 3, 0xFF, 0xFF, 0x80, 0x01};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 20), expected);
    rtcp_report back;
    rtcp_parse(out, 20, back);
    EXPECT_EQ(back.nackCount, 2u);
}

TEST(Ntp64Extension, EveryFieldIsCheckedAndNamed)
{
    // A one-byte-header extension (0xBEDE) of 3 words: element byte 0x57 holds ID 5 and L 7, so L
    // + 1 = 8 data bytes follow at 17 to 24. Bytes 25 to 27 are padding, and 4 payload bytes
    // follow.
    std::vector<std::uint8_t> good = header(0x90, 12 + 16 + 4);
    std::uint8_t* e = good.data() + 12;
    e[0] = 0xBE;
    e[1] = 0xDE;
    e[3] = 3;
    e[4] = 0x57;  // id 5, L = 7
    for (int i = 0; i < 8; ++i)
        e[5 + i] = static_cast<std::uint8_t>(i + 1);
    struct Case {
        char const* field;
        int byte;
        std::uint8_t value;
        int found;
        int expected;
    };
    // Each case changes one byte. Byte 12 to 0xBF makes magic 0xBFDE, and byte 16 to 0x67 or 0x53
    // makes ID 6 or L 3. A nonzero byte 26 or 27 breaks the padding.
    Case const cases[] = {
        {"ext->hdr.magic", 12, 0xBF, 0xBFDE, 0xBEDE}, {"ext->ID", 16, 0x67, 6, 5},
        {"ext->L", 16, 0x53, 3, 7},                   {"ext->padding16", 26, 1, 1, 0},
        {"ext->padding8", 27, 9, 9, 0},
    };
    rtp_packet_buffer b = bufferOf(good);
    ASSERT_TRUE(rtp_parse(b, nullptr));
    ntp64_check ok = rtp_check_ntp64(b, 5);
    ASSERT_TRUE(ok.ok);
    // The eight data bytes 1 to 8 are read big-endian as seconds, then fraction.
    EXPECT_EQ(ok.seconds, 0x01020304u);
    EXPECT_EQ(ok.fraction, 0x05060708u);
    for (Case const& c : cases) {
        std::vector<std::uint8_t> bad = good;
        bad[c.byte] = c.value;
        rtp_packet_buffer bb = bufferOf(bad);
        ASSERT_TRUE(rtp_parse(bb, nullptr)) << c.field;
        ntp64_check check = rtp_check_ntp64(bb, 5);
        EXPECT_FALSE(check.ok) << c.field;
        EXPECT_STREQ(check.field, c.field);
        EXPECT_EQ(check.found, c.found) << c.field;
        EXPECT_EQ(check.expected, c.expected) << c.field;
    }
}

TEST(TimestampShift, WallClockInRtpUnitsMinusTheRtpTime)
{
    // 10 × 90000 + half a second (45000) − 1000 = 944000.
    EXPECT_EQ(rtp_timestamp_shift(10, 0x80000000u, 90000, 1000), 10u * 90000 + 45000 - 1000);
    // The product 0xFFFFFFFF × 90000 needs 64 bits, so the shift keeps a 64-bit result without
    // wrapping.
    EXPECT_EQ(rtp_timestamp_shift(0xFFFFFFFFu, 0, 90000, 0), 0xFFFFFFFFull * 90000);
}
