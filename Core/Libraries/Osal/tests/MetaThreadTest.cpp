/*
 * Tests CMetaThread: begin starts one routine thread per object and fails while that thread still
 * runs, wait with a timeout returns -1 while the routine runs and 0 once it is joined, and a
 * joined object can begin again. The destructor must block until the routine returns. The system
 * thread name must be the first fifteen characters of the given name, and getCurrentPID must
 * return the kernel thread id. Each routine receives its data pointer from begin, and the test and
 * thread share it only through atomics or after a join.
 */
#include "MetaThread.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Passed to wait wherever the test must not time out.
constexpr unsigned int kWaitForever = 0xFFFFFFFEu;

// The routine runs until the test opens the gate.
struct Gate {
    // Set only by the test; the routine spins until it turns true.
    std::atomic<bool> open{false};
    // Counts how often the routine started, so one run per begin can be checked.
    std::atomic<int> runs{0};
};

unsigned int waitAtGate(void* data)
{
    auto* gate = static_cast<Gate*>(data);
    ++gate->runs;
    // Polls every millisecond, so the test releases the thread just by flipping the flag.
    while (!gate->open)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(ThreadTest, TimedOutWaitLeavesTheThreadRunningAndALaterWaitJoinsIt)
{
    Gate gate;
    CMetaThread thread(waitAtGate, "Gate", nullptr);
    ASSERT_EQ(thread.begin(&gate), 0);
    EXPECT_NE(thread.begin(&gate), 0);  // one thread per object

    // The gate is still shut, so both the 50 ms wait and the zero-length poll must time out.
    EXPECT_EQ(thread.wait(50), -1);
    EXPECT_EQ(thread.wait(0), -1);
    gate.open = true;
    EXPECT_EQ(thread.wait(kWaitForever), 0);
    EXPECT_EQ(gate.runs, 1);
    // After the join there is nothing left to wait for, so even a zero wait succeeds.
    EXPECT_EQ(thread.wait(0), 0);  // no thread any more

    // The same object can start a second thread once the first is joined.
    EXPECT_EQ(thread.begin(&gate), 0);
    EXPECT_EQ(thread.wait(5000), 0);
    EXPECT_EQ(gate.runs, 2);
}

TEST(ThreadTest, DestructorWaitsForTheRoutine)
{
    Gate gate;
    // The gate opens only 30 ms later, so leaving the inner block must wait for the routine.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.open = true;
    });
    {
        CMetaThread thread(waitAtGate, "Late", nullptr);
        ASSERT_EQ(thread.begin(&gate), 0);
    }
    // The routine returns only after the gate opens, so this holds only if the destructor waited.
    EXPECT_TRUE(gate.open);
    EXPECT_EQ(gate.runs, 1);
    opener.join();
}

struct Identity {
    // Large enough for PR_GET_NAME, which writes at most 16 bytes including the terminator.
    char name[32] = {};
    int threadId = 0;
};

unsigned int readIdentity(void* data)
{
    auto* identity = static_cast<Identity*>(data);
    prctl(PR_GET_NAME, identity->name, 0, 0, 0);
    identity->threadId = CMetaThread::getCurrentPID();
    return 0;
}

TEST(ThreadTest, SystemNameKeepsTheFirstFifteenCharacters)
{
    struct Case {
        char const* name;
        char const* systemName;
    };
    // A 20-character name must be cut to its first 15 characters, the limit PR_GET_NAME reports.
    Case const cases[] = {
        {"Demux", "Demux"},
        {"FifteenCharsAbc", "FifteenCharsAbc"},
        {"TwentyCharacterName!", "TwentyCharacter"},
    };
    for (Case const& c : cases) {
        Identity identity;
        CMetaThread thread(readIdentity, c.name, nullptr);
        ASSERT_EQ(thread.begin(&identity), 0);
        ASSERT_EQ(thread.wait(kWaitForever), 0);
        EXPECT_STREQ(identity.name, c.systemName);
    }
}

TEST(ThreadTest, CurrentPidIsTheKernelThreadId)
{
    Identity identity;
    // Real-time priority needs privileges; without them the thread still runs.
    CMetaThread thread(readIdentity, "Prio", 20, nullptr);
    ASSERT_EQ(thread.begin(&identity), 0);
    ASSERT_EQ(thread.wait(kWaitForever), 0);
    // In the main thread the kernel thread id equals the process id, so the spawned thread's id
    // must differ from it.
    EXPECT_EQ(CMetaThread::getCurrentPID(), getpid());  // the main thread
    EXPECT_NE(identity.threadId, 0);
    EXPECT_NE(identity.threadId, getpid());
}

}  // namespace
