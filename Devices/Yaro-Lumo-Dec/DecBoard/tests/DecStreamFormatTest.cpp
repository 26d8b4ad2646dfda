// Transport streams made by ffmpeg played through the file reader, the
// demultiplexer and "Device" on the simulated board: the decoders read the
// picture format from the stream, and the component sets the scalers and
// outputs from it, plays a stream whose one sequence header comes first,
// follows it in ultra-low-latency mode, re-times the outputs on a genlock
// relock and restarts a core that takes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DecControl.h"
#include "bv/IBranchStat.h"
#include "bvtest/Eventually.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/RunCommand.h"
#include "bvtest/ScopedRoot.h"
#include "bvtest/TempDirectory.h"
#include "bvtest/TestAssembly.h"
#include "simboard/SimBoard.h"
#include "simboard/SimFpga.h"
#include "yarolumo_ioctl.h"

namespace {

constexpr char kDevice[] = "Device";

// A test picture source and the encoder options of one stream: a GOP of
// 10 pictures without reordering, 4:2:0; interlaced ones coded as fields
// in frames (H.264) or as field pictures (HEVC). Then what the decoder
// reports for it.
struct Stream
{
    char const* name;
    char const* input;
    char const* video;
    unsigned int width, height;
    int scan;  // "Dec: Scan Type"
    int rate;  // "Dec: Frame Rate": 6 is 50 (frames or fields)
};

#define BV_SOURCE(size, rate) "-f lavfi -i testsrc=size=" size ":rate=" rate
#define BV_X264 "-c:v libx264 -bf 0 -x264-params keyint=10"
#define BV_X265 "-c:v libx265 -x265-params log-level=error:keyint=10:bframes=0"

Stream const kStreams[] = {
    {"H264_720p50", BV_SOURCE("1280x720", "50"), "-vf format=yuv420p " BV_X264, 1280, 720, 0, 6},
    {"H264_1080i50", BV_SOURCE("1920x1080", "25"),
     "-vf setfield=tff,format=yuv420p -flags +ildct+ilme " BV_X264 ":tff=1", 1920, 540, 1, 6},
    {"Hevc_720p50", BV_SOURCE("1280x720", "50"), "-vf format=yuv420p " BV_X265, 1280, 720, 0, 6},
    {"Hevc_1080i50", BV_SOURCE("1920x1080", "25"),
     "-vf setfield=tff,separatefields,format=yuv420p " BV_X265 ":interlace=tff", 1920, 540, 1, 6},
};

simboard::SimBoardConfig boardOfRevision(uint32_t revision)
{
    simboard::SimBoardConfig config;
    config.fpgaRevision = revision;
    return config;
}

class DecStreamFormatTest : public ::testing::Test
{
protected:
    // The H.264 core of this revision runs without microcode.
    DecStreamFormatTest() : board(boardOfRevision(0x02020000)) {}

    void SetUp() override { ASSERT_TRUE(board.install()); }
    void TearDown() override
    {
        if (HasFailure())
            std::printf("%s\n", assembly.traces().c_str());
        assembly.stop("Reader");
        assembly.stop("Test");
    }

    // Makes a transport stream of `seconds` with ffmpeg into the scratch
    // folder: the source at its frame rate, the video options, a stereo tone
    // in the audio codec given (none when empty); the path.
    std::string makeStream(std::string const& name, std::string const& input, std::string const& video,
                           double seconds, std::string const& audio = "", std::string const& extra = "")
    {
        std::string const path = scratch.path(name + ".ts");
        std::string command = "ffmpeg -hide_banner -loglevel error -y " + input;
        if (!audio.empty())
            command += " -f lavfi -i sine=frequency=1000:sample_rate=48000";
        command += " -t " + std::to_string(seconds) + " " + video;
        command += audio.empty() ? " -an" : " -c:a " + audio + " -ac 2";
        command += " " + extra + " -f mpegts '" + path + "' 2>&1";
        int code = -1;
        std::string const output = runCommand(command, &code);
        EXPECT_EQ(0, code) << command << "\n" << output;
        return path;
    }

