// A transport stream file through the file reader, the demultiplexer and the
// MPEG audio decoder, each loaded by the engine from its own library: the
// PCM matches ffmpeg's decode of the file's audio stream.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "MpegAudioTestTools.h"
#include "bv/IBranchStat.h"
#include "bv/MediaFormats.h"
#include "bvtest/Eventually.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

constexpr unsigned int kInformationChanged = 0x100002;

TEST(MpegAudioEndToEnd, TransportStreamFileDecodesLikeFfmpeg)
{
    std::string const file = MP2_TS_FIXTURE;
    bvtest::TestAssembly assembly;
    std::string const project =
        bvtest::ProjectBuilder()
            .component("File Reader", "CID_CFileReader", "fileIo", FILEIO_DIR, {10}, {10, 100})
            .component("Demuxer", "CID_mp2dmuxStreamDemuxer", "tsDemux", TSDEMUX_DIR, {128},
                       {128, 256, 257, 384, 385, 386, 512})
            .component("Decoder", "CID_CMpegAudioDecoder", "MpegAudioDecoder", DECODER_DIR, {10},
                       {10, 110})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            // The reader stops its own branch at the end of the file; the
            // rest goes on in a branch of its own.
            .member("Reader", "File Reader", "Reader", true)
            .member("Stream Demuxer", "Demuxer", "Test", true)
            .member("MPA Decoder", "Decoder", "Test")
            .member("Out", "Probe Sink", "Test")
            .textProperty("Reader", "Path", file)
            .wire("Reader", 10, "Stream Demuxer", 128)
            .wire("Stream Demuxer", 256, "MPA Decoder", 10)
            .wire("MPA Decoder", 10, "Out", 1)
            .text();
    ASSERT_EQ(BV_OK, assembly.load(project)) << assembly.traces();
    auto sink = assembly.probeSink("Out");
    ASSERT_TRUE(sink);
    ASSERT_EQ(BV_OK, assembly.start("Test"));
    ASSERT_EQ(BV_OK, assembly.start("Reader"));
    ASSERT_TRUE(eventually([&] { return assembly.branchState("Reader") == BV_BRANCH_STOPPED; }));
    // Whatever the demultiplexer still delivers comes within moments.
    int settled = -1;
    while (settled != sink->ReceivedCount()) {
        settled = sink->ReceivedCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    TempDirectory scratch;
    std::vector<std::int32_t> const reference = mpatest::ffmpegDecode(file, scratch.path(), "mpegts");
    ASSERT_FALSE(reference.empty());
    std::vector<std::int32_t> pcm;
    std::vector<bvtest::ProbePacket> const got = sink->Received();
    for (bvtest::ProbePacket const& p : got) {
        ASSERT_EQ(static_cast<std::uint32_t>(FID_PCM_DECODED), p.formatId);
        std::size_t const at = pcm.size();
        pcm.resize(at + p.data.size() / 4);
        std::memcpy(pcm.data() + at, p.data.data(), p.data.size() / 4 * 4);
    }
    // Every frame of the file, its last PES packet's too, comes out as
    // ffmpeg decodes it.
    EXPECT_EQ(reference.size(), pcm.size());
    EXPECT_GT(mpatest::snrDb(reference, pcm), 60.0);

    int code = -1;
    std::string const start = runCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                         "stream=start_time -of csv=p=0 '" + file + "'", &code);
    ASSERT_EQ(0, code);
    ASSERT_FALSE(got.empty());
    EXPECT_NEAR(std::stod(start), static_cast<double>(got[0].pts) / 27000000.0, 0.001);

    EXPECT_EQ("MPEG-1 Layer 2", assembly.textValue("MPA Decoder", "Dec: Format"));
    EXPECT_EQ(48000, assembly.intValue("MPA Decoder", "Dec: Sample Rate"));
    EXPECT_EQ(1, assembly.intValue("MPA Decoder", "Dec: Channels"));
    int events = 0;
    for (auto const& e : assembly.events().events())
        events += e.identifier == kInformationChanged;
    EXPECT_EQ(1, events);
    EXPECT_EQ(BV_OK, assembly.stop("Test"));
}

} // namespace
