// "MPA Decoder" in an assembly through the real engine: MPEG audio frames
// from the probe source, PCM checked in the probe sink against ffmpeg's
// decode, with the status, the information-changed event, the time stamps,
// flush, end of stream, pass-through and the allocator link.

#include <gtest/gtest.h>

#include <cstring>

#include "MpegAudioKit.h"
#include "MpegAudioTestTools.h"
#include "bv/ControlCommand.h"
#include "bv/IBaseComponent.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bvtest/Eventually.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

using bvtest::ProbePacket;

// Identifier of the information-changed event; informationEvents counts it only when the event's
// text is the decoder's member name.
constexpr unsigned int kInformationChanged = 0x100002;
// Time stamps are in 27 MHz ticks: a 1152-sample frame at 48 kHz lasts 1152 * 27000000 / 48000 =
// 648000 ticks, the step these tests pass to sendFrames.
constexpr long long kClock = 27000000;

// Builds one input packet with equal presentation and decoding stamps in 27 MHz ticks, Layer II
// unless another format is given.
ProbePacket mpegPacket(std::vector<std::uint8_t> data, long long pts,
                       std::uint32_t format = FID_MPEG_AUDIO_L2)
{
    ProbePacket p;
    p.data = std::move(data);
    p.formatId = format;
    p.pts = pts;
    p.dts = pts;
    p.clockRate = kClock;
    return p;
}

// Joins the PCM payloads as 32-bit words in arrival order, skipping markers and passed-through
// packets. A tail of fewer than four bytes is dropped, so 9216 bytes give 2304 words.
std::vector<std::int32_t> samplesOf(std::vector<ProbePacket> const& packets)
{
    std::vector<std::int32_t> out;
    for (ProbePacket const& p : packets) {
        if (p.formatId != FID_PCM_DECODED)
            continue;
        std::size_t const at = out.size();
        out.resize(at + p.data.size() / 4);
        std::memcpy(out.data() + at, p.data.data(), p.data.size() / 4 * 4);
    }
    return out;
}

// A format block shorter than AudioInfo leaves every field zero, so the field checks fail instead
// of reading past the block.
AudioInfo infoOf(ProbePacket const& p)
{
    AudioInfo info{};
    if (p.format.size() >= sizeof info)
        std::memcpy(&info, p.format.data(), sizeof info);
    return info;
}

// Each test loads and starts its own assembly in load; sink->Received() lists everything the sink
// got, PCM and markers alike.
class DecoderAssembly : public ::testing::Test
{
protected:
    // Probe source -> decoder -> probe sink, and the decoder's allocator
    // link to the sink when linked.
    void load(bool linked = false, std::vector<std::pair<std::string, std::string>> const& properties = {})
    {
        bvtest::ProjectBuilder project;
        // The decoder takes input on pin 10 and has outputs 10 and 110; only 10 is wired to the
        // sink unless the allocator link is asked for.
        project.testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            .component("Decoder", "CID_CMpegAudioDecoder", "MpegAudioDecoder", DECODER_DIR, {10},
                       {10, 110})
            .member("In", "Probe Source", "Test", true)
            .member("MPA Decoder", "Decoder", "Test")
            .member("Out", "Probe Sink", "Test")
            .wire("In", 1, "MPA Decoder", 10)
            .wire("MPA Decoder", 10, "Out", 1);
        // Pin 110 to the sink's input is the allocator link, through which the decoder writes its
        // PCM into the sink's pool.
        if (linked)
            project.wire("MPA Decoder", 110, "Out", 1);
        for (auto const& property : properties)
            project.property("MPA Decoder", property.first, property.second);
        ASSERT_EQ(BV_OK, assembly.load(project.text()));
        source = assembly.probeSource("In");
        sink = assembly.probeSink("Out");
        ASSERT_TRUE(source && sink);
        ASSERT_EQ(BV_OK, assembly.start());
    }

