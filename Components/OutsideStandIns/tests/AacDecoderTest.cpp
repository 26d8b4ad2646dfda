// "AAC Decoder" through the engine: a transport stream file made by ffmpeg
// through the file reader, the demultiplexer and the decoder, each loaded
// from its own library. The PCM matches ffmpeg's decode of the file, and
// the decoder reports the stream once.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "AacStreams.h"
#include "ProbedStandIn.h"
#include "bv/EngineEvents.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bvtest/TempDirectory.h"
#include "bvtest/TestAssembly.h"
#include "bvtest/TsAudioChain.h"

namespace {

struct StreamCase
{
    aactest::Form form;
    char const* formatText;  // "Dec: Format"
};

void PrintTo(StreamCase const& which, std::ostream* out)
{
    *out << which.form.name;
}

class AacEndToEnd : public testing::TestWithParam<StreamCase>
{
};

TEST_P(AacEndToEnd, TransportStreamDecodesLikeFfmpeg)
{
    TempDirectory scratch;
    std::string const file = aactest::make(GetParam().form, scratch.path());
    ASSERT_FALSE(file.empty());
    bvtest::TestAssembly assembly;
    ASSERT_TRUE(bvtest::playTsAudio(assembly,
                                    {FILEIO_DIR, TSDEMUX_DIR, "AAC Decoder", "CID_CAacDecoder",
                                     "OutsideStandIns", OUTSIDE_STANDINS_DIR},
                                    file));
    auto sink = assembly.probeSink("Out");

    std::vector<std::int32_t> const reference = mpatest::ffmpegDecode(file, scratch.path(), "mpegts");
    ASSERT_FALSE(reference.empty());
    std::vector<bvtest::ProbePacket> const got = sink->Received();
    ASSERT_FALSE(got.empty());
    for (bvtest::ProbePacket const& p : got) {
        if (p.data.empty())
            continue;  // a flag packet
        ASSERT_EQ(static_cast<std::uint32_t>(FID_PCM_DECODED), p.formatId);
        ASSERT_GE(p.format.size(), sizeof(AudioInfo));
        AudioInfo info;
        std::memcpy(&info, p.format.data(), sizeof info);
        EXPECT_EQ(48000u, info.sampleRate);
        EXPECT_EQ(2u, info.channels);
        EXPECT_EQ(32u, info.bitsPerSample);
    }
    std::vector<std::int32_t> const pcm = bvtest::pcmWords(got);
    EXPECT_EQ(reference.size(), pcm.size());
    EXPECT_GT(mpatest::snrDb(reference, pcm), 60.0);

    EXPECT_TRUE(bvtest::startsWithFirstAudio(got, file));

    EXPECT_EQ(GetParam().formatText, assembly.textValue("AAC Decoder", "Dec: Format"));
    EXPECT_EQ(48000, assembly.intValue("AAC Decoder", "Dec: Sample Rate"));
    EXPECT_EQ(2, assembly.intValue("AAC Decoder", "Dec: Channels"));
    // Near the 128 kbit/s asked of the encoder, in bits per second.
    EXPECT_NEAR(128000, assembly.intValue("AAC Decoder", "Dec: Bitrate"), 48000);
    int events = 0;
    for (auto const& e : assembly.events().events())
        events += e.identifier == BV_EVENT_INFO_CHANGED;
    EXPECT_EQ(1, events);
    EXPECT_EQ(BV_OK, assembly.stop("Test"));
}

INSTANTIATE_TEST_SUITE_P(AacDecoder, AacEndToEnd,
                         testing::Values(StreamCase{aactest::kAdtsInTs, "AAC"},
                                         StreamCase{aactest::kLoasInTs, "AAC LATM"}),
                         [](testing::TestParamInfo<StreamCase> const& info) {
                             return std::string(info.param.form.name);
                         });

} // namespace

namespace {

// Behind "MPA Decoder" in the sample projects: its PCM and the board's own
// AC-3 go on untouched, and no format is reported for them.
TEST(AacDecoder, PassesOtherAudioUnchanged)
{
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(standintest::probedProject(
                         {"AAC Decoder", "CID_CAacDecoder", {10}, {10, 110}, 10, 10})));
    ASSERT_EQ(BV_OK, assembly.start());
    auto source = assembly.probeSource("In");
    auto sink = assembly.probeSink("Out");
    ASSERT_TRUE(source && sink);
    for (std::uint32_t format : {static_cast<std::uint32_t>(FID_PCM_DECODED), static_cast<std::uint32_t>(FID_AC3)}) {
        bvtest::ProbePacket packet;
        packet.formatId = format;
        packet.data = {1, 2, 3, 4, 5, 6, 7, 8};
        packet.pts = 900000;
        ASSERT_EQ(BV_OK, source->Send(1, packet));
    }
    std::vector<bvtest::ProbePacket> const got = sink->Received();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(static_cast<std::uint32_t>(FID_PCM_DECODED), got[0].formatId);
    EXPECT_EQ(static_cast<std::uint32_t>(FID_AC3), got[1].formatId);
    for (bvtest::ProbePacket const& p : got) {
        EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}), p.data);
        EXPECT_EQ(900000, p.pts);
    }
    EXPECT_EQ("Unknown", assembly.textValue("AAC Decoder", "Dec: Format"));
}

} // namespace
