/*
 * Tests CBitBuffer, a most-significant-bit-first writer and reader over a byte room whose byte
 * position lives in a caller's counter, and MakeAncWord and MakeAncChecksumWord, which build
 * 10-bit ancillary words. The bit buffer tests cover which bits of a byte a write keeps, widths of
 * 32 or more, the full flag at the end of the room, reading across byte boundaries and a copy with
 * its own counter. The word tests compare the parity and checksum with those of the rdd11test
 * reader helpers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BitBuffer.h"
#include "Rdd11Reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A writer over the whole of bytes with a counter of its own.
struct Writer
{
    // roomSize may be smaller than bytes, so bytes behind the room show whether a write passed it.
    explicit Writer(Bytes& bytes, uint32_t roomSize)
    {
        bits.Init(bytes.data(), roomSize, &position);
    }
    uint32_t position = 0;
    CBitBuffer bits;
};

TEST(AncBitBuffer, WritesMostSignificantBitFirstAndKeepsTheOtherBitsOfTheByte)
{
    Bytes bytes = {0xFF, 0x00, 0x5A};
    Writer w(bytes, 3);
    w.bits.WriteBits(0b010, 3);  // 0xFF -> 010 11111
    w.bits.WriteBits(0, 5);      // rest of byte 0 cleared
    w.bits.WriteBits(0b1, 1);    // 0x00 -> 1 0000000
    // The third byte is never reached and keeps 0x5A. position counts completed bytes, and
    // bitsLeft counts the bits still free in the current one.
    EXPECT_EQ(bytes, Bytes({0x40, 0x80, 0x5A}));
    EXPECT_EQ(w.position, 1u);
    EXPECT_EQ(w.bits.bitsLeft, 7u);
    EXPECT_EQ(w.bits.full, 0u);
}

TEST(AncBitBuffer, BitNumbersOf32OrMoreWriteZero)
{
    Bytes bytes(5, 0xAA);
    Writer w(bytes, 5);
    // 36 bits write four zero bits, then the 32 value bits, so byte 4 gets ones in its high nibble
    // and keeps 0xA in its low one.
    w.bits.WriteBits(0xFFFFFFFF, 36);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Bytes({0x0F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytes[4] >> 4, 0xF);
    EXPECT_EQ(bytes[4] & 0xF, 0xA);
}

TEST(AncBitBuffer, AWriteThatEndsOnTheLastByteLeavesTheWriterFullAndIgnoresTheRest)
{
    Bytes bytes(3, 0x00);
    Writer w(bytes, 2);
    // Fifteen bits leave one bit of the two-byte room, so full stays 0 until the 16th bit
    // completes the last byte.
    w.bits.WriteBits(0xFFFF, 15);
    EXPECT_EQ(w.bits.full, 0u);
    w.bits.WriteBits(1, 1);
    EXPECT_EQ(w.bits.full, 1u);
    EXPECT_EQ(w.position, 2u);
    w.bits.WriteBits(0xFF, 8);
    EXPECT_EQ(bytes, Bytes({0xFF, 0xFF, 0x00}));
    EXPECT_EQ(w.position, 2u);
    // A full writer reads zero.
    EXPECT_EQ(w.bits.ReadBits(8), 0u);
}

// Exact allocations, so that the address sanitizer sees a write behind the
// room.
TEST(AncBitBuffer, ARoomWithNoFreeByteIsFullBeforeTheFirstBit)
{
    // The position starts at the room size each time, so no byte is free and a 16-bit write must
    // neither move the counter nor touch memory.
    for (uint32_t start : {0u, 1u, 7u}) {
        SCOPED_TRACE(start);
        auto room = std::make_unique<uint8_t[]>(start == 0 ? 1 : start);
        uint32_t position = start;
        CBitBuffer bits;
        bits.Init(room.get(), start, &position);
        EXPECT_EQ(bits.full, 1u);
        bits.WriteBits(0xFFFF, 16);
        EXPECT_EQ(position, start);
    }
}

TEST(AncBitBuffer, ACopyWithItsOwnCounterFillsInAFieldLater)
{
    Bytes bytes(4, 0x00);
    Writer w(bytes, 4);
    w.bits.WriteBits(1, 1);
    w.bits.WriteBits(0, 6);
    // The copy keeps the current byte and bit, but gets its own counter. Writing 0x1A5 over the
    // placeholder sets bit 7 of byte 0 (0x81) and fills byte 1 with 0xA5, while w's ten ones give
    // 0xFF and 0xC0.
    CBitBuffer later = w.bits;
    uint32_t laterPosition = w.position;
    later.position = &laterPosition;
    w.bits.WriteBits(0, 9);       // placeholder
    w.bits.WriteBits(0x3FF, 10);  // what follows
    later.WriteBits(0x1A5, 9);
    EXPECT_EQ(bytes, Bytes({0x81, 0xA5, 0xFF, 0xC0}));
    EXPECT_EQ(w.position, 3u);
    EXPECT_EQ(laterPosition, 2u);
}

struct ReadCase
{
    const char* name;
    std::vector<uint32_t> widths;
    std::vector<uint32_t> values;
};

TEST(AncBitBuffer, ReadsWholeBytesOnABoundaryAndSingleBitsElsewhere)
{
    // In the last case the 16-bit read crosses the end of the 4-byte room: 0x80 and a zero byte
    // give 0x8000, and the position never passes 4.
    const ReadCase cases[] = {
        {"whole bytes", {16, 8}, {0x12C3, 0x5F}},
        {"a word", {32}, {0x12C35F80}},
        {"bits then bytes", {4, 12, 8}, {0x1, 0x2C3, 0x5F}},
        {"odd widths", {3, 10, 11}, {0x0, 0x258, 0x35F}},
        {"behind the end reads zero", {24, 16, 8}, {0x12C35F, 0x8000, 0x00}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = {0x12, 0xC3, 0x5F, 0x80};
        Writer r(bytes, 4);
        for (size_t i = 0; i < c.widths.size(); ++i)
            EXPECT_EQ(r.bits.ReadBits(c.widths[i]), c.values[i]) << "read " << i;
        EXPECT_LE(r.position, 4u);
    }
}

// 0x44 has two set bits, so bit 8 is 0 and bit 9 is 1, giving 0x244. 0x04 has one, giving 0x104.
// sum accumulates the whole 10-bit words.
TEST(AncWord, ExamplesCarryEvenParityInBit8AndItsInverseInBit9)
{
    const struct
    {
        uint32_t value;
        uint32_t word;
    } cases[] = {{0x44, 0x244}, {0x04, 0x104}, {0x61, 0x161}, {0x41, 0x241}, {0x00, 0x200},
                 {0xFF, 0x2FF}, {0x80, 0x180}};
    uint32_t sum = 0;
    uint32_t expectedSum = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(MakeAncWord(c.value, sum), c.word) << std::hex << c.value;
        expectedSum += c.word;
    }
    EXPECT_EQ(sum, expectedSum);
}

TEST(AncWord, EveryValueGetsTheParityTheReaderExpects)
{
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t sum = 0;
        const uint32_t word = MakeAncWord(value, sum);
        EXPECT_EQ(word & 0xFF, value);
        EXPECT_EQ((word >> 8) & 1, rdd11test::EvenParityBit(value)) << value;
        EXPECT_EQ((word >> 9) & 1, ((word >> 8) & 1) ^ 1) << value;
        EXPECT_EQ(sum, word);
    }
}

// Worked case of packets[0]: the words 0x241, 0x205, 0x108 and 0x248, plus seven of 0x200, sum to
// 0x1596. Its low nine bits are 0x196, and with bit 8 set bit 9 is 0, so the checksum is 0x196.
TEST(AncWord, ChecksumIsTheNineBitSumWithItsInverseOnTop)
{
    // The packet of an AFD byte 0x48 and seven zero bytes, and sums that
    // carry far beyond nine bits.
    const std::vector<std::vector<uint32_t>> packets = {
        {0x41, 0x05, 0x08, 0x48, 0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x61, 0x01, 0x02, 0x96, 0x69},
        {0x00},
    };
    for (const auto& values : packets) {
        uint32_t sum = 0;
        std::vector<uint32_t> words;
        for (uint32_t v : values)
            words.push_back(MakeAncWord(v, sum));
        EXPECT_EQ(MakeAncChecksumWord(sum), rdd11test::St291Checksum(words, words.size()));
    }
    uint32_t sum = 0;
    for (uint32_t v : packets[0])
        MakeAncWord(v, sum);
    EXPECT_EQ(MakeAncChecksumWord(sum), 0x196u);
}

}  // namespace
