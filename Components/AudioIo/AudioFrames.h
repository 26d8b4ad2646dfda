#pragma once

// The arithmetic of the audio components that needs neither ALSA nor the
// framework: compressed-frame sizes, IEC 61937 bursts, IEC 958 channel-status
// settings, packet durations and time-stamp conversion.

#include <cstddef>
#include <cstdint>

struct AudioInfo;

namespace audioio {

constexpr std::uint32_t kAc3BurstBytes = 6144;
constexpr std::uint32_t kBurstHeaderBytes = 8;

// Bytes of the AC-3 frame at data (big-endian 0x0B 0x77 or word-swapped
// 0x77 0x0B), 0 when there is none. E-AC-3 (bsid above 10) is not AC-3.
std::uint32_t Ac3FrameSize(std::uint8_t const* data, std::size_t length);
// Bytes of the DTS core frame at data and its samples, 0 when there is none.
std::uint32_t DtsFrameSize(std::uint8_t const* data, std::size_t length, std::uint32_t* samples);

// One frame wrapped into an IEC 61937 burst at destination (capacity
// bytes). Answers the input frame's length and sets *burstLength, or 0 with
// *burstLength 0 when the frame is missing, short, or does not fit.
std::uint32_t PackAc3Burst(std::uint8_t* destination, std::uint32_t capacity,
                           std::uint8_t const* frame, std::size_t length,
                           std::uint32_t* burstLength);
std::uint32_t PackDtsBurst(std::uint8_t* destination, std::uint32_t capacity,
                           std::uint8_t const* frame, std::size_t length,
                           std::uint32_t* burstLength);

// IEC 958 channel-status settings: -1 leaves a field as it is.
enum Iec958Field {
    kIecProfessional,
    kIecNonAudio,
    kIecSampleRate,
    kIecFrequencyUnlocked,
    kIecSampleBits,
    kIecWordLength,
    kIecEmphasis,
    kIecCategory,
    kIecCopyPermitted,
    kIecGeneration,
    kIecFieldCount
};
struct Iec958Settings
{
    int value[kIecFieldCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};
// Applies the settings to the status bytes AES0..AES3; false when none is set.
bool ApplyIec958Settings(Iec958Settings const& settings, std::uint8_t status[4]);

// Start threshold in frames: the start delay rounded down to whole periods,
// at least one period and at most the buffer's whole periods.
std::uint64_t StartThreshold(std::uint64_t rate, std::uint64_t startDelayMs,
                             std::uint64_t bufferFrames, std::uint64_t periodFrames);

// Playing time in milliseconds of length bytes of a packet of the format,
// 0 for formats without one (and for blocks that cannot tell). For AC-3 and
// DTS, *broken is set when a position holds no frame; what came before it
// still counts.
std::uint32_t DurationMs(std::uint32_t formatId, AudioInfo const* info, std::uint8_t const* data,
                         std::size_t length, bool* broken);

// ticks x 27 MHz / rate without overflowing 64 bits on the way.
std::int64_t ScaleTo27MHz(std::int64_t ticks, std::int64_t rate);

// Bytes per second of PCM described by the block (bytes per sample frame x
// rate), 0 when either is unknown.
std::uint64_t PcmByteRate(AudioInfo const& info);

} // namespace audioio