    // Reader (its own branch) -> demultiplexer -> Device, video on pin 10
    // into the board's DMA buffers; with audio, the MPEG audio decoder in
    // between on pin 20.
    bvtest::ProjectBuilder project(std::string const& file, bool audio = false)
    {
        bvtest::ProjectBuilder p;
        p.component("File Reader", "CID_CFileReader", "fileIo", FILEIO_DIR, {10}, {10, 100})
            .component("Demuxer", "CID_mp2dmuxStreamDemuxer", "tsDemux", TSDEMUX_DIR, {128},
                       {128, 256, 257, 384, 385, 386, 512, 192, 320})
            .component("Board", "CID_CYaroLumoDecControl", "DecBoard", BV_DECBOARD_DIR,
                       {10, 11, 20, 21, 30, 40, 50, 110, 111, 120, 121, 140}, {30, 130})
            .member("Reader", "File Reader", "Reader", true)
            .member("Stream Demuxer", "Demuxer", "Test", true)
            .member(kDevice, "Board", "Test")
            .textProperty("Reader", "Path", file)
            .wire("Reader", 10, "Stream Demuxer", 128)
            .wire("Stream Demuxer", 128, kDevice, 10)
            .wire("Stream Demuxer", 192, kDevice, 110);
        if (audio) {
            p.component("Decoder", "CID_CMpegAudioDecoder", "MpegAudioDecoder", DECODER_DIR, {10}, {10, 110})
                .member("MPA Decoder", "Decoder", "Test")
                .wire("Stream Demuxer", 256, "MPA Decoder", 10)
                .wire("MPA Decoder", 10, kDevice, 20);
        }
        return p;
    }

    BVRESULT play(bvtest::ProjectBuilder& p)
    {
        BVRESULT result = assembly.load(p.text());
        if (result == BV_OK)
            result = assembly.start("Test");
        if (result == BV_OK)
            result = assembly.start("Reader");
        return result;
    }

    int status(char const* name) { return assembly.intValue(kDevice, name); }
    int traced(std::string const& text) const
    {
        std::string const all = assembly.traces();
        int count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    }

    // Waits until the reader's branch has stopped at the end of its file and
    // the decoder has shown the pictures it was sent.
    bool playedToTheEnd(int ms = 30000)
    {
        if (!eventually([&] { return assembly.branchState("Reader") == BV_BRANCH_STOPPED; }, ms))
            return false;
        unsigned int settled = ~0u;
        return eventually(
            [&] {
                unsigned int const now = board.fpga().decodedPictures();
                bool const still = now == settled;
                settled = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return still;
            },
            ms);
    }

