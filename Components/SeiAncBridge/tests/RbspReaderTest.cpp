/*
 * Tests RbspReader: removal of emulation-prevention bytes at every offset from a 4-byte boundary,
 * ue(v) and se(v) codes, reads past the end, skipping, trailing-bit detection, and PowerOfTwo.
 * AlignedBytes places the input at a chosen misalignment. The reader reports running out through
 * IsExhausted, and reads past the end return 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Bitstream.h"
#include "RbspReader.h"

using seitest::AlignedBytes;
using seitest::BitWriter;
using seitest::Escape;

namespace {

using Bytes = std::vector<uint8_t>;

struct EscapeCase
{
    const char* name;
    Bytes prefix;   // before data + first: never counts towards a zero run
    Bytes escaped;  // as in the stream
    Bytes plain;    // as the parser must see it
};

// Only a 03 after two zero bytes inside the read range is dropped; a 03 after one zero is data.
const EscapeCase kEscapeCases[] = {
    {"EscapeAfterTwoZeros", {}, {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
    {"ThreeAfterOneZeroKept", {}, {0x11, 0x00, 0x03, 0x01}, {0x11, 0x00, 0x03, 0x01}},
    {"ZerosEndPreviousWord", {}, {0x11, 0x22, 0x00, 0x00, 0x03, 0x01, 0x44}, {0x11, 0x22, 0x00, 0x00, 0x01, 0x44}},
    {"OneZeroInEachWord", {}, {0x11, 0x22, 0x33, 0x00, 0x00, 0x03, 0x01, 0x44}, {0x11, 0x22, 0x33, 0x00, 0x00, 0x01, 0x44}},
    {"EscapeEndsWord", {}, {0x11, 0x00, 0x00, 0x03, 0x02, 0x55}, {0x11, 0x00, 0x00, 0x02, 0x55}},
    {"TwoEscapesInOneWord", {}, {0x11, 0x22, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01}, {0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x01}},
    {"EscapeIsLastByte", {}, {0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}},
    {"ZerosBeforeFirstDoNotCount", {0x00, 0x00}, {0x03, 0x01, 0x02}, {0x03, 0x01, 0x02}},
    {"OneZeroBeforeFirstDoesNotCount", {0x00}, {0x00, 0x03, 0x01}, {0x00, 0x03, 0x01}},
};

// Lets the test output print a case by its name.
void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EscapeTest : public ::testing::TestWithParam<std::tuple<EscapeCase, uint32_t>>
{};

// Every case at every distance from a word boundary: the escape may then
// fall into the one to three bytes before the first aligned word, at any
// index of a word, or across two words.
TEST_P(EscapeTest, ReadsUnescapedBytesAtEveryAlignment)
{
    const EscapeCase& c = std::get<0>(GetParam());
    const uint32_t misalign = std::get<1>(GetParam());
    Bytes all = c.prefix;
    all.insert(all.end(), c.escaped.begin(), c.escaped.end());
    AlignedBytes data(all, misalign);

    RbspReader r;
    // Reading starts after the prefix, so its zeros must not combine with the escaped bytes into a
    // zero run.
    r.InitReader(data.Data(), data.Size(), uint32_t(c.prefix.size()));
    Bytes got;
    for (size_t i = 0; i < c.plain.size(); ++i) {
        EXPECT_FALSE(r.IsExhausted()) << "before byte " << i;
        got.push_back(uint8_t(r.ReadBits(8)));
    }
    EXPECT_EQ(got, c.plain);
    // One more byte is past the end: it reads 0 and exhausts the reader.
    EXPECT_EQ(r.ReadBits(8), 0u);
    EXPECT_TRUE(r.IsExhausted());
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeTest,
                         ::testing::Combine(::testing::ValuesIn(kEscapeCases),
                                            ::testing::Values(0u, 1u, 2u, 3u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_at" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ue(v) codes whose long zero runs cross word boundaries and, once escaped,
// hold emulation-prevention bytes; read behind 0 to 7 bits of other data and
// at every alignment.
TEST(RbspReaderUe, LongCodesReadExactlyAcrossWordsAndEscapes)
{
    // 0xFFFFFFFE is the largest value with 31 leading zeros, the longest code the reader accepts.
    const uint32_t values[] = {0, 1, 2, 254, 65535, 33554431, 0x7FFFFFFF, 0xFFFFFFFE};
    for (uint32_t value : values) {
        for (uint32_t lead = 0; lead < 8; ++lead) {
            BitWriter w;
            // lead bits of the 0x55 pattern push the code off byte alignment; 0xA5 marks where the
            // code must end.
            w.U(lead, 0x55).Ue(value).U(8, 0xA5).Trailing();
            const Bytes escaped = Escape(w.Data());
            for (uint32_t misalign = 0; misalign < 4; ++misalign) {
                SCOPED_TRACE(::testing::Message() << "value " << value << " lead " << lead
                                                  << " misalign " << misalign);
                AlignedBytes data(escaped, misalign);
                RbspReader r;
                r.InitReader(data.Data(), data.Size(), 0);
                r.ReadBits(lead);
                EXPECT_EQ(r.ReadUe(), value);
                EXPECT_EQ(r.ReadBits(8), 0xA5u);
                // The stop bit is still unread.
                EXPECT_FALSE(r.IsExhausted());
            }
        }
    }
}

TEST(RbspReaderUe, SignedMappingAlternates)
{
    const int32_t values[] = {0, 1, -1, 2, -2, 1000, -1000, 0x7FFFFFFF, -0x7FFFFFFF};
    BitWriter w;
    for (int32_t v : values)
        w.Se(v);
    w.Trailing();
    RbspReader r;
    r.InitReader(w.Data().data(), uint32_t(w.Data().size()), 0);
    for (int32_t v : values)
        EXPECT_EQ(r.ReadSe(), v);
    EXPECT_FALSE(r.IsExhausted());
}

// Neither standard has a value with 32 or more leading zeros; such a code
// is broken data and the parse that meets it must not store anything.
TEST(RbspReaderUe, ThirtyTwoOrMoreLeadingZerosExhaustTheReader)
{
    for (uint32_t zeros : {32u, 33u, 40u, 63u}) {
        SCOPED_TRACE(zeros);
        BitWriter w;
        // Three ones, then a code with zeros leading zeros, 32 ones and the stop bit.
        w.U(3, 0x7).UeRaw(zeros, uint64_t(1) << zeros).U(32, 0xFFFFFFFF).Trailing();
        const Bytes escaped = Escape(w.Data());
        RbspReader r;
        r.InitReader(escaped.data(), uint32_t(escaped.size()), 0);
        EXPECT_EQ(r.ReadBits(3), 7u);
        // ReadUe gives 0 and exhausts the reader, and later reads give 0 though data remains.
        EXPECT_EQ(r.ReadUe(), 0u);
        EXPECT_TRUE(r.IsExhausted());
        EXPECT_EQ(r.ReadBits(8), 0u);
    }
}

TEST(RbspReaderEnd, LastBitReadExhaustsOneBitLeftDoesNot)
{
    const Bytes data = {0xAB, 0xCD};
    RbspReader r;
    r.InitReader(data.data(), 2, 0);
    // 15 of 16 bits: 0xABCD >> 1 = 0x55E6.
    EXPECT_EQ(r.ReadBits(15), 0xABCDu >> 1);
    EXPECT_FALSE(r.IsExhausted());
    EXPECT_EQ(r.ReadBits(1), 1u);
    EXPECT_TRUE(r.IsExhausted());
}

TEST(RbspReaderEnd, ReadsPastTheEndGiveZeroAndConsumeNothing)
{
    const Bytes data = {0xFF, 0xFF, 0xFF};
    RbspReader r;
    r.InitReader(data.data(), 3, 0);
    EXPECT_EQ(r.ReadBits(20), 0xFFFFFu);
    // The read that crosses the end still returns what lay before it.
    EXPECT_EQ(r.ReadBits(8), 0xF0u);
    EXPECT_TRUE(r.IsExhausted());
    const uint64_t consumed = r.BitsRead();
    EXPECT_EQ(r.ReadBits(32), 0u);
    EXPECT_EQ(r.ReadUe(), 0u);
    EXPECT_EQ(r.ReadSe(), 0);
    EXPECT_EQ(r.ReadFlag(), 0u);
    r.SkipBytes(10);
    // None of the reads after exhaustion moved the position.
    EXPECT_EQ(r.BitsRead(), consumed);
}

TEST(RbspReaderEnd, EmptyDataExhaustsOnTheFirstRead)
{
    const Bytes data = {0x80};
    RbspReader r;
    // Reading starts at byte 1 of one, so nothing is left, but the reader only reports it after
    // the first read, which gives 0.
    r.InitReader(data.data(), 1, 1);
    EXPECT_FALSE(r.IsExhausted());
    EXPECT_EQ(r.ReadFlag(), 0u);
    EXPECT_TRUE(r.IsExhausted());
}

TEST(RbspReaderRead, ThirtyTwoBitReadsSpanWords)
{
    const Bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x80};
    for (uint32_t misalign = 0; misalign < 4; ++misalign) {
        AlignedBytes bytes(data, misalign);
        RbspReader r;
        r.InitReader(bytes.Data(), bytes.Size(), 0);
        EXPECT_EQ(r.ReadBits(4), 0x1u);
        // After 4 bits every 32-bit read straddles a word boundary; 12 bits remain.
        EXPECT_EQ(r.ReadBits(32), 0x23456789u);
        EXPECT_EQ(r.ReadBits(32), 0xABCDEF01u);
        EXPECT_FALSE(r.IsExhausted());
    }
}

TEST(RbspReaderSkip, SkipsUnescapedBytesAndStopsAtTheEnd)
{
    const Bytes data = {0xAA, 0x00, 0x00, 0x03, 0x01, 0xBB, 0xCC};
    RbspReader r;
    r.InitReader(data.data(), uint32_t(data.size()), 0);
    r.ReadBits(3);
    // The 03 is dropped, so four bytes are 32 unescaped bits: five of AA, 00 00 01, and three of
    // BB.
    r.SkipBytes(4);  // the rest of AA, 00 00 01 and 3 bits of BB
    // The low five bits of BB, 0x1B.
    EXPECT_EQ(r.ReadBits(5), 0xBBu & 0x1F);
    // Skipping the largest count stops at the end instead of overflowing.
    r.SkipBytes(0xFFFFFFFF);
    EXPECT_TRUE(r.IsExhausted());
}

TEST(RbspReaderTrailing, RecognisesTheStopBitWithoutConsumingIt)
{
    const Bytes data = {0xA5, 0x80, 0x00};
    RbspReader r;
    r.InitReader(data.data(), 3, 0);
    EXPECT_FALSE(r.AtTrailingBits());
    r.ReadBits(8);
    // A one followed by only zeros to the end; the check leaves BitsRead at 8.
    EXPECT_TRUE(r.AtTrailingBits());
    EXPECT_EQ(r.BitsRead(), 8u);
    r.ReadBits(1);
    EXPECT_FALSE(r.AtTrailingBits());  // only zeros: not the start of trailing bits
}

TEST(PowerOfTwo, ExponentsOfThirtyTwoOrMoreGiveZero)
{
    EXPECT_EQ(PowerOfTwo(4), 16u);
    EXPECT_EQ(PowerOfTwo(31), 0x80000000u);
    EXPECT_EQ(PowerOfTwo(32), 0u);
    // The exponent is 64-bit, so 0xFFFFFFFE + 4 does not wrap to 2.
    EXPECT_EQ(PowerOfTwo(uint64_t(0xFFFFFFFE) + 4), 0u);
}

}  // namespace
