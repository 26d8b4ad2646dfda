// The audio elementary-file reader's arithmetic: frame headers, the audio
// information block and the packet size.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "AudioFrames.h"
#include "bv/MediaFormats.h"

namespace {

using fileio::FrameHeader;
using fileio::ParseFrameHeader;

// One frame-header case: the bytes are parsed as a file of the given codec. A length of 0 marks a
// header the parser must refuse, and for those cases the rate and sample count are never compared.
struct HeaderCase
{
    char const* what;
    std::uint32_t codec;
    std::vector<std::uint8_t> bytes;
    unsigned int length;
    unsigned int sampleRate;
    unsigned int samplesPerFrame;
};

// Builds 16 bytes: a fixed first byte, the caller's next five and zeros after. Every case built
// with it hands the parser the same amount of input, so only TooShort, with its 7 bytes, tests the
// length check.
std::vector<std::uint8_t> header(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3 = 0xC4,
                                 std::uint8_t b4 = 0, std::uint8_t b5 = 0)
{
    return {0xFF, b1, b2, b3, b4, b5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Worked case Layer2At44k: 144 x 128000 / 44100 = 417.96, truncated to 417, and the padding bit
// adds one byte, giving 418. AdtsReservedRate keeps its length of 371, so its expected sample rate
// of 0 is still compared.
HeaderCase const kHeaders[] = {
    // MPEG-1 Layer II, 192 kbit/s, 48 kHz: 144 x 192000 / 48000.
    {"Layer2At48k", FID_MPEG_AUDIO_L2, header(0xFD, 0xA4), 576, 48000, 1152},
    // 128 kbit/s at 44.1 kHz, without and with the padding bit.
    {"Layer2At44k", FID_MPEG_AUDIO_L2, header(0xFD, 0x80), 417, 44100, 1152},
    {"Layer2At44kPadded", FID_MPEG_AUDIO_L2, header(0xFD, 0x82), 418, 44100, 1152},
    // Layer I, 384 kbit/s, 32 kHz: (12 x 384000 / 32000) x 4.
    {"Layer1", FID_MPEG_AUDIO_L1, header(0xFF, 0xC8), 576, 32000, 384},
    // The header's own layer decides: Layer III in a Layer II file.
    {"Layer3Mpeg1", FID_MPEG_AUDIO_L2, header(0xFB, 0x94), 384, 48000, 1152},
    // MPEG-2 Layer III at 24 kHz, 64 kbit/s: 72 x 64000 / 24000.
    {"Layer3Mpeg2", FID_MPEG_AUDIO_L2, header(0xF3, 0x84), 192, 24000, 576},
    // Free format: the padding alone.
    {"FreeFormat", FID_MPEG_AUDIO_L2, header(0xFD, 0x06), 1, 48000, 1152},
    {"BadBitrate", FID_MPEG_AUDIO_L2, header(0xFD, 0xF4), 0, 0, 0},
    {"BadSampleRate", FID_MPEG_AUDIO_L2, header(0xFD, 0xAC), 0, 0, 0},
    {"NoLayer", FID_MPEG_AUDIO_L2, header(0xF9, 0xA4), 0, 0, 0},
    {"NoSync", FID_MPEG_AUDIO_L2, header(0xE0, 0xA4), 0, 0, 0},
    {"TooShort", FID_MPEG_AUDIO_L2, {0xFF, 0xFD, 0xA4, 0xC4, 0, 0, 0}, 0, 0, 0},
    // ADTS, 48 kHz (index 3), frame length 371 = 0 x 2048 + 46 x 8 + 96 / 32.
    {"Adts", FID_AAC, header(0xF1, 0x4C, 0x80, 46, 0x7F), 371, 48000, 1024},
    {"AdtsReservedRate", FID_AAC, header(0xF1, 0x70, 0x80, 46, 0x7F), 371, 0, 1024},
    // PCM, AC-3 and DTS are never cut into frames.
    {"Pcm", FID_PCM_DECODED, header(0xFD, 0xA4), 0, 0, 0},
    {"Ac3", FID_AC3, header(0xFD, 0xA4), 0, 0, 0},
};

class FrameHeaderTest : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(FrameHeaderTest, GivesLengthRateAndSamples)
{
    HeaderCase const& c = GetParam();
    // The size passed is the vector's own, so TooShort's shorter vector really reaches the parser
    // as 7 bytes.
    FrameHeader const parsed = ParseFrameHeader(c.bytes.data(), c.bytes.size(), c.codec);
    EXPECT_EQ(c.length, parsed.length);
    // A refused header carries no rate or sample count worth checking, so the zeros in the failing
    // cases are placeholders only.
    if (c.length != 0) {
        EXPECT_EQ(c.sampleRate, parsed.sampleRate);
        EXPECT_EQ(c.samplesPerFrame, parsed.samplesPerFrame);
    }
}

// Each case's text becomes its test name, so every entry needs a distinct name made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Headers, FrameHeaderTest, testing::ValuesIn(kHeaders),
                         [](testing::TestParamInfo<HeaderCase> const& info) { return info.param.what; });

TEST(AudioInfoTest, PcmBlockCarriesFrameSizeAndDataRate)
{
    // The low half of 0x100010 gives 16 bits, so a sample frame of 2 channels takes 4 bytes. The
    // data rate is then 48000 x 4 x 8 = 1536000 bit/s.
    AudioInfo const info = fileio::FillAudioInfo(FID_PCM_DECODED, 2, 48000, 0x100010);
    EXPECT_EQ(48000u, info.sampleRate);
    EXPECT_EQ(0u, info.frameLength);
    EXPECT_EQ(16u, info.bitsPerSample);
    EXPECT_EQ(4u, info.bytesPerFrame);
    EXPECT_EQ(2u, info.channels);
    EXPECT_EQ(0u, info.reserved);
    EXPECT_EQ(1536000u, info.dataRate);
}

TEST(AudioInfoTest, ContainerBitsMakeTheSampleFrame)
{
    // 24 bits are reported, yet each of the 2 channels takes 4 bytes in the frame. The frame size
    // follows the 0x20 container half, not the 24.
    AudioInfo const info = fileio::FillAudioInfo(FID_PCM_DECODED, 2, 48000, 0x200018);
    EXPECT_EQ(24u, info.bitsPerSample);
    EXPECT_EQ(8u, info.bytesPerFrame);
}

TEST(AudioInfoTest, CompressedBlocksCarryTheFrameLengthAndNoRate)
{
    // For compressed codecs, frameLength holds the same samples-per-frame values the header cases
    // expect, and dataRate stays 0.
    EXPECT_EQ(1152u, fileio::FillAudioInfo(FID_MPEG_AUDIO_L2, 2, 48000, 0x100010).frameLength);
    EXPECT_EQ(384u, fileio::FillAudioInfo(FID_MPEG_AUDIO_L1, 2, 48000, 0x100010).frameLength);
    EXPECT_EQ(1024u, fileio::FillAudioInfo(FID_AAC, 2, 48000, 0x100010).frameLength);
    EXPECT_EQ(0u, fileio::FillAudioInfo(FID_AAC, 2, 48000, 0x100010).dataRate);
}

// A bitrate of 0, as in the PCM cases, leaves the size to the data rate that FillAudioInfo puts in
// the info block.
struct SizeCase
{
    char const* what;
    std::uint32_t codec;
    std::uint32_t channels;
    std::uint32_t sampleRate;
    std::uint32_t bitsPerSample;
    std::uint64_t bitrate;
    std::uint64_t overhead;
    std::uint64_t interval;
    std::uint64_t maxSize;
    std::uint32_t size;
    bool capped;
};

// PcmDefaults: 1536000 / 8 x 0.2 s = 38400 bytes, and 10% overhead makes 42240. Capped: 5242880 /
// 8 x 5 s = 3276800, which is over 1048576, so the limit is returned and flagged. LargestPcm: 6 x
// 4 bytes x 96000 x 5 s x 2 = 23040000.
SizeCase const kSizes[] = {
    {"PcmDefaults", FID_PCM_DECODED, 2, 48000, 0x100010, 1536000, 0, 200, 1048576, 38400, false},
    {"PcmOverhead", FID_PCM_DECODED, 2, 48000, 0x100010, 1536000, 10, 200, 1048576, 42240, false},
    // 9 bytes a frame: 2778 bytes of 7 ms round down to 308 whole frames.
    {"PcmWholeFrames", FID_PCM_DECODED, 3, 44100, 0x180018, 0, 0, 7, 1048576, 2772, false},
    // No sample frame: nothing to divide by.
    {"PcmNoChannels", FID_PCM_DECODED, 0, 48000, 0x100010, 0, 0, 200, 1048576, 0, false},
    {"Compressed", FID_MPEG_AUDIO_L2, 2, 48000, 0x100010, 192000, 0, 200, 1048576, 4800, false},
    {"Capped", FID_AC3, 2, 48000, 0x100010, 5242880, 0, 5000, 1048576, 1048576, true},
    // 5242880 bit/s with 100% over 5 s: the product would wrap in 32 bits.
    {"LargeProduct", FID_DTS, 2, 48000, 0x100010, 5242880, 100, 5000, 0xFFFFFFFFull, 6553600, false},
    {"LargestPcm", FID_PCM_DECODED, 6, 96000, 0x200020, 0, 100, 5000, 0xFFFFFFFFull, 23040000, false},
};

class PacketSizeTest : public testing::TestWithParam<SizeCase>
{
};

TEST_P(PacketSizeTest, FollowsRateIntervalAndLimits)
{
    SizeCase const& c = GetParam();
    fileio::PacketSizing sizing{};
    sizing.codec = c.codec;
    sizing.info = fileio::FillAudioInfo(c.codec, c.channels, c.sampleRate, c.bitsPerSample);
    sizing.bitrate = c.bitrate;
    sizing.overheadPercent = c.overhead;
    sizing.intervalMs = c.interval;
    sizing.maxPacketSize = c.maxSize;
    // The flag starts as the opposite of the expected value, so the check after the call only
    // passes if PacketSize writes it.
    bool capped = !c.capped;
    EXPECT_EQ(c.size, fileio::PacketSize(sizing, &capped));
    EXPECT_EQ(c.capped, capped);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacketSizeTest, testing::ValuesIn(kSizes),
                         [](testing::TestParamInfo<SizeCase> const& info) { return info.param.what; });

TEST(PcmTicksTest, APacketLastsItsShareOfTheDataRate)
{
    // 38400 bytes at 1536000 bit/s last 0.2 s, which is 5400000 ticks of a 27000000-per-second
    // clock. A zero data rate gives -1 instead of a division.
    EXPECT_EQ(5400000, fileio::PcmTicks(38400, 1536000));
    EXPECT_EQ(-1, fileio::PcmTicks(38400, 0));
}

} // namespace
