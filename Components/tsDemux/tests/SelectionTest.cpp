// Which streams go out where: selection modes, output control modes, the
// media information published through interface 137.

#include <gtest/gtest.h>

#include "DemuxAssembly.h"
#include "MediaInfoContainer.h"
#include "TsWriter.h"
#include "bv/IBvMediaInfoProvider.h"
#include "bv/MediaFormats.h"
#include "bvtest/Eventually.h"

namespace {

using namespace tsdemux_test;

// two_programs.ts: program 1 with video 0x100 and audio 0x101, program 2
// with video 0x102 and audio 0x103.
struct Case
{
    char const* name;
    // Demuxer settings as name and text value; the test appends "Output Mode" "2" after these.
    std::vector<std::pair<std::string, std::string>> settings;
    // Written through the outputs' shells before the start.
    std::vector<std::tuple<std::string, std::string, int>> outputSettings;
    std::map<int, int> expected;  // pin -> PID; every other data pin stays silent
    int programNumber;            // "Program Number" after the run
};

// Lets gtest print a case by its name alone.
void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }

// Case by case: with no settings, program 1's streams go to pins 128 and 256. Mode 1 with program
// 2 takes PIDs 0x102 and 0x103. With program 7, absent from the stream, nothing goes out and
// "Program Number" stays 7. Mode 2 takes the PID set on each output, across both programs, and
// reports program 0. When Audio1 is disabled, or its manual format (AC3) does not match, audio
// 0x101 moves to pin 257. A manual format that does match keeps it on 256.
Case const kCases[] = {
    {"AutoTakesTheFirstProgram", {}, {}, {{128, 0x100}, {256, 0x101}}, 1},
    {"ByProgramNumber", {{"Streams Selection Mode", "1"}, {"Program Number", "2"}}, {},
     {{128, 0x102}, {256, 0x103}}, 2},
    {"ProgramNumberNotInTheStream", {{"Streams Selection Mode", "1"}, {"Program Number", "7"}}, {},
     {}, 7},
    {"ByPidAcrossPrograms", {{"Streams Selection Mode", "2"}},
     {{kVideo, "PID", 0x102}, {kAudio1, "PID", 0x101}, {kAudio2, "PID", 0x103}},
     {{128, 0x102}, {256, 0x101}, {257, 0x103}}, 0},
    {"DisabledOutputIsPassedOver", {}, {{kAudio1, "Control Mode", 2}},
     {{128, 0x100}, {257, 0x101}}, 1},
    {"ManualFormatTakesOnlyItsFormat", {},
     {{kAudio1, "Control Mode", 1}, {kAudio1, "Stream Format", static_cast<int>(FID_AC3)}},
     {{128, 0x100}, {257, 0x101}}, 1},
    {"ManualFormatTakesItsOwnFormat", {},
     {{kAudio1, "Control Mode", 1}, {kAudio1, "Stream Format", static_cast<int>(FID_MPEG_AUDIO_L1)}},
     {{128, 0x100}, {256, 0x101}}, 1},
};

class Selection : public testing::TestWithParam<Case>
{
};

TEST_P(Selection, StreamsReachTheOutputsTheSettingsChoose)
{
    Case const& c = GetParam();
    // The case is copied so that "Output Mode" can be appended without changing the shared table.
    auto settings = c.settings;
    settings.emplace_back("Output Mode", "2");
    DemuxAssembly demux(settings);
    ASSERT_TRUE(demux.loaded());
    // Output settings are written before start, so they are in place when the stream's tables are
    // read.
    for (auto const& [output, name, value] : c.outputSettings)
        ASSERT_EQ(BV_OK, demux.putInt(output, name, value)) << output << " " << name;
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.feed(fixture("two_programs")));
    ASSERT_TRUE(demux.sendControl(BV_SPF_END_OF_STREAM));
    std::vector<int> pins;
    for (auto const& [pin, pid] : c.expected)
        pins.push_back(pin);
    // Without a selected stream nothing marks the end; the table change
    // still sets the container type.
    if (pins.empty())
        ASSERT_TRUE(eventually([&] { return demux.intValue(kDemuxer, "Container Type") == 0; }));
    else
        ASSERT_TRUE(demux.waitForControl(pins, BV_SPF_END_OF_STREAM));

    Peers const peers = peersOf("two_programs");
    // Every data pin is checked: pins the case does not name must stay empty, and each named pin
    // must report its PID and carry that PID's payload, matched against the peers' parse by size
    // and CRC.
    for (int pin : kDataPins) {
        auto const expected = c.expected.find(pin);
        if (expected == c.expected.end()) {
            EXPECT_TRUE(demux.receivedOn(pin).empty()) << outputName(pin);
            continue;
        }
        EXPECT_EQ(expected->second, demux.intValue(outputName(pin), "PID")) << outputName(pin);
        Bytes const payload = demux.payloadOn(pin);
        EXPECT_EQ(peers.PayloadOf(expected->second).size, payload.size()) << outputName(pin);
        EXPECT_EQ(peers.PayloadOf(expected->second).crc, Crc(payload)) << outputName(pin);
    }
    EXPECT_EQ(c.programNumber, demux.intValue(kDemuxer, "Program Number"));
    EXPECT_EQ(0, demux.intValue(kDemuxer, "Container Type"));
}

