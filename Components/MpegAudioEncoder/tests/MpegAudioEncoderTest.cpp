// The MPEG audio encoder in an assembly through the real engine: PCM from
// the probe source (which answers the encoder's format query), Layer II
// frames in the probe sink, read back by ffprobe and ffmpeg; the refusals,
// the time stamps with lost input, pass-through, the allocator link, and
// start and stop while another thread encodes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "MpegAudioTestTools.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bvtest/Eventually.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

using bvtest::ProbePacket;

// Every time stamp the encoder sends out is in ticks of this 27 MHz clock, whatever clock rate the
// input packets carry.
constexpr long long kClock = 27000000;
// The kit's encoder delay, in sample frames; the expected output PTS is moved back by kDelay *
// kClock / rate ticks, which at 48000 Hz is 12987000000 / 48000 = 270562 after integer division.
constexpr long long kDelay = 481;  // what the kit reports

// Describes the format block the probe source returns; keeping valid bits apart from container
// bits lets a case such as 24 bits in a 32-bit container be built.
struct PcmFormat
{
    std::uint32_t rate;
    std::uint32_t channels;
    std::uint32_t bits;       // valid bits
    std::uint32_t container;  // bits per sample in memory
};

// Builds the raw bytes of an AudioInfo in its positional order: rate, a zero, valid bits, bytes
// per sample frame, channels, a zero, and bytes per frame times rate. For {48000, 2, 32, 32} that
// gives 8 bytes per frame and 384000.
std::vector<std::uint8_t> blockOf(PcmFormat const& f)
{
    AudioInfo const info{f.rate, 0, f.bits, f.container * f.channels / 8, f.channels, 0,
                         f.container * f.channels / 8 * f.rate};
    // The format block is the struct's own memory image, so its layout has to match the AudioInfo
    // that the encoder reads.
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(&info);
    return std::vector<std::uint8_t>(bytes, bytes + sizeof info);
}

// Both from and count are measured in 32-bit words, not sample frames, and each word takes 4
// bytes; DTS is set equal to PTS.
ProbePacket pcmPacket(std::vector<std::int32_t> const& words, std::size_t from, std::size_t count,
                      long long pts, long long clockRate = kClock)
{
    ProbePacket p;
    p.formatId = FID_PCM_DECODED;
    p.data.resize(count * 4);
    std::memcpy(p.data.data(), words.data() + from, count * 4);
    p.pts = pts;
    p.dts = pts;
    p.clockRate = clockRate;
    return p;
}

class EncoderAssembly : public ::testing::Test
{
protected:
    // Wires source pin 1 to encoder pin 10 and encoder pin 10 to sink pin 1. With linked, encoder
    // pin 100 is also wired to the sink, so the encoder writes into the sink's allocator. The
    // format answer is set before start, and the result of start is returned, so a refused format
    // shows up as a non-OK result.
    BVRESULT load(PcmFormat const& format, std::vector<std::pair<std::string, std::string>> const& properties = {},
                  bool linked = false)
    {
        bvtest::ProjectBuilder project;
        project.testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            .component("Encoder", "CID_CMpegAudioEncoder", "MpegAudioEncoder", ENCODER_DIR, {10},
                       {10, 100})
            .member("In", "Probe Source", "Test", true)
            .member("Encoder", "Encoder", "Test")
            .member("Out", "Probe Sink", "Test")
            .wire("In", 1, "Encoder", 10)
            .wire("Encoder", 10, "Out", 1);
        if (linked)
            project.wire("Encoder", 100, "Out", 1);
        for (auto const& property : properties)
            project.property("Encoder", property.first, property.second);
        BVRESULT const loaded = assembly.load(project.text());
        source = assembly.probeSource("In");
        sink = assembly.probeSink("Out");
        if (loaded != BV_OK || !source || !sink)
            return BV_FAIL;
        ProbePacket answer;
        answer.formatId = FID_PCM_DECODED;
        answer.format = blockOf(format);
        source->SetOutputFormat(1, answer);
        return assembly.start();
    }

