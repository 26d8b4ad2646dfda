#pragma once

// The audio elementary-file reader's arithmetic, free of the framework: the
// frame headers of MPEG audio and ADTS, the audio information block it puts
// on its packets and its packet size.

#include <cstddef>
#include <cstdint>

#include "bv/MediaRecords.h"

namespace fileio {

struct FrameHeader
{
    unsigned int length = 0;          // bytes; 0: not a valid frame
    unsigned int sampleRate = 0;      // Hz
    unsigned int samplesPerFrame = 0;
};

// The header at the start of bytes (at most 16 are looked at) for the
// codec: MPEG audio Layer I/II (the header's own layer decides, Layer III
// included) or AAC in ADTS framing; any other codec has no frames.
FrameHeader ParseFrameHeader(std::uint8_t const* bytes, std::size_t available, std::uint32_t codec);

// The block from the reader's settings: channels, sample rate and sample
// format (container bits x 65536 + valid bits).
AudioInfo FillAudioInfo(std::uint32_t codec, std::uint32_t channels, std::uint32_t sampleRate,
                        std::uint32_t bitsPerSample);

struct PacketSizing
{
    std::uint32_t codec;
    AudioInfo info;               // for PCM: data rate and bytes per sample frame
    std::uint64_t bitrate;        // compressed codecs
    std::uint64_t overheadPercent;
    std::uint64_t intervalMs;
    std::uint64_t maxPacketSize;
};

// Bytes per packet: the data rate plus the overhead, times the interval, in
// whole sample frames for PCM, at most the maximum (capped is set when the
// maximum was taken). Computed in 64 bits; no sample frame size (zero
// channels) leaves the size unrounded.
std::uint32_t PacketSize(PacketSizing const& sizing, bool* capped);

// 27 MHz ticks that bytes of PCM at a data rate (bits per second) last;
// all ones for a rate of 0 (no valid time).
std::int64_t PcmTicks(std::uint64_t bytes, std::uint32_t bitsPerSecond);

} // namespace fileio
