// The send side without sockets: payloaders, time stamps, FEC generation,
// the retransmission cache, sender reports and the NACK source rule.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FecHeader.h"
#include "RtpMediaPayloaders.h"
#include "RtpPacketizer.h"
#include "RtpParser.h"
#include "RtpSendSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies every packet handed over, RTP and FEC in separate vectors and in sending order, so a test
// can inspect them after the packetizer or FecGenerator returns; each FEC packet keeps its kind,
// which the tests read as 1 for a column packet and 2 for a row packet.
struct Collect : RtpPacketSink, FecPacketSink {
    std::vector<Bytes> rtp;
    std::vector<std::pair<unsigned int, Bytes>> fec;
    void sendRtp(std::uint8_t* packet, std::size_t length, std::uint32_t) override
    {
        rtp.emplace_back(packet, packet + length);
    }
    void sendFec(std::uint8_t const* packet, std::size_t length, unsigned int kind) override
    {
        fec.emplace_back(kind, Bytes(packet, packet + length));
    }
};

// These read the RTP fixed header: the big-endian sequence number from bytes 2–3, the time stamp
// from bytes 4–7 and the marker from the top bit of byte 1, so each packet must hold at least 8
// bytes.
std::uint16_t seq(Bytes const& p) { return static_cast<std::uint16_t>(p[2] << 8 | p[3]); }
std::uint32_t ts(Bytes const& p) { return std::uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]; }
bool marker(Bytes const& p) { return (p[1] & 0x80) != 0; }

// Byte i is seed + 7i modulo 256, for example 3, 10, 17 for seed 3, so neighbouring bytes differ
// and a payload that is cut, reordered or shifted no longer compares equal.
Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

}  // namespace

// A limit of 1456 leaves 1444 payload bytes, room for 7 whole TS packets (1316 bytes), so 20 TS
// packets go as 7, 7 and 6 in three RTP packets, with sequence numbers 65534, 65535 and 0.
TEST(RtpPacketizer, TransportStreamIsCutToWholeTsPacketsWithAMarkerOnEach)
{
    RtpPacketWriter writer(0x11223344, 65534);
    writer.setLimit(1472 - 16);
    Collect out;
    Bytes const ts188 = pattern(20 * 188, 3);
    ASSERT_EQ(3u, rtp_packetize_generic(writer, out, {33, 90000, 188, false, 188}, ts188.data(), ts188.size(), 1000));
    Bytes joined;
    std::uint32_t expectedTime = 1000;
    for (std::size_t i = 0; i < out.rtp.size(); ++i) {
        Bytes const& p = out.rtp[i];
        EXPECT_EQ(0u, (p.size() - 12) % 188);
        EXPECT_TRUE(marker(p));
        EXPECT_EQ(33, p[1] & 0x7F);
        EXPECT_EQ(static_cast<std::uint16_t>(65534 + i), seq(p)) << "wraps";
        EXPECT_EQ(expectedTime, ts(p));
        // Each packet's time stamp runs ahead of the one before by that packet's payload bytes, so
        // here the times are 1000, 2316 and 3632.
        expectedTime += static_cast<std::uint32_t>(p.size() - 12);
        joined.insert(joined.end(), p.begin() + 12, p.end());
    }
    EXPECT_EQ(7u * 188, out.rtp[0].size() - 12);
    EXPECT_EQ(ts188, joined);
}

