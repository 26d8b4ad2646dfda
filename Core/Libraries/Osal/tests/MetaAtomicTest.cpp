/*
 * Checks that metaAtomicIncr and metaAtomicDecr return the value after the change, and that
 * increments from several threads never hand out the same value twice.
 */
#include "MetaAtomic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(AtomicTest, OperationsReturnTheNewValue)
{
    int value = 0;
    EXPECT_EQ(metaAtomicIncr(&value), 1);
    EXPECT_EQ(metaAtomicDecr(&value), 0);
    EXPECT_EQ(metaAtomicDecr(&value), -1);
    EXPECT_EQ(value, -1);
}

// Every increment must return a distinct new value: sorted, the 40,000 returned values are exactly
// 1 to 40,000, with no repeat and no gap.
TEST(AtomicTest, ConcurrentIncrementsEachSeeADistinctValue)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10000;
    int counter = 0;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends only to its own vector, so the vectors need no lock; they are read
        // after every join.
        threads.emplace_back([&counter, &mine = seen[t]] {
            for (int i = 0; i < kPerThread; ++i)
                mine.push_back(metaAtomicIncr(&counter));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::vector<int> all;
    for (auto const& mine : seen)
        all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    std::vector<int> expected(kThreads * kPerThread);
    for (int i = 0; i < kThreads * kPerThread; ++i)
        expected[i] = i + 1;
    EXPECT_EQ(all, expected);
    EXPECT_EQ(counter, kThreads * kPerThread);
}

}  // namespace
