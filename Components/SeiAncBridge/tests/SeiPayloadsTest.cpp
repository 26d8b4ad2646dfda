/*
 * Checks the SEI payload parsers: registered user data (caption triples and AFD), H.264
 * pic_timing, HEVC time_code, and a precision time stamp keyed by a 16-byte identifier. Each input
 * is built as raw RBSP, escaped with Escape, and read through an RbspReader. The parsers take the
 * payload size in unescaped bytes and must leave the reader exactly at the payload's end; Stream
 * appends a sentinel byte so the tests can check that. Caption records start out marked so that
 * seitest::Untouched can show a rejected payload wrote nothing. BitWriter and WriteClock build the
 * bit-level timing payloads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Bitstream.h"
#include "SeiPayloads.h"

using seitest::BitWriter;
using seitest::Escape;

namespace {

using Bytes = std::vector<uint8_t>;

// A parser that stops short, or reads past the payload, no longer finds this byte next.
constexpr uint8_t kSentinel = 0xC3;  // first byte behind every payload

// The payload followed by a sentinel byte and trailing bits, escaped, as it
// stands in an SEI NAL unit.
struct Stream
{
    explicit Stream(const Bytes& payload)
    {
        // The payload is followed by the sentinel and then 0x80 as the trailing bits; escaping
        // happens after both are added, as in a real unit.
        Bytes rbsp = payload;
        rbsp.push_back(kSentinel);
        rbsp.push_back(0x80);
        data = Escape(rbsp);
        reader.InitReader(data.data(), uint32_t(data.size()), 0);
    }
    // True only when the next byte read is the sentinel and the reader did not run out while
    // reading it.
    bool AtSentinel() { return reader.ReadBits(8) == kSentinel && !reader.IsExhausted(); }

    Bytes data;
    RbspReader reader;
};

using seitest::Cat;

// A country byte followed by a two-byte provider code; the malformed cases show that changing
// either one rejects the payload.
const Bytes kAtscHeader = {0xB5, 0x00, 0x31};
const Bytes kGa94 = {'G', 'A', '9', '4'};
const Bytes kDtg1 = {'D', 'T', 'G', '1'};

// Layout: header, identifier, type byte 0x03, flags-and-count byte (count in the low five bits, so
// 0xC2 gives 2), em_data byte, the triples, then a marker byte. The malformed cases require bit 6
// of the flags, em_data 0xFF and marker 0xFF.
Bytes Captions(uint8_t flagsAndCount, uint8_t em, const Bytes& triples, uint8_t marker)
{
    return Cat({kAtscHeader, kGa94, {0x03, flagsAndCount, em}, triples, {marker}});
}

CCcDataInfo MarkedCc()
{
    return seitest::Marked<CCcDataInfo>();
}

uint32_t ParseRegistered(Stream& s, uint32_t size, CCcDataInfo* cc, uint8_t* afd)
{
    return ParseSeiRegisteredUserData(s.reader, size, cc, afd);
}

TEST(SeiCaptions, TriplesAreCopiedAsReceived)
{
    const Bytes payload = Captions(0xC2, 0xFF, {0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80}, 0xFF);
    Stream s(payload);
    CCcDataInfo cc = MarkedCc();
    uint8_t afd = 0x77;
    // A return of 1 means the payload was consumed to its size, whether or not captions were
    // taken; 0 is returned only when the unit ends first, as the cut test below shows.
    EXPECT_EQ(ParseRegistered(s, uint32_t(payload.size()), &cc, &afd), 1u);
    EXPECT_EQ(cc.cc_count, 2);
    EXPECT_EQ(Bytes(cc.cc_data[0], cc.cc_data[0] + 3), Bytes({0xFC, 0x94, 0x2C}));
    EXPECT_EQ(Bytes(cc.cc_data[1], cc.cc_data[1] + 3), Bytes({0xFD, 0x80, 0x80}));
    EXPECT_EQ(cc.cc_data[2][0], 0);
    EXPECT_EQ(afd, 0x77);
    EXPECT_TRUE(s.AtSentinel());
}

// Encoders such as ffmpeg and GStreamer leave the top bit 0; the captions
// still count as long as process_cc_data_flag is set.
TEST(SeiCaptions, ACountByteWithTheTopBitClearStillCarriesCaptions)
{
    const Bytes payload = Captions(0x41, 0xFF, {0xFC, 0x94, 0x2C}, 0xFF);
    Stream s(payload);
    CCcDataInfo cc = MarkedCc();
    uint8_t afd = 0;
    EXPECT_EQ(ParseRegistered(s, uint32_t(payload.size()), &cc, &afd), 1u);
    EXPECT_EQ(cc.cc_count, 1);
    EXPECT_EQ(Bytes(cc.cc_data[0], cc.cc_data[0] + 3), Bytes({0xFC, 0x94, 0x2C}));
    EXPECT_TRUE(s.AtSentinel());
}

TEST(SeiCaptions, ThirtyOneTriplesFillTheRecord)
{
    Bytes triples;
    for (uint8_t i = 0; i < 31; ++i)
        triples.insert(triples.end(), {0xFC, i, uint8_t(0x80 | i)});
    // 0xDF carries count 31, the largest value that fits in five bits. The last row, index 30,
    // must be filled.
    const Bytes payload = Captions(0xDF, 0xFF, triples, 0xFF);
    Stream s(payload);
    CCcDataInfo cc = MarkedCc();
    uint8_t afd = 0;
    EXPECT_EQ(ParseRegistered(s, uint32_t(payload.size()), &cc, &afd), 1u);
    EXPECT_EQ(cc.cc_count, 31);
    EXPECT_EQ(cc.cc_data[30][1], 30);
    EXPECT_EQ(cc.cc_data[30][2], 0x80 | 30);
    EXPECT_TRUE(s.AtSentinel());
}

// Each payload is refused whole and the reader still ends at its end.
TEST(SeiCaptions, MalformedDataLeavesTheRecordAndEndsAtThePayloadEnd)
{
    const Bytes triple = {0xFC, 0x94, 0x2C};
    // Every case returns 1, leaves the caption record and afd as they were, and still finishes at
    // the sentinel. The parser must therefore skip the rest of a refused payload rather than stop
    // where it found the fault.
    const std::pair<const char*, Bytes> cases[] = {
        {"count 0", Captions(0xC0, 0xFF, {}, 0xFF)},
        {"flags 10", Captions(0x81, 0xFF, triple, 0xFF)},
        {"flags 00", Captions(0x01, 0xFF, triple, 0xFF)},
        {"em_data FE", Captions(0xC1, 0xFE, triple, 0xFF)},
        {"marker 7F", Captions(0xC1, 0xFF, triple, 0x7F)},
        {"other type", Cat({kAtscHeader, kGa94, {0x04, 0xC1, 0xFF}, triple, {0xFF}})},
        {"provider 0x0131", Cat({{0xB5, 0x01, 0x31}, kGa94, {0x03, 0xC1, 0xFF}, triple, {0xFF}})},
        {"country B4", Cat({{0xB4, 0x00, 0x31}, kGa94, {0x03, 0xC1, 0xFF}, triple, {0xFF}})},
        {"country FF", Cat({{0xFF, 0xB5, 0x00, 0x31}, kGa94, {0x03, 0xC1, 0xFF}, triple})},
        {"other identifier", Cat({kAtscHeader, {'G', 'A', '9', '5', 0x03, 0xC1, 0xFF}, triple})},
        // Payload sizes count unescaped bytes: the emulation-prevention
        // bytes that this identifier and its data need are not counted.
        {"escaped identifier", Cat({kAtscHeader, {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0x11}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Stream s(c.second);
        CCcDataInfo cc = MarkedCc();
        uint8_t afd = 0x77;
        EXPECT_EQ(ParseRegistered(s, uint32_t(c.second.size()), &cc, &afd), 1u);
        EXPECT_TRUE(seitest::Untouched(cc));
        EXPECT_EQ(afd, 0x77);
        EXPECT_TRUE(s.AtSentinel());
    }
}

// A count (or a header) larger than the payload must not take the next SEI
// message for captions: the parse stops at the payload's end.
TEST(SeiCaptions, CountBeyondThePayloadStopsAtThePayloadEnd)
{
    // The count says 5 triples, but 15 bytes of 0xFC follow. For each size, the sentinel takes the
    // place of byte size, and the remaining payload bytes come after it. For example, with size 0
    // the parser must read nothing, and the first byte read is the sentinel.
    const Bytes whole = Captions(0xC5, 0xFF, Bytes(15, 0xFC), 0xFF);
    for (size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        // Behind the payload: the sentinel, then bytes that would complete
        // the captions if the parser read on.
        Bytes rbsp(whole.begin(), whole.begin() + long(size));
        rbsp.push_back(kSentinel);
        rbsp.insert(rbsp.end(), whole.begin() + long(size) + 1, whole.end());
        rbsp.insert(rbsp.end(), {0xFF, 0x80});
        const Bytes data = Escape(rbsp);
        RbspReader r;
        r.InitReader(data.data(), uint32_t(data.size()), 0);
        CCcDataInfo cc = MarkedCc();
        uint8_t afd = 0;
        EXPECT_EQ(ParseSeiRegisteredUserData(r, uint32_t(size), &cc, &afd), 1u);
        EXPECT_TRUE(seitest::Untouched(cc));
        EXPECT_EQ(r.ReadBits(8), kSentinel);
    }
}

TEST(SeiCaptions, PayloadCutByTheUnitEndWritesNothing)
{
    const Bytes payload = Captions(0xC2, 0xFF, {0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80}, 0xFF);
    for (size_t len = 0; len < payload.size(); ++len) {
        // The reader holds only len bytes, while the size claims the whole payload. The parser
        // must report 0 and leave the record untouched.
        const Bytes cut(payload.begin(), payload.begin() + long(len));
        RbspReader r;
        r.InitReader(cut.data(), uint32_t(cut.size()), 0);
        CCcDataInfo cc = MarkedCc();
        uint8_t afd = 0;
        EXPECT_EQ(ParseSeiRegisteredUserData(r, uint32_t(payload.size()), &cc, &afd), 0u) << len;
        EXPECT_TRUE(seitest::Untouched(cc)) << len;
    }
}

// Among these flag bytes, only 0x41 lets the second byte through. Clearing bit 0 (0x40) or setting
// bit 7 (0xC1) keeps afd at 0x77, as does a payload with no second byte.
TEST(SeiAfd, SecondByteIsKeptOnlyBehindTheFlagByte)
{
    const struct
    {
        Bytes data;
        uint8_t expected;
    } cases[] = {
        {{0x41, 0xF9}, 0xF9},
        {{0x41, 0x08}, 0x08},
        {{0x40, 0xF9}, 0x77},
        {{0xC1, 0xF9}, 0x77},
        {{0x41}, 0x77},  // payload too short for the second byte
    };
    for (const auto& c : cases) {
        const Bytes payload = Cat({kAtscHeader, kDtg1, c.data});
        Stream s(payload);
        CCcDataInfo cc = MarkedCc();
        uint8_t afd = 0x77;
        EXPECT_EQ(ParseRegistered(s, uint32_t(payload.size()), &cc, &afd), 1u);
        EXPECT_EQ(afd, c.expected);
        EXPECT_TRUE(seitest::Untouched(cc));
        EXPECT_TRUE(s.AtSentinel());
    }
}

CH264SpsInfo TimingSps(bool nalHrd, bool vclHrd)
{
    // The record is zeroed byte by byte so that every field not set below is 0.
    CH264SpsInfo sps;
    std::memset(&sps, 0, sizeof sps);
    sps.valid = 1;
    sps.pic_struct_present_flag = 1;
    sps.nal_hrd_parameters_present_flag = nalHrd;
    sps.vcl_hrd_parameters_present_flag = vclHrd;
    // The second and third values give the bit lengths of the two delays read, and the fourth
    // gives the length of the time offset, as the writers in the tests below use them.
    sps.nal_hrd = {24, 21, 19, 17};
    sps.vcl_hrd = {10, 8, 6, 4};
    return sps;
}

struct ClockTime
{
    uint32_t ct_type, nuit, counting, full, discontinuity, dropped, frames;
    // A negative value marks that part absent; this only matters when full is 0.
    int seconds, minutes, hours;  // -1: absent
};

// One clock time stamp of pic_timing (H.264) or time_code (HEVC, no
// ct_type, 9-bit n_frames).
void WriteClock(BitWriter& w, const ClockTime& t, bool hevc)
{
    // The leading flag marks the clock time stamp as present. In the partial form, each part is
    // preceded by its own flag, and the first absent part ends the chain, so hours can appear only
    // after seconds and minutes.
    w.Flag(true);
    if (!hevc)
        w.U(2, t.ct_type);
    w.Flag(t.nuit).U(5, t.counting).Flag(t.full).Flag(t.discontinuity).Flag(t.dropped);
    w.U(hevc ? 9 : 8, t.frames);
    if (t.full) {
        w.U(6, uint32_t(t.seconds)).U(6, uint32_t(t.minutes)).U(5, uint32_t(t.hours));
        return;
    }
    const int parts[] = {t.seconds, t.minutes, t.hours};
    const uint32_t widths[] = {6, 6, 5};
    for (int i = 0; i < 3; ++i) {
        w.Flag(parts[i] >= 0);
        if (parts[i] < 0)
            return;
        w.U(widths[i], uint32_t(parts[i]));
    }
}

// Only the low byte of frames is expected, and the separate flags are expected only when the time
// stamp is not full. Absent parts read back as 0.
void ExpectClock(const CClockTimestamp& got, const ClockTime& t, uint32_t offset)
{
    EXPECT_EQ(got.ct_type, t.ct_type);
    EXPECT_EQ(got.nuit_field_based_flag, t.nuit);
    EXPECT_EQ(got.counting_type, t.counting);
    EXPECT_EQ(got.full_timestamp_flag, t.full);
    EXPECT_EQ(got.discontinuity_flag, t.discontinuity);
    EXPECT_EQ(got.cnt_dropped_flag, t.dropped);
    EXPECT_EQ(got.n_frames, t.frames & 0xFF);
    EXPECT_EQ(got.seconds_flag, !t.full && t.seconds >= 0);
    EXPECT_EQ(got.minutes_flag, !t.full && t.minutes >= 0);
    EXPECT_EQ(got.hours_flag, !t.full && t.hours >= 0);
    EXPECT_EQ(got.seconds_value, t.seconds < 0 ? 0 : t.seconds);
    EXPECT_EQ(got.minutes_value, t.minutes < 0 ? 0 : t.minutes);
    EXPECT_EQ(got.hours_value, t.hours < 0 ? 0 : t.hours);
    EXPECT_EQ(got.time_offset, offset);
}

bool IsZero(const CClockTimestamp& t)
{
    // Compares every byte of the record against a value-initialized one.
    const CClockTimestamp zero{};
    return std::memcmp(&t, &zero, sizeof t) == 0;
}

// Field order follows ClockTime. kFull is a full 23:58:59 with frame 29; kPartial has seconds 30
// and minutes 12 but no hours.
const ClockTime kFull = {2, 1, 4, 1, 0, 1, 29, 59, 58, 23};
const ClockTime kPartial = {1, 0, 0, 0, 1, 0, 7, 30, 12, -1};

TEST(SeiPicTiming, NalHrdDelaysAreSkippedAndTheTimeStampKept)
{
    const CH264SpsInfo sps = TimingSps(true, true);
    BitWriter w;
    // With both HRD flags set, the NAL lengths (21, 19 and a 17-bit offset) are used and the VCL
    // ones are not. Ending at the trailing bits proves it.
    w.U(21, 0x1FFFFF).U(19, 0x5A5A5).U(4, 0);  // delays, pic_struct 0
    WriteClock(w, kFull, false);
    w.U(17, 0x1ABCD).Trailing();
    RbspReader r;
    const Bytes data = Escape(w.Data());
    r.InitReader(data.data(), uint32_t(data.size()), 0);
    CPicTimingInfo info{};
    uint32_t picStruct = 99;
    EXPECT_EQ(ParseSeiPicTiming(r, &sps, uint32_t(data.size()), &info, &picStruct), 1u);
    EXPECT_EQ(picStruct, 0u);
    EXPECT_EQ(info.count, 1);
    ExpectClock(info.timestamps[0], kFull, 0x1ABCD);
    EXPECT_TRUE(r.AtTrailingBits());
}

TEST(SeiPicTiming, AbsentTimeStampsStayZero)
{
    const CH264SpsInfo sps = TimingSps(false, true);  // VCL lengths 8, 6, offset 4
    struct Case
    {
        uint32_t picStruct;
        std::vector<bool> present;
        uint8_t count;
    };
    // pic_struct 3 has two time stamp slots, and 5 and 8 have three. count counts only the present
    // ones, and each present one is followed by its 4-bit offset 0xA.
    const Case cases[] = {{3, {true, true}, 2}, {5, {true, false, true}, 2}, {8, {false, false, true}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picStruct);
        BitWriter w;
        w.U(8, 1).U(6, 2).U(4, c.picStruct);
        for (bool p : c.present) {
            if (!p) {
                w.Flag(false);
                continue;
            }
            WriteClock(w, kPartial, false);
            w.U(4, 0xA);
        }
        w.Trailing();
        const Bytes data = Escape(w.Data());
        RbspReader r;
        r.InitReader(data.data(), uint32_t(data.size()), 0);
        CPicTimingInfo info{};
        uint32_t picStruct = 99;
        EXPECT_EQ(ParseSeiPicTiming(r, &sps, uint32_t(data.size()), &info, &picStruct), 1u);
        EXPECT_EQ(picStruct, c.picStruct);
        EXPECT_EQ(info.count, c.count);
        for (size_t i = 0; i < c.present.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.present[i])
                ExpectClock(info.timestamps[i], kPartial, 0xA);
            else
                EXPECT_TRUE(IsZero(info.timestamps[i]));
        }
        EXPECT_TRUE(r.AtTrailingBits());
    }
}

TEST(SeiPicTiming, StructuresWithoutTimeStampsWriteOnlyThePicStruct)
{
    const CH264SpsInfo sps = TimingSps(false, false);
    // pic_struct 9–15 carry no clock time stamps: after the 4-bit structure, the info record keeps
    // its 0x33 fill, count included.
    for (uint32_t structure = 9; structure < 16; ++structure) {
        BitWriter w;
        w.U(4, structure).Trailing();
        RbspReader r;
        r.InitReader(w.Data().data(), uint32_t(w.Data().size()), 0);
        CPicTimingInfo info;
        std::memset(&info, 0x33, sizeof info);
        uint32_t picStruct = 99;
        EXPECT_EQ(ParseSeiPicTiming(r, &sps, 1, &info, &picStruct), 1u);
        EXPECT_EQ(picStruct, structure);
        EXPECT_EQ(info.count, 0x33);
    }
}

TEST(SeiPicTiming, WithoutHrdTheTimeOffsetIsTwentyFourBits)
{
    const CH264SpsInfo sps = TimingSps(false, false);
    BitWriter w;
    w.U(4, 0);
    WriteClock(w, kFull, false);
    w.U(24, 0xFEDCBA).Trailing();
    RbspReader r;
    r.InitReader(w.Data().data(), uint32_t(w.Data().size()), 0);
    CPicTimingInfo info{};
    uint32_t picStruct = 99;
    EXPECT_EQ(ParseSeiPicTiming(r, &sps, uint32_t(w.Data().size()), &info, &picStruct), 1u);
    ExpectClock(info.timestamps[0], kFull, 0xFEDCBA);
    EXPECT_TRUE(r.AtTrailingBits());
}

// An SPS that is not valid means the layout is unknown: the three bytes are skipped by size and
// picStruct keeps its value.
TEST(SeiPicTiming, BeforeAnySpsThePayloadIsSkipped)
{
    CH264SpsInfo sps;
    std::memset(&sps, 0, sizeof sps);
    Stream s({0x12, 0x34, 0x56});
    CPicTimingInfo info{};
    uint32_t picStruct = 99;
    EXPECT_EQ(ParseSeiPicTiming(s.reader, &sps, 3, &info, &picStruct), 1u);
    EXPECT_EQ(picStruct, 99u);
    EXPECT_EQ(info.count, 0);
    EXPECT_TRUE(s.AtSentinel());
}

TEST(SeiPicTiming, WithoutPicStructOnlyTheDelaysAreRead)
{
    // With pic_struct_present_flag 0, only the two NAL delays are read and picStruct is not
    // written.
    CH264SpsInfo sps = TimingSps(true, false);
    sps.pic_struct_present_flag = 0;
    BitWriter w;
    w.U(21, 5).U(19, 3).Trailing();
    RbspReader r;
    r.InitReader(w.Data().data(), uint32_t(w.Data().size()), 0);
    CPicTimingInfo info{};
    uint32_t picStruct = 99;
    EXPECT_EQ(ParseSeiPicTiming(r, &sps, uint32_t(w.Data().size()), &info, &picStruct), 1u);
    EXPECT_EQ(picStruct, 99u);
    EXPECT_TRUE(r.AtTrailingBits());
}

TEST(SeiTimeCode, NineBitFrameCountKeepsItsLowByte)
{
    // In HEVC, n_frames has 9 bits: 300 keeps its low byte, 300 & 0xFF = 44.
    const ClockTime frames300 = {0, 1, 4, 1, 0, 1, 300, 1, 2, 3};
    BitWriter w;
    // The 2-bit count announces three clock time stamps. Each present one is followed by a 5-bit
    // offset length and then the offset, so the length 0 after the third means offset 0.
    w.U(2, 3);
    WriteClock(w, frames300, true);
    w.U(5, 9).U(9, 0x1FF);  // time offset of 9 bits
    w.Flag(false);           // second absent
    WriteClock(w, kPartial, true);
    w.U(5, 0);
    w.Trailing();
    const Bytes data = Escape(w.Data());
    RbspReader r;
    r.InitReader(data.data(), uint32_t(data.size()), 0);
    CPicTimingInfo info{};
    EXPECT_EQ(ParseSeiTimeCode(r, &info), 1u);
    EXPECT_EQ(info.count, 2);
    EXPECT_EQ(info.timestamps[0].n_frames, 44);
    ExpectClock(info.timestamps[0], {0, 1, 4, 1, 0, 1, 44, 1, 2, 3}, 0x1FF);
    EXPECT_TRUE(IsZero(info.timestamps[1]));
    ExpectClock(info.timestamps[2], {0, 0, 0, 0, 1, 0, 7, 30, 12, -1}, 0);
    EXPECT_TRUE(r.AtTrailingBits());
}

TEST(SeiTimeCode, NoClockTimeStampsWritesNothing)
{
    BitWriter w;
    // A count of 0 leaves the record at its 0x33 fill.
    w.U(2, 0).Trailing();
    RbspReader r;
    r.InitReader(w.Data().data(), 1, 0);
    CPicTimingInfo info;
    std::memset(&info, 0x33, sizeof info);
    EXPECT_EQ(ParseSeiTimeCode(r, &info), 1u);
    EXPECT_EQ(info.count, 0x33);
}

// The two 16-byte identifiers that mark the stamp, one per codec; the cases show that each codec
// accepts only its own.
const Bytes kH264Uuid = {'M', 'I', 'S', 'P', 'm', 'i', 'c', 'r', 'o', 's', 'e', 'c', 't', 'i', 'm', 'e'};
const Bytes kHevcUuid = {0xA8, 0x68, 0x7D, 0xD4, 0xD7, 0x59, 0x37, 0x58,
                         0xA5, 0xCE, 0xF0, 0x33, 0x8B, 0x65, 0x45, 0xF1};
// Status, then four time pairs with a separator between pairs.
const Bytes kStamp = {0x1F, 0x00, 0x00, 0xFF, 0x00, 0x01, 0xFF, 0x22, 0x33, 0xFF, 0x44, 0x55};

TEST(SeiPrecisionTimeStamp, TwentyEightBytesCarryStatusAndEightTimeBytes)
{
    // A trailing zero byte after the stamp is still accepted. A wrong identifier, too few stamp
    // bytes or a cut identifier leave present at 0. Every case returns 1 and finishes at the
    // sentinel.
    const struct
    {
        SeiCodec codec;
        Bytes payload;
        bool present;
    } cases[] = {
        {SeiCodec::H264, Cat({kH264Uuid, kStamp}), true},
        {SeiCodec::Hevc, Cat({kHevcUuid, kStamp}), true},
        // ffmpeg's h264_metadata closes its user data with a zero byte.
        {SeiCodec::H264, Cat({kH264Uuid, kStamp, {0x00}}), true},
        {SeiCodec::H264, Cat({kHevcUuid, kStamp}), false},
        {SeiCodec::Hevc, Cat({kH264Uuid, kStamp}), false},
        {SeiCodec::H264, Cat({kH264Uuid, {0x1F, 0x00, 0x00}}), false},
        {SeiCodec::H264, Bytes(kH264Uuid.begin(), kH264Uuid.begin() + 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.size());
        Stream s(c.payload);
        CPrecisionTimeStamp stamp{};
        EXPECT_EQ(ParseSeiPrecisionTimeStamp(s.reader, uint32_t(c.payload.size()), c.codec, &stamp), 1u);
        EXPECT_EQ(stamp.present, c.present ? 1 : 0);
        if (c.present) {
            EXPECT_EQ(stamp.status, 0x1F);
            EXPECT_EQ(Bytes(stamp.time, stamp.time + 8),
                      Bytes({0x00, 0x00, 0x00, 0x01, 0x22, 0x33, 0x44, 0x55}));
        }
        EXPECT_TRUE(s.AtSentinel());
    }
}

}  // namespace
