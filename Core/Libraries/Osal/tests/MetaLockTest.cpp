/*
 * Checks CMetaLock as a reader-writer lock through its scoped holders CMetaAutoLockRead and
 * CMetaAutoLockWrite. A held write lock keeps readers and writers out until its scope ends, while
 * read locks are shared. The holders call the virtual lock operations, so a subclass sees each
 * acquire and release, and they accept a null lock.
 */
#include "MetaLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

TEST(LockTest, WriterKeepsReadersAndWritersOut)
{
    CMetaLock lock;
    std::atomic<int> entered{0};
    std::future<void> reader;
    std::future<void> writer;
    {
        CMetaAutoLockWrite hold(&lock);
        reader = std::async(std::launch::async, [&] {
            CMetaAutoLockRead read(&lock);
            ++entered;
        });
        writer = std::async(std::launch::async, [&] {
            CMetaAutoLockWrite write(&lock);
            ++entered;
        });
        // The 50 ms pause gives both threads time to block; if either had got in, entered would be
        // above zero.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(entered, 0);
    }
    // Leaving the scope released the write lock; each get waits for its thread, so both must have
    // entered by now.
    reader.get();
    writer.get();
    EXPECT_EQ(entered, 2);
}

TEST(LockTest, ReadersShareTheLock)
{
    CMetaLock lock;
    std::future<int> secondReader;
    {
        CMetaAutoLockRead hold(&lock);
        // A second read lock taken on another thread while one is held must not block; wait_for
        // limits the check to 5 seconds, so a blocked reader fails the test instead of hanging it.
        secondReader = std::async(std::launch::async, [&lock] {
            int const result = lock.lockRead();
            lock.unlockRead();
            return result;
        });
        EXPECT_EQ(secondReader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    EXPECT_EQ(secondReader.get(), 0);
}

// Appends one letter per call, r and w for acquiring and R and W for releasing, and passes the
// base result through unchanged.
class CountingLock : public CMetaLock
{
public:
    int lockRead() override { return record('r', CMetaLock::lockRead()); }
    int lockWrite() override { return record('w', CMetaLock::lockWrite()); }
    int unlockRead() override { return record('R', CMetaLock::unlockRead()); }
    int unlockWrite() override { return record('W', CMetaLock::unlockWrite()); }
    std::string calls;

private:
    int record(char call, int result)
    {
        calls += call;
        return result;
    }
};

TEST(LockTest, ScopedLocksGoThroughTheVirtualOperations)
{
    CountingLock lock;
    { CMetaAutoLockRead hold(&lock); }
    { CMetaAutoLockWrite hold(&lock); }
    // Each scope must acquire and then release, in that order.
    EXPECT_EQ(lock.calls, "rRwW");
    CMetaAutoLockRead noRead(nullptr);  // a null lock is allowed
    CMetaAutoLockWrite noWrite(nullptr);
}

}  // namespace