INSTANTIATE_TEST_SUITE_P(TwoPrograms, Selection, testing::ValuesIn(kCases),
                         [](testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

// The PIDs come from the project as text, 258 and 259, that is 0x102 and 0x103, and are already
// readable as integers before the start. Program 2's video and audio then arrive on the video and
// first audio pins, and the second audio pin gets nothing.
TEST(Selection, PidsFromTheProjectChooseTheStreams)
{
    Settings settings = kChunkMode;
    settings.emplace_back("Streams Selection Mode", "2");
    DemuxAssembly demux(settings, DemuxAssembly::Sink::Probe,
                        {{kVideo, "PID", "258"}, {kAudio1, "PID", "259"}});
    ASSERT_TRUE(demux.loaded());
    EXPECT_EQ(0x102, demux.intValue(kVideo, "PID"));
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(fixture("two_programs"), {kVideoPin, kAudio1Pin}));
    Peers const peers = peersOf("two_programs");
    EXPECT_EQ(peers.PayloadOf(0x102).crc, Crc(demux.payloadOn(kVideoPin)));
    EXPECT_EQ(peers.PayloadOf(0x103).crc, Crc(demux.payloadOn(kAudio1Pin)));
    EXPECT_TRUE(demux.receivedOn(kAudio2Pin).empty());
}

// Mode 1 with program 2 is written after the start, and the first run still puts program 1's video
// 0x100 on the video pin. After a stop, only "Program Number" is written again, yet the next start
// picks 0x102. This shows the selection mode written during the run was kept and applied from that
// start.
TEST(Selection, ModeWrittenWhileRunningAppliesFromTheNextStart)
{
    DemuxAssembly demux(kChunkMode);
    ASSERT_TRUE(demux.loaded());
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_EQ(BV_OK, demux.putInt(kDemuxer, "Streams Selection Mode", 1));
    ASSERT_EQ(BV_OK, demux.putInt(kDemuxer, "Program Number", 2));
    Bytes const stream = fixture("two_programs");
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin}));
    EXPECT_EQ(0x100, demux.intValue(kVideo, "PID"));

    ASSERT_EQ(BV_OK, demux.stop());
    demux.clear();
    ASSERT_EQ(BV_OK, demux.putInt(kDemuxer, "Program Number", 2));
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin}));
    EXPECT_EQ(0x102, demux.intValue(kVideo, "PID"));
}

TEST(Selection, OutputParametersShowTheAttachedStreamAndItsLimits)
{
    DemuxAssembly demux(kChunkMode);
    ASSERT_TRUE(demux.loaded());
    // A PID of 9000 is accepted but read back as 8191, the largest value a 13-bit transport stream
    // PID can take.
    ASSERT_EQ(BV_OK, demux.putInt(kVideo, "PID", 9000));
    EXPECT_EQ(8191, demux.intValue(kVideo, "PID"));
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(fixture("mpeg2_aac"), {kVideoPin, kAudio1Pin}));
    // After the run, the parameters show the attached stream: its PID, its format name, and the
    // stream type from the program table (0x02 for MPEG-2 video, 0x0F for ADTS AAC). An output
    // with no stream shows "Unknown".
    EXPECT_EQ(0x100, demux.intValue(kVideo, "PID"));
    EXPECT_EQ("MPEG-2 Video", demux.assembly().textValue(kVideo, "Stream Format"));
    EXPECT_EQ(0x02, demux.intValue(kVideo, "Stream Type"));
    EXPECT_EQ("AAC Audio (ADTS)", demux.assembly().textValue(kAudio1, "Stream Format"));
    EXPECT_EQ(0x0F, demux.intValue(kAudio1, "Stream Type"));
    EXPECT_EQ("Unknown", demux.assembly().textValue(kAudio2, "Stream Format"));
    EXPECT_EQ("MPEG-2 TS", demux.assembly().textValue(kDemuxer, "Container Type"));
}