    // Sends the frames, one packet each, with time stamps frameTicks apart
    // from first; waits for a PCM packet per frame.
    void sendFrames(std::vector<std::vector<std::uint8_t>> const& frames, long long first,
                    long long frameTicks)
    {
        // Counting from the PCM packets already in the sink lets one assembly take several calls.
        // With before = 0, the ninth frame (i = 8) goes at once and the tenth waits for the first
        // PCM packet.
        int const before = pcmCount();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // The source's pool holds 16 packets: a few in flight at most.
            ASSERT_TRUE(eventually([&] { return pcmCount() + 8 >= before + static_cast<int>(i); }));
            ASSERT_EQ(BV_OK, source->Send(1, mpegPacket(frames[i], first + static_cast<long long>(i) * frameTicks)));
        }
        ASSERT_TRUE(eventually([&] { return pcmCount() == before + static_cast<int>(frames.size()); }))
            << pcmCount() << "\n" << assembly.traces();
    }

    int pcmCount()
    {
        int n = 0;
        for (ProbePacket const& p : sink->Received())
            n += p.formatId == FID_PCM_DECODED;
        return n;
    }

    int informationEvents()
    {
        int n = 0;
        for (auto const& e : assembly.events().events())
            n += e.identifier == kInformationChanged && e.text == "MPA Decoder";
        return n;
    }

    // Sends a control command straight to the decoder's IBaseComponent rather than through the
    // probe source; returns BV_FAIL if the member is not found.
    BVRESULT control(std::uint32_t type)
    {
        auto decoder = assembly.member<IBaseComponent>("MPA Decoder", BVIID_IBaseComponent);
        if (!decoder)
            return BV_FAIL;
        __BV_CONTROL_COMMAND command;
        command.type = type;
        return decoder->Command(&command, 1);
    }

    bvtest::TestAssembly assembly;
    bvtest::MemberRef<bvtest::IProbeSource> source;
    bvtest::MemberRef<bvtest::IProbeSink> sink;
};

// fixture is the file name, format the expected "Dec: Format" text, and bitrate the expected "Dec:
// Bitrate" value in bits per second.
struct StreamCase
{
    char const* fixture;
    char const* format;
    int rate;
    int channels;
    int bitrate;
};

class DecoderFixture : public DecoderAssembly, public ::testing::WithParamInterface<StreamCase>
{
};

// Every frame of the file goes in as its own packet. Each comes out as one PCM packet with its
// stamp, 32-bit samples and the stream's layout, and the whole matches ffmpeg's decode.
TEST_P(DecoderFixture, PcmMatchesFfmpegWithStatusAndOneInformationEvent)
{
    StreamCase const& c = GetParam();
    std::string const path = mpatest::fixture(c.fixture);
    auto const frames = mpatest::frames(mpatest::readFile(path));
    load();
    EXPECT_EQ("Unknown", assembly.textValue("MPA Decoder", "Dec: Format"));
    // 1152 * 27000000 / 48000 = 648000 ticks per frame for the 48 kHz case, and 1296000 for the 24
    // kHz one.
    long long const frameTicks = 1152 * kClock / c.rate;
    sendFrames(frames, 900000, frameTicks);

    std::vector<ProbePacket> const got = sink->Received();
    ASSERT_EQ(frames.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(900000 + static_cast<long long>(i) * frameTicks, got[i].pts) << i;
        EXPECT_EQ(kClock, got[i].clockRate);
        EXPECT_EQ(0u, got[i].flags);
        AudioInfo const info = infoOf(got[i]);
        EXPECT_EQ(static_cast<std::uint32_t>(c.rate), info.sampleRate);
        EXPECT_EQ(32u, info.bitsPerSample);
        // 32-bit samples take 4 bytes per channel, so stereo at 48 kHz gives 8 bytes per frame and
        // a data rate of 8 * 48000 = 384000 bytes per second.
        EXPECT_EQ(4u * c.channels, info.bytesPerFrame);
        EXPECT_EQ(static_cast<std::uint32_t>(c.channels), info.channels);
        EXPECT_EQ(4u * c.channels * c.rate, info.dataRate);
    }
    TempDirectory scratch;
    std::vector<std::int32_t> const reference = mpatest::ffmpegDecode(path, scratch.path());
    std::vector<std::int32_t> const pcm = samplesOf(got);
    // The PCM must have ffmpeg's sample count and a signal-to-noise ratio above 60 dB, rather than
    // exact equality.
    ASSERT_EQ(reference.size(), pcm.size());
    EXPECT_GT(mpatest::snrDb(reference, pcm), 60.0);

    EXPECT_EQ(c.format, assembly.textValue("MPA Decoder", "Dec: Format"));
    EXPECT_EQ(c.rate, assembly.intValue("MPA Decoder", "Dec: Sample Rate"));
    EXPECT_EQ(c.channels, assembly.intValue("MPA Decoder", "Dec: Channels"));
    EXPECT_EQ(c.bitrate, assembly.intValue("MPA Decoder", "Dec: Bitrate"));
    // A stream that keeps one format raises the information event once.
    EXPECT_EQ(1, informationEvents());
}