// With the 64-bit NTP extension on, each packet carries 16 bytes after the fixed header, starting
// with 0xBEDE, so the payload starts at byte 28; 484 bytes per packet under the 512 limit cut the
// 1200-byte frame into three.
TEST(RtpPacketizer, FrameBasedFormatKeepsOneTimeAndMarksTheLastPacket)
{
    RtpPacketWriter writer(1, 10);
    writer.setLimit(512);
    writer.setNtp64(true);
    Collect out;
    Bytes const frame = pattern(1200, 9);
    ASSERT_EQ(3u, rtp_packetize_generic(writer, out, {101, 0, 1, true, 0}, frame.data(), frame.size(), 77));
    Bytes joined;
    for (std::size_t i = 0; i < out.rtp.size(); ++i) {
        Bytes const& p = out.rtp[i];
        EXPECT_EQ(77u, ts(p));
        EXPECT_EQ(i + 1 == out.rtp.size(), marker(p));
        EXPECT_EQ(0x90, p[0]) << "extension bit";
        EXPECT_EQ(0xBE, p[12]);
        EXPECT_EQ(0xDE, p[13]);
        EXPECT_LE(p.size(), 512u);
        joined.insert(joined.end(), p.begin() + 28, p.end());
    }
    EXPECT_EQ(frame, joined);
}

// The leading zero bytes are not sent; the 2999 bytes after the NAL header go at 1386 per packet
// (1400 less 12 header bytes and 2 FU bytes), so three fragments.
TEST(RtpPacketizer, LargeH264UnitGoesAsFuAWithoutItsHeaderByte)
{
    Bytes nal = pattern(3000, 1);
    nal[0] = 0x45;  // NRI 2, type 5: NRI forced to 3
    Bytes withZeros = {0, 0, 0};
    withZeros.insert(withZeros.end(), nal.begin(), nal.end());
    RtpPacketWriter writer(1, 0);
    writer.setLimit(1400);
    Collect out;
    ASSERT_EQ(3u, rtp_packetize_h264(writer, out, withZeros.data(), withZeros.size(), true, 9));
    Bytes body;
    for (std::size_t i = 0; i < 3; ++i) {
        Bytes const& p = out.rtp[i];
        EXPECT_EQ(97, p[1] & 0x7F);
        // The FU indicator is NRI 3 with type 28 whatever NRI the unit had; the FU header sets the
        // start bit on the first fragment, the end bit on the last and keeps type 5.
        EXPECT_EQ(0x60 | 28, p[12]);
        EXPECT_EQ((i == 0 ? 0x80 : 0) | (i == 2 ? 0x40 : 0) | 5, p[13]);
        EXPECT_EQ(i == 2, marker(p));
        EXPECT_LE(p.size(), 1400u);
        body.insert(body.end(), p.begin() + 14, p.end());
    }
    EXPECT_EQ(Bytes(nal.begin() + 1, nal.end()), body);
}

TEST(RtpPacketizer, NalUnitsThatFitGoWholeAndHevcFragmentsCarryType49)
{
    RtpPacketWriter writer(1, 0);
    writer.setLimit(1400);
    Collect out;
    Bytes const small = {0x00, 0x00, 0x67, 1, 2, 3};
    // This unit fits whole, so it goes as one packet holding the bytes after the two zeros, and
    // with false passed there is no marker.
    ASSERT_EQ(1u, rtp_packetize_h264(writer, out, small.data(), small.size(), false, 0));
    EXPECT_EQ(Bytes(small.begin() + 2, small.end()), Bytes(out.rtp[0].begin() + 12, out.rtp[0].end()));
    EXPECT_FALSE(marker(out.rtp[0]));

    // The two-byte HEVC header is replaced by a type-49 payload header that keeps the second byte,
    // then an FU header with start or end bit and type 19; 1998 bytes at 1385 per packet make two
    // fragments.
    Bytes hevc = pattern(2000, 4);
    hevc[0] = 19 << 1;  // IDR_W_RADL
    hevc[1] = 0x01;
    out.rtp.clear();
    ASSERT_EQ(2u, rtp_packetize_hevc(writer, out, hevc.data(), hevc.size(), true, 0));
    Bytes body;
    for (std::size_t i = 0; i < 2; ++i) {
        Bytes const& p = out.rtp[i];
        EXPECT_EQ(98, p[1] & 0x7F);
        EXPECT_EQ(49, (p[12] >> 1) & 0x3F);
        EXPECT_EQ(0x01, p[13]);
        EXPECT_EQ((i == 0 ? 0x80 : 0x40) | 19, p[14]);
        body.insert(body.end(), p.begin() + 15, p.end());
    }
    EXPECT_EQ(Bytes(hevc.begin() + 2, hevc.end()), body);
}