// One program of two video streams, three audio streams and a stream of a
// type no table knows (0x90), one PES packet each, every payload its own.
struct Crowded
{
    // A stream type value that none of the demuxer's type tables map to a format.
    static constexpr int kUnknownType = 0x90;
    // Each entry gives stream type, PID and an empty third field. There are two H.264 streams
    // (0x1B), three MPEG audio streams (0x03) and one stream of the unknown type, all in table
    // order.
    std::vector<mp2dmux_test::StreamEntry> const streams = {
        {0x1B, 0x100, {}}, {0x1B, 0x104, {}}, {0x03, 0x101, {}},
        {0x03, 0x102, {}}, {0x03, 0x103, {}}, {kUnknownType, 0x200, {}},
    };
    std::map<int, Bytes> payloads;
    Bytes stream;

    // Builds the stream: program tables with PCR PID 0x100, then one PES packet of 700 bytes per
    // stream, then the tables again and 10 padding packets. Byte i of a stream's payload is the
    // low byte of pid + 7*i; for PID 0x101, byte 1 is 0x08. This makes every payload different.
    // The PES stream id is 0xE0 for video, 0xC0 for MPEG audio and 0xBD for anything else.
    Crowded()
    {
        mp2dmux_test::TsWriter ts;
        ts.ProgramTables(streams, 0x100);
        for (auto const& entry : streams) {
            Bytes& payload = payloads[entry.pid];
            for (int i = 0; i < 700; ++i)
                payload.push_back(static_cast<std::uint8_t>(entry.pid + i * 7));
            int const streamId = entry.type == 0x1B ? 0xE0 : entry.type == 0x03 ? 0xC0 : 0xBD;
            ts.PesPackets(entry.pid, mp2dmux_test::Pes(streamId, payload, 9000));
        }
        ts.ProgramTables(streams, 0x100);
        ts.Padding(10);
        stream = ts.Data();
    }
};

// Each output takes the first stream of its kind in table order: 0x100 goes to video, 0x101 and
// 0x102 go to the two audio pins. The second video (0x104), the third audio (0x103) and the
// unknown-type stream reach no output, and the first supplementary pin stays empty.
TEST(Selection, EachOutputTakesOneStreamAndTheRestAreLeftOut)
{
    Crowded const crowded;
    DemuxAssembly demux(kChunkMode);
    ASSERT_TRUE(demux.loaded());
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(crowded.stream, {kVideoPin, kAudio1Pin, kAudio2Pin}));
    std::map<int, int> const expected = {{kVideoPin, 0x100}, {kAudio1Pin, 0x101}, {kAudio2Pin, 0x102}};
    for (auto const& [pin, pid] : expected) {
        EXPECT_EQ(pid, demux.intValue(outputName(pin), "PID")) << outputName(pin);
        EXPECT_EQ(crowded.payloads.at(pid), demux.payloadOn(pin)) << outputName(pin);
    }
    EXPECT_TRUE(demux.receivedOn(kSuppl1Pin).empty());
}