// The 24 kHz mono file is reported as "MPEG Audio", the 48 kHz stereo one by its layer.
StreamCase const kStreams[] = {
    {"l2_48k_stereo.mp2", "MPEG-1 Layer 2", 48000, 2, 192000},
    {"l2_24k_mono_lsf.mp2", "MPEG Audio", 24000, 1, 64000},
};

INSTANTIATE_TEST_SUITE_P(Streams, DecoderFixture, ::testing::ValuesIn(kStreams),
                         [](auto const& info) {
                             std::string const name = info.param.fixture;
                             return name.substr(0, name.find('.'));
                         });

TEST_F(DecoderAssembly, LayerOneFrameIsDecodedAndReported)
{
    load();
    sendFrames({mpatest::silentLayer1Frame()}, 0, 0);
    std::vector<ProbePacket> const got = sink->Received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(384u * 2 * 4, got[0].data.size());
    EXPECT_EQ(0, got[0].pts);  // no time stamp right after a start
    EXPECT_EQ("MPEG-1 Layer 1", assembly.textValue("MPA Decoder", "Dec: Format"));
    EXPECT_EQ(384000, assembly.intValue("MPA Decoder", "Dec: Bitrate"));
}

TEST_F(DecoderAssembly, PacketOfSeveralFramesGivesOnePcmPacketEachStampedInSequence)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < 4; ++i)
        joined.insert(joined.end(), frames[i].begin(), frames[i].end());
    load();
    ASSERT_EQ(BV_OK, source->Send(1, mpegPacket(joined, 2700000)));
    ASSERT_TRUE(eventually([&] { return pcmCount() == 4; })) << pcmCount();
    std::vector<ProbePacket> const got = sink->Received();
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(2700000 + static_cast<long long>(i) * 1152 * kClock / 48000, got[i].pts) << i;
}

TEST_F(DecoderAssembly, FlushInTheMiddleResetsTheStatusAndDecodingGoesOn)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    std::vector<std::vector<std::uint8_t>> const half(frames.begin(), frames.begin() + 10);
    load();
    sendFrames(half, 900000, 648000);
    ASSERT_EQ(1, informationEvents());
    ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_FLUSH_QUEUES));
    ASSERT_TRUE(eventually([&] { return sink->ReceivedCount() == 11; }));
    // The eleventh packet is the flush marker passed downstream: no format, no data, and the flush
    // flag.
    ProbePacket const flush = sink->Received().back();
    EXPECT_EQ(FID_NONE, flush.formatId);
    EXPECT_EQ(static_cast<std::uint32_t>(BV_SPF_FLUSH_QUEUES), flush.flags);
    EXPECT_TRUE(flush.data.empty());
    // The status reset is awaited, since it may land after the marker reaches the sink.
    ASSERT_TRUE(eventually([&] { return assembly.textValue("MPA Decoder", "Dec: Format") == "Unknown"; }));
    EXPECT_EQ(0, assembly.intValue("MPA Decoder", "Dec: Sample Rate"));

    // The decoder starts afresh: the next frames decode as a new stream.
    std::vector<std::vector<std::uint8_t>> const rest(frames.begin() + 20, frames.begin() + 25);
    // Frames 20 to 24 start a new stream at 90000000 ticks. The first PCM packet after the marker
    // carries that stamp unchanged, and the stream raises a second information event.
    sendFrames(rest, 90000000, 648000);
    EXPECT_EQ(2, informationEvents());
    EXPECT_EQ(90000000, sink->Received()[11].pts);
}

TEST_F(DecoderAssembly, PrepareFlushDropsArrivalsUntilFlushDone)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    load();
    sendFrames({frames[0], frames[1]}, 900000, 648000);
    ASSERT_EQ(BV_OK, control(BV_CMD_PREPARE_FLUSH));
    ASSERT_EQ(BV_OK, source->Send(1, mpegPacket(frames[2], 2196000)));  // dropped
    ASSERT_EQ(BV_OK, control(BV_CMD_FLUSH_DONE));  // acknowledged by the flush
    EXPECT_FALSE(assembly.traced("Flush done acknowledge time out")) << assembly.traces();
    std::vector<ProbePacket> got = sink->Received();
    // The sink holds frames 0 and 1 and the flush marker, and nothing from frame 2.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(static_cast<std::uint32_t>(BV_SPF_FLUSH_QUEUES), got[2].flags);
    // After flush done, decoding resumes and the new frame keeps its own stamp.
    sendFrames({frames[3]}, 9000000, 648000);
    EXPECT_EQ(9000000, sink->Received().back().pts);
}

