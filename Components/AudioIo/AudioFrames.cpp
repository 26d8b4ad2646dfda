/*
 * Parses AC-3 and DTS frame headers, packs single frames into fixed-length bursts behind a
 * four-word header, edits IEC 958 channel status bytes and does the timing arithmetic used to open
 * and feed audio devices. Ac3FrameSize and DtsFrameSize give the frame sizes that the burst
 * packers and DurationMs walk by. writeBurst lays out the header, the payload and the zero padding
 * for either format. The functions keep no state besides constant tables.
 */
#include "AudioFrames.h"

#include <cstring>

#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"

namespace audioio {

namespace {

// 16-bit words per AC-3 sync frame, by frmsizecod, for 48, 44.1 and 32 kHz.
std::uint16_t const kAc3Words[3][38] = {
    {64, 64, 80, 80, 96, 96, 112, 112, 128, 128, 160, 160, 192, 192, 224, 224, 256, 256, 320,
     320, 384, 384, 448, 448, 512, 512, 640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152,
     1280, 1280},
    {69, 70, 87, 88, 104, 105, 121, 122, 139, 140, 174, 175, 208, 209, 243, 244, 278, 279, 348,
     349, 417, 418, 487, 488, 557, 558, 696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254,
     1393, 1394},
    {96, 96, 120, 120, 144, 144, 168, 168, 192, 192, 240, 240, 288, 288, 336, 336, 384, 384, 480,
     480, 576, 576, 672, 672, 768, 768, 960, 960, 1152, 1152, 1344, 1344, 1536, 1536, 1728,
     1728, 1920, 1920},
};

constexpr std::uint32_t kAc3Samples = 1536;
constexpr std::uint32_t kLargestAc3Bsid = 10;

// True for the byte-swapped form of the AC-3 sync word, which Ac3FrameSize accepts as well as
// big-endian order.
bool swappedAc3(std::uint8_t const* data) { return data[0] == 0x77 && data[1] == 0x0B; }

// Low byte first.
void putWord(std::uint8_t* at, std::uint16_t word)
{
    at[0] = static_cast<std::uint8_t>(word & 0xFF);
    at[1] = static_cast<std::uint8_t>(word >> 8);
}

// Header, payload as little-endian words, zero up to the burst length.
void writeBurst(std::uint8_t* destination, std::uint16_t pc, std::uint8_t const* frame,
                std::uint32_t frameBytes, bool swap, std::uint32_t burstBytes)
{
    // The header is two fixed words, the burst type given as pc and the payload length in bits,
    // e.g. a 1024-byte frame gives 8192.
    putWord(destination, 0xF872);
    putWord(destination + 2, 0x4E1F);
    putWord(destination + 4, pc);
    putWord(destination + 6, static_cast<std::uint16_t>(frameBytes * 8));
    std::uint8_t* out = destination + kBurstHeaderBytes;
    // Without swap the frame is copied as is; with swap each byte pair is exchanged, turning
    // big-endian words into little-endian ones.
    if (!swap) {
        std::memcpy(out, frame, frameBytes);
    } else {
        std::uint32_t i = 0;
        for (; i + 1 < frameBytes; i += 2) {
            out[i] = frame[i + 1];
            out[i + 1] = frame[i];
        }
        // The odd byte's pair is padded, so frameBytes grows by one and the zero fill starts after
        // it; the caller must leave room for that byte.
        if (i < frameBytes) {  // an odd last byte goes into the high half
            out[i] = 0;
            out[i + 1] = frame[i];
            ++i;
            ++frameBytes;
        }
    }
    std::memset(out + frameBytes, 0, burstBytes - kBurstHeaderBytes - frameBytes);
}

// Maps the DTS frame's sample count to the burst type; any other count gives 0.
std::uint16_t dtsBurstType(std::uint32_t samples)
{
    switch (samples) {
    case 512: return 11;
    case 1024: return 12;
    case 2048: return 13;
    default: return 0;
    }
}

void setBit(std::uint8_t& byte, std::uint8_t mask, int value)
{
    if (value != 0)
        byte |= mask;
    else
        byte &= static_cast<std::uint8_t>(~mask);
}

// The rate code in the top two bits of professional byte 0; unlisted rates give 0.
std::uint8_t professionalRate(int rate)
{
    switch (rate) {
    case 44100: return 0x40;
    case 48000: return 0x80;
    case 32000: return 0xC0;
    default: return 0;
    }
}

// The rate code for the low nibble of consumer byte 3; unlisted rates give 1.
std::uint8_t consumerRate(int rate)
{
    struct Code { int rate; std::uint8_t code; };
    static Code const kCodes[] = {{44100, 0},  {48000, 2},  {32000, 3},  {22050, 4},
                                  {24000, 6},  {88200, 8},  {768000, 9}, {96000, 0xA},
                                  {176400, 0xC}, {192000, 0xE}};
    for (Code const& code : kCodes)
        if (code.rate == rate)
            return code.code;
    return 1;
}

// The emphasis code for bits 2 to 4 of professional byte 0; other values give 0, which clears the
// field.
std::uint8_t professionalEmphasis(int emphasis)
{
    switch (emphasis) {
    case 0: return 0x04;
    case 1: return 0x0C;
    case 2: return 0x1C;
    default: return 0;
    }
}

} // namespace

std::uint32_t Ac3FrameSize(std::uint8_t const* data, std::size_t length)
{
    // Needs at least 8 bytes and accepts both byte orders, so the size and bsid bytes trade places
    // in swapped data. A sample-rate code above 2, a size code above 37 or a bsid above 10 gives
    // 0; otherwise the result is the table's word count times two bytes.
    if (!data || length < 8)
        return 0;
    bool const bigEndian = data[0] == 0x0B && data[1] == 0x77;
    if (!bigEndian && !swappedAc3(data))
        return 0;
    std::uint8_t const sizeByte = bigEndian ? data[4] : data[5];
    std::uint8_t const bsidByte = bigEndian ? data[5] : data[4];
    unsigned const fscod = sizeByte >> 6;
    unsigned const frmsizecod = sizeByte & 0x3F;
    if (fscod > 2 || frmsizecod > 37 || (bsidByte >> 3) > kLargestAc3Bsid)
        return 0;
    return 2u * kAc3Words[fscod][frmsizecod];
}

std::uint32_t DtsFrameSize(std::uint8_t const* data, std::size_t length, std::uint32_t* samples)
{
    if (!data || !samples || length < 8)
        return 0;
    *samples = 0;
    // Only the big-endian sync bytes are accepted here; unlike Ac3FrameSize, no swapped form is
    // read.
    if (data[0] != 0x7F || data[1] != 0xFE || data[2] != 0x80 || data[3] != 0x01)
        return 0;
    // The frame size is a 14-bit field plus one, and the sample count a 7-bit block count plus
    // one, times 32: a block field of 15 gives 512 samples.
    std::uint32_t const frameBytes =
        (((data[5] & 3u) << 12) | (static_cast<std::uint32_t>(data[6]) << 4) | (data[7] >> 4)) + 1;
    *samples = ((((data[4] & 1u) << 6) | (data[5] >> 2)) + 1) * 32;
    return frameBytes;
}

std::uint32_t PackAc3Burst(std::uint8_t* destination, std::uint32_t capacity,
                           std::uint8_t const* frame, std::size_t length,
                           std::uint32_t* burstLength)
{
    // Returns the frame bytes used and sets *burstLength to the fixed AC-3 burst size. It returns
    // 0 with *burstLength 0 when the frame is unparseable, longer than the input or the capacity,
    // or too long to fit in the burst after the header.
    if (!destination || !burstLength)
        return 0;
    *burstLength = 0;
    std::uint32_t const frameBytes = Ac3FrameSize(frame, length);
    if (frameBytes == 0 || frameBytes > length || frameBytes > capacity ||
        kAc3BurstBytes > capacity || frameBytes + kBurstHeaderBytes > kAc3BurstBytes)
        return 0;
    std::uint8_t const bsmod = (swappedAc3(frame) ? frame[4] : frame[5]) & 7;
    // The type word carries bsmod in its high byte and 1 in its low byte. Big-endian frames are
    // swapped to little-endian words, and frames already swapped are copied as they are.
    writeBurst(destination, static_cast<std::uint16_t>((bsmod << 8) | 1), frame, frameBytes,
               !swappedAc3(frame), kAc3BurstBytes);
    *burstLength = kAc3BurstBytes;
    return frameBytes;
}

std::uint32_t PackDtsBurst(std::uint8_t* destination, std::uint32_t capacity,
                           std::uint8_t const* frame, std::size_t length,
                           std::uint32_t* burstLength)
{
    if (!destination || !burstLength)
        return 0;
    *burstLength = 0;
    std::uint32_t samples = 0;
    std::uint32_t const frameBytes = DtsFrameSize(frame, length, &samples);
    // The burst spans four bytes per sample, e.g. 512 samples give 2048 bytes. The odd-length term
    // below reserves the pad byte that writeBurst adds when it swaps.
    std::uint32_t const burstBytes = samples * 4;
    // A frame that, with its header, overflows its own burst is refused
    // rather than written past it.
    if (frameBytes == 0 || frameBytes > length || burstBytes > capacity ||
        frameBytes + kBurstHeaderBytes + (frameBytes & 1) > burstBytes)
        return 0;
    writeBurst(destination, dtsBurstType(samples), frame, frameBytes, true, burstBytes);
    *burstLength = burstBytes;
    return frameBytes;
}

bool ApplyIec958Settings(Iec958Settings const& settings, std::uint8_t status[4])
{
    // Fields set to -1 are left alone. The professional flag comes first and is reread on each
    // pass, so later fields use the layout the settings select; a field found in only one layout
    // is skipped in the other. Returns whether any field was set.
    static Iec958Field const kOrder[] = {
        kIecProfessional, kIecNonAudio,   kIecSampleRate, kIecCopyPermitted, kIecGeneration,
        kIecEmphasis,     kIecFrequencyUnlocked, kIecSampleBits, kIecWordLength, kIecCategory};
    bool any = false;
    for (Iec958Field const field : kOrder) {
        int const value = settings.value[field];
        if (value == -1)
            continue;
        any = true;
        bool const professional = (status[0] & 0x01) != 0;
        switch (field) {
        case kIecProfessional: setBit(status[0], 0x01, value); break;
        case kIecNonAudio: setBit(status[0], 0x02, value); break;
        case kIecSampleRate:
            if (professional)
                status[0] = static_cast<std::uint8_t>((status[0] & 0x3F) | professionalRate(value));
            else
                status[3] = static_cast<std::uint8_t>((status[3] & 0xF0) | consumerRate(value));
            break;
        case kIecFrequencyUnlocked:
            if (professional)
                setBit(status[0], 0x20, value);
            break;
        case kIecSampleBits:
            if (professional)
                status[2] = static_cast<std::uint8_t>((status[2] & ~0x07) | (value & 7));
            break;
        case kIecWordLength:
            if (professional)
                status[2] = static_cast<std::uint8_t>((status[2] & ~0x38) | ((value & 7) << 3));
            break;
        case kIecEmphasis:
            if (professional)
                status[0] = static_cast<std::uint8_t>((status[0] & ~0x1C) | professionalEmphasis(value));
            else
                setBit(status[0], 0x08, value);
            break;
        case kIecCategory:
            if (!professional)
                status[1] = static_cast<std::uint8_t>((status[1] & 0x80) | (value & 0x7F));
            break;
        case kIecCopyPermitted:
            if (!professional)
                setBit(status[0], 0x04, value);
            break;
        case kIecGeneration:
            if (!professional)
                setBit(status[1], 0x80, value);
            break;
        case kIecFieldCount: break;
        }
    }
    return any;
}

std::uint64_t StartThreshold(std::uint64_t rate, std::uint64_t startDelayMs,
                             std::uint64_t bufferFrames, std::uint64_t periodFrames)
{
    // Returns the frame count at which the device starts: the start delay rounded down to whole
    // periods, at least one period and at most the buffer's whole periods. At 48000 Hz with a
    // 24000-frame buffer and 4800-frame periods, 100 ms gives 4800, 300 ms gives 14400 and 1000 ms
    // gives 24000. A zero period returns the buffer size.
    if (periodFrames == 0)
        return bufferFrames;
    std::uint64_t const start = rate * startDelayMs / 1000;
    std::uint64_t const whole = bufferFrames / periodFrames * periodFrames;
    if (whole <= start)
        return whole;
    if (periodFrames >= start)
        return periodFrames;
    return start / periodFrames * periodFrames;
}

std::uint32_t DurationMs(std::uint32_t formatId, AudioInfo const* info, std::uint8_t const* data,
                         std::size_t length, bool* broken)
{
    if (broken)
        *broken = false;
    if (!info)
        return 0;
    if (formatId == FID_PCM_DECODED || formatId == FID_PCM) {
        // PCM with a zero rate, bit depth or channel count returns 1, not 0.
        if (info->sampleRate == 0 || info->bitsPerSample == 0 || info->channels == 0)
            return 1;
        // Samples are counted in whole sample frames of the container, so
        // 24-in-32 audio is not taken for 24-in-24.
        std::uint64_t const frameBytes = info->bytesPerFrame != 0
                                             ? info->bytesPerFrame
                                             : info->channels * info->bitsPerSample / 8;
        if (frameBytes == 0)
            return 1;
        // Example: 48000 Hz stereo 16-bit at 4 bytes per frame, 19200 bytes are 4800 frames and
        // 100 ms. A partial trailing frame is dropped.
        return static_cast<std::uint32_t>(1000 * (length / frameBytes) / info->sampleRate);
    }
    bool const ac3 = formatId == FID_AC3;
    if (!ac3 && formatId != FID_DTS)
        return 0;
    // Compressed blocks from the demultiplexer may carry no rate.
    if (info->sampleRate == 0)
        return 0;
    // Each parsed frame adds its own truncated milliseconds: AC-3 frames count 1536 samples, so
    // each adds 32 ms at 48000 Hz and 34 at 44100 Hz. A frame that fails to parse ends the walk,
    // sets broken and keeps the total so far.
    std::uint64_t total = 0;
    std::size_t at = 0;
    while (at < length) {
        std::uint32_t samples = kAc3Samples;
        std::uint32_t const frame = ac3 ? Ac3FrameSize(data + at, length - at)
                                        : DtsFrameSize(data + at, length - at, &samples);
        if (frame == 0) {
            if (broken)
                *broken = true;
            break;
        }
        total += 1000ull * samples / info->sampleRate;
        at += frame;
    }
    return static_cast<std::uint32_t>(total);
}

std::int64_t ScaleTo27MHz(std::int64_t ticks, std::int64_t rate)
{
    constexpr std::int64_t kClock = 27000000;
    // Splits the ticks into whole seconds and a remainder, which keeps the products with
    // 27,000,000 small: 900045 ticks at rate 90000 give 10 * 27,000,000 plus 45 * 27,000,000 /
    // 90000, so 270,013,500. A rate of zero or less returns the ticks unchanged.
    if (rate <= 0)
        return ticks;
    return ticks / rate * kClock + ticks % rate * kClock / rate;
}

std::uint64_t PcmByteRate(AudioInfo const& info)
{
    // Bytes per second, e.g. 4 bytes per frame at 48000 Hz gives 192000.
    return static_cast<std::uint64_t>(info.bytesPerFrame) * info.sampleRate;
}

} // namespace audioio
