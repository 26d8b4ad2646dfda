// The codec kit on its own: the decoder against ffmpeg's decode of the
// fixtures, one frame per call with no read-ahead, output bounded by the
// caller's buffer, downmix; the encoder's frames, its refusals and a round
// trip through both.

#include <gtest/gtest.h>

#include "MpegAudioKit.h"
#include "MpegAudioTestTools.h"
#include "bvtest/TempDirectory.h"

namespace {

// Owns one decoder: it opens it, sets the output channels (0 keeps the stream's) before any fill
// as setParam requires, and closes it on destruction.
class Decoder
{
public:
    explicit Decoder(int outputChannels = 0)
    {
        EXPECT_EQ(CDK_OK, CDK_mp2dec_open(&m_Handle, 0, 0));
        EXPECT_EQ(CDK_OK, CDK_mp2dec_setParam(m_Handle, CDK_MP2DEC_OUTPUT_CHANNELS, outputChannels));
    }
    ~Decoder() { CDK_mp2dec_close(m_Handle); }

    void fill(std::vector<std::uint8_t> const& data)
    {
        unsigned int left = static_cast<unsigned int>(data.size());
        // left starts as the full length, and the kit must take every byte.
        ASSERT_EQ(CDK_OK, CDK_mp2dec_fill(m_Handle, data.data(), left, &left));
        EXPECT_EQ(0u, left);
    }
    // Decodes until the kit needs data; the calls that wrote samples.
    int drain(std::vector<std::int32_t>& out, unsigned int capacity = 4608)
    {
        int calls = 0;
        // The default 4608 words hold two stereo frames of 1152 samples, so each decoded frame
        // fits in one call.
        std::vector<std::int32_t> buffer(capacity);
        for (;;) {
            unsigned int samples = 0;
            CDK_RESULT const result =
                CDK_mp2dec_decode(m_Handle, buffer.data(), capacity, &samples, 0, 0, 0, 0);
            if (result == CDK_MP2DEC_SYNC_NEEDS_DATA)
                return calls;
            EXPECT_EQ(CDK_OK, result) << CDK_mp2dec_getErrorText(result);
            if (result != CDK_OK)
                return calls;
            EXPECT_LE(samples, capacity);
            out.insert(out.end(), buffer.begin(), buffer.begin() + samples);
            // Counts only calls that wrote samples, which equals the number of frames when each
            // fits in one call, or the number of pieces one frame was split into.
            calls += samples != 0;
        }
    }
    CDK_MP2DEC_STREAMINFO const& info() { return *CDK_mp2dec_getStreamInfo(m_Handle); }

private:
    CDK_MP2DEC_HANDLE m_Handle = nullptr;
};

// Expected record values for one fixture: version as in the stream info (0 MPEG-1, 1 MPEG-2 LSF),
// rate in Hz and bitrate in bit/s.
struct FixtureCase
{
    char const* name;
    int version;
    int rate;
    int channels;
    int bitrate;
};

FixtureCase const kFixtures[] = {
    {"l2_48k_stereo.mp2", 0, 48000, 2, 192000},
    {"l2_44k_stereo_128k.mp2", 0, 44100, 2, 128000},
    {"l2_24k_mono_lsf.mp2", 1, 24000, 1, 64000},
};

class KitFixtureTest : public ::testing::TestWithParam<FixtureCase>
{
protected:
    // The temporary folder that receives ffmpeg's raw output.
    TempDirectory scratch;
};

TEST_P(KitFixtureTest, DecodesFrameByFrameLikeFfmpeg)
{
    FixtureCase const& c = GetParam();
    std::string const path = mpatest::fixture(c.name);
    // Splitting into whole frames lets each fill hand over exactly one frame.
    auto const frames = mpatest::frames(mpatest::readFile(path));
    ASSERT_GT(frames.size(), 10u);
    Decoder decoder;
    std::vector<std::int32_t> pcm;
    for (auto const& frame : frames) {
        decoder.fill(frame);
        // Each frame comes out as soon as it is whole: no waiting for the
        // next header.
        ASSERT_EQ(1, decoder.drain(pcm));
    }
    EXPECT_EQ(2, decoder.info().layer);
    EXPECT_EQ(c.version, decoder.info().version);
    EXPECT_EQ(c.rate, decoder.info().outputSampleRate);
    EXPECT_EQ(c.channels, decoder.info().channels);
    EXPECT_EQ(c.channels, decoder.info().outputChannels);
    EXPECT_EQ(c.bitrate, decoder.info().bitrate);
    // Every Layer II frame gives 1152 samples per channel; a stereo stream gives 2304 words per
    // frame.
    EXPECT_EQ(frames.size() * 1152 * c.channels, pcm.size());

    std::vector<std::int32_t> const reference = mpatest::ffmpegDecode(path, scratch.path());
    // ffmpeg's decode must match in length exactly and to within 60 dB of signal-to-noise.
    ASSERT_EQ(reference.size(), pcm.size());
    EXPECT_GT(mpatest::snrDb(reference, pcm), 60.0);
}

// Each case is named after the fixture up to its first dot, such as l2_48k_stereo.
INSTANTIATE_TEST_SUITE_P(Fixtures, KitFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](auto const& info) {
                             std::string const name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

TEST(KitDecoderTest, OutputIsBoundedByTheBufferAndTheRestFollows)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    Decoder whole;
    Decoder pieces;
    std::vector<std::int32_t> a;
    std::vector<std::int32_t> b;
    whole.fill(frames[0]);
    whole.drain(a);
    pieces.fill(frames[0]);
    // 2304 words in pieces of 1000: three calls, the last one short.
    EXPECT_EQ(3, pieces.drain(b, 1000));
    EXPECT_EQ(a, b);
}

TEST(KitDecoderTest, StreamSplitAnywhereDecodesTheSame)
{
    auto const stream = mpatest::readFile(mpatest::fixture("l2_44k_stereo_128k.mp2"));
    Decoder whole;
    Decoder split;
    std::vector<std::int32_t> a;
    std::vector<std::int32_t> b;
    whole.fill(stream);
    whole.drain(a);
    // Pieces of 333 bytes cut through headers and frame bodies; the last piece is shorter. The
    // decoder must hold partial frames across fills and still give the same samples.
    for (std::size_t at = 0; at < stream.size(); at += 333) {
        std::size_t const end = std::min(stream.size(), at + 333);
        split.fill(std::vector<std::uint8_t>(stream.begin() + static_cast<long>(at),
                                             stream.begin() + static_cast<long>(end)));
        split.drain(b);
    }
    EXPECT_EQ(a, b);
}

TEST(KitDecoderTest, DownmixesToOneChannelOnRequest)
{
    auto const frames = mpatest::frames(mpatest::readFile(mpatest::fixture("l2_48k_stereo.mp2")));
    // Requests a mono downmix before the first fill. The record then shows the stream's two
    // channels and one output channel, with 1152 words per frame.
    Decoder decoder(1);
    std::vector<std::int32_t> pcm;
    decoder.fill(frames[5]);
    decoder.drain(pcm);
    EXPECT_EQ(1152u, pcm.size());
    EXPECT_EQ(2, decoder.info().channels);
    EXPECT_EQ(1, decoder.info().outputChannels);
}

TEST(KitDecoderTest, LayerOneFrameDecodes)
{
    Decoder decoder;
    std::vector<std::int32_t> pcm;
    decoder.fill(mpatest::silentLayer1Frame());
    EXPECT_EQ(1, decoder.drain(pcm));
    EXPECT_EQ(384u * 2, pcm.size());
    EXPECT_EQ(1, decoder.info().layer);
    EXPECT_EQ(48000, decoder.info().sampleRate);
    EXPECT_EQ(384000, decoder.info().bitrate);
}

TEST(KitDecoderTest, RefusesWhatItCannotDo)
{
    CDK_MP2DEC_HANDLE handle = nullptr;
    EXPECT_EQ(CDK_WRONG_PARAMETER, CDK_mp2dec_open(&handle, 1, 0));  // no DAB
    EXPECT_EQ(nullptr, handle);
    Decoder decoder;
    EXPECT_EQ(CDK_INVALID_HANDLE, CDK_mp2dec_setParam(nullptr, CDK_MP2DEC_OUTPUT_CHANNELS, 1));
    EXPECT_EQ(CDK_INVALID_HANDLE, CDK_mp2dec_close(nullptr));
    // Zero-initialised, so every entry starts free and the decoder module takes slot 0. The later
    // call with count 1 finds slot 0 taken and is refused.
    CDK_LIB_INFO info[35] = {};
    ASSERT_EQ(CDK_OK, CDK_mp2dec_getLibInfo(info, 35));
    EXPECT_EQ(CDK_MODULE_MP2DEC, info[0].moduleId);
    EXPECT_EQ(0u, info[0].flags);
    EXPECT_EQ(CDK_WRONG_PARAMETER, CDK_mp2dec_getLibInfo(info, 1));
}

// Keeps open's result; on a refusal the handle stays null, and closing null only returns
// CDK_INVALID_HANDLE.
class Encoder
{
public:
    explicit Encoder(MP2ENC_CONFIG const& config) { result = mp2EncOpen(&handle, &config); }
    ~Encoder() { mp2EncClose(handle); }

