// The load monitor: its arithmetic, and the thread's life with the
// container's trace channel.

#include <chrono>

#include "AssemblyContainerTestSupport.h"
#include "LoadMonitor.h"

using namespace actest;
using namespace load_monitor;

namespace {

// Checks the load monitor's arithmetic with fixed readings, then the monitor thread's life
// alongside a container. computeCpuLoad turns two CpuCounts readings into whole percentages
// through counterDelta, usedMemoryKiB sums used RAM and swap, and parseCpuLine fills a CpuCounts
// from a processor line. The thread tests count threads named MONITOR before and after making or
// releasing a container, and poll with eventually() because the thread starts on its own. They
// read the counters it publishes on the container's trace channel. A container made without a
// trace channel gets no monitor, even after a later configuration creates a channel.
struct CpuCase
{
    char const* what;
    CpuCounts previous;
    CpuCounts current;
    long long total;
    long long kernel;
};

// Fields run user, nice, system, idle. In the mixed case the deltas are 30, 0, 10 and 60, so 40
// busy ticks of 100 give 40 total and 10 kernel. The wrapped cases go through counterDelta:
// 0xFFFFFFF0 to 5 counts 20 user ticks against 20 idle ticks, which is 50 percent. An interval
// with no ticks yields 0 for both.
TEST(LoadArithmetic, ProcessorLoadFromTwoReadings)
{
    CpuCase const cases[] = {
        {"a mixed interval", {100, 5, 50, 1000}, {130, 5, 60, 1060}, 40, 10},
        {"idle rounds to the nearest percent", {1, 0, 0, 1}, {2, 0, 0, 3}, 33, 0},
        {"nice counts as busy", {10, 10, 10, 10}, {10, 60, 10, 60}, 50, 0},
        {"a fully busy interval", {10, 0, 10, 10}, {60, 0, 60, 10}, 100, 50},
        {"a user count that wrapped", {0xFFFFFFF0u, 0, 0, 100}, {5, 0, 0, 120}, 50, 0},
        {"an idle count that wrapped", {100, 0, 0, 0xFFFFFFFFu}, {110, 0, 0, 10}, 50, 0},
        {"an interval without ticks", {7, 1, 2, 3}, {7, 1, 2, 3}, 0, 0},
    };
    for (CpuCase const& c : cases) {
        CpuLoad const load = computeCpuLoad(c.previous, c.current);
        EXPECT_EQ(load.totalPercent, c.total) << c.what;
        EXPECT_EQ(load.kernelPercent, c.kernel) << c.what;
    }
}

TEST(LoadArithmetic, AWrappedCounterLosesOneTick)
{
    // A wrap counts the distance to the maximum plus the new value, without the step from the
    // maximum to zero. That is 15 + 5 = 20 here, where plain unsigned subtraction would give 21.
    EXPECT_EQ(counterDelta(0xFFFFFFF0u, 5u), 20u);
    EXPECT_EQ(counterDelta(0xFFFFFFFFu, 0u), 0u);
    EXPECT_EQ(counterDelta(5u, 5u), 0u);
    // Without a wrap the result is the plain difference, even for a jump this large.
    EXPECT_EQ(counterDelta(5u, 0xFFFFFFFFu), 0xFFFFFFFAu);
}

TEST(LoadArithmetic, UsedMemoryIsRamAndSwapInKiB)
{
    struct
    {
        unsigned long long totalRam, freeRam, totalSwap, freeSwap;
        unsigned int unit;
        unsigned long long used;
    } const cases[] = {
        {1000, 400, 0, 0, 4096, 2400},
        {1000, 400, 300, 100, 4096, 3200},
        {2048, 2048, 0, 0, 1, 0},
        // Beyond 32 bits before the division by 1024.
        {0x100000000ull, 0, 0, 0, 4096, 0x400000000ull},
    };
    // Used memory is total minus free, for RAM plus swap, times the unit, divided by 1024. In the
    // second case (600 + 200) × 4096 / 1024 = 3200. The last case needs the product kept in 64
    // bits: 2^32 × 4096 / 1024 = 2^34.
    for (auto const& c : cases)
        EXPECT_EQ(usedMemoryKiB(c.totalRam, c.freeRam, c.totalSwap, c.freeSwap, c.unit), c.used);
}

TEST(LoadArithmetic, ReadsTheFirstLineOfProcStat)
{
    CpuCounts counts;
    // The first four numbers after the label fill user, nice, system and idle; the remaining
    // columns have no field here.
    ASSERT_TRUE(parseCpuLine("cpu  4705 356 584 3699 23 23 0 0 0 0", counts));
    EXPECT_EQ(counts.user, 4705u);
    EXPECT_EQ(counts.nice, 356u);
    EXPECT_EQ(counts.system, 584u);
    EXPECT_EQ(counts.idle, 3699u);
    EXPECT_TRUE(isReading(counts));

    CpuCounts untouched{1, 2, 3, 4};
    // A line with fewer than four numbers, an empty string or a null pointer is rejected, and the
    // record keeps its earlier values, as the idle check below shows.
    EXPECT_FALSE(parseCpuLine("cpu 1 2", untouched));
    EXPECT_FALSE(parseCpuLine("", untouched));
    EXPECT_FALSE(parseCpuLine(nullptr, untouched));
    EXPECT_EQ(untouched.idle, 4u);
    // An all-zero record does not count as a reading, while a single nonzero count is enough.
    EXPECT_FALSE(isReading(CpuCounts{}));
    EXPECT_TRUE(isReading(CpuCounts{0, 0, 0, 1}));
}

// The monitor's thread -------------------------------------------------------

constexpr char MONITOR[] = "Load Monitor";

TEST(LoadMonitor, PublishesMemoryAndProcessorLoadOnTheChannel)
{
    // Points the trace library lookup at the test build's library for this scope, so the container
    // can make its channel.
    ScopedEnv const traceDirectory("./", bvtest::traceLibraryDirectory().c_str());
    // Counted relative to the monitors already running, so threads left over from other tests
    // don't matter.
    int const before = threadsNamed(MONITOR);
    Ref<IAssemblyContainer> container = newContainer();
    ASSERT_TRUE(container);
    container->put_TraceDestination(CMetaString("none"));
    Ref<ITraceChannel> const channel = channelOf(container.get());
    ASSERT_TRUE(channel);
    EXPECT_TRUE(eventually([&] { return threadsNamed(MONITOR) == before + 1; }));

    // This counter comes with the channel alone; the last test finds it with no monitor running.
    EXPECT_TRUE(hasCounter(channel.get(), "TRAP/Null Feed  %"));
    long long memory = 0;
    long long total = -1;
    long long kernel = -1;
    // The processor counters need two readings, 500 ms apart.
    for (int i = 0; i < 40 && !readCounter(channel.get(), "CPU/Total %", &total); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Read once the processor total has appeared or the 2 s of polling (40 × 50 ms) have run out.
    EXPECT_TRUE(readCounter(channel.get(), "MEM/Used%", &memory));
    EXPECT_GT(memory, 0);
    EXPECT_GE(total, 0);
    EXPECT_LE(total, 100);
    EXPECT_TRUE(readCounter(channel.get(), "CPU/Kernel%", &kernel));
    EXPECT_GE(kernel, 0);
    // Kernel time is part of the busy time, so it can't exceed the total.
    EXPECT_LE(kernel, total);
}

// The monitor waits half a second between readings; the stop request must
// end that wait rather than let the last Release sit it out.
TEST(LoadMonitor, StopsPromptlyWithTheLastRelease)
{
    ScopedEnv const traceDirectory("./", bvtest::traceLibraryDirectory().c_str());
    int const before = threadsNamed(MONITOR);
    for (int round = 0; round < 3; ++round) {
        Ref<IAssemblyContainer> container = newContainer();
        ASSERT_TRUE(container);
        container->put_TraceDestination(CMetaString("none"));
        ASSERT_TRUE(eventually([&] { return threadsNamed(MONITOR) == before + 1; }));
        // Waits 0, 30 and 60 ms, so each release falls at a different point of the monitor's
        // half-second wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 * round));
        auto const start = std::chrono::steady_clock::now();
        // Releasing the last reference stops and joins the thread within this call. The elapsed
        // time must stay under 250 ms, half the wait, and the thread count is back at its baseline
        // right after.
        container.reset();
        auto const took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(250)) << "round " << round;
        EXPECT_EQ(threadsNamed(MONITOR), before);
    }
}

TEST(LoadMonitor, NoTraceChannelMeansNoMonitorForTheContainersLife)
{
    TempDirectory const noLibrary;
    int const before = threadsNamed(MONITOR);
    Ref<IAssemblyContainer> container;
    {
        // The trace library directory points at an empty directory while the container is made, so
        // no channel can be created; the complaint written to stderr is captured and dropped.
        ScopedEnv const traceDirectory("./", noLibrary.path().c_str());
        testing::internal::CaptureStderr();
        container = newContainer();
        testing::internal::GetCapturedStderr();
    }
    ASSERT_TRUE(container);
    EXPECT_FALSE(channelOf(container.get()));

    // The library is there now: a new configuration makes a channel, and
    // still no monitor.
    ScopedEnv const traceDirectory("./", bvtest::traceLibraryDirectory().c_str());
    // With the real library directory in effect, a new trace configuration creates the channel.
    EXPECT_EQ(container->put_TraceConfig(CMetaString("dummy /P7.Addr=none")), BV_OK);
    Ref<ITraceChannel> const channel = channelOf(container.get());
    ASSERT_TRUE(channel);
    EXPECT_TRUE(hasCounter(channel.get(), "TRAP/Null Feed  %"));
    // 600 ms is longer than one 500 ms interval between readings.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(threadsNamed(MONITOR), before);
    EXPECT_FALSE(hasCounter(channel.get(), "MEM/Used%"));
    EXPECT_FALSE(hasCounter(channel.get(), "CPU/Total %"));
}

}  // namespace
