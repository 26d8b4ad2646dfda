/*
 * Reads and writes the talkback record as little-endian 32-bit words, and refreshes its format,
 * sample-rate and channel words from arriving audio. AAC packets are read from their ADTS header,
 * and LATM takes a format block the caller supplies. Any other format only zeroes the format word
 * and leaves the rest of the record as it was.
 */
#include "BackchannelRecord.h"

#include <cstring>

namespace {

constexpr std::uint32_t kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kAacFirst = 0x20300;
constexpr int kAacLast = 0x20302;
constexpr int kLatm = 0x20320;
constexpr int kAudioInfoSize = 28;

}  // namespace

std::uint32_t record_word(std::uint8_t const (&record)[kBackchannelRecordSize], unsigned int index)
{
    // Word n sits at bytes 4n to 4n+3, so the sample rate is at byte 0, the channels at 16 and the
    // format at 28.
    std::uint8_t const* p = record + 4 * index;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_record_word(std::uint8_t (&record)[kBackchannelRecordSize], unsigned int index, std::uint32_t value)
{
    for (unsigned int i = 0; i < 4; ++i)
        record[4 * index + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void update_backchannel_record(std::uint8_t (&record)[kBackchannelRecordSize], int formatId,
                               std::uint8_t const* data, std::size_t length, std::uint8_t const* block,
                               int blockLength)
{
    if (formatId >= kAacFirst && formatId <= kAacLast) {
        // The first 12 bits must all be set; otherwise the record is left untouched.
        if (!data || length < 4 || data[0] != 0xFF || data[1] < 0xF0)
            return;
        unsigned int const rateIndex = (data[2] >> 2) & 0x0F;
        put_record_word(record, kRecordFormat, static_cast<std::uint32_t>(formatId));
        put_record_word(record, kRecordSampleRate,
                        rateIndex < sizeof kAdtsRates / sizeof kAdtsRates[0] ? kAdtsRates[rateIndex] : 0);
        // Example: data[2]=0x50 and data[3]=0x80 give rate index 4 (44100) and channels 0<<2 | 2 =
        // 2.
        put_record_word(record, kRecordChannels, static_cast<std::uint32_t>((data[2] & 1) << 2 | data[3] >> 6));
        return;
    }
    if (formatId == kLatm) {
        // A 28-byte block covers words 0 to 6 only, so the format word keeps its old value. A
        // block of any other length changes nothing, but the rate still gets its default below.
        if (block && blockLength == kAudioInfoSize)
            std::memcpy(record, block, kAudioInfoSize);
        else if (block && blockLength == static_cast<int>(kBackchannelRecordSize))
            std::memcpy(record, block, kBackchannelRecordSize);
        if (record_word(record, kRecordSampleRate) == 0)
            put_record_word(record, kRecordSampleRate, 48000);
        return;
    }
    put_record_word(record, kRecordFormat, 0);
}
