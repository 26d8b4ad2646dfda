// The conversion without the framework: the NAL unit table, the settings
// taken at a start, the SEI message loop and access-unit boundaries, and
// what the parameter sets leave in the stream state and the format block.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "HevcSpsWriter.h"
#include "Rdd11Reader.h"
#include "SeiAncConverter.h"

namespace {

using Bytes = std::vector<uint8_t>;

using seitest::Cat;

Bytes ReadFixture(const std::string& name)
{
    // SEI_FIXTURE_DIR comes from the build, and the file name is joined to it with a slash.
    return seitest::ReadFileBytes(std::string(SEI_FIXTURE_DIR) + "/" + name);
}

// The first unit of a type in a fixture, with its start code.
Bytes FirstUnit(const Bytes& stream, SeiCodec codec, uint32_t type)
{
    for (const seitest::NalUnit& u : seitest::SplitAnnexB(stream.data(), stream.size())) {
        // The NAL unit type is read according to each codec's own header layout.
        const uint32_t t = codec == SeiCodec::H264 ? seitest::H264Type(u) : seitest::HevcType(u);
        if (t == type)
            return Bytes(u.start, u.start + u.length);
    }
    // An empty result means the stream has no unit of that type.
    return {};
}

// One SEI message: type, size and payload.
Bytes Message(uint32_t type, const Bytes& payload)
{
    Bytes out;
    for (uint32_t value : {type, uint32_t(payload.size())}) {
        // Type and size are each written as one 0xFF byte for every 255, then the remainder: a
        // size of 300 gives FF 2D.
        for (; value >= 255; value -= 255)
            out.push_back(0xFF);
        out.push_back(uint8_t(value));
    }
    return Cat({out, payload});
}

// The four-byte Annex B start code.
const Bytes kStartCode = {0, 0, 0, 1};

// An SEI NAL unit of the messages, with the stop bit and what follows it.
Bytes SeiUnit(SeiCodec codec, const Bytes& messages, const Bytes& behindStopBit = {})
{
    // H.264 uses one header byte and HEVC two, and neither is escaped.
    const Bytes header = codec == SeiCodec::H264 ? Bytes{0x06} : Bytes{0x4E, 0x01};
    // Emulation prevention covers the messages, the 0x80 stop-bit byte and whatever follows it, as
    // a muxer would produce them.
    return Cat({kStartCode, header, seitest::Escape(Cat({messages, {0x80}, behindStopBit}))});
}

Bytes Afd(uint8_t code)
{
    // The low four bits of the last byte carry the code, under four set bits, so Afd(9) reads back
    // as 0xF9.
    return Message(4, {0xB5, 0x00, 0x31, 'D', 'T', 'G', '1', 0x41, uint8_t(0xF0 | code)});
}

Bytes Captions(uint8_t first)
{
    // Builds one caption pair whose first byte is first; the tests read it back at cc_data[0][1].
    return Message(4, {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0xC1, 0xFF, 0xFC, first, 0x2C,
                       0xFF});
}

Bytes TimeStamp(const Bytes& uuid)
{
    // The 16-byte identifier in front of the time stamp decides whether a codec collects it.
    return Message(5, Cat({uuid, {0x00, 0x01, 0x02, 0xFF, 0x03, 0x04, 0xFF, 0x05, 0x06, 0xFF,
                                  0x07, 0x08}}));
}

Bytes CutShort(Bytes message, size_t by)
{
    // The size field is kept, so the message claims more bytes than the unit holds.
    message.resize(message.size() - by);
    return message;
}

const Bytes kH264TimeStampId = {'M', 'I', 'S', 'P', 'm', 'i', 'c', 'r',
                                'o', 's', 'e', 'c', 't', 'i', 'm', 'e'};
const Bytes kHevcTimeStampId = {0xA8, 0x68, 0x7D, 0xD4, 0xD7, 0x59, 0x37, 0x58,
                                0xA5, 0xCE, 0xF0, 0x33, 0x8B, 0x65, 0x45, 0xF1};
// A slice unit, which in these tests ends the access unit of the SEI units before it.
const Bytes kH264Slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};

