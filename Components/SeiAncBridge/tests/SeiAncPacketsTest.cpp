/*
 * Checks the ancillary-data writer end to end: WriteSeiAncStructure writes into a zero-filled byte
 * room through a CBitBuffer, and ReadRdd11 parses the result back into spaces, packets and words
 * for the checks. The helpers build settings, a stream state that has already seen a parameter
 * set, caption records and clock time stamps. Output runs one write in its constructor, so each
 * test then reads position, spaces and writer.full. The writer changes the stream state
 * (ccSequence goes up by one per captions packet), so loops that reuse one state see that counter
 * advance. The VITC tests call SelectVitc directly and then check that the written packet carries
 * the same words.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Rdd11Reader.h"
#include "SeiAncPackets.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rdd11test::AncPacket;
using rdd11test::ReadRdd11;
using rdd11test::Rdd11Structure;

SeiAncSettings DefaultSettings()
{
    SeiAncSettings s{};
    s.captions = {9, 1};
    s.afd = {11, 1};
    s.vitc = {9, 3};
    s.vitc2Line = 571;
    s.timeStamp = {9, 1};
    return s;
}

// The stream state is large (the kept parameter sets): on the heap.
std::unique_ptr<SeiStreamState> SeenStream(uint32_t frameRate = 30, uint32_t fractional = 1)
{
    auto state = std::make_unique<SeiStreamState>();
    state->frameRate = frameRate;
    state->fractionalRate = fractional;
    state->parameterSetSeen = 1;
    return state;
}

// Each inner list fills the next row of cc_data and bumps cc_count, so the record ends up with one
// triple per list, in the given order.
CCcDataInfo Captions(std::initializer_list<std::initializer_list<uint8_t>> triples)
{
    CCcDataInfo cc{};
    for (const auto& t : triples) {
        std::copy(t.begin(), t.end(), cc.cc_data[cc.cc_count]);
        ++cc.cc_count;
    }
    return cc;
}

// The first bytes alternate 04/05 and the others count up from 0x80 and 0x20; for example i = 3
// gives {0x05, 0x83, 0x23}. This lets the caption checks predict every byte, including the marker
// bits added on output.
CCcDataInfo CaptionsOfCount(uint8_t count)
{
    CCcDataInfo cc{};
    cc.cc_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        cc.cc_data[i][0] = uint8_t(i % 2 ? 0x05 : 0x04);
        cc.cc_data[i][1] = uint8_t(0x80 + i);
        cc.cc_data[i][2] = uint8_t(0x20 + i);
    }
    return cc;
}

// With full_timestamp_flag set, the seconds, minutes and hours count without their separate flags.
// A counting type of 4 combined with a fractional rate sets the drop-frame bit in the VITC cases.
CClockTimestamp FullTime(uint8_t nFrames, uint8_t s, uint8_t m, uint8_t h, uint8_t counting = 0)
{
    CClockTimestamp ts{};
    ts.full_timestamp_flag = 1;
    ts.counting_type = counting;
    ts.n_frames = nFrames;
    ts.seconds_value = s;
    ts.minutes_value = m;
    ts.hours_value = h;
    return ts;
}

// One structure written into a room of the given size.
struct Output
{
    // The room is zero-filled so that bytes the writer skips stay 0, and the position is passed by
    // pointer so the writer advances it. spaces takes the number of spaces WriteSeiAncStructure
    // reports.
    Output(const SeiAncSettings& settings, const AncItems& items, SeiStreamState& state,
           size_t roomSize = 4096, SeiCodec codec = SeiCodec::H264)
        : room(roomSize, 0)
    {
        writer.Init(room.data(), uint32_t(room.size()), &position);
        spaces = WriteSeiAncStructure(writer, settings, items, codec, state);
    }
    // Copies only the bytes up to the writer's final position, not the whole room.
    Bytes Written() const { return Bytes(room.begin(), room.begin() + position); }
    Rdd11Structure Read() const { return ReadRdd11(Written()); }

    Bytes room;
    uint32_t position = 0;
    CBitBuffer writer;
    uint32_t spaces = 0;
};

AncItems NoItems()
{
    return AncItems{};
}

const AncPacket& OnlyPacket(const Rdd11Structure& s, size_t space)
{
    // at() throws when the space or its first packet is missing; gtest reports that as a failure
    // instead of letting the read go out of range.
    return s.spaces.at(space).packets.at(0);
}

// The packet of a sound structure that holds one space, checked for its
// identifiers and data count; an empty packet when there is none.
AncPacket SinglePacket(const Output& out, uint32_t did, uint32_t sdid, uint32_t dc)
{
    const Rdd11Structure s = out.Read();
    EXPECT_TRUE(s.errors.empty()) << (s.errors.empty() ? "" : s.errors.front());
    // On a wrong shape, an empty packet is returned, so the caller's later checks fail cleanly
    // instead of indexing missing elements.
    if (s.spaces.size() != 1 || s.spaces[0].packets.size() != 1) {
        ADD_FAILURE() << s.spaces.size() << " spaces instead of one with one packet";
        return {};
    }
    const AncPacket& p = s.spaces[0].packets[0];
    EXPECT_EQ(p.did, did);
    EXPECT_EQ(p.sdid, sdid);
    EXPECT_EQ(p.dc, dc);
    return p;
}

TEST(SeiAncStructure, AfdAloneGivesTheHandComputedBytes)
{
    // With AFD as the only item, exactly one space results, and the whole 26-byte structure must
    // match byte for byte.
    auto state = SeenStream();
    AncItems items = NoItems();
    items.afd = 0xF9;
    Output out(DefaultSettings(), items, *state);
    const Bytes expected = {0xC0, 0x00, 0x01, 0x00, 0x15, 0x80, 0x0B, 0x90, 0x01,
                            0x80, 0x0C, 0x90, 0x60, 0x54, 0x21, 0x4C, 0x80, 0x20,
                            0x08, 0x02, 0x00, 0x80, 0x20, 0x08, 0x02, 0x9A};
    EXPECT_EQ(out.Written(), expected);
    EXPECT_EQ(out.spaces, 1u);
}

// The first bytes of the triples come as received (04, 05) and leave with
// the marker bits set.
TEST(SeiAncStructure, CaptionsGiveTheHandComputedBytes)
{
    auto state = SeenStream(30, 1);
    // A known sequence number makes the counter bytes in the expected CDP predictable; one
    // structure moves it on by exactly one.
    state->ccSequence = 0x1234;
    AncItems items = NoItems();
    items.cc = Captions({{0x04, 0x94, 0x2C}, {0x05, 0x80, 0x80}});
    Output out(DefaultSettings(), items, *state);
    const Bytes expected = {0xC0, 0x00, 0x01, 0x00, 0x23, 0x80, 0x09, 0x90, 0x01, 0x80,
                            0x17, 0x58, 0x50, 0x14, 0x4E, 0x96, 0x9A, 0x51, 0x35, 0x3D,
                            0x43, 0x84, 0x93, 0x49, 0xCA, 0xE2, 0xBF, 0x19, 0x44, 0xB1,
                            0xFD, 0x60, 0x18, 0x09, 0xD2, 0x12, 0x4D, 0x14, 0xF9, 0xD7};
    EXPECT_EQ(out.Written(), expected);
    EXPECT_EQ(state->ccSequence, 0x1235);
}

// Twenty triples give a 73-byte CDP: a 9-byte header, 20 × 3 = 60 triple bytes at offsets 9..68,
// and a 4-byte footer at 69..72 that starts with 0x74. The word count is four more than the data
// count. Byte 2 repeats the length (73), and the high nibble of byte 3 is the frame-rate code 4
// that 30 fractional gives in the table below. Byte 8 is 0xE0 | 20 = 0xF4.
TEST(SeiAncCaptions, TwentyTriplesAt2997MakeA73ByteCdp)
{
    auto state = SeenStream(30, 1);
    AncItems items = NoItems();
    items.cc = CaptionsOfCount(20);
    Output out(DefaultSettings(), items, *state);
    const AncPacket p = SinglePacket(out, 0x61, 0x01, 73);
    EXPECT_EQ(p.wordCount, 77u);
    const Bytes& cdp = p.userData;
    ASSERT_EQ(cdp.size(), 73u);
    EXPECT_EQ(cdp[0], 0x96);
    EXPECT_EQ(cdp[1], 0x69);
    EXPECT_EQ(cdp[2], 73);
    EXPECT_EQ(cdp[3], 0x4F);
    EXPECT_EQ(cdp[4], 0x43);
    EXPECT_EQ(cdp[7], 0x72);
    EXPECT_EQ(cdp[8], 0xF4);
    for (uint32_t i = 0; i < 20; ++i) {
        // On output, each first byte gains the marker bits 0xF8: 0x04 becomes 0xFC and 0x05
        // becomes 0xFD. The other two bytes pass unchanged.
        EXPECT_EQ(cdp[9 + 3 * i], (i % 2 ? 0x05 : 0x04) | 0xF8);
        EXPECT_EQ(cdp[10 + 3 * i], 0x80 + i);
        EXPECT_EQ(cdp[11 + 3 * i], 0x20 + i);
    }
    EXPECT_EQ(cdp[69], 0x74);
    // The last byte is chosen so that all bytes of the CDP sum to 0 modulo 256.
    uint8_t sum = 0;
    for (uint8_t b : cdp)
        sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0);
}

// One state is shared across three writes, so the sequence goes 0xFFFE, 0xFFFF, then wraps to
// 0x0000. The header holds it in bytes 5–6 and the footer in the two bytes before the checksum.
TEST(SeiAncCaptions, SuccessiveCdpsCountOnInHeaderAndFooterAlike)
{
    auto state = SeenStream();
    state->ccSequence = 0xFFFE;
    AncItems items = NoItems();
    items.cc = CaptionsOfCount(2);
    std::vector<uint32_t> counters;
    for (int i = 0; i < 3; ++i) {
        Output out(DefaultSettings(), items, *state);
        const Bytes cdp = OnlyPacket(out.Read(), 0).userData;
        const uint32_t header = cdp[5] << 8 | cdp[6];
        const uint32_t footer = cdp[cdp.size() - 3] << 8 | cdp[cdp.size() - 2];
        EXPECT_EQ(header, footer);
        counters.push_back(header);
    }
    EXPECT_EQ(counters, std::vector<uint32_t>({0xFFFE, 0xFFFF, 0x0000}));
}

// A fractional rate changes the code only at 24, 30 and 60. Rates without a code of their own take
// it from the caption count: 25 or more gives 1, 21–24 gives 3, 13–20 gives 4, 11–12 gives 6, and
// 10 or fewer gives 7.
TEST(SeiAncCaptions, FrameRateCodeFollowsTheKeptRateOrTheCaptionCount)
{
    const struct
    {
        uint32_t rate;
        uint32_t fractional;
        uint32_t ccCount;
        uint32_t code;
    } cases[] = {
        {24, 0, 20, 2}, {24, 1, 20, 1}, {25, 0, 20, 3}, {25, 1, 20, 3}, {30, 0, 20, 5},
        {30, 1, 20, 4}, {50, 0, 20, 6}, {50, 1, 20, 6}, {60, 0, 20, 8}, {60, 1, 20, 7},
        // Rates without a code of their own.
        {0, 0, 31, 1}, {0, 0, 25, 1}, {0, 0, 24, 3}, {0, 0, 21, 3}, {0, 0, 20, 4},
        {0, 0, 13, 4}, {48, 1, 12, 6}, {15, 0, 11, 6}, {120, 0, 10, 7}, {29, 1, 1, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CdpFrameRateCode(c.rate, c.fractional, c.ccCount), c.code)
            << c.rate << (c.fractional ? " fractional, " : ", ") << c.ccCount << " triples";
}

// Only the low nibble of the AFD byte is used. In the first user word, bit 8 is set when the low
// byte has an odd number of ones, and bit 9 is its inverse. For example, 0xF9 with widescreen
// gives 9 << 3 | 4 = 0x4C, which has three ones, so the word is 0x14C; without widescreen 0x48 has
// two ones, giving 0x248. The other seven data bytes stay zero.
TEST(SeiAncAfd, CodeGoesToBits6To3AndWidescreenToBit2)
{
    const struct
    {
        uint8_t afd;
        uint32_t widescreen;
        uint32_t firstWord;
    } cases[] = {{0xF9, 1, 0x14C}, {0xF9, 0, 0x248}, {0xF0, 1, 0x104}, {0xF0, 0, 0x200},
                 {0x08, 0, 0x140}, {0x0F, 1, 0x17C}};
    for (const auto& c : cases) {
        auto state = SeenStream();
        state->widescreen = c.widescreen;
        AncItems items = NoItems();
        items.afd = c.afd;
        Output out(DefaultSettings(), items, *state);
        const AncPacket p = SinglePacket(out, 0x41, 0x05, 8);
        ASSERT_EQ(p.userData.size(), 8u);
        EXPECT_EQ(p.words.at(3), c.firstWord) << std::hex << int(c.afd);
        EXPECT_EQ(Bytes(p.userData.begin() + 1, p.userData.end()), Bytes(7, 0));
    }
}

TEST(SeiAncAfd, Code9WithoutWidescreenHasChecksumWord196)
{
    auto state = SeenStream();
    state->widescreen = 0;
    AncItems items = NoItems();
    items.afd = 0x09;
    Output out(DefaultSettings(), items, *state);
    // Only the last word of the packet is checked here.
    EXPECT_EQ(OnlyPacket(out.Read(), 0).words.back(), 0x196u);
}

TEST(SeiAncTimeStamp, IsAKlvItemOf29WordsWrittenEvenBeforeAnyParameterSet)
{
    // A default-constructed state has seen no parameter set: the captions and AFD given here must
    // not appear, and only the time stamp packet of 29 data words is written.
    auto state = std::make_unique<SeiStreamState>();
    AncItems items = NoItems();
    items.timeStamp = {1, 0x9F, {0x00, 0x05, 0xE4, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};
    items.cc = CaptionsOfCount(2);
    items.afd = 0xF9;
    Output out(DefaultSettings(), items, *state);
    const AncPacket p = SinglePacket(out, 0x44, 0x04, 29);
    EXPECT_EQ(p.wordCount, 33u);
    // The status and the eight time bytes of the item appear as the last nine bytes of the user
    // data.
    const Bytes expected = {1,    0,    1,    0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                            0x01, 0x0E, 0x01, 0x01, 0x03, 0x11, 0x00, 0x00, 0x00, 9,
                            0x9F, 0x00, 0x05, 0xE4, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D};
    EXPECT_EQ(p.userData, expected);
}

// Every item present: which spaces appear, in which order, on which line.
TEST(SeiAncStructure, SpacesFollowInFixedOrderUnderTheirConditions)
{
    const struct
    {
        const char* name;
        uint32_t seen;
        // offOutput turns exactly one output off by setting its space type to kAncSpaceOff; 4
        // leaves all four outputs on.
        uint32_t offOutput;  // index into captions, AFD, time stamp, VITC; 4 none
        std::vector<uint32_t> dids;
    } cases[] = {
        {"all", 1, 4, {0x61, 0x41, 0x44, 0x60}},
        {"no parameter set yet", 0, 4, {0x44}},
        {"captions off", 1, 0, {0x41, 0x44, 0x60}},
        {"AFD off", 1, 1, {0x61, 0x44, 0x60}},
        {"time stamp off", 1, 2, {0x61, 0x41, 0x60}},
        {"VITC off", 1, 3, {0x61, 0x41, 0x44}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeiAncSettings settings = DefaultSettings();
        // Lines and space types differ from the defaults so that each space's line and type can be
        // traced back to its own output.
        settings.captions = {21, 0};
        settings.afd = {12, 2};
        settings.timeStamp = {0, 7};
        settings.vitc = {14, 3};
        AncOutput* outputs[] = {&settings.captions, &settings.afd, &settings.timeStamp,
                                &settings.vitc};
        if (c.offOutput < 4)
            outputs[c.offOutput]->spaceType = kAncSpaceOff;
        auto state = SeenStream();
        state->parameterSetSeen = c.seen;
        AncItems items = NoItems();
        items.cc = CaptionsOfCount(3);
        items.afd = 0xF9;
        items.timeStamp.present = 1;
        items.clock.count = 1;
        // A full clock time stamp with pic_struct 0 is enough for SelectVitc to produce a VITC
        // space.
        items.clock.timestamps[0] = FullTime(10, 1, 2, 3);
        Output out(settings, items, *state);
        const Rdd11Structure s = out.Read();
        ASSERT_TRUE(s.errors.empty()) << s.errors.front();
        EXPECT_EQ(out.spaces, c.dids.size());
        std::vector<uint32_t> dids;
        for (size_t i = 0; i < s.spaces.size(); ++i) {
            dids.push_back(OnlyPacket(s, i).did);
            // The expected output is chosen by DID: 0x61 captions, 0x41 AFD, 0x44 time stamp,
            // anything else VITC.
            const AncOutput& expected = OnlyPacket(s, i).did == 0x61   ? settings.captions
                                        : OnlyPacket(s, i).did == 0x41 ? settings.afd
                                        : OnlyPacket(s, i).did == 0x44 ? settings.timeStamp
                                                                       : settings.vitc;
            EXPECT_EQ(s.spaces[i].line, expected.line);
            EXPECT_EQ(s.spaces[i].type, expected.spaceType);
        }
        EXPECT_EQ(dids, c.dids);
    }
}

TEST(SeiAncStructure, NothingToWriteLeavesAnEmptyStructure)
{
    auto state = SeenStream();
    AncItems items = NoItems();
    // The clock time stamp has only the seconds flag, which is too incomplete for VITC; with no
    // other item, nothing is written.
    items.clock.count = 1;  // a time stamp without seconds, minutes and hours
    items.clock.timestamps[0].seconds_flag = 1;
    Output out(DefaultSettings(), items, *state);
    EXPECT_EQ(out.spaces, 0u);
    // Only the 5-byte header remains, and its counts are zero.
    EXPECT_EQ(out.Written(), Bytes({0xC0, 0, 0, 0, 0}));
}

// A structure must leave at least one byte of its room unused; a full
// writer leaves the counts unwritten for the caller to drop the packet.
TEST(SeiAncStructure, RoomMustExceedTheStructure)
{
    auto state = SeenStream();
    AncItems items = NoItems();
    items.afd = 0xF9;
    // The room sizes checked are 26, the exact AFD structure, plus a range around it. Even a room
    // of exactly 26 bytes marks the writer full, so at least 27 bytes are needed.
    const size_t size = 26;  // the AFD structure
    for (size_t room : {size_t(0), size_t(4), size_t(5), size - 1, size, size + 1}) {
        SCOPED_TRACE(room);
        Output out(DefaultSettings(), items, *state, room);
        if (room <= size) {
            EXPECT_EQ(out.writer.full, 1u);
            // A full writer has used the whole room, and bytes 1–4 (the counts) stay at their zero
            // fill.
            EXPECT_EQ(out.position, room);
            if (room >= 5) {
                EXPECT_EQ(Bytes(out.room.begin() + 1, out.room.begin() + 5), Bytes(4, 0));
            }
        } else {
            EXPECT_EQ(out.writer.full, 0u);
            EXPECT_TRUE(out.Read().errors.empty());
        }
    }
}

// Selects which HEVC parameter sets Keep marks as valid in the stream state, and with which flags.
enum class KeptSets
{
    None,
    FieldSps,        // general_frame_only_constraint_flag 0, field_seq_flag 1
    FrameOnlySps,    // general_frame_only_constraint_flag 1, field_seq_flag 1
    FieldVpsOnly,    // no SPS; VPS with general_frame_only_constraint_flag 0
};

// One VITC row: the inputs followed by the expected line, payload type, line select and the eight
// digits, each digit taken from an odd word.
struct VitcCase
{
    const char* name;
    SeiCodec codec;
    uint32_t rate;
    uint32_t fractional;
    KeptSets sets;
    uint32_t picStruct;
    CClockTimestamp ts;
    uint32_t vitc1Line;
    // Expected: line of the space, payload type, line select, d0 to d7.
    uint32_t line;
    uint32_t payloadType;
    uint32_t lineSelect;
    std::vector<uint32_t> digits;
};

CClockTimestamp FieldBased(CClockTimestamp ts)
{
    // Setting nuit_field_based_flag undoes the frame-count halving that a field-sequence SPS
    // causes (7 stays 7 rather than 3).
    ts.nuit_field_based_flag = 1;
    return ts;
}

CClockTimestamp SeparateFlags(uint8_t nFrames, uint8_t s, uint8_t m, uint8_t h)
{
    // Clears the full flag and sets all three separate flags, so the same values are read through
    // the other path.
    CClockTimestamp ts = FullTime(nFrames, s, m, h);
    ts.full_timestamp_flag = 0;
    ts.seconds_flag = ts.minutes_flag = ts.hours_flag = 1;
    return ts;
}

void Keep(SeiStreamState& state, KeptSets sets)
{
    switch (sets) {
    case KeptSets::None:
        break;
    case KeptSets::FieldSps:
    case KeptSets::FrameOnlySps:
        // FieldSps and FrameOnlySps both set field_seq_flag and a valid VPS; they differ only in
        // general_frame_only_constraint_flag.
        state.hevcSps.valid = 1;
        state.hevcSps.field_seq_flag = 1;
        state.hevcSps.profile.general_frame_only_constraint_flag =
            sets == KeptSets::FrameOnlySps;
        state.hevcVps.valid = 1;
        break;
    case KeptSets::FieldVpsOnly:
        state.hevcVps.valid = 1;
        break;
    }
}

// The digits in bits 7-4 of the odd words (counted from 1), the payload type
// and the line select byte spread over bit 3, lowest bit first.
void ExpectVitcWords(const uint8_t (&words)[kVitcWords], const VitcCase& c)
{
    // Bit 3 of word i goes to bit i of flagBits. Bits 0–1 are the payload type, bits 2–7 must be
    // zero, and the rest is the line select. For example, line select 9 = 0b1001 sets bit 3 in
    // words 9 and 12, counting from 1.
    std::vector<uint32_t> digits;
    uint32_t flagBits = 0;
    for (uint32_t i = 0; i < kVitcWords; ++i) {
        EXPECT_EQ(words[i] & 7, 0) << "word " << i + 1;
        flagBits |= uint32_t((words[i] >> 3) & 1) << i;
        if (i % 2 == 0)
            digits.push_back(words[i] >> 4);
        else
            EXPECT_EQ(words[i] >> 4, 0) << "word " << i + 1;
    }
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(flagBits & 3, c.payloadType);
    EXPECT_EQ((flagBits >> 2) & 0x3F, 0u);
    EXPECT_EQ(flagBits >> 8, c.lineSelect);
}

TEST(SeiAncVitc, TimeCodeDigitsFieldAndLineFollowRateAndPictureStructure)
{
    using C = SeiCodec;
    using K = KeptSets;
    // Worked rule, first row: at 60 fractional, frame 37 halves to 18 (digits 8 and 1). Drop frame
    // adds 4 to the frame tens digit, and the odd frame adds 8 to the seconds tens digit and
    // selects payload type 2. At 30, frames are not halved. Bottom fields (pic_struct 2, or 10 and
    // 12 in HEVC) go to vitc2Line with payload type 2. At 25 and 50 the seconds never get the
    // field bit. The line select is the low byte of the first VITC line: 300 & 0xFF = 44.
    const VitcCase cases[] = {
        {"frame at 59.94, drop frame", C::H264, 60, 1, K::None, 0, FullTime(37, 45, 23, 1, 4), 9,
         9, 2, 9, {8, 1 + 4, 5, 4 + 8, 3, 2, 1, 0}},
        {"frame at 59.94, counting without drops", C::H264, 60, 1, K::None, 0,
         FullTime(37, 45, 23, 1, 1), 9, 9, 2, 9, {8, 1, 5, 4 + 8, 3, 2, 1, 0}},
        {"frame at 60, no drop frame without a fractional rate", C::H264, 60, 0, K::None, 0,
         FullTime(36, 45, 23, 1, 4), 9, 9, 1, 9, {8, 1, 5, 4, 3, 2, 1, 0}},
        {"frame at 50 keeps the field bit out of the seconds", C::H264, 50, 0, K::None, 0,
         FullTime(37, 45, 23, 1), 9, 9, 2, 9, {8, 1, 5, 4, 3, 2, 1, 0}},
        {"frame at 29.97", C::H264, 30, 1, K::None, 0, FullTime(29, 59, 59, 23, 4), 9, 9, 1, 9,
         {9, 2 + 4, 9, 5, 9, 5, 3, 2}},
        {"top field", C::H264, 30, 1, K::None, 1, FullTime(12, 7, 8, 9), 9, 9, 1, 9,
         {2, 1, 7, 0, 8, 0, 9, 0}},
        {"bottom field on the second line", C::H264, 30, 0, K::None, 2, FullTime(12, 17, 8, 9),
         9, 571, 2, 9, {2, 1, 7, 1 + 8, 8, 0, 9, 0}},
        {"bottom field at 25 keeps the field bit out", C::H264, 25, 0, K::None, 2,
         FullTime(12, 17, 8, 9), 9, 571, 2, 9, {2, 1, 7, 1, 8, 0, 9, 0}},
        {"line select is the first line's low byte", C::H264, 30, 0, K::None, 2,
         FullTime(0, 0, 0, 0), 300, 571, 2, 300 & 0xFF, {0, 0, 0, 8, 0, 0, 0, 0}},
        {"separate flags instead of a full time stamp", C::H264, 25, 0, K::None, 0,
         SeparateFlags(3, 4, 5, 6), 9, 9, 1, 9, {3, 0, 4, 0, 5, 0, 6, 0}},
        {"HEVC top field paired with the previous bottom", C::Hevc, 30, 0, K::None, 9,
         FullTime(5, 0, 0, 0), 9, 9, 1, 9, {5, 0, 0, 0, 0, 0, 0, 0}},
        {"HEVC bottom field paired with the previous top", C::Hevc, 30, 0, K::None, 10,
         FullTime(5, 0, 0, 0), 9, 571, 2, 9, {5, 0, 0, 8, 0, 0, 0, 0}},
        {"HEVC top field paired with the next bottom", C::Hevc, 30, 0, K::None, 11,
         FullTime(5, 0, 0, 0), 9, 9, 1, 9, {5, 0, 0, 0, 0, 0, 0, 0}},
        {"HEVC bottom field paired with the next top", C::Hevc, 30, 0, K::None, 12,
         FullTime(5, 0, 0, 0), 9, 571, 2, 9, {5, 0, 0, 8, 0, 0, 0, 0}},
        {"HEVC field sequence doubles the rate", C::Hevc, 25, 0, K::FieldSps, 0,
         FullTime(7, 0, 0, 0), 9, 9, 2, 9, {3, 0, 0, 0, 0, 0, 0, 0}},
        {"HEVC field-based units halve it again", C::Hevc, 25, 0, K::FieldSps, 0,
         FieldBased(FullTime(7, 0, 0, 0)), 9, 9, 1, 9, {7, 0, 0, 0, 0, 0, 0, 0}},
        {"HEVC without SPS asks the VPS", C::Hevc, 25, 0, K::FieldVpsOnly, 0,
         FullTime(7, 0, 0, 0), 9, 9, 2, 9, {3, 0, 0, 0, 0, 0, 0, 0}},
        {"HEVC frame-only SPS overrides the VPS", C::Hevc, 25, 0, K::FrameOnlySps, 0,
         FullTime(7, 0, 0, 0), 9, 9, 1, 9, {7, 0, 0, 0, 0, 0, 0, 0}},
        {"H.264 ignores HEVC parameter sets", C::H264, 25, 0, K::FieldSps, 0,
         FullTime(7, 0, 0, 0), 9, 9, 1, 9, {7, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const VitcCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = SeenStream(c.rate, c.fractional);
        Keep(*state, c.sets);
        SeiAncSettings settings = DefaultSettings();
        settings.vitc.line = c.vitc1Line;
        AncItems items = NoItems();
        items.picStruct = c.picStruct;
        items.clock.count = 1;
        items.clock.timestamps[0] = c.ts;
        VitcTimeCode vitc;
        // The words chosen here must come out unchanged as the 16 user-data bytes of the DID 0x60
        // / SDID 0x60 packet written from the same state and settings.
        ASSERT_TRUE(SelectVitc(items, c.codec, *state, settings, &vitc));
        EXPECT_EQ(vitc.line, c.line);
        ExpectVitcWords(vitc.words, c);

        Output out(settings, items, *state, 4096, c.codec);
        const AncPacket p = SinglePacket(out, 0x60, 0x60, 16);
        const Rdd11Structure s = out.Read();
        ASSERT_EQ(s.spaces.size(), 1u);
        EXPECT_EQ(s.spaces[0].line, c.line);
        EXPECT_EQ(s.spaces[0].type, settings.vitc.spaceType);
        EXPECT_EQ(p.userData, Bytes(vitc.words, vitc.words + kVitcWords));
    }
}

// pic_struct 3 and 8 give no time code in either codec. 9–12 are accepted only in HEVC, and 13 not
// even there. Separate flags need hours as well, and only the first clock time stamp counts: the
// full one put in slot 1 must not be used.
TEST(SeiAncVitc, NoTimeCodeForOtherPictureStructuresOrIncompleteTimeStamps)
{
    const struct
    {
        const char* name;
        SeiCodec codec;
        uint32_t picStruct;
        CClockTimestamp first;
    } cases[] = {
        {"pic_struct 3", SeiCodec::H264, 3, FullTime(1, 2, 3, 4)},
        {"pic_struct 8", SeiCodec::Hevc, 8, FullTime(1, 2, 3, 4)},
        {"pic_struct 9 in H.264", SeiCodec::H264, 9, FullTime(1, 2, 3, 4)},
        {"pic_struct 12 in H.264", SeiCodec::H264, 12, FullTime(1, 2, 3, 4)},
        {"pic_struct 13 in HEVC", SeiCodec::Hevc, 13, FullTime(1, 2, 3, 4)},
        {"hours missing", SeiCodec::H264, 0, [] {
             CClockTimestamp ts = SeparateFlags(1, 2, 3, 4);
             ts.hours_flag = 0;
             return ts;
         }()},
        {"first time stamp absent", SeiCodec::H264, 0, CClockTimestamp{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = SeenStream();
        AncItems items = NoItems();
        items.picStruct = c.picStruct;
        items.clock.count = 1;
        items.clock.timestamps[0] = c.first;
        items.clock.timestamps[1] = FullTime(1, 2, 3, 4);
        VitcTimeCode vitc;
        EXPECT_FALSE(SelectVitc(items, c.codec, *state, DefaultSettings(), &vitc));
        Output out(DefaultSettings(), items, *state, 4096, c.codec);
        EXPECT_EQ(out.spaces, 0u);
    }
}

}  // namespace
