// A component's own thread writes its status parameters while the
// application reads them, and a rebuild loads stored values into parameters
// that a running component reads. Every read must see one whole value that
// was written (the board's processor is 32-bit: a 64-bit value could tear),
// and ThreadSanitizer must find no race.

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ParameterTestSupport.h"

namespace {

constexpr int kRounds = 5000;

// Both halves differ between the two, so a torn read is neither.
constexpr long long kLow = 0x0000000100000001LL;
constexpr long long kHigh = 0x7FFFFFFE7FFFFFFELL;

// Runs write on one thread while read runs on this one, until the writer is
// done; read answers false on a value that was never written.
void race(std::function<void(int)> const& write, std::function<bool()> const& read)
{
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < kRounds; ++round)
            write(round);
        done = true;
    });
    int bad = 0;
    while (!done)
        bad += read() ? 0 : 1;
    writer.join();
    EXPECT_EQ(0, bad);
}

TEST(ParameterRace, IntegerValueAndDefaultAreReadWhole)
{
    BV_INT status(nullptr, CMetaString("Status"), kLow, kLow, 0, kHigh, 1);
    race(
        [&](int round) {
            long long const value = round % 2 ? kHigh : kLow;
            status.setValue64(value);
            status.setDefaultValue64(value);
        },
        [&] {
            long long const value = status.getValue64();
            long long const defaultValue = status.getDefaultValue64();
            int low = 0;
            status.get_Value(&low);
            int lowDefault = 0;
            status.get_DefaultValue(&lowDefault);
            std::set<long long> const written{kLow, kHigh};
            std::set<int> const writtenLow{bvLow32(kLow), bvLow32(kHigh)};
            return written.count(value) && written.count(defaultValue) && writtenLow.count(low) &&
                   writtenLow.count(lowDefault);
        });
}

TEST(ParameterRace, SelectionIsReadWhole)
{
    BV_ENUM mode(nullptr, CMetaString("Mode"), 1, 1, 2, 1, "One", 2, "Two");
    race([&](int round) { mode.selectValue(round % 2 ? 2 : 1); },
         [&] {
             int value = 0;
             mode.get_Value(&value);
             return value == 1 || value == 2;
         });
}

TEST(ParameterRace, LoadingWhileTheValueIsReadShowsOnlyLoadedValues)
{
    TestDocument low(R"(<Component><Property Name="Level" Current="4294967297" Default="4294967297"/></Component>)");
    TestDocument high(
        R"(<Component><Property Name="Level" Current="9223372030412324862" Default="9223372030412324862"/></Component>)");
    ASSERT_TRUE(low.valid() && high.valid());
    BV_INT level(nullptr, CMetaString("Level"), kLow, kLow, 0, kHigh, 1);
    BV_BOOL flag(nullptr, CMetaString("Level"), 0, 0);
    race(
        [&](int round) {
            IXmlEntry* const entry = round % 2 ? high.entry() : low.entry();
            level.Load(entry);
            flag.Load(entry);
        },
        [&] {
            long long const value = level.getValue64();
            int state = -1;
            flag.get_Value(&state);
            return (value == kLow || value == kHigh) && (state == 0 || state == 1) &&
                   level.getDefaultValue64() >= kLow;
        });
}

} // namespace
