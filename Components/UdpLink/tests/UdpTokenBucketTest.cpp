#include "UdpSendWorker.h"
#include "UdpTokenBucket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

using udplink::TokenBucket;

struct RefillCase
{
    char const* name;
    std::uint64_t rate;       // bit/s
    std::uint64_t stepUs;     // one refill every step
    unsigned int steps;
    std::uint64_t expected;   // bytes brought by all steps together
};

// The bucket starts empty (taken down to 0) with room to spare, so every
// byte the rate brings is counted.
RefillCase const kRefills[] = {
    // 2.5 bytes per microsecond: the half byte is kept, not truncated to 2.
    {"TwentyMegabitsIsTwoAndAHalfBytesPerMicrosecond", 20000000, 1, 1000, 2500},
    // Below 8 Mbit/s a microsecond brings less than a byte.
    {"BelowEightMegabitsStillRefills", 2000000, 1, 4000, 1000},
    {"OneMegabitInMillisecondSteps", 1000000, 1000, 10, 1250},
    // Between multiples of 8 Mbit/s the remainder is kept.
    {"TwelveMegabitsKeepsItsFraction", 12000000, 3, 1000, 4500},
    {"SixtyFourMegabits", 64000000, 10, 100, 8000},
};

void PrintTo(RefillCase const& which, std::ostream* out)
{
    *out << which.name;
}

class TokenBucketRefill : public testing::TestWithParam<RefillCase>
{
};

TEST_P(TokenBucketRefill, BringsTheRateInBytesWithoutLosingFractions)
{
    RefillCase const& which = GetParam();
    TokenBucket bucket;
    bucket.reset(which.rate, 1u << 30, 1000);
    ASSERT_TRUE(bucket.take(bucket.tokens()));
    std::uint64_t now = 1000;
    for (unsigned int i = 0; i < which.steps; ++i) {
        now += which.stepUs;
        bucket.refill(now);
    }
    EXPECT_EQ(bucket.tokens(), which.expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, TokenBucketRefill, testing::ValuesIn(kRefills),
                         [](testing::TestParamInfo<RefillCase> const& info) {
                             return std::string(info.param.name);
                         });

TEST(TokenBucketTest, SizeIsWhatTheRateBringsInOnePeriod)
{
    EXPECT_EQ(TokenBucket::sizeFor(20000000, 10), 25000u);
    EXPECT_EQ(TokenBucket::sizeFor(64000000, 500), 4000000u);
    EXPECT_EQ(TokenBucket::sizeFor(800, 10), 1u);
    EXPECT_EQ(TokenBucket::sizeFor(799, 10), 0u);
}

TEST(TokenBucketTest, LongIdlePeriodFillsTheBucketAndNoMore)
{
    TokenBucket bucket;
    bucket.reset(64000000, 37500, 5);
    ASSERT_TRUE(bucket.take(37500));
    // Hours, and a step whose product with the rate would wrap 64 bits.
    for (std::uint64_t idle : {std::uint64_t{3600} * 1000000, std::uint64_t{1} << 62}) {
        ASSERT_TRUE(bucket.take(bucket.tokens()));
        bucket.refill(5 + idle);
        EXPECT_EQ(bucket.tokens(), 37500u);
        bucket.reset(64000000, 37500, 5);
        ASSERT_TRUE(bucket.take(37500));
    }
}

TEST(TokenBucketTest, TakeNeedsEnoughTokensAndAClockGoingBackAddsNone)
{
    TokenBucket bucket;
    bucket.reset(8000000, 100, 1000);
    EXPECT_FALSE(bucket.take(101));
    EXPECT_TRUE(bucket.take(60));
    EXPECT_FALSE(bucket.take(41));
    bucket.refill(900);
    EXPECT_EQ(bucket.tokens(), 40u);
    bucket.refill(1010);  // counted from 1000, not from 900
    EXPECT_EQ(bucket.tokens(), 50u);
}

// The streamer's bucket: the rate's bytes of one period, trunks of whole
// payloads, and something that still sends at the edges.
struct SetupCase
{
    char const* name;
    std::uint64_t rate;
    long long periodMs;
    unsigned int payload;
    udplink::BucketSetup expected;
};

void PrintTo(SetupCase const& which, std::ostream* out)
{
    *out << which.name;
}

class BucketSetupTest : public testing::TestWithParam<SetupCase>
{
};

TEST_P(BucketSetupTest, SizeTrunkAndIncrement)
{
    SetupCase const& c = GetParam();
    udplink::BucketSetup const got = udplink::bucketSetup(c.rate, c.periodMs, c.payload);
    EXPECT_EQ(got.periodMs, c.expected.periodMs);
    EXPECT_EQ(got.size, c.expected.size);
    EXPECT_EQ(got.maximum, c.expected.maximum);
    EXPECT_EQ(got.trunk, c.expected.trunk);
    EXPECT_EQ(got.increment, c.expected.increment);
    EXPECT_EQ(got.payload, c.expected.payload);
    EXPECT_EQ(got.payloadCut, c.expected.payloadCut);
}

SetupCase const kSetupCases[] = {
    // 18 payloads of 1316 fit 25,000 bytes.
    {"TwentyMegabits", 20000000, 10, 1316, {10, 25000, 37500, 23688, 2500, 1316, false}},
    {"BucketBelowPayloadCutsIt", 800000, 10, 1316, {10, 1000, 1500, 1000, 100, 1000, true}},
    {"ZeroPeriodCountsAsOneMillisecond", 20000000, 0, 1316, {1, 2500, 3750, 1316, 2500, 1316, false}},
    {"NegativePeriodToo", 20000000, -2, 1316, {1, 2500, 3750, 1316, 2500, 1316, false}},
    {"BucketBelowOneByteHoldsAPayload", 700, 10, 188, {10, 188, 282, 188, 18, 188, false}},
};

INSTANTIATE_TEST_SUITE_P(Rates, BucketSetupTest, testing::ValuesIn(kSetupCases),
                         [](testing::TestParamInfo<SetupCase> const& info) {
                             return std::string(info.param.name);
                         });

} // namespace
