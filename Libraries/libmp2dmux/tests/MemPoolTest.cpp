// The record pool under the demuxer's buffers and tables: its capacity
// across blocks, what it accepts back, and that each record is made and
// destroyed exactly once.
#include "MemPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

// Counts constructions and destructions through the statics. The 8-byte mark and the 120-byte
// payload make a 128-byte record.
struct Record {
    Record() { ++made; }
    ~Record() { ++destroyed; }
    uint64_t mark = 0;
    uint8_t payload[120] = {};
    static int made;
    static int destroyed;
};
int Record::made = 0;
int Record::destroyed = 0;

class MemPoolTest : public ::testing::Test {
protected:
    // The counters are static and outlive each test, so they are reset here.
    void SetUp() override { Record::made = Record::destroyed = 0; }
};

TEST_F(MemPoolTest, HandsOutExactlyItsCapacityAcrossBlocks)
{
    // Sizes around the block boundary and the demuxer's own input pool.
    for (size_t capacity : {size_t(0), size_t(2), size_t(255), size_t(256), size_t(257), size_t(5461)}) {
        mp2dmux::CMemPool<Record> pool;
        ASSERT_TRUE(pool.Create(capacity));
        // Capacities below 2 are raised to 2, so both 0 and 2 hand out two records.
        size_t const expected = capacity < 2 ? 2 : capacity;
        std::set<Record*> taken;
        // Take returns null once the capacity is used up, which ends the loop.
        while (Record* record = pool.Take())
            taken.insert(record);
        EXPECT_EQ(taken.size(), expected) << capacity;
        EXPECT_EQ(pool.InUse(), expected) << capacity;
        for (Record* record : taken)
            EXPECT_EQ(pool.Give(record), 0) << capacity;
        EXPECT_EQ(pool.InUse(), 0u) << capacity;
        // Once every record is back, Take succeeds again.
        EXPECT_EQ(pool.Take() != nullptr, true) << capacity;
    }
}

TEST_F(MemPoolTest, TakesBackOnlyItsOwnRecords)
{
    // A pool that was never created refuses any record with -1. A created pool refuses foreign or
    // misaligned addresses with -2.
    mp2dmux::CMemPool<Record> idle;
    Record outsider;
    EXPECT_EQ(idle.Give(&outsider), -1);

    mp2dmux::CMemPool<Record> pool;
    ASSERT_TRUE(pool.Create(600));
    std::vector<Record*> taken;
    for (int i = 0; i < 300; ++i)
        taken.push_back(pool.Take());
    // Points 8 bytes into record 7, so it lies inside the pool but not at the start of a record.
    auto* const inside = reinterpret_cast<Record*>(reinterpret_cast<uint8_t*>(taken[7]) + 8);
    struct Case {
        const char* what;
        Record* record;
        int result;
    };
    Case const cases[] = {
        {"a record of no pool", &outsider, -2},
        {"an address inside a record", inside, -2},
        {"a record of the second block", taken[299], 0},
        {"a record of the first block", taken[0], 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(pool.Give(c.record), c.result) << c.what;
    // 300 records were taken and two were given back, leaving 298.
    EXPECT_EQ(pool.InUse(), 298u);
}

// Records are built only on their first Take, and a reused record is not rebuilt, so its mark of
// 42 survives. Create(4) destroys the three records built so far. The fourth is built by the last
// Take and destroyed when the pool goes out of scope.
TEST_F(MemPoolTest, RecordsAreMadeOnceWhenFirstTakenAndKeepWhatTheyHeld)
{
    {
        mp2dmux::CMemPool<Record> pool;
        ASSERT_TRUE(pool.Create(5461));
        EXPECT_EQ(Record::made, 0);
        Record* const first = pool.Take();
        first->mark = 42;
        ASSERT_EQ(pool.Give(first), 0);
        Record* const again = pool.Take();
        EXPECT_EQ(again, first);
        EXPECT_EQ(again->mark, 42u);
        pool.Take();
        pool.Take();
        EXPECT_EQ(Record::made, 3);
        // A new capacity starts over with new records.
        ASSERT_TRUE(pool.Create(4));
        EXPECT_EQ(Record::destroyed, 3);
        pool.Take();
    }
    EXPECT_EQ(Record::made, 4);
    EXPECT_EQ(Record::destroyed, 4);
}

} // namespace
