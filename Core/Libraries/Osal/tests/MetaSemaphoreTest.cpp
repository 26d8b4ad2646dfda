/*
 * Exercises CMetaSemaphore as a set of numbered slots. signal or release marks a slot pending and
 * returns how many signals that slot now holds. Each wait takes one pending signal and returns the
 * lowest pending slot number, or -1 when none comes within its timeout in milliseconds. The tests
 * cover taking order, repeated signals, out-of-range slots, timeouts, wake-up from another thread
 * and exact counts under concurrent signalling.
 */
#include "MetaSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Passed as a timeout next to a finite one; the test only checks that a signal from another thread
// still ends the wait.
constexpr unsigned int kWaitForever = 0xFFFFFFFEu;

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock, so changes to the wall clock cannot distort the
// timing checks.
long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SemaphoreTest, LowestPendingSlotIsTakenFirst)
{
    CMetaSemaphore semaphore(255, 10, "Order", nullptr);
    // Slot 5 is signalled before slot 2, yet the waits below return 2 then 5, so slots are taken
    // by number, not by arrival.
    EXPECT_EQ(semaphore.signal(5), 1);
    EXPECT_EQ(semaphore.release(2), 1);
    EXPECT_EQ(semaphore.wait(0), 2);
    EXPECT_EQ(semaphore.wait(0), 5);
    EXPECT_EQ(semaphore.wait(0), -1);
}

TEST(SemaphoreTest, EverySignalOfOneSlotIsConsumedByItsOwnWait)
{
    CMetaSemaphore semaphore(255, 10, "Twice", nullptr);
    EXPECT_EQ(semaphore.signal(3), 1);
    // The second signal on slot 3 reports 2 pending, and two waits are needed to drain it.
    EXPECT_EQ(semaphore.signal(3), 2);
    EXPECT_EQ(semaphore.wait(0), 3);
    EXPECT_EQ(semaphore.wait(0), 3);
    EXPECT_EQ(semaphore.wait(0), -1);
}

TEST(SemaphoreTest, PollWithNothingPendingFailsAtOnce)
{
    CMetaSemaphore semaphore(255, 4, "Poll", nullptr);
    auto const start = Clock::now();
    EXPECT_EQ(semaphore.wait(0), -1);
    EXPECT_LT(millisecondsSince(start), 50);
}

TEST(SemaphoreTest, SlotsOutsideTheCountAreIgnored)
{
    struct Case {
        unsigned int slotsAsked;
        unsigned int slot;
        int signalResult;
        int waitResult;
    };
    // Each row gives the slot count asked for, the slot signalled and the expected results: a slot
    // outside 0..count-1 returns 0 and leaves nothing to wait for, 0xFFFFFFFF must not land in
    // range, and a count of 0 accepts no slot.
    Case const cases[] = {
        {200, 127, 1, 127},  // the count is capped at 128
        {200, 128, 0, -1},
        {10, 9, 1, 9},
        {10, 10, 0, -1},
        {10, 0xFFFFFFFFu, 0, -1},
        {0, 0, 0, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "slots " << c.slotsAsked << ", slot " << c.slot);
        CMetaSemaphore semaphore(0x7FFFFFFF, c.slotsAsked, "Range", nullptr);
        EXPECT_EQ(semaphore.signal(c.slot), c.signalResult);
        EXPECT_EQ(semaphore.wait(0), c.waitResult);
    }
}

TEST(SemaphoreTest, TimedWaitWithoutSignalTimesOut)
{
    CMetaSemaphore semaphore(255, 4, "Timeout", nullptr);
    auto const start = Clock::now();
    EXPECT_EQ(semaphore.wait(100), -1);
    long long const elapsed = millisecondsSince(start);
    EXPECT_GE(elapsed, 100);
    // The upper bound only catches a wait that ignores its timeout; it is wide enough for a loaded
    // machine.
    EXPECT_LT(elapsed, 2000);
}

TEST(SemaphoreTest, WaitIsWokenBySignalFromAnotherThread)
{
    for (unsigned int timeout : {kWaitForever, 5000u}) {
        CMetaSemaphore semaphore(255, 8, "Wake", nullptr);
        std::thread signaller([&semaphore] {
            // The sleep gives the main thread time to enter wait first, so the wait is woken by
            // the signal rather than finding slot 6 already pending.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            semaphore.signal(6);
        });
        auto const start = Clock::now();
        EXPECT_EQ(semaphore.wait(timeout), 6);
        EXPECT_LT(millisecondsSince(start), 2000);
        signaller.join();
    }
}

TEST(SemaphoreTest, ConcurrentSignalsAreNeverLost)
{
    constexpr unsigned int kSlots = 20;
    constexpr int kThreads = 4;
    constexpr int kSignalsPerThread = 2000;
    CMetaSemaphore semaphore(255, kSlots, "Busy", nullptr);

    // Expected totals per slot, built with the same index formula the threads use below: 2000
    // signals is a multiple of 20, so each thread gives every slot 100 and each slot ends at 400.
    std::vector<int> sent(kSlots, 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kSignalsPerThread; ++i)
            ++sent[(t * 7 + i) % kSlots];

    std::vector<std::thread> signallers;
    for (int t = 0; t < kThreads; ++t) {
        signallers.emplace_back([&semaphore, t] {
            for (int i = 0; i < kSignalsPerThread; ++i)
                semaphore.signal((t * 7 + i) % kSlots);
        });
    }
    std::vector<int> received(kSlots, 0);
    int failures = 0;
    // The main thread takes exactly as many signals as are sent while the signallers still run; it
    // stops at the first timed-out or out-of-range result, so a lost signal costs one 2000 ms wait
    // and not thousands.
    for (int taken = 0; taken < kThreads * kSignalsPerThread && failures == 0; ++taken) {
        int const slot = semaphore.wait(2000);
        if (slot < 0 || slot >= static_cast<int>(kSlots))
            ++failures;
        else
            ++received[slot];
    }
    for (std::thread& signaller : signallers)
        signaller.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(received, sent);
    // After the exact count has been taken nothing may remain, so a signal counted twice shows up
    // here.
    EXPECT_EQ(semaphore.wait(0), -1);
}

}  // namespace