    // The PCM in packets of the given sample frames, PTS following the
    // samples from first; the frames that came out.
    std::vector<ProbePacket> encode(std::vector<std::int32_t> const& pcm, unsigned int channels,
                                    unsigned int rate, std::size_t perPacket, long long first)
    {
        // A sample frame holds one word per channel, so a stereo buffer of 2304 words is 1152
        // frames.
        std::size_t const frames = pcm.size() / channels;
        for (std::size_t at = 0; at < frames; at += perPacket) {
            std::size_t const n = std::min(perPacket, frames - at);
            // The PCM time stamp follows the sample offset; at 48000 Hz the packet that starts at
            // frame 1000 gets first + 1000 * 27000000 / 48000 = first + 562500.
            long long const pts = first + static_cast<long long>(at) * kClock / rate;
            EXPECT_EQ(BV_OK, source->Send(1, pcmPacket(pcm, at * channels, n * channels, pts)));
        }
        EXPECT_EQ(BV_OK, assembly.stop());  // the last frame goes out
        return sink->Received();
    }

    bvtest::TestAssembly assembly;
    bvtest::MemberRef<bvtest::IProbeSource> source;
    bvtest::MemberRef<bvtest::IProbeSink> sink;
};

struct StreamCase
{
    char const* name;
    PcmFormat format;
    char const* bitrate;
};

class EncoderStream : public EncoderAssembly, public ::testing::WithParamInterface<StreamCase>
{
};

// Packets of 1000 sample frames make Layer II frames of 1152 straddle packet edges. Frame k must
// carry first + k * 1152 ticks less the delay; at 48 kHz frame 1 is 90000000 + 648000 - 270562 =
// 90377438.
TEST_P(EncoderStream, FramesMakeAStreamFfmpegReadsBackCloseToTheInput)
{
    StreamCase const& c = GetParam();
    unsigned int const rate = c.format.rate;
    unsigned int const channels = c.format.channels;
    ASSERT_EQ(BV_OK, load(c.format, {{"Bitrate", c.bitrate}})) << assembly.traces();
    EXPECT_EQ(static_cast<int>(rate), assembly.intValue("Encoder", "Sample Rate"));
    EXPECT_EQ(static_cast<int>(channels), assembly.intValue("Encoder", "Channels"));

    std::vector<std::int32_t> const pcm = mpatest::tones(rate, channels, 1152 * 30);
    long long const first = 90000000;
    std::vector<ProbePacket> const frames = encode(pcm, channels, rate, 1000, first);
    ASSERT_EQ(30u, frames.size());
    std::vector<std::uint8_t> stream;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        ProbePacket const& f = frames[k];
        EXPECT_EQ(static_cast<std::uint32_t>(FID_MPEG_AUDIO_L2), f.formatId);
        EXPECT_EQ(first + static_cast<long long>(k) * 1152 * kClock / rate - kDelay * kClock / rate, f.pts) << k;
        EXPECT_EQ(kClock, f.clockRate);
        // Each output packet has to hold exactly one frame, with the length taken from that
        // frame's own header.
        EXPECT_EQ(mpatest::frameLength(f.data.data()), f.data.size());
        AudioInfo info{};
        ASSERT_EQ(sizeof info, f.format.size());
        std::memcpy(&info, f.format.data(), sizeof info);
        EXPECT_EQ(rate, info.sampleRate);
        EXPECT_EQ(1152u, info.frameLength);
        EXPECT_EQ(channels, info.channels);
        // In the output block, the dataRate field carries the coded bitrate and not a PCM byte
        // rate.
        EXPECT_EQ(static_cast<std::uint32_t>(std::stoi(c.bitrate)), info.dataRate);
        stream.insert(stream.end(), f.data.begin(), f.data.end());
    }

    TempDirectory scratch;
    std::string const file = scratch.path("encoded.mp2");
    mpatest::writeFile(file, stream);
    int code = -1;
    std::string const report = runCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                          "stream=codec_name,sample_rate,channels,bit_rate -of "
                                          "default=noprint_wrappers=1 '" + file + "'", &code);
    ASSERT_EQ(0, code);
    EXPECT_NE(std::string::npos, report.find("codec_name=mp2")) << report;
    EXPECT_NE(std::string::npos, report.find("sample_rate=" + std::to_string(rate))) << report;
    EXPECT_NE(std::string::npos, report.find("channels=" + std::to_string(channels))) << report;
    EXPECT_NE(std::string::npos, report.find(std::string("bit_rate=") + c.bitrate)) << report;

    std::vector<std::int32_t> const decoded = mpatest::ffmpegDecode(file, scratch.path());
    // The original is compared with the decoded output shifted by the kit's delay of 481 sample
    // frames, which is 962 words in stereo.
    EXPECT_GT(mpatest::snrDb(pcm, decoded, 0, kDelay * channels), 20.0);
}