class RecordingSink : public AncItemsSink
{
public:
    // Records each access unit's items; accept decides what Process is told.
    bool Write(const AncItems& items) override
    {
        written.push_back(items);
        return accept;
    }
    std::vector<AncItems> written;
    bool accept = true;
};

struct ConverterRun
{
    SeiAncConverter converter;
    RecordingSink sink;

    // Without a block the converter gets null and size 0. The tests expect 0 back when the sink
    // takes everything and 1 when it refuses.
    uint32_t Feed(SeiCodec codec, const Bytes& data, bool readSei = true, Bytes* block = nullptr)
    {
        return converter.Process(codec, data.data(), uint32_t(data.size()),
                                 block ? block->data() : nullptr,
                                 block ? uint32_t(block->size()) : 0, readSei, sink);
    }
};

// ---- the NAL unit table ----------------------------------------------------

TEST(NalUnitTable, StartCodesAndTheirUnits)
{
    struct Case
    {
        const char* name;
        Bytes data;
        // Lengths include the start code and run up to the next start code or to the end.
        std::vector<uint32_t> offsets;  // of the start codes
        std::vector<uint32_t> lengths;
        std::vector<uint32_t> startCodeLengths;
    } const cases[] = {
        {"three and four bytes", {0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42},
         {0, 5}, {5, 6}, {3, 4}},
        {"a longer zero run is a four-byte code at its end", {0xAA, 0, 0, 0, 0, 1, 0x06, 0x05},
         {2}, {6}, {4}},
        {"a forbidden bit makes no unit", {0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x80, 0x11, 0, 0, 1, 0x41},
         {0, 10}, {10, 4}, {3, 3}},
        {"a start code at the very end has no header", {0, 0, 1, 0x09, 0x10, 0, 0, 1}, {0}, {8}, {3}},
        {"no start code", {0, 1, 0, 0, 2, 0, 1}, {}, {}, {}},
    };
    // A run of zeros before a 1, as in 00 00 00 00 01, gives a four-byte code starting two zeros
    // in, at offset 2. A unit whose header byte has the top bit set, like 0x80, is not split off
    // and stays in the unit before it, which is then 10 bytes long. A start code with no byte
    // after it also stays in the preceding unit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NalUnitEntry table[kMaxNalUnits];
        const uint32_t count = ScanNalUnits(c.data.data(), uint32_t(c.data.size()), table);
        ASSERT_EQ(count, c.offsets.size());
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(table[i].start - c.data.data(), c.offsets[i]) << i;
            EXPECT_EQ(table[i].length, c.lengths[i]) << i;
            EXPECT_EQ(table[i].startCodeLength, c.startCodeLengths[i]) << i;
            // The header is the byte right behind the start code.
            EXPECT_EQ(table[i].header, c.data[c.offsets[i] + c.startCodeLengths[i]]) << i;
        }
    }
}

TEST(NalUnitTable, EverythingBehindThe256thStartCodeIsItsUnit)
{
    Bytes data;
    // 300 five-byte units, more than the table's 256 entries.
    for (int i = 0; i < 300; ++i)
        data.insert(data.end(), {0, 0, 1, 0x09, 0x10});
    NalUnitEntry table[kMaxNalUnits];
    ASSERT_EQ(ScanNalUnits(data.data(), uint32_t(data.size()), table), kMaxNalUnits);
    EXPECT_EQ(table[255].start - data.data(), 255 * 5);
    // The last entry holds the remaining 300 - 255 = 45 units, which is 225 bytes.
    EXPECT_EQ(table[255].length, 45u * 5);
}

// ---- the settings ----------------------------------------------------------

TEST(SeiAncSettings, LinesAndSpaceTypesTakenAtStart)
{
    struct Case
    {
        long long line, type;
        uint32_t wantLine, wantType;
    } const cases[] = {
        {9, 1, 9, 1},       {21, 3, 21, 3},    {0, 1, 0, 7},   {-3, 2, 0, 7},
        {1200, 2, 999, 2},  {9, -1, 9, 0},     {9, 4, 9, 4},   {9, 6, 9, 4},
        {0, 4, 0, 4},       {0, -2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "line " << c.line << " type " << c.type);
        const SeiAncSettings s =
            MakeSeiAncSettings({c.line, c.type, c.line, c.type, c.line, 571, c.type, c.line, c.type});
        for (const AncOutput& out : {s.captions, s.afd, s.vitc, s.timeStamp}) {
            EXPECT_EQ(out.line, c.wantLine);
            EXPECT_EQ(out.spaceType, c.wantType);
        }
    }
}

