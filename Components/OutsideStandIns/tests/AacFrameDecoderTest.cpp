// The AAC decoding on its own: streams from ffmpeg's encoder, cut in any
// way, decode to what ffmpeg's decoder makes of them.

#include <gtest/gtest.h>

#include <ostream>

#include "AacFrameDecoder.h"
#include "AacStreams.h"
#include "bvtest/TempDirectory.h"

namespace {

// Holds everything the decoder hands to its sink: the PCM of all frames, appended in order, and a
// format list that grows only when a frame's (rate, channels) differs from the last one recorded.
struct Collected
{
    std::vector<std::int32_t> pcm;
    std::vector<std::pair<int, int>> formats;  // (rate, channels), when they change
};

// The returned sink holds `out` by reference, so `out` must outlive every decoder that uses it.
AacFrameDecoder::Sink collectInto(Collected& out)
{
    return [&out](AacFrameDecoder::Frame const& frame) {
        std::pair<int, int> const format{frame.sampleRate, frame.channels};
        // The first frame always adds an entry, and later frames add one only on a change, so
        // frames that all say (48000, 2) leave exactly one entry.
        if (out.formats.empty() || out.formats.back() != format)
            out.formats.push_back(format);
        out.pcm.insert(out.pcm.end(), frame.samples.begin(), frame.samples.end());
    };
}

// One way of handing a stream to the decoder, with the framing it is expected to recognise.
struct CutCase
{
    char const* name;
    aactest::Form form;
    std::size_t chunk;  // bytes per feed; 0: the whole stream at once
    std::vector<std::uint8_t> junk;  // before the first frame
    AacFrameDecoder::Framing framing;
};

void PrintTo(CutCase const& which, std::ostream* out)
{
    *out << which.name;
}

class AacFrameDecoderCuts : public testing::TestWithParam<CutCase>
{
};

TEST_P(AacFrameDecoderCuts, DecodesLikeFfmpeg)
{
    CutCase const& c = GetParam();
    TempDirectory scratch;
    std::string const path = aactest::make(c.form, scratch.path());
    ASSERT_FALSE(path.empty());
    std::vector<std::int32_t> const reference = mpatest::ffmpegDecode(path, scratch.path(), c.form.demuxer);
    ASSERT_FALSE(reference.empty());

    // The junk goes before the coded bytes, so the decoder has to skip it before it finds the
    // first frame.
    std::vector<std::uint8_t> stream = c.junk;
    std::vector<std::uint8_t> const coded = mpatest::readFile(path);
    stream.insert(stream.end(), coded.begin(), coded.end());
    Collected got;
    AacFrameDecoder decoder(collectInto(got));
    // A chunk of 0 means one feed of the whole stream. With chunk 7 and a 100-byte stream, the
    // loop makes fourteen feeds of 7 bytes, and std::min cuts the last one to 2.
    std::size_t const chunk = c.chunk ? c.chunk : stream.size();
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        ASSERT_TRUE(decoder.feed(stream.data() + at, std::min(chunk, stream.size() - at)));
    // Checked after all input has gone in, so the framing must have been recognised somewhere in
    // the stream, past any junk.
    EXPECT_EQ(c.framing, decoder.framing());
    decoder.drain();

    // Exactly one entry, because every frame must report the 48000 Hz, two-channel format that the
    // ffmpeg command asks for.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{48000, 2}}), got.formats);
    EXPECT_EQ(reference.size(), got.pcm.size());
    // The samples are compared by signal-to-noise ratio, not word for word. More than 60 dB means
    // they match ffmpeg's decode closely.
    EXPECT_GT(mpatest::snrDb(reference, got.pcm), 60.0);
    EXPECT_EQ(0, decoder.failedFrames());
}

using Framing = AacFrameDecoder::Framing;

INSTANTIATE_TEST_SUITE_P(
    AacFrameDecoder, AacFrameDecoderCuts,
    testing::Values(CutCase{"AdtsWhole", aactest::kAdts, 0, {}, Framing::Adts},
                    CutCase{"AdtsByteByByte", aactest::kAdts, 1, {}, Framing::Adts},
                    CutCase{"AdtsOddCuts", aactest::kAdts, 7, {}, Framing::Adts},
                    // A lone 0xFF is no sync word.
                    CutCase{"AdtsAfterJunk", aactest::kAdts, 0, {0x00, 0x11, 0xFF, 0x00, 0x56}, Framing::Adts},
                    CutCase{"LoasWhole", aactest::kLoas, 0, {}, Framing::Loas},
                    CutCase{"LoasOddCuts", aactest::kLoas, 5, {}, Framing::Loas}),
    [](testing::TestParamInfo<CutCase> const& info) { return std::string(info.param.name); });

// The decoder is fed only half of the ADTS file, so it is stopped mid-stream. After reset it must
// recognise a LOAS stream from scratch and go on producing PCM.
TEST(AacFrameDecoder, ResetFindsTheFramingAgain)
{
    TempDirectory scratch;
    std::string const adts = aactest::make(aactest::kAdts, scratch.path());
    std::string const loas = aactest::make(aactest::kLoas, scratch.path());
    ASSERT_FALSE(adts.empty() || loas.empty());
    Collected got;
    AacFrameDecoder decoder(collectInto(got));
    std::vector<std::uint8_t> const first = mpatest::readFile(adts);
    ASSERT_TRUE(decoder.feed(first.data(), first.size() / 2));
    ASSERT_EQ(Framing::Adts, decoder.framing());
    std::size_t const before = got.pcm.size();
    EXPECT_GT(before, 0u);

    decoder.reset();
    EXPECT_EQ(Framing::None, decoder.framing());
    std::vector<std::uint8_t> const second = mpatest::readFile(loas);
    ASSERT_TRUE(decoder.feed(second.data(), second.size()));
    EXPECT_EQ(Framing::Loas, decoder.framing());
    EXPECT_GT(got.pcm.size(), before);
}

} // namespace