// The first supplementary output is set to manual with format KLV and stream type 0x90. Only when
// "Report Unknown Streams" is 1 does PID 0x200 reach it, carrying its full payload and the KLV
// format identifier. When the setting is 0, that output receives nothing.
TEST(Selection, UnknownTypeGoesToTheManualOutputOfItsStreamTypeWhenReported)
{
    Crowded const crowded;
    for (bool const reported : {false, true}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        Settings settings = kChunkMode;
        settings.emplace_back("Report Unknown Streams", reported ? "1" : "0");
        DemuxAssembly demux(settings);
        ASSERT_TRUE(demux.loaded());
        ASSERT_EQ(BV_OK, demux.putInt(kSuppl1, "Control Mode", 1));
        ASSERT_EQ(BV_OK, demux.putInt(kSuppl1, "Stream Format", static_cast<int>(FID_KLV)));
        ASSERT_EQ(BV_OK, demux.putInt(kSuppl1, "Stream Type", Crowded::kUnknownType));
        ASSERT_EQ(BV_OK, demux.start());
        ASSERT_TRUE(demux.runToEnd(crowded.stream, {kVideoPin}));
        if (!reported) {
            EXPECT_TRUE(demux.receivedOn(kSuppl1Pin).empty());
            continue;
        }
        // The supplementary pin was not among the pins runToEnd waited on, so its end of stream is
        // waited for separately before its payload is read.
        ASSERT_TRUE(demux.waitForControl({kSuppl1Pin}, BV_SPF_END_OF_STREAM));
        EXPECT_EQ(crowded.payloads.at(0x200), demux.payloadOn(kSuppl1Pin));
        std::vector<bvtest::ProbePacket> const packets = demux.receivedOn(kSuppl1Pin);
        EXPECT_EQ(FID_KLV, packets.front().formatId);
        EXPECT_EQ(0x200, demux.intValue(kSuppl1, "PID"));
    }
}

// Before any stream has been read, the media information provider reports none, and get_MediaInfo
// fails and leaves the pointer null. After a run on two_programs, only index 0 is available. It
// reports the transport stream format, two programs, and each program's two streams by PID and
// format in table order.
TEST(MediaInformation, ListsEveryProgramAndStreamOfTheTables)
{
    DemuxAssembly demux(kChunkMode);
    ASSERT_TRUE(demux.loaded());
    auto provider = demux.assembly().member<IBvMediaInfoProvider>(kDemuxer, BVIID_IBvMediaInfoProvider);
    ASSERT_TRUE(provider);
    CMediaInfoContainer* info = nullptr;
    EXPECT_EQ(0, provider->HasMediaInfo());
    EXPECT_EQ(BV_FAIL, provider->get_MediaInfo(0, &info));
    EXPECT_EQ(nullptr, info);

    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(fixture("two_programs"), {kVideoPin, kAudio1Pin}));
    EXPECT_NE(0, provider->HasMediaInfo());
    EXPECT_EQ(BV_FAIL, provider->get_MediaInfo(1, &info));
    ASSERT_EQ(BV_OK, provider->get_MediaInfo(0, &info));
    CRefHolder<CMediaInfoContainer> const held(info);

    // GetProgramCount fills two words: the container format identifier first, then the number of
    // programs.
    std::uint32_t counts[2] = {};
    ASSERT_EQ(BV_OK, held->GetProgramCount(counts));
    EXPECT_EQ(FID_TS_188, counts[0]);
    ASSERT_EQ(2u, counts[1]);
    struct Expected
    {
        std::uint32_t number;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> streams;  // PID, format
    };
    Expected const programs[] = {
        {1, {{0x100, FID_H264}, {0x101, FID_MPEG_AUDIO_L1}}},
        {2, {{0x102, FID_H264}, {0x103, FID_MPEG_AUDIO_L1}}},
    };
    for (unsigned int i = 0; i < 2; ++i) {
        __BV_MEDIAINFO_PROGRAM program{};
        ASSERT_EQ(BV_OK, held->GetProgram(i, &program));
        EXPECT_EQ(programs[i].number, program.programNumber);
        EXPECT_EQ(2u, program.streamCount);
        // GetStreams is given a caller buffer of four entries and its byte size, and it reports
        // the entries through streams and count.
        __BV_MEDIAINFO_STREAM buffer[4] = {};
        __BV_MEDIAINFO_STREAM* streams = nullptr;
        unsigned int count = 0;
        ASSERT_EQ(BV_OK, held->GetStreams(program.programNumber, &streams, &count, buffer, sizeof buffer));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
        for (unsigned int s = 0; s < count; ++s)
            seen.emplace_back(streams[s].pid, streams[s].formatId);
        EXPECT_EQ(programs[i].streams, seen);
    }
}

} // namespace