TEST(SeiAncSettings, BothVitcFieldsGoToLineZeroInTheReservedSpace)
{
    const SeiAncSettings reserved = MakeSeiAncSettings({9, 1, 11, 1, 0, 571, 3, 9, 1});
    EXPECT_EQ(reserved.vitc.spaceType, kAncReservedSpace);
    EXPECT_EQ(reserved.vitc.line, 0u);
    EXPECT_EQ(reserved.vitc2Line, 0u);

    // The second line is held to 999 like the others, and VITC type 3 reads back as kAncHancLuma.
    const SeiAncSettings normal = MakeSeiAncSettings({9, 1, 11, 1, 9, 1571, 3, 9, 1});
    EXPECT_EQ(normal.vitc.spaceType, kAncHancLuma);
    EXPECT_EQ(normal.vitc2Line, 999u);
}

TEST(SeiAncSettings, BottomFieldOfTheReservedSpaceIsWrittenOnLineZero)
{
    struct Case
    {
        long long vitc1Line;
        uint32_t wantLine, wantType;
    } const cases[] = {{9, 571, kAncHancLuma}, {0, 0, kAncReservedSpace}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vitc1Line);
        const SeiAncSettings settings =
            MakeSeiAncSettings({9, 4, 11, 4, c.vitc1Line, 571, 3, 9, 4});
        // The stream state is filled in by hand in place of a parsed parameter set.
        SeiStreamState state;
        state.frameRate = 30;
        state.parameterSetSeen = 1;
        AncItems items{};
        items.picStruct = 2;  // bottom field
        items.clock.count = 1;
        items.clock.timestamps[0].full_timestamp_flag = 1;
        items.clock.timestamps[0].seconds_value = 12;
        Bytes room(256);
        uint32_t position = 0;
        CBitBuffer writer;
        writer.Init(room.data(), uint32_t(room.size()), &position);
        ASSERT_EQ(WriteSeiAncStructure(writer, settings, items, SeiCodec::H264, state), 1u);
        // Only the bytes up to position were written, so only those are read.
        const rdd11test::Rdd11Structure out = rdd11test::ReadRdd11(room.data(), position);
        ASSERT_TRUE(out.errors.empty()) << out.errors.front();
        EXPECT_EQ(out.spaces.at(0).line, c.wantLine);
        EXPECT_EQ(out.spaces.at(0).type, c.wantType);
    }
}

// ---- the SEI messages of an access unit ------------------------------------

TEST(SeiAncConverter, BackToBackSeiUnitsMakeOneAccessUnit)
{
    ConverterRun run;
    const SeiCodec h264 = SeiCodec::H264;
    // The two back-to-back SEI units share the first access unit, which the slice ends. The
    // captions before the second slice make a second access unit.
    const Bytes data = Cat({SeiUnit(h264, Afd(9)), SeiUnit(h264, TimeStamp(kH264TimeStampId)),
                            kH264Slice, SeiUnit(h264, Captions(0x94)), kH264Slice});
    // 0 means every access unit was taken by the sink.
    EXPECT_EQ(run.Feed(h264, data), 0u);
    ASSERT_EQ(run.sink.written.size(), 2u);
    const AncItems& first = run.sink.written[0];
    EXPECT_EQ(first.afd, 0xF9);
    EXPECT_TRUE(first.timeStamp.present);
    EXPECT_EQ(first.cc.cc_count, 0);
    const AncItems& second = run.sink.written[1];
    EXPECT_EQ(second.afd, 0);
    EXPECT_FALSE(second.timeStamp.present);
    EXPECT_EQ(second.cc.cc_count, 1);
    EXPECT_EQ(second.cc.cc_data[0][1], 0x94);
}