// 24000 Hz is one of the lower sampling rates, and the bitrates are chosen for each layout so that
// the kit accepts them.
StreamCase const kStreams[] = {
    {"Stereo48k", {48000, 2, 32, 32}, "192000"},
    {"Mono48k", {48000, 1, 32, 32}, "96000"},
    {"Stereo44k", {44100, 2, 32, 32}, "128000"},
    {"StereoLsf24k", {24000, 2, 32, 32}, "64000"},
};

INSTANTIATE_TEST_SUITE_P(Streams, EncoderStream, ::testing::ValuesIn(kStreams),
                         [](auto const& info) { return std::string(info.param.name); });

struct RefusedCase
{
    char const* name;
    PcmFormat format;
    char const* bitrate;
    char const* message;
};

class EncoderRefusal : public EncoderAssembly, public ::testing::WithParamInterface<RefusedCase>
{
};

// A refused format makes start fail and trace both the specific reason and the generic failure
// line. A packet sent afterwards must then produce no output.
TEST_P(EncoderRefusal, StartFailsWithTheReason)
{
    RefusedCase const& c = GetParam();
    EXPECT_NE(BV_OK, load(c.format, {{"Bitrate", c.bitrate}}));
    EXPECT_TRUE(assembly.traced(c.message)) << assembly.traces();
    EXPECT_TRUE(assembly.traced("MpegAudioEncoder(") && assembly.traced(": Unable to initialize Encoder"))
        << assembly.traces();
    // PCM is refused while the encoder is not open.
    std::vector<std::int32_t> const pcm(2304, 0);
    source->Send(1, pcmPacket(pcm, 0, pcm.size(), 0));
    EXPECT_EQ(0, sink->ReceivedCount());
}

// The last case only checks the text up to "(0x", because the error code that follows comes from
// the kit.
RefusedCase const kRefused[] = {
    {"Rate8000", {8000, 2, 32, 32}, "192000", "Unsupported sample rate '8000 Hz' (0x1)."},
    {"ThreeChannels", {48000, 3, 32, 32}, "192000", "Unsupported number of channels '3' (0x1)."},
    {"Samples16Bit", {48000, 2, 16, 16}, "192000", "unsupported alignment (input is 16, required 32 )."},
    {"Samples8Bit", {48000, 1, 8, 8}, "192000", "unsupported alignment (input is 8, required 32 )."},
    {"Samples20In24", {48000, 2, 20, 24}, "192000", "unsupported alignment (input is 24, required 32 )."},
    {"BitrateTheRateForbids", {48000, 2, 32, 32}, "8000", "Unable to create encoder instance (0x"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, EncoderRefusal, ::testing::ValuesIn(kRefused),
                         [](auto const& info) { return std::string(info.param.name); });

// 24 valid bits in a 32-bit container only raise a warning, and 2304 sample frames still encode to
// two frames.
TEST_F(EncoderAssembly, ValidBitsInAWideContainerWarnAndEncode)
{
    ASSERT_EQ(BV_OK, load({48000, 2, 24, 32}));
    EXPECT_TRUE(assembly.traced("different bits per sample (input is 24, encoder 32 ).")) << assembly.traces();
    std::vector<ProbePacket> const frames = encode(mpatest::tones(48000, 2, 2304), 2, 48000, 1152, 0);
    EXPECT_EQ(2u, frames.size());
}

// An input PTS of 90000 at a 90 kHz clock is one second, so it comes out as 27000000 ticks less
// the delay.
TEST_F(EncoderAssembly, NinetyKilohertzStampsAreConverted)
{
    ASSERT_EQ(BV_OK, load({48000, 2, 32, 32}));
    std::vector<std::int32_t> const pcm = mpatest::tones(48000, 2, 1152);
    ASSERT_EQ(BV_OK, source->Send(1, pcmPacket(pcm, 0, pcm.size(), 90000, 90000)));
    std::vector<ProbePacket> const frames = sink->Received();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(kClock - kDelay * kClock / 48000, frames[0].pts);
}

// Packets 4 to 7 jump ahead by ten frames, which is 6480000 ticks. Frame 6 is then 3888000 +
// 5832000 - 270562 = 9449438, meaning the base has moved by nine frames and not ten.
TEST_F(EncoderAssembly, GapInTheInputMovesTheTimeBaseAtTheSecondFrameThatSeesIt)
{
    ASSERT_EQ(BV_OK, load({48000, 2, 32, 32}));
    std::vector<std::int32_t> const pcm = mpatest::tones(48000, 2, 1152 * 8);
    long long const frame = 1152 * kClock / 48000;  // 648000 ticks
    long long const gap = 10 * frame;
    for (int k = 0; k < 8; ++k) {
        long long const pts = k * frame + (k >= 4 ? gap : 0);
        ASSERT_EQ(BV_OK, source->Send(1, pcmPacket(pcm, k * 2304u, 2304, pts)));
    }
    std::vector<ProbePacket> const frames = sink->Received();
    ASSERT_EQ(8u, frames.size());
    EXPECT_TRUE(assembly.traced("Possible input data lost: 90KHz pts_in")) << assembly.traces();
    long long const shift = kDelay * kClock / 48000;
    // Frames 4 and 5 see the gap and keep the old base; the second sighting
    // moves it by the gap less one frame for the frames after.
    EXPECT_EQ(4 * frame - shift, frames[4].pts);
    EXPECT_EQ(5 * frame - shift, frames[5].pts);
    EXPECT_EQ(6 * frame + gap - frame - shift, frames[6].pts);
    EXPECT_EQ(7 * frame + gap - frame - shift, frames[7].pts);
}

// A control packet with no data reaches the sink as a FID_NONE packet that carries the same flag.
TEST_F(EncoderAssembly, FlushPacketPassesThroughUnchanged)
{
    ASSERT_EQ(BV_OK, load({48000, 2, 32, 32}));
    ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_FLUSH_QUEUES));
    std::vector<ProbePacket> const got = sink->Received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(FID_NONE, got[0].formatId);
    EXPECT_EQ(static_cast<std::uint32_t>(BV_SPF_FLUSH_QUEUES), got[0].flags);
}

