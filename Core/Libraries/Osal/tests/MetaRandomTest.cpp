/*
 * Checks the random helpers. metaRandomBytes must fill exactly the requested count for sizes
 * around 256 and far beyond, give different output on each call, and produce every byte value in a
 * large draw. metaRandom32 and metaRandom16 run in two forked children, whose six packed bytes
 * must differ, so that two processes starting from the same state draw different values.
 */
#include "MetaRandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bvtest/ForkedChild.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs the 32-bit and 16-bit draws into six bytes in host byte order, so the two children's
// results compare as one value.
Bytes bytesOf(std::uint32_t word, std::uint16_t half)
{
    Bytes bytes(6);
    std::memcpy(bytes.data(), &word, 4);
    std::memcpy(bytes.data() + 4, &half, 2);
    return bytes;
}

TEST(RandomTest, FillsExactlyTheBytesAskedForAndDiffersFromCallToCall)
{
    // Across the kernel's 256-byte unit of an uninterrupted read.
    std::size_t const counts[] = {0, 1, 7, 255, 256, 257, 4096, 70000};
    constexpr std::uint8_t kGuard = 0xA5;
    for (std::size_t count : counts) {
        // The 16 guard bytes past count must come through unchanged, showing that nothing is
        // written beyond the request.
        Bytes first(count + 16, kGuard);
        Bytes second(count + 16, kGuard);
        ASSERT_TRUE(metaRandomBytes(first.data(), count)) << count;
        ASSERT_TRUE(metaRandomBytes(second.data(), count)) << count;
        EXPECT_EQ(Bytes(first.begin() + count, first.end()), Bytes(16, kGuard)) << count;
        // Below 7 bytes, two equal draws are too likely to count as a failure.
        if (count >= 7) {
            EXPECT_NE(first, second) << count;
        }
    }
}

TEST(RandomTest, LargeDrawsUseEveryByteValue)
{
    Bytes bytes(70000);
    ASSERT_TRUE(metaRandomBytes(bytes.data(), bytes.size()));
    std::vector<unsigned int> seen(256);
    for (std::uint8_t byte : bytes)
        ++seen[byte];
    // About 273 of each; a source stuck on some bits leaves whole values out.
    for (unsigned int value = 0; value < 256; ++value)
        EXPECT_GT(seen[value], 150u) << value;
}

TEST(RandomTest, TwoRunsFromTheSameStartDrawDifferentWords)
{
    auto const draw = [] { return bytesOf(metaRandom32(), metaRandom16()); };
    // Each child starts as a fresh fork of this process, so both begin in the same state.
    Bytes const first = bvtest::bytesFromChild(draw);
    Bytes const second = bvtest::bytesFromChild(draw);
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 6u);
    EXPECT_NE(first, second);
}

}  // namespace
