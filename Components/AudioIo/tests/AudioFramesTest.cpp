// Compressed-frame sizes, IEC 61937 bursts against ffmpeg's spdif muxer,
// IEC 958 status settings, start thresholds, durations and 27 MHz times.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "AudioFrames.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a whole fixture as bytes. A file that cannot be opened yields an empty vector.
Bytes fixture(char const* name)
{
    std::ifstream in(std::string(AUDIOIO_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Swaps each byte pair, converting 16-bit words between big- and little-endian order. An odd last
// byte stays in place.
Bytes swapPairs(Bytes data)
{
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        std::swap(data[i], data[i + 1]);
    return data;
}

// An AC-3 header: sync, CRC, fscod/frmsizecod, bsid/bsmod.
Bytes ac3Header(std::uint8_t sizeByte, std::uint8_t bsidByte)
{
    // The two trailing zero bytes bring the header to 8 bytes, the minimum Ac3FrameSize accepts (7
    // bytes is refused).
    return {0x0B, 0x77, 0x00, 0x00, sizeByte, bsidByte, 0x00, 0x00};
}

TEST(Ac3FrameSizeTest, SizesFollowTheFrameSizeCodeTable)
{
    struct Case
    {
        std::uint8_t sizeByte;
        std::uint32_t bytes;
    } const cases[] = {
        {0x00, 128},          // 48 kHz, 32 kbit/s
        {0x10, 512},          // 48 kHz, 128 kbit/s
        {0x25, 2560},         // 48 kHz, 640 kbit/s
        {0x40 | 0x00, 138},   // 44.1 kHz, the short frame of 32 kbit/s
        {0x40 | 0x01, 140},   // 44.1 kHz, its long frame
        {0x80 | 0x10, 768},   // 32 kHz, 128 kbit/s
        {0xC0 | 0x10, 0},     // reserved sample rate
        {0x26, 0},            // frmsizecod 38 is past the table
    };
    // Each header is also tried byte-swapped and must give the same size. For example, 0x10 is
    // frmsizecod 16: 128 kbit/s × 32 ms (1536 samples at 48 kHz) / 8 = 512 bytes.
    for (Case const& c : cases) {
        Bytes const frame = ac3Header(c.sizeByte, 0x40);
        EXPECT_EQ(c.bytes, audioio::Ac3FrameSize(frame.data(), frame.size())) << int(c.sizeByte);
        Bytes const swapped = swapPairs(frame);
        EXPECT_EQ(c.bytes, audioio::Ac3FrameSize(swapped.data(), swapped.size())) << int(c.sizeByte);
    }
}

TEST(Ac3FrameSizeTest, EnhancedAc3AndBadInputAreRefused)
{
    // bsid sits in the top five bits of the byte. bsid 16 marks enhanced AC-3 and is refused,
    // while bsid 10 is still sized normally.
    Bytes const eac3 = ac3Header(0x10, 16 << 3);
    EXPECT_EQ(0u, audioio::Ac3FrameSize(eac3.data(), eac3.size()));
    Bytes const bsid10 = ac3Header(0x10, 10 << 3);
    EXPECT_EQ(512u, audioio::Ac3FrameSize(bsid10.data(), bsid10.size()));
    Bytes const good = ac3Header(0x10, 0x40);
    EXPECT_EQ(0u, audioio::Ac3FrameSize(good.data(), 7));
    EXPECT_EQ(0u, audioio::Ac3FrameSize(nullptr, 8));
    Bytes const noSync = {0x0B, 0x78, 0, 0, 0x10, 0x40, 0, 0};
    EXPECT_EQ(0u, audioio::Ac3FrameSize(noSync.data(), noSync.size()));
}

TEST(DtsFrameSizeTest, LengthAndSamplesComeFromTheCoreHeader)
{
    Bytes const dts = fixture("three.dts");
    ASSERT_GE(dts.size(), 8u);
    std::uint32_t samples = 7;
    // The first frame of three.dts is 1024 bytes long and carries 512 samples.
    EXPECT_EQ(1024u, audioio::DtsFrameSize(dts.data(), dts.size(), &samples));
    EXPECT_EQ(512u, samples);
    Bytes const broken = {0x7F, 0xFE, 0x80, 0x02, 0, 0, 0, 0};
    // A header with sync but no sensible fields gives 0 and resets samples to 0. A null samples
    // pointer also makes the call fail.
    EXPECT_EQ(0u, audioio::DtsFrameSize(broken.data(), broken.size(), &samples));
    EXPECT_EQ(0u, samples);
    EXPECT_EQ(0u, audioio::DtsFrameSize(dts.data(), dts.size(), nullptr));
}

struct BurstCase
{
    char const* frames;
    char const* bursts;
    // Burst size is samples × 4 bytes: 1536 × 4 = 6144 for AC-3 and 512 × 4 = 2048 for DTS.
    std::uint32_t burstBytes;
};

class BurstTest : public testing::TestWithParam<BurstCase>
{
};

TEST_P(BurstTest, EveryFrameGivesFfmpegsBurst)
{
    BurstCase const& c = GetParam();
    Bytes const frames = fixture(c.frames);
    Bytes const expected = fixture(c.bursts);
    // The packer is chosen by burst size, since the case carries no format.
    bool const ac3 = c.burstBytes == audioio::kAc3BurstBytes;
    ASSERT_EQ(expected.size() % c.burstBytes, 0u);
    // The 0xEE fill shows any byte the packer leaves unwritten.
    Bytes burst(65536, 0xEE);
    std::size_t at = 0;
    for (std::size_t n = 0; n < expected.size() / c.burstBytes; ++n) {
        std::uint32_t length = 0;
        // Each call packs one frame and returns the input bytes it used. The test advances by that
        // count, and the sum must equal the fixture's size.
        std::uint32_t const used =
            ac3 ? audioio::PackAc3Burst(burst.data(), 65536, frames.data() + at, frames.size() - at, &length)
                : audioio::PackDtsBurst(burst.data(), 65536, frames.data() + at, frames.size() - at, &length);
        ASSERT_GT(used, 0u) << n;
        ASSERT_EQ(c.burstBytes, length) << n;
        EXPECT_EQ(Bytes(expected.begin() + n * c.burstBytes, expected.begin() + (n + 1) * c.burstBytes),
                  Bytes(burst.begin(), burst.begin() + length))
            << n;
        at += used;
    }
    EXPECT_EQ(frames.size(), at);
}

INSTANTIATE_TEST_SUITE_P(Formats, BurstTest,
                         testing::Values(BurstCase{"three.ac3", "three.ac3.spdif", 6144},
                                         BurstCase{"three.dts", "three.dts.spdif", 2048}));

TEST(BurstPackingTest, LittleEndianAc3IsCopiedAndBigEndianSwapped)
{
    Bytes const frames = fixture("three.ac3");
    // 512 bytes is exactly the first AC-3 frame.
    Bytes const bigEndian(frames.begin(), frames.begin() + 512);
    Bytes const littleEndian = swapPairs(bigEndian);
    Bytes a(6144), b(6144);
    std::uint32_t la = 0, lb = 0;
    ASSERT_EQ(512u, audioio::PackAc3Burst(a.data(), 6144, bigEndian.data(), 512, &la));
    ASSERT_EQ(512u, audioio::PackAc3Burst(b.data(), 6144, littleEndian.data(), 512, &lb));
    // Both byte orders must give identical bursts, so the packer detects the input's order itself.
    EXPECT_EQ(a, b);
    EXPECT_EQ(0x00, a[6]);  // Pd = 4096 bits
    // Pd is stored low byte first: 0x1000.
    EXPECT_EQ(0x10, a[7]);
}

TEST(BurstPackingTest, FramesThatDoNotFitAreRefused)
{
    Bytes const frames = fixture("three.ac3");
    Bytes burst(65536);
    std::uint32_t length = 99;
    // Shorter than the frame, or a burst that does not fit the capacity.
    EXPECT_EQ(0u, audioio::PackAc3Burst(burst.data(), 65536, frames.data(), 511, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(0u, audioio::PackAc3Burst(burst.data(), 6000, frames.data(), frames.size(), &length));
    // A DTS header claiming 16,384 bytes in a 512-sample (2,048-byte) burst.
    Bytes dts = fixture("three.dts");
    dts.resize(20000, 0);
    // These three edits set every bit of the header's frame-size field.
    dts[5] = static_cast<std::uint8_t>((dts[5] & ~3) | 3);
    dts[6] = 0xFF;
    dts[7] = static_cast<std::uint8_t>(dts[7] | 0xF0);
    // 64 guard bytes lie past the 2048-byte capacity. guarded[2048] keeping 0xEE proves nothing
    // was written beyond it.
    Bytes guarded(2048 + 64, 0xEE);
    EXPECT_EQ(0u, audioio::PackDtsBurst(guarded.data(), 2048, dts.data(), dts.size(), &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(0xEE, guarded[2048]);
}

TEST(Iec958SettingsTest, FieldsLandInTheirLayout)
{
    struct Case
    {
        char const* what;
        int field;
        int value;
        std::uint8_t before[4];
        std::uint8_t after[4];
    } const cases[] = {
        {"non-audio on", audioio::kIecNonAudio, 1, {0, 0, 0, 0}, {0x02, 0, 0, 0}},
        {"non-audio off", audioio::kIecNonAudio, 0, {0x06, 0, 0, 0}, {0x04, 0, 0, 0}},
        {"consumer 48 kHz keeps the clock bits", audioio::kIecSampleRate, 48000, {0, 0, 0, 0x31}, {0, 0, 0, 0x32}},
        {"consumer odd rate", audioio::kIecSampleRate, 12345, {0, 0, 0, 0}, {0, 0, 0, 1}},
        {"professional 44.1 kHz", audioio::kIecSampleRate, 44100, {0x01, 0, 0, 0}, {0x41, 0, 0, 0}},
        {"consumer category keeps L", audioio::kIecCategory, 0xFF, {0, 0x80, 0, 0}, {0, 0xFF, 0, 0}},
        {"professional ignores category", audioio::kIecCategory, 5, {0x01, 0, 0, 0}, {0x01, 0, 0, 0}},
        {"professional emphasis J.17", audioio::kIecEmphasis, 2, {0x01, 0, 0, 0}, {0x1D, 0, 0, 0}},
        {"consumer emphasis", audioio::kIecEmphasis, 1, {0, 0, 0, 0}, {0x08, 0, 0, 0}},
        {"professional word length", audioio::kIecWordLength, 5, {0x01, 0, 0x07, 0}, {0x01, 0, 0x2F, 0}},
    };
    for (Case const& c : cases) {
        audioio::Iec958Settings settings;
        settings.value[c.field] = c.value;
        std::uint8_t status[4] = {c.before[0], c.before[1], c.before[2], c.before[3]};
        EXPECT_TRUE(audioio::ApplyIec958Settings(settings, status)) << c.what;
        EXPECT_EQ(Bytes(c.after, c.after + 4), Bytes(status, status + 4)) << c.what;
    }
    // With no field set, nothing is applied and the call returns false.
    audioio::Iec958Settings none;
    std::uint8_t status[4] = {1, 2, 3, 4};
    EXPECT_FALSE(audioio::ApplyIec958Settings(none, status));
}

TEST(Iec958SettingsTest, LaterFieldsSeeTheProfessionalBitJustSet)
{
    audioio::Iec958Settings settings;
    settings.value[audioio::kIecProfessional] = 1;
    settings.value[audioio::kIecSampleRate] = 48000;
    std::uint8_t status[4] = {0, 0, 0, 0};
    // The professional field is applied first, so 48 kHz goes to byte 0 (0x01 | 0x80) and byte 3
    // stays zero.
    audioio::ApplyIec958Settings(settings, status);
    EXPECT_EQ(0x81, status[0]);
    EXPECT_EQ(0, status[3]);
}

TEST(StartThresholdTest, DelayRoundsDownToPeriodsWithinTheBuffer)
{
    struct Case
    {
        std::uint64_t delayMs, expected;
    } const cases[] = {
        {0, 1024},      // one period
        {10, 1024},     // less than a period
        {100, 4096},    // 4,800 frames: four whole periods
        {1000, 23552},  // longer than the buffer: its whole periods
    };
    // Arguments are the rate, the delay, a buffer of 24000 frames and a period of 1024 frames. The
    // result is at least one period. 1000 ms is 48000 frames, more than the buffer, so it is
    // capped at 24000 / 1024 = 23 whole periods, 23552 frames.
    for (Case const& c : cases)
        EXPECT_EQ(c.expected, audioio::StartThreshold(48000, c.delayMs, 24000, 1024)) << c.delayMs;
}

TEST(DurationTest, PcmCountsWholeSampleFramesOfTheContainer)
{
    struct Case
    {
        char const* what;
        AudioInfo info;
        std::size_t bytes;
        std::uint32_t ms;
    } const cases[] = {
        {"16 in 16 stereo", {48000, 0, 16, 4, 2, 0, 0}, 4608, 24},
        {"24 in 32 stereo", {48000, 0, 24, 8, 2, 0, 0}, 9216, 24},
        {"20 in 24 stereo", {48000, 0, 20, 6, 2, 0, 0}, 6912, 24},
        {"no rate", {0, 0, 16, 4, 2, 0, 0}, 4608, 1},
        {"no channels", {48000, 0, 16, 4, 0, 0, 0}, 4608, 1},
    };
    for (Case const& c : cases) {
        // The fourth AudioInfo field is bytes per sample frame: 4608 / 4, 9216 / 8 and 6912 / 6
        // are each 1152 frames, which is 24 ms at 48 kHz. A zero rate or zero channels still gives
        // 1 ms, while FID_PCM_CAPTURE gives 0.
        for (std::uint32_t format : {std::uint32_t{FID_PCM_DECODED}, std::uint32_t{FID_PCM}})
            EXPECT_EQ(c.ms, audioio::DurationMs(format, &c.info, nullptr, c.bytes, nullptr)) << c.what;
        EXPECT_EQ(0u, audioio::DurationMs(FID_PCM_CAPTURE, &c.info, nullptr, c.bytes, nullptr)) << c.what;
    }
}

TEST(DurationTest, CompressedFramesAreWalkedUntilOneIsBroken)
{
    Bytes frames = fixture("three.ac3");
    AudioInfo info{48000, 1536, 0, 0, 2, 0, 0};
    bool broken = true;
    // three.ac3 holds three 512-byte frames of 1536 samples each, 32 ms apiece, for 96 ms in
    // total.
    EXPECT_EQ(96u, audioio::DurationMs(FID_AC3, &info, frames.data(), frames.size(), &broken));
    EXPECT_FALSE(broken);
    // Byte 1024 is the start of the third frame, so the walk stops after two frames (64 ms) and
    // reports broken.
    frames[1024] = 0;  // the third frame loses its sync word
    EXPECT_EQ(64u, audioio::DurationMs(FID_AC3, &info, frames.data(), frames.size(), &broken));
    EXPECT_TRUE(broken);
    // The demultiplexer's blocks may carry no rate: no division by zero.
    AudioInfo const noRate{0, 1536, 0, 0, 2, 0, 0};
    EXPECT_EQ(0u, audioio::DurationMs(FID_AC3, &noRate, frames.data(), frames.size(), nullptr));
    Bytes const dts = fixture("three.dts");
    EXPECT_EQ(30u, audioio::DurationMs(FID_DTS, &info, dts.data(), dts.size(), nullptr));
    EXPECT_EQ(0u, audioio::DurationMs(FID_DTS, &noRate, dts.data(), dts.size(), nullptr));
}

TEST(TimeStampTest, ConversionTo27MHzNeitherOverflowsNorLosesTicks)
{
    struct Case
    {
        std::int64_t ticks, rate, expected;
    } const cases[] = {
        {90000, 90000, 27000000},
        {12345, 27000000, 12345},
        {1, 48000, 562},
        // 2^40 ticks of 90 kHz: the plain product would pass 2^63.
        {1ll << 40, 90000, (1ll << 40) * 300},
        {(1ll << 40) + 1, 48000, ((1ll << 40) + 1) / 48000 * 27000000 + ((1ll << 40) + 1) % 48000 * 27000000 / 48000},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.expected, audioio::ScaleTo27MHz(c.ticks, c.rate)) << c.ticks << " @ " << c.rate;
}

TEST(TimeStampTest, ByteRateUsesTheBytesPerSampleFrame)
{
    // 48000 sample frames × 4 bytes = 192000 bytes per second. Likewise × 8 gives 384000 and × 6
    // gives 288000.
    EXPECT_EQ(192000u, audioio::PcmByteRate(AudioInfo{48000, 0, 16, 4, 2, 0, 0}));
    EXPECT_EQ(384000u, audioio::PcmByteRate(AudioInfo{48000, 0, 24, 8, 2, 0, 0}));
    EXPECT_EQ(288000u, audioio::PcmByteRate(AudioInfo{48000, 0, 20, 6, 2, 0, 0}));
}

} // namespace