    // Encodes everything, then the last frame; the stream.
    std::vector<std::uint8_t> encode(std::vector<std::int32_t> const& pcm, int* frames)
    {
        std::vector<std::uint8_t> stream;
        // Far larger than the largest frame the tests configure. For 192 kbit/s at 48 kHz that
        // frame is 144*192000/48000+4 = 580 bytes, and outSize must not be smaller.
        std::vector<std::uint8_t> out(2048);
        std::size_t at = 0;
        *frames = 0;
        for (;;) {
            unsigned int taken = 0;
            unsigned int bits = 0;
            // All remaining input is offered, and the encoder takes at most up to the end of a
            // frame. Once everything is taken, words is 0: that call flushes the last frame and
            // ends the loop.
            unsigned int const words = static_cast<unsigned int>(pcm.size() - at);
            EXPECT_EQ(CDK_OK, mp2EncEncode(handle, pcm.data() + at, words, &taken, 0, out.data(),
                                           2048, nullptr, 32, &bits, nullptr));
            at += taken;
            // bits is 0 until a frame is complete, so only whole frames are appended.
            stream.insert(stream.end(), out.begin(), out.begin() + bits / 8);
            *frames += bits != 0;
            if (words == 0)
                return stream;
        }
    }

    MP2ENC_HANDLE handle = nullptr;
    CDK_RESULT result = CDK_OK;
};

// Every other word is zero: stereo mode, no CRC, frame mode 0 and no DAB.
MP2ENC_CONFIG config(std::uint32_t channels, std::uint32_t rate, std::uint32_t bitrate)
{
    MP2ENC_CONFIG c{};
    c.channels = channels;
    c.sampleRate = rate;
    c.bitrate = bitrate;
    return c;
}

TEST(KitEncoderTest, RoundTripThroughBothHalvesKeepsTheSignal)
{
    // Twenty whole frames plus 100 samples, so the flush yields a 21st frame.
    std::vector<std::int32_t> const pcm = mpatest::tones(48000, 2, 1152 * 20 + 100);
    Encoder encoder(config(2, 48000, 192000));
    ASSERT_EQ(CDK_OK, encoder.result);
    std::uint32_t info[MP2ENC_INFO_WORDS] = {};
    ASSERT_EQ(CDK_OK, mp2EncGetInfo(encoder.handle, info));
    int frames = 0;
    std::vector<std::uint8_t> const stream = encoder.encode(pcm, &frames);
    EXPECT_EQ(21, frames);  // the last one padded
    EXPECT_EQ(21u, mpatest::frames(stream).size());

    Decoder decoder;
    std::vector<std::int32_t> decoded;
    decoder.fill(stream);
    decoder.drain(decoded);
    // Aligned by the delay the encoder reports, the decode matches the input.
    EXPECT_GT(mpatest::snrDb(pcm, decoded, 0, info[0] * 2), 20.0);
    EXPECT_LT(mpatest::snrDb(pcm, decoded, 0, (info[0] + 24) * 2), 10.0);
}

TEST(KitEncoderTest, OneChannelInputMakesAOneChannelStream)
{
    MP2ENC_CONFIG c = config(1, 48000, 96000);
    c.channelMode = MP2ENC_STEREO;
    Encoder encoder(c);
    ASSERT_EQ(CDK_OK, encoder.result);
    int frames = 0;
    std::vector<std::uint8_t> const stream = encoder.encode(mpatest::tones(48000, 1, 1152 * 3), &frames);
    ASSERT_EQ(3, frames);
    // The top two bits of header byte 3 are the channel mode; both set means single channel.
    EXPECT_EQ(0xC0, stream[3] & 0xC0);  // mode bits: single channel
}

TEST(KitEncoderTest, RefusesConfigurationsItCannotEncode)
{
    // Each is refused for a different reason: a bitrate TwoLAME's parameter check rejects, three
    // channels, a rate outside the encoder's list, and DAB.
    MP2ENC_CONFIG const refused[] = {
        config(2, 48000, 8000),   // below what MPEG-1 Layer II allows
        config(3, 48000, 192000),
        config(2, 8000, 32000),
        [] {
            MP2ENC_CONFIG c = config(2, 48000, 192000);
            c.dabScfCrc = 1;
            return c;
        }(),
    };
    for (MP2ENC_CONFIG const& c : refused) {
        Encoder encoder(c);
        EXPECT_EQ(CDK_WRONG_PARAMETER, encoder.result) << c.channels << " " << c.sampleRate;
        EXPECT_EQ(nullptr, encoder.handle);
    }
}

TEST(KitEncoderTest, BufferTooSmallForAFrameTakesNothing)
{
    // At 384 kbit/s the largest frame is 144*384000/48000+4 = 1156 bytes, more than the 512-byte
    // buffer, so the call is refused before any input is taken.
    Encoder encoder(config(2, 48000, 384000));
    ASSERT_EQ(CDK_OK, encoder.result);
    std::vector<std::int32_t> const pcm = mpatest::tones(48000, 2, 1152);
    std::uint8_t out[512];
    // Both start non-zero to show that the refusal still resets them to 0.
    unsigned int taken = 99;
    unsigned int bits = 99;
    EXPECT_EQ(CDK_WRONG_PARAMETER, mp2EncEncode(encoder.handle, pcm.data(), 2304, &taken, 0, out,
                                                sizeof out, nullptr, 32, &bits, nullptr));
    EXPECT_EQ(0u, taken);
    EXPECT_EQ(0u, bits);
    // Only 32 bits per sample are accepted.
    EXPECT_EQ(CDK_WRONG_PARAMETER, mp2EncEncode(encoder.handle, pcm.data(), 2304, &taken, 0, out,
                                                sizeof out, nullptr, 16, &bits, nullptr));
}

} // namespace
