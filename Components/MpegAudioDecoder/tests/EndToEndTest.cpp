// A transport stream file through the file reader, the demultiplexer and the
// MPEG audio decoder, each loaded by the engine from its own library: the
// PCM matches ffmpeg's decode of the file's audio stream.

#include <gtest/gtest.h>

#include "MpegAudioTestTools.h"
#include "bv/MediaFormats.h"
#include "bvtest/TestAssembly.h"
#include "bvtest/TsAudioChain.h"

namespace {

constexpr unsigned int kInformationChanged = 0x100002;

TEST(MpegAudioEndToEnd, TransportStreamFileDecodesLikeFfmpeg)
{
    std::string const file = MP2_TS_FIXTURE;
    bvtest::TestAssembly assembly;
    ASSERT_TRUE(bvtest::playTsAudio(assembly,
                                    {FILEIO_DIR, TSDEMUX_DIR, "MPA Decoder", "CID_CMpegAudioDecoder",
                                     "MpegAudioDecoder", DECODER_DIR},
                                    file));
    auto sink = assembly.probeSink("Out");

    TempDirectory scratch;
    std::vector<std::int32_t> const reference = mpatest::ffmpegDecode(file, scratch.path(), "mpegts");
    ASSERT_FALSE(reference.empty());
    std::vector<bvtest::ProbePacket> const got = sink->Received();
    for (bvtest::ProbePacket const& p : got)
        ASSERT_EQ(static_cast<std::uint32_t>(FID_PCM_DECODED), p.formatId);
    std::vector<std::int32_t> const pcm = bvtest::pcmWords(got);
    // Every frame of the file, its last PES packet's too, comes out as
    // ffmpeg decodes it.
    EXPECT_EQ(reference.size(), pcm.size());
    EXPECT_GT(mpatest::snrDb(reference, pcm), 60.0);

    EXPECT_TRUE(bvtest::startsWithFirstAudio(got, file));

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