// The result is pts / rate seconds at the RTP clock plus the offset, for example 1001 / 30000 at
// 90000 gives 3003; 100000 seconds at 90 kHz exceeds 32 bits and is expected wrapped, and a clock
// of 0 passes the stamp through plus the offset.
TEST(RtpPacketizer, TimeStampsConvertFromAnyClockRate)
{
    struct Case {
        long long pts, rate;
        std::uint32_t clock, offset, expected;
    } const cases[] = {
        {27000000, 27000000, 90000, 5, 90005},
        {48000, 48000, 90000, 0, 90000},
        {1001, 30000, 90000, 0, 3003},
        {27000000LL * 100000, 27000000, 90000, 0, static_cast<std::uint32_t>(9000000000ULL)},
        {12345, 90000, 0, 10, 12355},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.expected, rtp_time_of(c.pts, c.rate, c.clock, c.offset)) << c.pts << "/" << c.rate;
}

TEST(RtpPacketizer, MpegVideoHeaderCarriesThePictureFieldsAndBeginEnd)
{
    // Sequence header, then a B picture: TR 5, type 3, vbv_delay all ones,
    // full_pel_forward 1, forward code 5, full_pel_backward 0, backward code 3.
    std::uint64_t bits = 5;
    // The fields are packed after the 10-bit TR: 3 bits of picture type, 16 of vbv_delay, then
    // full_pel and code for forward and for backward in 4 bits each, 37 bits in all.
    bits = bits << 3 | 3;
    bits = bits << 16 | 0xFFFF;
    bits = bits << 4 | 0x8 | 5;
    bits = bits << 4 | 3;
    // Shifting by three pads the 37 bits to five whole bytes, written most significant first after
    // the picture start code.
    bits <<= 3;  // 37 bits in 40
    Bytes picture = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0, 0, 1, 0x00};
    for (int k = 4; k >= 0; --k)
        picture.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    picture.resize(1000, 0x55);
    RtpPacketWriter writer(1, 0);
    writer.setLimit(600);
    Collect out;
    // Under a 600-byte limit the 1000-byte picture needs two packets; both carry the S bit for the
    // sequence header, the first the begin bit and the second the end bit.
    ASSERT_EQ(2u, rtp_packetize_mpeg_video(writer, out, picture.data(), picture.size(), 0));
    for (std::size_t i = 0; i < 2; ++i) {
        Bytes const& p = out.rtp[i];
        EXPECT_EQ(32, p[1] & 0x7F);
        EXPECT_EQ(5, (p[12] & 3) << 8 | p[13]) << "TR";
        EXPECT_EQ(0x20 | (i == 0 ? 0x10 : 0x08) | 3, p[14]) << "S, B or E, picture type";
        EXPECT_EQ(0 << 7 | 3 << 4 | 1 << 3 | 5, p[15]) << "FBV BFC FFV FFC";
        EXPECT_EQ(i == 1, marker(p));
    }
}

