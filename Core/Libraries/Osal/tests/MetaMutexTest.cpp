/*
 * Checks CMetaMutex, a recursive mutex: lock and unLock return 0 on success, and tryLock returns 1
 * when it took the lock and 0 when it timed out. tryLockElsewhere runs tryLock on a separate
 * thread so that ownership by the test thread shows, and it gives back any lock it took before
 * returning. The tests cover counting of repeated locks, unLock by a thread that does not own the
 * mutex, timed and unlimited tryLock, and CMetaAutoMutex calling the overridable lock and unLock.
 */
#include "MetaMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Passed as the timeout when the wait must have no limit.
constexpr unsigned int kWaitForever = 0xFFFFFFFEu;

using Clock = std::chrono::steady_clock;

// tryLock from a second thread; a lock it gets is given back at once.
int tryLockElsewhere(CMetaMutex& mutex, int ms)
{
    // get blocks until the thread finishes, so the call is synchronous; the unlock happens on the
    // same thread that locked.
    return std::async(std::launch::async, [&mutex, ms] {
               int const locked = mutex.tryLock(ms);
               if (locked == 1)
                   mutex.unLock();
               return locked;
           })
        .get();
}

TEST(MutexTest, OwnerMayLockAgainAndMustUnlockAsOften)
{
    CMetaMutex mutex("Recursive", nullptr);
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(mutex.tryLock(10), 1);
    EXPECT_EQ(mutex.unLock(), 0);
    EXPECT_EQ(mutex.unLock(), 0);
    // Three acquisitions (lock, lock, tryLock) and two releases leave one level held, so another
    // thread still cannot lock.
    EXPECT_EQ(tryLockElsewhere(mutex, 0), 0);
    EXPECT_EQ(mutex.unLock(), 0);
    EXPECT_EQ(tryLockElsewhere(mutex, 0), 1);
    // Once the other thread has locked and released, this thread holds nothing, and its unLock
    // must fail.
    EXPECT_NE(mutex.unLock(), 0);  // not the owner any more
}

TEST(MutexTest, TimedTryLockGivesUpWhileAnotherThreadHoldsIt)
{
    CMetaMutex mutex;
    mutex.lock();
    auto const start = Clock::now();
    EXPECT_EQ(tryLockElsewhere(mutex, 100), 0);
    auto const elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The attempt must last the full 100 ms and end well before 2 seconds.
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 2000);
    mutex.unLock();
}

TEST(MutexTest, TryLockSucceedsOnceTheHolderLetsGo)
{
    // The unlimited timeout and a finite one long enough that the release after 30 ms comes first.
    for (int timeout : {static_cast<int>(kWaitForever), 5000}) {
        CMetaMutex mutex;
        mutex.lock();
        std::future<int> attempt = std::async(std::launch::async, [&mutex, timeout] {
            int const locked = mutex.tryLock(timeout);
            if (locked == 1)
                mutex.unLock();
            return locked;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        mutex.unLock();
        EXPECT_EQ(attempt.get(), 1) << "timeout " << timeout;
    }
}

// Counts calls to the overridden operations, then defers to the base mutex.
class CountingMutex : public CMetaMutex
{
public:
    int lock() override
    {
        ++locks;
        return CMetaMutex::lock();
    }
    int unLock() override
    {
        ++unlocks;
        return CMetaMutex::unLock();
    }
    int locks = 0;
    int unlocks = 0;
};

TEST(MutexTest, ScopedLockGoesThroughTheVirtualOperations)
{
    CountingMutex mutex;
    {
        CMetaAutoMutex hold(&mutex);
        EXPECT_EQ(mutex.locks, 1);
        EXPECT_EQ(mutex.unlocks, 0);
        // The scoped lock is really held: another thread's tryLock fails until the scope ends.
        EXPECT_EQ(tryLockElsewhere(mutex, 0), 0);
    }
    EXPECT_EQ(mutex.unlocks, 1);
    EXPECT_EQ(tryLockElsewhere(mutex, 0), 1);
    CMetaAutoMutex nothing(nullptr);  // a null mutex is allowed
}

}  // namespace
