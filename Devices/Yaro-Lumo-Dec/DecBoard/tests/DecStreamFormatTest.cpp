// Transport streams made by ffmpeg played through the file reader, the
// demultiplexer and "Device" on the simulated board: the decoders read the
// picture format from the stream, and the component sets the scalers and
// outputs from it, follows it in ultra-low-latency mode, re-times the
// outputs on a genlock relock and restarts a core that takes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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
// 10 pictures, 4:2:0; interlaced ones coded as fields in frames (H.264) or
// as field pictures (HEVC). Then what the decoder reports for it.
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
#define BV_X265 "-c:v libx265 -x265-params log-level=error:keyint=10"

Stream const kStreams[] = {
    {"H264_720p50", BV_SOURCE("1280x720", "50"), "-vf format=yuv420p " BV_X264, 1280, 720, 0, 6},
    {"H264_1080i50", BV_SOURCE("1920x1080", "25"),
     "-vf setfield=tff,format=yuv420p -flags +ildct+ilme " BV_X264 ":tff=1", 1920, 540, 1, 6},
    {"Hevc_720p50", BV_SOURCE("1280x720", "50"), "-vf format=yuv420p " BV_X265, 1280, 720, 0, 6},
    {"Hevc_1080i50", BV_SOURCE("1920x1080", "25"),
     "-vf setfield=tff,separatefields,format=yuv420p " BV_X265 ":interlace=tff", 1920, 540, 1, 6},
};

class DecStreamFormatTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(board.install()); }
    void TearDown() override
    {
        if (HasFailure())
            std::printf("%s\n", assembly.traces().c_str());
        assembly.stop("Reader");
        assembly.stop("Test");
    }

    // Makes a transport stream of `seconds` with ffmpeg into the scratch
    // folder: the source at its frame rate, the video options, MPEG-1 Layer
    // II audio when asked for; the path.
    std::string makeStream(std::string const& name, std::string const& input, std::string const& video,
                           double seconds, bool audio = false, std::string const& extra = "")
    {
        std::string const path = scratch.path(name + ".ts");
        std::string command = "ffmpeg -hide_banner -loglevel error -y " + input;
        if (audio)
            command += " -f lavfi -i sine=frequency=1000:sample_rate=48000";
        command += " -t " + std::to_string(seconds) + " " + video;
        command += audio ? " -c:a mp2 -ac 2" : " -an";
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
    ASSERT_TRUE(eventually([&] { return status("Dec: Width") != 0 && status("Dec: Frame Rate") != 0; }, 15000));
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

} // namespace