// A nonzero sinkPoolOut shows that the frame was taken from the sink's own pool through the link
// on pin 100.
TEST_F(EncoderAssembly, LinkedFramesAreWrittenIntoTheConsumersPool)
{
    ASSERT_EQ(BV_OK, load({48000, 2, 32, 32}, {}, true));
    std::vector<std::int32_t> const pcm = mpatest::tones(48000, 2, 1152);
    ASSERT_EQ(BV_OK, source->Send(1, pcmPacket(pcm, 0, pcm.size(), 0)));
    std::vector<ProbePacket> const got = sink->Received();
    ASSERT_EQ(1u, got.size());
    EXPECT_GE(got[0].sinkPoolOut, 1);
}

// The producer keeps sending while the assembly is stopped and started 20 times. After that,
// frames must still arrive, and every packet delivered must be a whole frame.
TEST_F(EncoderAssembly, StopAndStartWhileAnotherThreadEncodes)
{
    ASSERT_EQ(BV_OK, load({48000, 2, 32, 32}));
    std::vector<std::int32_t> const pcm = mpatest::tones(48000, 2, 1000);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        long long pts = 0;
        while (!done) {
            // The result of Send is ignored, because packets sent while the assembly is stopped
            // are refused.
            source->Send(1, pcmPacket(pcm, 0, pcm.size(), pts));  // refused while stopped
            pts += 1000 * kClock / 48000;
        }
    });
    EXPECT_TRUE(eventually([&] { return sink->ReceivedCount() > 0; }));
    int const before = sink->ReceivedCount();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(BV_OK, assembly.stop());
        EXPECT_EQ(BV_OK, assembly.start());
    }
    EXPECT_TRUE(eventually([&] { return sink->ReceivedCount() > before; }));
    done = true;
    producer.join();
    for (ProbePacket const& f : sink->Received())
        EXPECT_EQ(mpatest::frameLength(f.data.data()), f.data.size());
}

class EncoderLifeCycle : public ::testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(EncoderLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

// Each life-cycle case answers pin 10 with a 48 kHz stereo PCM block of 32-bit samples, so that
// start can open the encoder.
INSTANTIATE_TEST_SUITE_P(MpegAudioEncoder, EncoderLifeCycle,
                         ::testing::ValuesIn(bvtest::lifeCycleCases(
                             "MpegAudioEncoder", ENCODER_DIR, {"CID_CMpegAudioEncoder"},
                             {10, FID_PCM_DECODED, blockOf({48000, 2, 32, 32})})),
                         bvtest::lifeCycleName);

} // namespace