TEST(RtpPacketizer, AudioClocksComeFromTheFrameHeaders)
{
    struct Case {
        Bytes header;
        std::uint32_t clock;
    };
    Case const mpeg[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 44100},  // MPEG-1
        {{0xFF, 0xFB, 0x94, 0x64}, 48000},
        {{0xFF, 0xF3, 0x84, 0x64}, 24000},  // MPEG-2
        {{0xFF, 0xE3, 0x84, 0x64}, 0},      // MPEG-2.5: no clock
        {{0xFF, 0xFB, 0x9C, 0x64}, 0},      // reserved index
        {{0xFF, 0xFB, 0x90}, 0},            // short
    };
    // In the MPEG audio header, the version bits in byte 1 and the sampling index in bits 2–3 of
    // byte 2 choose the clock; MPEG-2.5, a reserved index or fewer than four bytes give 0.
    for (Case const& c : mpeg)
        EXPECT_EQ(c.clock, mpeg_audio_sampling(c.header.data(), c.header.size()));
    Case const adts[] = {
        {{0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x7F, 0xFC}, 48000},  // index 3
        {{0xFF, 0xF1, 0x70, 0x80, 0x2E, 0x7F, 0xFC}, 7350},   // index 12
        {{0xFF, 0xF1, 0x74, 0x80, 0x2E, 0x7F, 0xFC}, 0},      // index 13, reserved
        {{0xFF, 0xE1, 0x4C, 0x80, 0x2E, 0x7F, 0xFC}, 0},      // no sync
    };
    // ADTS takes the sampling index from bits 2–5 of byte 2; index 13 is reserved and a header
    // without the 12-bit sync word gives 0.
    for (Case const& c : adts)
        EXPECT_EQ(c.clock, adts_sampling(c.header.data(), c.header.size()));
}

namespace {

// A version-2 RTP packet with payload type 33, no marker and the given sequence number, its other
// bytes drawn from pattern() seeded by the sequence's low byte, so each packet's contents differ.
Bytes media(std::uint16_t sequence, std::size_t payload)
{
    Bytes p = pattern(12 + payload, static_cast<std::uint8_t>(sequence));
    p[0] = 0x80;
    p[1] = 33;
    p[2] = sequence >> 8;
    p[3] = sequence & 0xFF;
    return p;
}

}  // namespace

// With 4 columns and 3 rows, a row FEC packet follows packets 4, 8 and 12, and each column's FEC
// packet follows that column's member in the last row (9 to 12), with the row packet first at 12.
TEST(FecGenerator, FourColumnsThreeRowsSendRowsAfterEachRowAndColumnsAtTheLastRow)
{
    FecGenerator fec(4, 3, 500, 900);
    Collect out;
    std::vector<Bytes> sent;
    std::vector<std::string> order;
    for (std::uint16_t i = 0; i < 12; ++i) {
        // Payload sizes 100, 110 and so on differ, so the FEC length recovery field is exercised
        // and not just the XOR of equal-length payloads.
        sent.push_back(media(static_cast<std::uint16_t>(1000 + i), 100 + 10 * i));
        std::size_t const before = out.fec.size();
        fec.add(sent.back().data(), sent.back().size(), out);
        for (std::size_t k = before; k < out.fec.size(); ++k)
            order.push_back(std::to_string(i + 1) + (out.fec[k].first == 2 ? "R" : "C"));
    }
    std::vector<std::string> const expected = {"4R", "8R", "9C", "10C", "11C", "12R", "12C"};
    EXPECT_EQ(expected, order);
    int column = 0;
    // The column counter relies on column packets arriving in column order 0 to 3, which the order
    // checked above guarantees.
    for (auto const& [kind, packet] : out.fec) {
        FecHeader h;
        ASSERT_TRUE(h.parse(packet.data(), packet.size()));
        EXPECT_TRUE(h.valid());
        EXPECT_EQ(96, packet[1] & 0x7F);
        if (kind == 1) {
            EXPECT_EQ(1000 + column, h.snBase);
            EXPECT_EQ(4, h.offset);
            EXPECT_EQ(3, h.na);
            EXPECT_FALSE(h.rowFec);
            EXPECT_EQ(static_cast<std::uint16_t>(500 + column), seq(packet));
            // The column XORed with two of its members gives the third.
            Bytes rebuilt(packet.begin() + 28, packet.end());
            for (int row = 0; row < 2; ++row) {
                Bytes const& m = sent[static_cast<std::size_t>(column + 4 * row)];
                for (std::size_t b = 12; b < m.size(); ++b)
                    rebuilt[b - 12] ^= m[b];
            }
            Bytes const& lost = sent[static_cast<std::size_t>(column + 8)];
            // Length recovery XORs the payload lengths, so for column 0 with 100, 140 and 180
            // bytes, removing the first two gives 180.
            std::uint16_t const length = static_cast<std::uint16_t>(
                h.lengthRecovery ^ (sent[column].size() - 12) ^ (sent[column + 4].size() - 12));
            ASSERT_EQ(lost.size() - 12, length);
            EXPECT_EQ(Bytes(lost.begin() + 12, lost.end()), Bytes(rebuilt.begin(), rebuilt.begin() + length));
            ++column;
        } else {
            EXPECT_TRUE(h.rowFec);
            EXPECT_EQ(1, h.offset);
            EXPECT_EQ(4, h.na);
        }
    }
    EXPECT_EQ(4, column);
}