TEST_F(DecoderAssembly, EndOfStreamGoesDownstreamAndTheTimeBaseRestarts)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    load();
    sendFrames({frames[0]}, 900000, 0);
    // End of stream is passed on as a marker, and the next frame, sent with stamp 0, comes out
    // stamped 0.
    ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_END_OF_STREAM));
    ASSERT_EQ(BV_OK, source->Send(1, mpegPacket(frames[1], 0)));
    ASSERT_TRUE(eventually([&] { return sink->ReceivedCount() == 3; }));
    std::vector<ProbePacket> const got = sink->Received();
    EXPECT_EQ(FID_NONE, got[1].formatId);
    EXPECT_EQ(static_cast<std::uint32_t>(BV_SPF_END_OF_STREAM), got[1].flags);
    EXPECT_EQ(0, got[2].pts);
}

class DecoderPassThrough : public DecoderAssembly, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DecoderPassThrough, OtherFormatsPassUnchangedOrAreDroppedAsTheSwitchSays)
{
    bool const passThrough = GetParam();
    load(false, {{"Pass-through Unsupported Data", passThrough ? "1" : "0"}});
    ASSERT_EQ(BV_OK, source->Send(1, mpegPacket({1, 2, 3}, 900, FID_MPEG_AUDIO_L3)));
    ASSERT_EQ(BV_OK, source->Send(1, mpegPacket({4, 5}, 1800, FID_AAC)));
    // A frame behind them shows that they have been dealt with.
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    sendFrames({frames[0]}, 2700, 0);
    std::vector<ProbePacket> const got = sink->Received();
    // With the switch set, the sink gets the two passed packets before the PCM, each with its own
    // data, format and stamp; without it, only the PCM arrives.
    ASSERT_EQ(passThrough ? 3u : 1u, got.size());
    if (passThrough) {
        EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), got[0].data);
        EXPECT_EQ(static_cast<std::uint32_t>(FID_MPEG_AUDIO_L3), got[0].formatId);
        EXPECT_EQ(900, got[0].pts);
        EXPECT_EQ(static_cast<std::uint32_t>(FID_AAC), got[1].formatId);
    }
}

INSTANTIATE_TEST_SUITE_P(Switch, DecoderPassThrough, ::testing::Bool());

// An empty packet makes the queue thread's command fail, which traces the command and its
// priority, and no output is produced.
TEST_F(DecoderAssembly, EmptyPacketIsReportedAsAFailedCommand)
{
    load();
    ASSERT_EQ(BV_OK, source->Send(1, mpegPacket({}, 900)));
    ASSERT_TRUE(eventually([&] { return assembly.traced("Command failed. (command = 4, priority = 0)"); }))
        << assembly.traces();
    EXPECT_TRUE(assembly.traced("The empty input packet."));
    EXPECT_EQ(0, sink->ReceivedCount());
}

TEST_F(DecoderAssembly, LinkedOutputIsWrittenIntoTheConsumersPool)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    load(true);
    EXPECT_TRUE(assembly.traced("External allocator has been connected.")) << assembly.traces();
    sendFrames({frames[0]}, 900000, 0);
    // A nonzero sinkPoolOut shows the PCM packet came from the sink's pool.
    EXPECT_GE(sink->Received()[0].sinkPoolOut, 1);
}

TEST_F(DecoderAssembly, StopDiscardsAndStartDecodesAgain)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    load();
    sendFrames({frames[0]}, 900000, 0);
    // After a stop and a start, the status is Unknown again, the next frame sent with stamp 0
    // comes out with 0, and the stream's format raises its event a second time.
    ASSERT_EQ(BV_OK, assembly.stop());
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_EQ("Unknown", assembly.textValue("MPA Decoder", "Dec: Format"));
    sendFrames({frames[1]}, 0, 0);
    EXPECT_EQ(0, sink->Received().back().pts);
    EXPECT_EQ(2, informationEvents());
}