TEST(SeiAncConverter, MessagesAreCollectedByCodecAndIdentifier)
{
    struct Case
    {
        const char* name;
        SeiCodec codec;
        Bytes messages;
        Bytes behindStopBit;
        bool afd, timeStamp;
    } const cases[] = {
        {"H.264 time stamp", SeiCodec::H264, TimeStamp(kH264TimeStampId), {}, false, true},
        {"HEVC time stamp", SeiCodec::Hevc, TimeStamp(kHevcTimeStampId), {}, false, true},
        {"HEVC identifier in H.264", SeiCodec::H264, TimeStamp(kHevcTimeStampId), {}, false, false},
        {"H.264 identifier in HEVC", SeiCodec::Hevc, TimeStamp(kH264TimeStampId), {}, false, false},
        {"filler before AFD", SeiCodec::H264, Cat({Message(3, Bytes(7, 0xFF)), Afd(2)}), {}, true,
         false},
        // A muxer's stray bytes behind the stop bit would read as an AFD.
        {"bytes behind the stop bit", SeiCodec::H264, TimeStamp(kH264TimeStampId), Afd(10), false,
         true},
        {"cut short", SeiCodec::Hevc, CutShort(TimeStamp(kHevcTimeStampId), 4), {}, false, false},
    };
    // Time stamps count only with their own codec's identifier, and a filler message of type 3 is
    // passed over. Bytes behind the stop bit are not read as messages, and a message cut short
    // yields nothing. An access unit with nothing collected does not reach the sink.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConverterRun run;
        run.Feed(c.codec, SeiUnit(c.codec, c.messages, c.behindStopBit));
        const bool any = c.afd || c.timeStamp;
        ASSERT_EQ(run.sink.written.size(), any ? 1u : 0u);
        if (any) {
            EXPECT_EQ(run.sink.written[0].afd != 0, c.afd);
            EXPECT_EQ(run.sink.written[0].timeStamp.present != 0, c.timeStamp);
        }
    }
}

TEST(SeiAncConverter, RefusedAccessUnitEndsThePacket)
{
    ConverterRun run;
    run.sink.accept = false;
    const SeiCodec h264 = SeiCodec::H264;
    // The sink refuses the first access unit, so Process returns 1 and the second access unit
    // never reaches it.
    EXPECT_EQ(run.Feed(h264, Cat({SeiUnit(h264, Afd(9)), kH264Slice, SeiUnit(h264, Afd(10))})), 1u);
    EXPECT_EQ(run.sink.written.size(), 1u);
}

TEST(SeiAncConverter, SeiUnitsArePassedOverWhenNothingIsWanted)
{
    ConverterRun run;
    // With readSei false the SEI unit is not read, so the sink gets nothing.
    run.Feed(SeiCodec::H264, SeiUnit(SeiCodec::H264, Afd(9)), false);
    EXPECT_TRUE(run.sink.written.empty());
}

// ---- parameter sets --------------------------------------------------------

uint32_t Word(const Bytes& block, uint32_t word)
{
    // Reads the native-endian 32-bit word at index word of the format block.
    uint32_t value;
    std::memcpy(&value, block.data() + 4 * word, 4);
    return value;
}

TEST(SeiAncConverter, H264SequenceParameterSetFillsStateAndFormatBlock)
{
    // 176x144 at 30000/1001, sample aspect ratio 12:11.
    const Bytes sps = FirstUnit(ReadFixture("h264_baseline.h264"), SeiCodec::H264, 7);
    ASSERT_FALSE(sps.empty());
    ConverterRun run;
    EXPECT_FALSE(run.converter.State().parameterSetSeen);
    // Filled with 0xEE so that words the converter does not set, such as word 2, stay
    // recognisable.
    Bytes block(kVideoFormatWords * 4, 0xEE);
    run.Feed(SeiCodec::H264, sps, true, &block);
    const SeiStreamState& s = run.converter.State();
    EXPECT_TRUE(s.parameterSetSeen);
    EXPECT_EQ(s.width, 176u);
    EXPECT_EQ(s.height, 144u);
    EXPECT_EQ(s.frameRate, 30u);
    // 30000/1001 gives a frame rate of 30 with the fractional flag set.
    EXPECT_EQ(s.fractionalRate, 1u);
    EXPECT_EQ(s.widescreen, 0u);
    EXPECT_EQ(Word(block, kFormatWidth), 176u);
    EXPECT_EQ(Word(block, kFormatHeight), 144u);
    EXPECT_EQ(Word(block, 2), 0xEEEEEEEEu);
    EXPECT_EQ(Word(block, kFormatFieldCoded), 0u);
    EXPECT_EQ(Word(block, kFormatTimeScale), s.timeScale);
    // In the format block, a frame lasts two ticks of numUnitsInTick.
    EXPECT_EQ(Word(block, kFormatFrameDuration), 2 * s.numUnitsInTick);
}

