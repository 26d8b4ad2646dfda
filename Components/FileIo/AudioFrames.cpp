/*
 * Turns the reader's settings and the file's bytes into numbers. It parses MPEG audio and ADTS
 * frame headers into length, sample rate and samples per frame, and fills the audio information
 * block from channels, rate and sample format. It also sizes packets for an interval and converts
 * PCM bytes into 27 MHz ticks. The functions keep no state.
 */
#include "AudioFrames.h"

#include <algorithm>

#include "bv/MediaFormats.h"

namespace fileio {

namespace {

// kbit/s by bitrate index; [MPEG-1][layer I, II, III] and MPEG-2 lower
// sampling frequencies (Layer II and III share one row).
constexpr unsigned int kMpeg1Bitrates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
constexpr unsigned int kMpeg2Bitrates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// The header's MPEG-1 bit picks row 1, and MPEG-2 uses row 0. The column is the sampling-frequency
// index; index 3 is rejected before the lookup.
constexpr unsigned int kMpegSampleRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
// Indexes 12 to 15 have no entry and read 0, which leaves the frame without a sample rate.
constexpr unsigned int kAdtsSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                               24000, 22050, 16000, 12000, 11025, 8000};

FrameHeader mpegHeader(std::uint8_t const* bytes)
{
    // These fields come from bytes 1 and 2 of the 4-byte header; ParseFrameHeader has already
    // checked byte 0 and the sync bits.
    unsigned int const mpeg1 = (bytes[1] >> 3) & 1;
    unsigned int const layerBits = (bytes[1] >> 1) & 3;
    unsigned int const bitrateIndex = bytes[2] >> 4;
    unsigned int const rateIndex = (bytes[2] >> 2) & 3;
    unsigned int const padding = (bytes[2] >> 1) & 1;
    // A reserved layer, a bitrate index of 15 or a reserved sampling frequency yields the empty
    // header, with length 0.
    if (layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
        return {};
    unsigned int const layer = 4 - layerBits;  // 1, 2 or 3
    // MPEG-2 uses its first row only for Layer I; Layer II and Layer III share the second row.
    unsigned int const kbits = mpeg1 ? kMpeg1Bitrates[layer - 1][bitrateIndex]
                                     : kMpeg2Bitrates[layer == 1 ? 0 : 1][bitrateIndex];
    unsigned int const bitrate = kbits * 1000;
    FrameHeader header;
    header.sampleRate = kMpegSampleRates[mpeg1][rateIndex];
    if (layer == 1) {
        header.samplesPerFrame = 384;
        header.length = (12 * bitrate / header.sampleRate + padding) * 4;
    } else if (layer == 2 || mpeg1) {
        header.samplesPerFrame = 1152;
        // Example: MPEG-1 Layer II at 128 kbit/s and 48 kHz gives 144 x 128000 / 48000 = 384
        // bytes, or one more when padded.
        header.length = 144 * bitrate / header.sampleRate + padding;
    } else {
        // Only MPEG-2 Layer III reaches here, with half the samples and half the factor.
        header.samplesPerFrame = 576;
        header.length = 72 * bitrate / header.sampleRate + padding;
    }
    return header;
}

FrameHeader adtsHeader(std::uint8_t const* bytes)
{
    FrameHeader header;
    // The 13-bit frame length, header included, is spread over bytes 3 to 5: the bytes 0x00, 0x40,
    // 0x20 give 0 + 512 + 1 = 513.
    header.length = (bytes[3] & 3u) * 2048 + bytes[4] * 8u + bytes[5] / 32u;
    header.sampleRate = kAdtsSampleRates[(bytes[2] >> 2) & 0xF];
    header.samplesPerFrame = 1024;
    return header;
}

} // namespace

FrameHeader ParseFrameHeader(std::uint8_t const* bytes, std::size_t available, std::uint32_t codec)
{
    // Fewer than 8 bytes, or a missing 12-bit sync word, gives length 0, which ends the frame loop
    // in readFrames.
    if (!bytes || available < 8 || bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0)
        return {};
    if (codec == FID_MPEG_AUDIO_L1 || codec == FID_MPEG_AUDIO_L2)
        return mpegHeader(bytes);
    if (codec == FID_AAC)
        return adtsHeader(bytes);
    return {};
}

AudioInfo FillAudioInfo(std::uint32_t codec, std::uint32_t channels, std::uint32_t sampleRate,
                        std::uint32_t bitsPerSample)
{
    AudioInfo info{};
    info.sampleRate = sampleRate;
    switch (codec) {
    case FID_MPEG_AUDIO_L1:
        info.frameLength = 384;
        break;
    case FID_MPEG_AUDIO_L2:
        info.frameLength = 1152;
        break;
    case FID_AC3:
        info.frameLength = 1536;
        break;
    case FID_AAC:
        info.frameLength = 1024;
        break;
    default:
        break;
    }
    // The low 16 bits are the valid bits and the high 16 the container bits. 0x100010 with 2
    // channels gives 2 x 16 / 8 = 4 bytes per frame.
    info.bitsPerSample = bitsPerSample & 0xFFFF;
    std::uint64_t const bytesPerFrame =
        static_cast<std::uint64_t>(channels) * (bitsPerSample >> 16) / 8;
    info.bytesPerFrame = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytesPerFrame, 0xFFFFFFFFu));
    info.channels = channels;
    if (codec == FID_PCM_DECODED) {
        // Example: 4 bytes x 48,000 Hz x 8 = 1,536,000 bit/s, computed in 64 bits and clamped to
        // 32.
        std::uint64_t const rate = bytesPerFrame * sampleRate * 8;
        info.dataRate = static_cast<std::uint32_t>(std::min<std::uint64_t>(rate, 0xFFFFFFFFu));
    }
    return info;
}

std::uint32_t PacketSize(PacketSizing const& sizing, bool* capped)
{
    bool const pcm = sizing.codec == FID_PCM_DECODED;
    std::uint64_t const rate = pcm ? sizing.info.dataRate : sizing.bitrate;
    std::uint64_t const withOverhead = rate + rate * sizing.overheadPercent / 100;
    // Dividing by 8 before applying the interval truncates to whole bytes per second first:
    // 1,536,000 bit/s over 200 ms gives 192,000 x 200 / 1000 = 38,400.
    std::uint64_t size = withOverhead / 8 * sizing.intervalMs / 1000;
    std::uint64_t const frame = sizing.info.bytesPerFrame;
    // Rounds down to whole sample frames so that a PCM packet never splits one.
    if (pcm && frame != 0)
        size = size / frame * frame;
    bool const over = size > sizing.maxPacketSize;
    if (capped)
        *capped = over;
    if (over)
        size = sizing.maxPacketSize;
    // The cap comes from maxPacketSize; the final clamp matters only when that value exceeds 32
    // bits.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

std::int64_t PcmTicks(std::uint64_t bytes, std::uint32_t bitsPerSecond)
{
    if (bitsPerSecond == 0)
        return -1;
    // Duration in seconds is bytes x 8 / rate, then scaled to 27 MHz: 38,400 bytes at 1,536,000
    // bit/s give 5,400,000 ticks.
    return static_cast<std::int64_t>(static_cast<double>(bytes) * 27000000.0 / bitsPerSecond * 8);
}

} // namespace fileio