// A single column means no row FEC packets; each 5 media packets close a column, giving SN bases
// 0, 5 and 10 with offset 1 and NA 5.
TEST(FecGenerator, OneColumnSendsNoRowPacketsAndAColumnEveryDPackets)
{
    FecGenerator fec(1, 5, 0, 0);
    Collect out;
    for (std::uint16_t i = 0; i < 15; ++i) {
        Bytes const p = media(i, 188 * 7);
        fec.add(p.data(), p.size(), out);
    }
    ASSERT_EQ(3u, out.fec.size());
    for (std::size_t k = 0; k < 3; ++k) {
        FecHeader h;
        ASSERT_TRUE(h.parse(out.fec[k].second.data(), out.fec[k].second.size()));
        EXPECT_EQ(1u, out.fec[k].first);
        EXPECT_EQ(5 * k, h.snBase);
        EXPECT_EQ(1, h.offset);
        EXPECT_EQ(5, h.na);
    }
}

// 1100 packets from 65000 cross the wrap, so the oldest kept is 65076 and the newest is 563; 65535
// and 0 lie inside that window and must be found.
TEST(RtpCache, KeepsTheLast1024PacketsAcrossTheSequenceWrap)
{
    CRTPCache cache;
    rtp_packet_buffer out;
    std::uint16_t held, head, tail;
    EXPECT_EQ(CRTPCache::Lookup::Missing, cache.get(1, out, &held, &head, &tail));
    std::uint16_t const first = 65000;
    for (unsigned int i = 0; i < 1100; ++i) {
        Bytes const p = media(static_cast<std::uint16_t>(first + i), 20);
        cache.put(p.data(), p.size());
    }
    std::uint16_t const oldest = static_cast<std::uint16_t>(first + 1100 - 1024);
    std::uint16_t const newest = static_cast<std::uint16_t>(first + 1099);
    struct Case {
        std::uint16_t sequence;
        CRTPCache::Lookup expected;
    } const cases[] = {
        {oldest, CRTPCache::Lookup::Found},
        {static_cast<std::uint16_t>(oldest - 1), CRTPCache::Lookup::Missing},
        {newest, CRTPCache::Lookup::Found},
        {static_cast<std::uint16_t>(newest + 1), CRTPCache::Lookup::Missing},
        {65535, CRTPCache::Lookup::Found},
        {0, CRTPCache::Lookup::Found},
    };
    for (Case const& c : cases) {
        // Head and tail report the cached range even when the lookup misses.
        EXPECT_EQ(c.expected, cache.get(c.sequence, out, &held, &head, &tail)) << c.sequence;
        EXPECT_EQ(oldest, head);
        EXPECT_EQ(newest, tail);
        if (c.expected == CRTPCache::Lookup::Found) {
            EXPECT_EQ(media(c.sequence, 20), Bytes(out.data, out.data + out.length));
        }
    }
    cache.clear();
    EXPECT_EQ(CRTPCache::Lookup::Missing, cache.get(newest, out, &held, &head, &tail));
}