    ScopedRoot root;
    simboard::SimBoard board;
    TempDirectory scratch;
    bvtest::TestAssembly assembly;
};

class DecStreamFormatCases : public DecStreamFormatTest, public ::testing::WithParamInterface<Stream>
{
};

// The first stream after start-up: its true size, scan and rate, and the
// HD scaler set up for that picture, not for the one before (none).
TEST_P(DecStreamFormatCases, FirstStreamIsReportedAndScaledAsItIs)
{
    Stream const& s = GetParam();
    std::string const file = makeStream(s.name, s.input, s.video, 2.0);
    auto p = project(file).property(kDevice, "HD Output Mode", "16");
    ASSERT_EQ(BV_OK, play(p));
    ASSERT_TRUE(eventually([&] { return status("Dec: Width") != 0 && status("Dec: Frame Rate") != 0; }, 20000));
    EXPECT_EQ(int(s.width), status("Dec: Width"));
    EXPECT_EQ(int(s.height), status("Dec: Height"));
    EXPECT_EQ(s.scan, status("Dec: Scan Type"));
    EXPECT_EQ(s.rate, status("Dec: Frame Rate"));
    EXPECT_EQ(2, status("Dec: Chroma Format"));
    simboard::SimScalerView const hd = board.fpga().scaler(1);
    EXPECT_EQ(s.width, hd.cropWidth);
    EXPECT_EQ(s.height, hd.cropHeight);
    // The pictures pass through the frame buffer.
    EXPECT_TRUE(eventually([&] { return status("Stats: Frame Buffer Slots (in use)") > 0; }));
}

INSTANTIATE_TEST_SUITE_P(Streams, DecStreamFormatCases, ::testing::ValuesIn(kStreams),
                         [](::testing::TestParamInfo<Stream> const& info) { return info.param.name; });

// A stream that changes size: the second part's format event sets the
// scaler up for the new picture, not for the one before.
TEST_F(DecStreamFormatTest, SizeChangeIsReportedAndScaledAsTheNewPicture)
{
    Stream const& first = kStreams[0];
    Stream const& second = kStreams[1];
    std::string const a = makeStream("first", first.input, first.video, 1.0);
    std::string const b = makeStream("second", second.input, second.video, 1.0, "", "-output_ts_offset 1.2");
    std::string const both = scratch.path("both.ts");
    int code = -1;
    runCommand("cat '" + a + "' '" + b + "' > '" + both + "'", &code);
    ASSERT_EQ(0, code);
    auto p = project(both).property(kDevice, "HD Output Mode", "16");
    ASSERT_EQ(BV_OK, play(p));
    ASSERT_TRUE(eventually([&] { return status("Dec: Width") == int(first.width); }, 20000));
    EXPECT_EQ(first.height, board.fpga().scaler(1).cropHeight);
    ASSERT_TRUE(eventually([&] { return status("Dec: Width") == int(second.width); }, 20000));
    EXPECT_EQ(int(second.height), status("Dec: Height"));
    EXPECT_EQ(1, status("Dec: Scan Type"));
    simboard::SimScalerView const hd = board.fpga().scaler(1);
    EXPECT_EQ(second.width, hd.cropWidth);
    EXPECT_EQ(second.height, hd.cropHeight);
    EXPECT_EQ(2, traced("New input video format"));
}

// In ultra-low-latency mode the outputs take the input's format, and the
// frame buffer's latency follows the pictures, so that a stream of more
// than twice 61 pictures plays through without a latency restart.
TEST_F(DecStreamFormatTest, UltraLowLatencyHevcTakesTheInputFormatAndPlaysWithoutRestarts)
{
    Stream const& s = kStreams[2];  // HEVC 720p50
    std::string const file = makeStream("ull", s.input, s.video, 4.0);
    auto p = project(file)
                 .property(kDevice, "Ultra Low Latency Mode", "1")
                 .property(kDevice, "HD Output Mode", "16")
                 .property(kDevice, "SD Output Mode", "1")
                 .property(kDevice, "HDMI Output", "1");
    ASSERT_EQ(BV_OK, play(p));
    ASSERT_TRUE(eventually([&] { return status("Dec: Width") == 1280; }, 20000));
    EXPECT_EQ(0x10332, status("Dec: Format"));
    EXPECT_EQ(5, status("HD Output Mode"));  // 720p@50
    EXPECT_EQ(0, status("SD Output Mode"));  // PAL
    EXPECT_EQ(19u, board.fpga().hdmi().vic);
    ASSERT_TRUE(playedToTheEnd());
    EXPECT_GE(board.fpga().decodedPictures(), 130u);  // beyond twice 61
    EXPECT_EQ(1, traced("Starting decoding threads ..."));
    // The simulator reads a picture's latency when its worker wakes, so a
    // loaded machine shows the odd jitter warning; a latency register stuck
    // as before warns for every picture and restarts after 61 of them.
    EXPECT_LT(traced("Last frame latency"), 10);
}

// A relock times the outputs anew from the reference: frame generators
// restarted in genlock mode, the video held back meanwhile.
TEST_F(DecStreamFormatTest, GenlockRelockRestartsTheFrameGeneratorsOnTheReference)
{
    Stream const& s = kStreams[0];
    std::string const file = makeStream("genlock", s.input, s.video, 3.0);
    auto p = project(file).property(kDevice, "Genlock", "1");
    ASSERT_EQ(BV_OK, assembly.load(p.text()));
    ASSERT_EQ(BV_OK, assembly.start("Test"));
    // Video waits for the lock.
    board.fpga().setGenlockStatus(true, false);
    ASSERT_TRUE(eventually([&] { return status("Dec: Genlock State") == 2; }, 10000));
    ASSERT_EQ(BV_OK, assembly.start("Reader"));
    ASSERT_TRUE(eventually([&] { return status("Dec: Width") == 1280; }, 20000));
    board.fpga().clearLog();
    board.fpga().setGenlockStatus(true, true);
    ASSERT_TRUE(eventually([&] { return status("Dec: Genlock State") == 3; }, 10000));
    // The video was held back and taken again, the generators run on the
    // reference.
    std::vector<uint32_t> discards;
    for (simboard::FpgaLogEntry const& entry : board.fpga().log())
        if (entry.kind == simboard::FpgaLogEntry::Kind::Request &&
            entry.request == yarolumo::kIoctlSetVideoDiscard && entry.argument.size() == 4)
            discards.push_back(entry.argument[0]);
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), discards);
    for (unsigned int port : {1u, 0u}) {
        EXPECT_TRUE(board.fpga().frameGenerator(port).enabled) << port;
        EXPECT_TRUE(board.fpga().frameGenerator(port).flag) << port;
    }
    // Pictures go on after the relock.
    unsigned int const before = board.fpga().decodedPictures();
    EXPECT_TRUE(eventually([&] { return board.fpga().decodedPictures() > before + 5; }, 10000));
}

// Streams as the encoder makes them by default: pictures reordered, and a
// GOP longer than the file, so that its one sequence header comes with the
// first picture. Played from a file, every picture shows but the first (the
// core still discards until the component has taken the format; more on a
// loaded machine, never a fifth of them) and the last (it stays in the
// demultiplexer).
struct OneGopStream
{
    Stream stream;
    unsigned int pictures;  // in the file
};

#define BV_X264_DEFAULT "-c:v libx264 -pix_fmt yuv420p -b:v 2M"

OneGopStream const kOneGopStreams[] = {
    {{"H264_720p50", BV_SOURCE("1280x720", "50"), BV_X264_DEFAULT, 1280, 720, 0, 6}, 100},
    {{"H264_1080i50", BV_SOURCE("1920x1080", "25"), BV_X264_DEFAULT " -flags +ildct+ilme -x264opts tff=1", 1920,
      540, 1, 6},
     50},
};