TEST_F(DecoderAssembly, TimeStampJumpOverFiveMillisecondsIsLoggedAndKept)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    long long const frame = 1152 * kClock / 48000;
    long long const ms = kClock / 1000;
    load();
    sendFrames({frames[0]}, 900000, 0);
    // Here frame = 648000 and ms = 27000 ticks. Frame 1 arrives 4 ms (108000 ticks) after its
    // expected stamp, under the 5 ms limit, so nothing is traced.
    sendFrames({frames[1]}, 900000 + frame + 4 * ms, 0);
    EXPECT_FALSE(assembly.traced("pts - expected_pts")) << assembly.traces();
    // Frame 2's expected stamp follows frame 1's actual one: 900000 + 1296000 + 108000 = 2304000.
    // It arrives at 2466000, 162000 ticks or 6 ms later, so the jump is traced and the received
    // stamp is still the one put out.
    sendFrames({frames[2]}, 900000 + 2 * frame + 10 * ms, 0);
    EXPECT_TRUE(assembly.traced("pts = " + std::to_string(900000 + 2 * frame + 10 * ms) +
                                ", expected_pts = " + std::to_string(900000 + 2 * frame + 4 * ms) +
                                ", pts - expected_pts = " + std::to_string(6 * ms)))
        << assembly.traces();
    EXPECT_EQ(900000 + 2 * frame + 10 * ms, sink->Received()[2].pts);
}

TEST_F(DecoderAssembly, OneOutputChannelDownmixesAndTheStatusKeepsTheStreams)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    load(false, {{"Output Channels", "1"}});
    sendFrames({frames[0]}, 900000, 0);
    ProbePacket const got = sink->Received()[0];
    // One channel of 1152 32-bit samples gives 4608 bytes, while "Dec: Channels" still reports the
    // stream's two.
    EXPECT_EQ(1152u * 4, got.data.size());
    EXPECT_EQ(1u, infoOf(got).channels);
    EXPECT_EQ(4u, infoOf(got).bytesPerFrame);
    EXPECT_EQ(2, assembly.intValue("MPA Decoder", "Dec: Channels"));
}

// Layer II frames of the kit's encoder: 48 kHz stereo tones at the bitrate.
std::vector<std::vector<std::uint8_t>> encodedFrames(std::uint32_t bitrate, std::size_t count)
{
    MP2ENC_CONFIG config{};
    config.channels = 2;
    config.sampleRate = 48000;
    config.bitrate = bitrate;
    MP2ENC_HANDLE encoder = nullptr;
    if (mp2EncOpen(&encoder, &config) != CDK_OK)
        return {};
    std::vector<std::int32_t> const pcm = mpatest::tones(48000, 2, 1152 * count);
    std::vector<std::uint8_t> stream(2048);
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t at = 0; at < pcm.size();) {
        unsigned int taken = 0;
        unsigned int bits = 0;
        if (mp2EncEncode(encoder, pcm.data() + at, static_cast<unsigned int>(pcm.size() - at), &taken,
                         0, stream.data(), 2048, nullptr, 32, &bits, nullptr) != CDK_OK)
            break;
        at += taken;
        if (bits)
            frames.emplace_back(stream.begin(), stream.begin() + bits / 8);
    }
    mp2EncClose(encoder);
    return frames;
}

// Three 128 kbit/s frames with the same rate and channels follow two 192 kbit/s ones. No second
// information event is raised, and "Dec: Bitrate" stays at 192000.
TEST_F(DecoderAssembly, BitrateChangeAloneRaisesNoEvent)
{
    auto const first = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    auto const second = encodedFrames(128000, 3);
    ASSERT_EQ(3u, second.size());
    load();
    sendFrames({first[0], first[1]}, 900000, 648000);
    sendFrames(second, 900000 + 2 * 648000, 648000);
    EXPECT_EQ(1, informationEvents());
    EXPECT_EQ(192000, assembly.intValue("MPA Decoder", "Dec: Bitrate"));
}

class DecoderLifeCycle : public ::testing::TestWithParam<bvtest::LifeCycleCase>
{
};

// Each case from lifeCycleCases runs through checkLifeCycle for the decoder's library and class
// id.
TEST_P(DecoderLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(MpegAudioDecoder, DecoderLifeCycle,
                         ::testing::ValuesIn(bvtest::lifeCycleCases("MpegAudioDecoder", DECODER_DIR,
                                                                    {"CID_CMpegAudioDecoder"})),
                         bvtest::lifeCycleName);

} // namespace
