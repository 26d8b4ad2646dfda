// The talkback record the RTSP client keeps from its input's packets.

#include <gtest/gtest.h>

#include <vector>

#include "BackchannelRecord.h"

namespace {

using Record = std::uint8_t[kBackchannelRecordSize];

// An ADTS header: sampling-frequency index and channel configuration.
std::vector<std::uint8_t> adts(unsigned int rateIndex, unsigned int channels)
{
    // Byte 2 packs 0x40 with the rate index shifted left by 2 and the channel count's high bit.
    // Byte 3 takes the channel count's low two bits in its top bits. For example, rate index 3
    // with 2 channels gives bytes 0x4C and 0x80.
    return {0xFF, 0xF1, static_cast<std::uint8_t>(0x40 | rateIndex << 2 | channels >> 2),
            static_cast<std::uint8_t>((channels & 3) << 6), 0x00, 0x1F, 0xFC};
}

}  // namespace

TEST(BackchannelRecord, AdtsHeaderGivesFormatRateAndChannels)
{
    struct Case {
        int format;
        unsigned int rateIndex, channels;
        std::uint32_t rate;
    };
    // Indices 12 and 11 give 7350 and 8000. Index 13 is outside the table, so the expected rate is
    // 0, while the format and channels are still taken.
    Case const cases[] = {{0x20300, 3, 2, 48000}, {0x20301, 4, 1, 44100}, {0x20302, 12, 6, 7350},
                          {0x20300, 11, 7, 8000}, {0x20300, 13, 2, 0}};
    for (Case const& c : cases) {
        Record record = {};
        std::vector<std::uint8_t> const header = adts(c.rateIndex, c.channels);
        // The two trailing arguments are the format block and its length, which are unused for
        // ADTS input.
        update_backchannel_record(record, c.format, header.data(), header.size(), nullptr, 0);
        EXPECT_EQ(record_word(record, kRecordFormat), static_cast<std::uint32_t>(c.format)) << c.rateIndex;
        EXPECT_EQ(record_word(record, kRecordSampleRate), c.rate) << c.rateIndex;
        EXPECT_EQ(record_word(record, kRecordChannels), c.channels) << c.rateIndex;
    }
}

TEST(BackchannelRecord, AacWithoutAdtsSyncLeavesTheRecord)
{
    Record record = {};
    put_record_word(record, kRecordFormat, 0x20320);
    // The first byte is not the 0xFF sync byte, so the record keeps the earlier LATM format word
    // even though the call names plain AAC.
    std::uint8_t const raw[] = {0x21, 0x10, 0x05, 0x00};
    update_backchannel_record(record, 0x20300, raw, sizeof raw, nullptr, 0);
    EXPECT_EQ(record_word(record, kRecordFormat), 0x20320u);
    update_backchannel_record(record, 0x20300, raw, 2, nullptr, 0);
    EXPECT_EQ(record_word(record, kRecordFormat), 0x20320u) << "too short for a header";
}

TEST(BackchannelRecord, LatmTakesItsFormatBlockAndDefaultsTheRate)
{
    Record block = {};
    put_record_word(block, kRecordChannels, 2);
    put_record_word(block, kRecordFormat, 0x30072);
    block[96] = 5;
    struct Case {
        int length;
        std::uint32_t format;  // expected format word
        std::uint8_t configLength;
    };
    // Only a 100-byte block copies the format word and the config length at byte 96. A 28-byte
    // block gives channels but no format, and a 50-byte block gives neither. All three cases
    // default the rate to 48000.
    Case const cases[] = {{28, 0, 0}, {100, 0x30072, 5}, {50, 0, 0}};
    for (Case const& c : cases) {
        Record record = {};
        update_backchannel_record(record, 0x20320, nullptr, 0, block, c.length);
        EXPECT_EQ(record_word(record, kRecordSampleRate), 48000u) << c.length;
        EXPECT_EQ(record_word(record, kRecordChannels), c.length == 50 ? 0u : 2u) << c.length;
        EXPECT_EQ(record_word(record, kRecordFormat), c.format) << c.length;
        EXPECT_EQ(record[96], c.configLength) << c.length;
    }
}

TEST(BackchannelRecord, OtherFormatsClearTheFormatWord)
{
    Record record = {};
    put_record_word(record, kRecordFormat, 0x20300);
    put_record_word(record, kRecordSampleRate, 48000);
    // A G.711 format zeroes the format word but leaves the sample rate from earlier packets in
    // place.
    update_backchannel_record(record, 0x20401, nullptr, 0, nullptr, 0);
    EXPECT_EQ(record_word(record, kRecordFormat), 0u);
    EXPECT_EQ(record_word(record, kRecordSampleRate), 48000u);
}
