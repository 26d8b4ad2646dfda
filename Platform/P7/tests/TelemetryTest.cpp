/*
 * Tests the telemetry counters through the channel interface: values outside a counter's range,
 * duplicate names, disabled and unknown counters, bad arguments, the 256-counter limit, and
 * counters kept per channel.
 */
#include <gtest/gtest.h>

#include "MetaString.h"
#include "P7TestSupport.h"

namespace {

class TelemetryTest : public testing::Test
{
protected:
    // Traces go nowhere, since only the counters are under test.
    TraceFixturePair m_Trace{"dummy /P7.Addr=none"};
    ITraceChannel& channel() { return *m_Trace.channel; }
};

// The range tells displays how to scale the counter; a sample outside it
// (used memory in KiB beyond 100,000) is still the value measured.
TEST_F(TelemetryTest, SamplesKeepTheirValueInsideAndOutsideTheCounterRange)
{
    unsigned char percent = 0, memory = 0;
    ASSERT_TRUE(channel().CreateCounter("CPU/Total %", 0, 100, 100, true, &percent));
    ASSERT_TRUE(channel().CreateCounter("MEM/Used%", 0, 100000, 100000, true, &memory));
    struct Case
    {
        unsigned char counter;
        long long sample;
    };
    Case const cases[] = {{percent, 42}, {percent, 0},  {percent, 100},
                          {percent, 101}, {percent, -5}, {memory, 2500000}};
    for (auto const& c : cases) {
        ASSERT_TRUE(channel().AddSample(c.counter, c.sample));
        long long value = -1;
        ASSERT_TRUE(channel().ReadCounter(c.counter, &value));
        EXPECT_EQ(value, c.sample);
    }
}

TEST_F(TelemetryTest, CountersAreKnownByNameAndIdentifier)
{
    unsigned char cpu = 0, memory = 0, again = 0;
    ASSERT_TRUE(channel().CreateCounter("CPU/Kernel%", 0, 100, 100, true, &cpu));
    ASSERT_TRUE(channel().CreateCounter("MEM/Used%", 0, 100000, 100000, true, &memory));
    ASSERT_TRUE(channel().CreateCounter("CPU/Kernel%", 0, 100, 100, true, &again));
    EXPECT_NE(cpu, memory);
    // Creating an existing name again returns the first identifier instead of a new one.
    EXPECT_EQ(again, cpu);

    CMetaString name;
    ASSERT_TRUE(channel().GetCounterName(memory, name));
    EXPECT_TRUE(name == "MEM/Used%");
    // Identifier 200 was never created, and the failed call must leave name holding the earlier
    // result.
    EXPECT_FALSE(channel().GetCounterName(200, name));
    EXPECT_TRUE(name == "MEM/Used%");
}

TEST_F(TelemetryTest, UnsampledDisabledAndUnknownCountersReadNothing)
{
    unsigned char fresh = 0, off = 0;
    ASSERT_TRUE(channel().CreateCounter("Fresh", 0, 10, 10, true, &fresh));
    ASSERT_TRUE(channel().CreateCounter("TRAP/Null Feed  %", 0, 100, 100, false, &off));
    // A disabled counter takes the sample without error but does not record it, so the read below
    // fails.
    EXPECT_TRUE(channel().AddSample(off, 0));
    EXPECT_FALSE(channel().AddSample(250, 1));

    long long value = 7;
    EXPECT_FALSE(channel().ReadCounter(fresh, &value));
    EXPECT_FALSE(channel().ReadCounter(off, &value));
    EXPECT_FALSE(channel().ReadCounter(250, &value));
    // None of the failed reads wrote to value.
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(channel().ReadCounter(fresh, nullptr));
}

TEST_F(TelemetryTest, CreationRefusesBadArgumentsAndAFullTable)
{
    unsigned char id = 0;
    EXPECT_FALSE(channel().CreateCounter(nullptr, 0, 1, 1, true, &id));
    EXPECT_FALSE(channel().CreateCounter("x", 0, 1, 1, true, nullptr));
    // A minimum above the maximum is refused; equal bounds would pass.
    EXPECT_FALSE(channel().CreateCounter("inverted", 5, 1, 1, true, &id));

    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(channel().CreateCounter(("c" + std::to_string(i)).c_str(), 0, 1, 1, true, &id));
        // The refused calls above created nothing, so identifiers start at 0 and the 256 counters
        // take 0 to 255, every value of the 8-bit identifier.
        ASSERT_EQ(id, i);
    }
    EXPECT_FALSE(channel().CreateCounter("one too many", 0, 1, 1, true, &id));
    // A full table still finds an existing name.
    EXPECT_TRUE(channel().CreateCounter("c17", 0, 1, 1, true, &id));
    EXPECT_EQ(id, 17);
}

TEST_F(TelemetryTest, EachChannelHasItsOwnCounters)
{
    ITraceChannel* other = nullptr;
    ASSERT_EQ(BV_CreateTraceChannel(m_Trace.node, "Other", &other), BV_OK);
    unsigned char mine = 0, theirs = 0;
    ASSERT_TRUE(channel().CreateCounter("Mine", 0, 10, 10, true, &mine));
    ASSERT_TRUE(other->CreateCounter("Theirs", 0, 10, 10, true, &theirs));
    // Each channel numbers its own counters from 0, so the first counter of each gets the same
    // identifier.
    EXPECT_EQ(mine, theirs);
    CMetaString name;
    ASSERT_TRUE(other->GetCounterName(theirs, name));
    EXPECT_TRUE(name == "Theirs");
    other->Release();
}

}  // namespace
