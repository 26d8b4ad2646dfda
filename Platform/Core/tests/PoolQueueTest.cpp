#include "PoolQueue.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Pushes and pops against std::deque as the reference, through every
// position of the head around the array, with growth while wrapped.
TEST(PoolQueueTest, KeepsFirstInFirstOutWhileWrappingAndGrowing)
{
    for (std::size_t capacity : {0u, 1u, 3u, 8u}) {
        for (std::size_t shift = 0; shift <= capacity; ++shift) {
            PoolQueue<int> queue(capacity);
            std::deque<int> reference;
            int next = 0;
            // Move the head by shift places, then fill beyond the capacity.
            for (std::size_t i = 0; i < shift; ++i) {
                queue.push_back(next);
                queue.pop_front();
                ++next;
            }
            for (std::size_t i = 0; i < 2 * capacity + 3; ++i) {
                queue.push_back(next);
                reference.push_back(next++);
            }
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << " shift " << shift);
            ASSERT_EQ(queue.size(), reference.size());
            for (std::size_t i = 0; i < reference.size(); ++i)
                ASSERT_EQ(queue[i], reference[i]);
            EXPECT_EQ(queue.back(), reference.back());
            while (!reference.empty()) {
                ASSERT_FALSE(queue.empty());
                ASSERT_EQ(queue.front(), reference.front());
                queue.pop_front();
                reference.pop_front();
            }
            EXPECT_TRUE(queue.empty());
        }
    }
}

TEST(PoolQueueTest, SwapExchangesContents)
{
    PoolQueue<int> first(2);
    PoolQueue<int> second;
    first.push_back(1);
    first.push_back(2);
    first.pop_front();
    first.push_back(3);  // wrapped
    first.swap(second);
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], 2);
    EXPECT_EQ(second[1], 3);
}

} // namespace