class DecOneGopCases : public DecStreamFormatTest, public ::testing::WithParamInterface<OneGopStream>
{
};

TEST_P(DecOneGopCases, FilePlaysFromItsFirstPicture)
{
    Stream const& s = GetParam().stream;
    unsigned int const pictures = GetParam().pictures;
    std::string const file = makeStream(s.name, s.input, s.video, 2.0, "mp2");
    auto p = project(file, true);
    ASSERT_EQ(BV_OK, play(p));
    ASSERT_TRUE(playedToTheEnd());
    EXPECT_EQ(int(s.width), status("Dec: Width"));
    EXPECT_EQ(int(s.height), status("Dec: Height"));
    EXPECT_EQ(s.scan, status("Dec: Scan Type"));
    EXPECT_EQ(s.rate, status("Dec: Frame Rate"));
    unsigned int const decoded = board.fpga().decodedPictures();
    EXPECT_LE(decoded, pictures);
    EXPECT_GE(decoded, pictures - pictures / 5);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecOneGopCases, ::testing::ValuesIn(kOneGopStreams),
                         [](::testing::TestParamInfo<OneGopStream> const& info) {
                             return std::string(info.param.stream.name);
                         });

struct AudioCase
{
    char const* name;
    char const* codec;
    bool decoded;  // through the MPEG audio decoder
    int format, sampleRate, channels, bitrate;
};

class DecAudioStatusTest : public DecStreamFormatTest, public ::testing::WithParamInterface<AudioCase>
{
};

// The "Audio: *" values follow the stream from its first packets: PCM from
// the MPEG audio decoder as well as AC-3 passed through.
TEST_P(DecAudioStatusTest, AudioValuesShowTheStreamsAudio)
{
    AudioCase const& c = GetParam();
    Stream const& s = kStreams[0];
    // The reader runs ahead of the pictures by the video DMA pool (about
    // 2.5 s here), and audio before the first picture is dropped: the
    // stream lasts beyond that.
    std::string const file = makeStream(c.name, s.input, s.video, 5.0, c.codec);
    auto p = project(file, c.decoded);
    if (!c.decoded)
        p.wire("Stream Demuxer", 256, kDevice, 20);
    ASSERT_EQ(BV_OK, play(p));
    EXPECT_TRUE(playedToTheEnd());
    EXPECT_EQ(c.format, status("Audio: Format"));
    EXPECT_EQ(c.sampleRate, status("Audio: Sample Rate"));
    EXPECT_EQ(c.channels, status("Audio: Channels"));
    EXPECT_EQ(c.bitrate, status("Audio: Bitrate"));
}

INSTANTIATE_TEST_SUITE_P(Audio, DecAudioStatusTest,
                         ::testing::Values(AudioCase{"MpegLayer2", "mp2", true, 1, 48000, 2, 48000 * 2 * 16},
                                           AudioCase{"Ac3", "ac3 -b:a 192k", false, 2, 48000, 2, 192000}),
                         [](::testing::TestParamInfo<AudioCase> const& info) { return info.param.name; });

// The output formats that show a decoded input in ultra-low-latency mode:
// the 720p or 1080 format of its size, scan and rate, else the format of
// its rate.
struct OutputChoice : CYaroLumoDecControl
{
    using CYaroLumoDecControl::OutputFormatsForInput;
};

TEST(DecOutputFormats, InputChoosesTheOutputFormats)
{
    struct Case
    {
        unsigned int width, height;
        bool interlaced;
        uint32_t duration;
        unsigned int hd, sd;
    } const cases[] = {
        {1920, 1080, false, 1800, 16, 0},  // 1080p@50
        {1920, 540, true, 1501, 14, 1},    // 1080i@59.94 by its fields
        {1920, 540, true, 3003, 3, 1},     // no such format: 29.97
        {3840, 2160, false, 1800, 5, 0},   // too large: 50
        {1280, 720, false, 1800, 5, 0},    // 720p@50
        {1920, 540, true, 1800, 13, 0},    // 1080i@50
        {720, 288, true, 1800, 0, 0},      // PAL
        {720, 240, true, 1501, 1, 1},      // NTSC
        {640, 480, false, 1234, 7, 1},     // no rate either
    };
    for (Case const& c : cases) {
        auto const formats = OutputChoice::OutputFormatsForInput(c.width, c.height, c.interlaced, c.duration);
        EXPECT_EQ(c.hd, formats.hd) << c.width << "x" << c.height << " " << c.duration;
        EXPECT_EQ(c.sd, formats.sd) << c.width << "x" << c.height << " " << c.duration;
    }
}

} // namespace