TEST(SeiAncConverter, ShortFormatBlockIsLeftAlone)
{
    const Bytes sps = FirstUnit(ReadFixture("h264_baseline.h264"), SeiCodec::H264, 7);
    ConverterRun run;
    // One byte short of kVideoFormatWords words: the state is still updated, but the block is not
    // written at all.
    Bytes block(kVideoFormatWords * 4 - 1, 0xEE);
    run.Feed(SeiCodec::H264, sps, true, &block);
    EXPECT_TRUE(run.converter.State().parameterSetSeen);
    EXPECT_EQ(block, Bytes(kVideoFormatWords * 4 - 1, 0xEE));
}

Bytes HevcSpsUnit(const seitest::Sps& sps)
{
    // The two HEVC NAL header bytes for an SPS, unescaped, followed by the built SPS.
    return Cat({kStartCode, {0x42, 0x01}, sps.Build()});
}

TEST(SeiAncConverter, RefusedHevcSequenceParameterSetKeepsTheOneBefore)
{
    ConverterRun run;
    seitest::Sps first;
    first.width = 1280;
    first.height = 720;
    run.Feed(SeiCodec::Hevc, HevcSpsUnit(first));
    ASSERT_TRUE(run.converter.State().parameterSetSeen);
    EXPECT_EQ(run.converter.State().hevcSps.pic_width_in_luma_samples, 1280u);

    seitest::Sps refused;
    refused.width = 3840;
    // A ue(v) of 65 written in place of the reference picture sets makes the converter refuse this
    // SPS, so the 1280x720 one stays.
    refused.refPicSets = [](seitest::BitWriter& w) { w.Ue(65); };
    run.Feed(SeiCodec::Hevc, HevcSpsUnit(refused));
    EXPECT_EQ(run.converter.State().hevcSps.pic_width_in_luma_samples, 1280u);
    EXPECT_EQ(run.converter.State().hevcSps.pic_height_in_luma_samples, 720u);

    seitest::Sps cut = first;
    cut.width = 640;
    Bytes unit = HevcSpsUnit(cut);
    // Half an SPS is refused as well, so the width stays 1280.
    unit.resize(unit.size() / 2);
    run.Feed(SeiCodec::Hevc, unit);
    EXPECT_EQ(run.converter.State().hevcSps.pic_width_in_luma_samples, 1280u);
}

TEST(SeiAncConverter, HevcFieldSequenceDoublesTheHeightAndHalvesTheRate)
{
    // The default VUI: field_seq_flag 1, 60000/1001.
    seitest::Sps fields;
    // With frameOnly false the pictures are coded fields, which the format block reports as field
    // coded.
    fields.profile.frameOnly = false;
    fields.width = 1920;
    fields.height = 540;
    ConverterRun run;
    Bytes block(kVideoFormatWords * 4, 0);
    run.Feed(SeiCodec::Hevc, HevcSpsUnit(fields), true, &block);
    const SeiStreamState& s = run.converter.State();
    // 60000/1001 fields per second give 30 frames with the fractional flag, and a frame duration
    // of 2 × 1001.
    EXPECT_EQ(s.frameRate, 30u);
    EXPECT_EQ(s.fractionalRate, 1u);
    EXPECT_EQ(Word(block, kFormatFieldCoded), 1u);
    EXPECT_EQ(Word(block, kFormatFrameDuration), 2 * 1001u);
    EXPECT_EQ(Word(block, kFormatHeight), s.height);
    // The frame height is twice the field height less 8 lines: 2 × (540 - 8) = 1064.
    EXPECT_EQ(s.height, 2 * (540u - 2 * 4));
}

}  // namespace
