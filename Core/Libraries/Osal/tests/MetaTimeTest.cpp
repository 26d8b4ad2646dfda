/*
 * Tests the time helpers. metaTimeDiff must wrap modulo 2^32, and metaTickToTimeBase must equal
 * the exact floor of ticks times base over one billion, computed in 128 bits. metaFormattedDate
 * must format in UTC or the local zone and fall back to the format itself when strftime yields
 * nothing. metaDate must give the 25-byte asctime form. metaTick counts nanoseconds across sleeps,
 * and the millisecond, microsecond and second wall clocks must agree.
 */
#include "MetaTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "bvtest/ScopedEnv.h"

namespace {

TEST(TimeTest, TimeDiffWrapsModulo2To32)
{
    struct Case {
        unsigned int first;
        unsigned int second;
        unsigned int diff;
    };
    // Example: from 0xFFFFFFF0 to 0x10 is 16 steps to the wrap plus 16 more, 0x20; from 10 back to
    // 3 is 3 - 10 mod 2^32, 0xFFFFFFF9.
    Case const cases[] = {
        {0xFFFFFFF0u, 0x10u, 0x20u},
        {5, 5, 0},
        {100, 350, 250},
        {10, 3, 0xFFFFFFF9u},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (Case const& c : cases)
        EXPECT_EQ(metaTimeDiff(c.first, c.second), c.diff) << c.first << " to " << c.second;
}

// The 128-bit product cannot overflow, so this is the exact floor; for example, 999999999 ticks at
// base 90000 give 89999.99991, floored to 89999.
unsigned long long reference(unsigned long long ticks, unsigned int base)
{
    return static_cast<unsigned long long>(static_cast<unsigned __int128>(ticks) * base /
                                           1000000000u);
}

TEST(TimeTest, TickToTimeBaseIsTheExactFloorForLargeTicks)
{
    struct Case {
        unsigned long long ticks;
        unsigned int base;
    };
    // Includes products that overflow 64 bits, such as the all-ones tick count times one billion,
    // whose exact result is the tick count itself.
    Case const cases[] = {
        {0, 90000},
        {999999999, 90000},
        {1000000000, 90000},
        {123456789012345ULL, 27000000},
        {0x123456789ABCDEF0ULL, 90000},
        {0x8000000000003039ULL, 27000000},
        {0xFFFFFFFFFFFFFFFFULL, 1},
        {0xFFFFFFFFFFFFFFFFULL, 1000000000},
        {0x0000000FFFFFFFFFULL, 0xFFFFFFFFu},
    };
    for (Case const& c : cases)
        EXPECT_EQ(metaTickToTimeBase(c.ticks, c.base), reference(c.ticks, c.base))
            << c.ticks << " x " << c.base;

    // A sweep of pseudo-random values whose result fits 64 bits.
    unsigned long long state = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 5000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Shifting by 0 to 23 bits varies the tick size; base stays within 1 to one billion.
        unsigned long long const ticks = state >> (i % 24);
        unsigned int const base = static_cast<unsigned int>(state >> 40) % 1000000000u + 1;
        unsigned __int128 const exact = static_cast<unsigned __int128>(ticks) * base / 1000000000u;
        // Cases whose exact result does not fit the 64-bit return type are skipped.
        if (exact >> 64)
            continue;
        ASSERT_EQ(metaTickToTimeBase(ticks, base), reference(ticks, base))
            << ticks << " x " << base;
    }
}

TEST(TimeTest, FormattedDateInUtc)
{
    struct Case {
        long long time;
        char const* text;
    };
    Case const cases[] = {
        {0, "1970-01-01 00:00:00"},
        {1700000000, "2023-11-14 22:13:20"},
        {4102444800LL, "2100-01-01 00:00:00"},
    };
    for (Case const& c : cases) {
        CMetaString const text = metaFormattedDate("%Y-%m-%d %H:%M:%S", c.time, 1);
        EXPECT_STREQ(text.charArray(), c.text);
    }
}

TEST(TimeTest, FormattedDateWithoutUtcUsesTheLocalZone)
{
    CMetaString local;
    CMetaString utc;
    {
        // EST5 is a fixed offset five hours behind UTC with no daylight saving, so epoch zero is
        // 19:00 on the 31st locally.
        ScopedEnv zone("TZ", "EST5");
        // localtime uses the zone cached by tzset, so tzset has to rerun after each TZ change,
        // here and after the scope.
        tzset();
        local = metaFormattedDate("%d %H:%M", 0, 0);
        utc = metaFormattedDate("%d %H:%M", 0, 1);
    }
    tzset();
    EXPECT_STREQ(local.charArray(), "31 19:00");
    EXPECT_STREQ(utc.charArray(), "01 00:00");
}

TEST(TimeTest, FormattedDateIsTheFormatWhenStrftimeCannotFillIt)
{
    // An empty format also gives strftime nothing to write, so the result must be the empty format
    // too.
    std::string tooLong;
    for (int i = 0; i < 40; ++i)
        tooLong += "%Y";  // 160 bytes of result for a 128-byte buffer
    for (std::string const& format : {tooLong, std::string()}) {
        CMetaString const text = metaFormattedDate(format.c_str(), 1700000000, 1);
        EXPECT_EQ(std::string(text.charArray()), format);
    }
}

TEST(TimeTest, DateIsAsctimeWithItsNewline)
{
    CMetaString const date = metaDate();
    std::string const text = date.charArray();
    // The asctime text is 24 characters plus a newline, for example "Tue Nov 14 22:13:20 2023\n",
    // with a space at index 3 and a colon at index 13.
    ASSERT_EQ(text.size(), 25u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text[3], ' ');
    EXPECT_EQ(text[13], ':');
}

TEST(TimeTest, TickAdvancesAcrossSleeps)
{
    unsigned long long const start = metaTick();
    metaSleep(20);
    unsigned long long const afterSleep = metaTick();
    metaMicroSleep(5000);
    unsigned long long const afterMicroSleep = metaTick();
    // metaTick counts nanoseconds, so 20 ms is at least 20,000,000 ticks and 5000 µs at least
    // 5,000,000.
    EXPECT_GE(afterSleep - start, 20000000ULL);
    EXPECT_GE(afterMicroSleep - afterSleep, 5000000ULL);
}

TEST(TimeTest, WallClockFunctionsAgree)
{
    unsigned long long const microseconds = metaTimeMicroseconds();
    unsigned int const milliseconds = metaTime();
    long long const seconds = metaNow();
    unsigned int const fromMicroseconds = static_cast<unsigned int>(microseconds / 1000);
    // Compared through metaTimeDiff, so the 32-bit millisecond count may have wrapped.
    EXPECT_LT(metaTimeDiff(fromMicroseconds, milliseconds), 1000u);
    // time() reads the kernel's coarse clock, which may lag a fine-grained
    // read taken just before it by a tick: a second boundary can fall
    // between the two in either order.
    long long const apart = seconds - static_cast<long long>(microseconds / 1000000);
    EXPECT_LE(apart < 0 ? -apart : apart, 1);
}

}  // namespace