// 1700000000.25 seconds become NTP seconds shifted by the 2208988800-second offset from 1900 to
// 1970, and a fraction of 2^30, a quarter of 2^32.
TEST(RtcpSenderReport, ParsesBackWithItsTimesCountsAndCname)
{
    std::uint64_t const wall = 1700000000ull * 1000000 + 250000;
    SenderReport const report{0xCAFEBABE, ntp_of_microseconds(wall), 123456, 77, 99999, "127.0.0.1"};
    std::uint8_t buffer[256];
    std::size_t const length = rtcp_write_sender_report(report, buffer, sizeof buffer);
    // Beyond the 28-byte sender report, the SDES chunk with CNAME (type 1) and TOOL (type 6)
    // follows, and the whole is padded to a multiple of four.
    ASSERT_GT(length, 28u);
    EXPECT_EQ(0u, length % 4);
    EXPECT_EQ(0u, rtcp_write_sender_report(report, buffer, 40)) << "refused when short";
    rtcp_report parsed;
    rtcp_parse(buffer, length, parsed);
    ASSERT_TRUE(parsed.hasSenderReport);
    EXPECT_EQ(0xCAFEBABE, parsed.srSsrc);
    EXPECT_EQ(1700000000u + 2208988800u, parsed.ntpSeconds);
    EXPECT_EQ(1u << 30, parsed.ntpFraction);
    EXPECT_EQ(123456u, parsed.rtpTime);
    ASSERT_TRUE(parsed.hasSdes);
    ASSERT_EQ(2u, parsed.sdesCount);
    EXPECT_EQ(1, parsed.sdes[0].type);
    EXPECT_EQ("127.0.0.1", std::string(reinterpret_cast<char*>(buffer) + parsed.sdes[0].offset,
                                       parsed.sdes[0].length));
    EXPECT_EQ(6, parsed.sdes[1].type);
    EXPECT_EQ(kRtcpTool, std::string(reinterpret_cast<char*>(buffer) + parsed.sdes[1].offset,
                                     parsed.sdes[1].length));
    // Bytes 20–23 of a sender report hold the sender's packet count.
    EXPECT_EQ(77u, std::uint32_t(buffer[20]) << 24 | buffer[21] << 16 | buffer[22] << 8 | buffer[23]);
}

// IPv4-mapped forms of either side match in any letter case, brackets around the destination are
// removed, and a scope suffix on the destination doesn't stop a match; an empty source is refused,
// and a multicast destination accepts any source.
TEST(RtpNackSource, UnicastAnswersOnlyTheReceiversAddress)
{
    struct Case {
        char const* destination;
        bool multicast;
        char const* from;
        bool accepted;
    } const cases[] = {
        {"127.0.0.1", false, "127.0.0.1", true},
        {"127.0.0.1", false, "::ffff:127.0.0.1", true},
        {"::FFFF:10.0.0.2", false, "10.0.0.2", true},
        {"127.0.0.1", false, "127.0.0.2", false},
        {"fe80::1%2", false, "fe80::1", true},
        {"fe80::1", false, "fe80::2%2", false},
        {"[2001:db8::1]", false, "2001:db8::1", true},
        {"127.0.0.1", false, "", false},
        {"", false, "", false},
        {"239.1.1.1", true, "10.9.8.7", true},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.accepted, rtp_nack_source_accepted(c.destination, c.multicast, c.from))
            << c.destination << " from " << c.from;
}

// All 3 × kPerSecond calls fall within one second of microsecond time, so exactly kPerSecond pass;
// a call a full second later is allowed again.
TEST(ResendLimiter, AnswersFullNacksAndCapsAFlood)
{
    ResendLimiter limiter;
    std::uint64_t const start = 5000000;
    unsigned int allowed = 0;
    for (unsigned int i = 0; i < 3 * ResendLimiter::kPerSecond; ++i)
        allowed += limiter.allow(start + i);
    EXPECT_EQ(ResendLimiter::kPerSecond, allowed);
    // One NACK entry can name 17 packets, its PID and a 16-bit mask, so the cap must cover at
    // least 100 such entries a second.
    EXPECT_GE(ResendLimiter::kPerSecond, 17u * 100) << "a hundred lost runs a second still answered";
    EXPECT_TRUE(limiter.allow(start + 1000000)) << "a new second";
}
