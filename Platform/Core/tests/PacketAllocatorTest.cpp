/*
 * Exercises the two packet allocators through their public interface: a stream allocator that
 * hands out fixed-size packets from a free list, and a ring allocator that carves packets out of
 * one contiguous buffer. Small helpers wrap reference-counted objects in unique_ptr with a Release
 * deleter, take one packet and read the three counts. Each test activates a pool, takes and
 * returns packets, and checks counts, order, per-use state and lifetimes. Activation must come
 * before any take. Packets returned after a deactivation or a new activation are freed rather than
 * reused, and several tests return packets from other threads to check that each one comes back
 * exactly once.
 */
#include "RingPacketAllocator.h"
#include "StreamPacket.h"
#include "StreamPacketAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bv/MediaFormats.h"

namespace {

// Drops one reference instead of deleting, so a unique_ptr owns exactly the one reference that a
// getter or new handed out.
struct ReleaseRef
{
    void operator()(IQueryInterface* object) const { object->Release(); }
};
using PacketRef = std::unique_ptr<IStreamPacket, ReleaseRef>;
using AllocatorRef = std::unique_ptr<CStreamPacketAllocator, ReleaseRef>;
using RingRef = std::unique_ptr<CRingPacketAllocator, ReleaseRef>;

// Checks that the return code matches the outcome: BV_OK when a packet came out, BV_NOTFOUND when
// the slot was cleared. Starting the slot at a non-null dummy proves that a failed take writes
// null rather than leaving the slot untouched.
PacketRef take(IStreamPacketAllocator* allocator)
{
    IStreamPacket* packet = reinterpret_cast<IStreamPacket*>(1);
    BVRESULT const result = allocator->getFreePacket(&packet);
    EXPECT_EQ(packet ? BV_OK : BV_NOTFOUND, result);
    return PacketRef(packet);
}

struct Counts
{
    int free, total, inUse;
};

Counts counts(IStreamPacketAllocator* allocator)
{
    // Starts each count at -1, so a getter that fails without writing shows up as a negative count
    // in the checks.
    Counts c{-1, -1, -1};
    allocator->getFreeCount(&c.free);
    allocator->getCount(&c.total);
    allocator->getInUseCount(&c.inUse);
    return c;
}

unsigned char* dataOf(IStreamPacket* packet)
{
    unsigned char* data = nullptr;
    packet->getPointer(&data);
    return data;
}

unsigned int sizeOf(IStreamPacket* packet)
{
    unsigned int size = 0;
    packet->getSize(&size);
    return size;
}

class PacketAllocatorTest : public ::testing::Test
{
protected:
    // Each test begins with an allocator that has no packets, and getFreePacket yields nothing
    // until activate succeeds.
    AllocatorRef allocator{new CStreamPacketAllocator("Stream Demuxer", 0, 0)};
};

TEST_F(PacketAllocatorTest, TakeGivesNothingUntilActivated)
{
    EXPECT_FALSE(take(allocator.get()));
    Counts const c = counts(allocator.get());
    EXPECT_EQ(0, c.free);
    EXPECT_EQ(0, c.total);
    EXPECT_EQ(0, c.inUse);
    // A zero packet count is refused and still leaves nothing to take. A null out-pointer is
    // refused outright with BV_FAIL rather than BV_NOTFOUND.
    EXPECT_EQ(BV_FAIL, allocator->activate(0, 64));
    EXPECT_FALSE(take(allocator.get()));
    EXPECT_EQ(BV_FAIL, allocator->getFreePacket(nullptr));
}

TEST_F(PacketAllocatorTest, ExhaustedAllocatorAnswersAtOnceWithNothing)
{
    ASSERT_EQ(BV_OK, allocator->activate(3, 64));
    std::vector<PacketRef> out;
    for (int i = 0; i < 3; ++i) {
        out.push_back(take(allocator.get()));
        ASSERT_TRUE(out.back()) << i;
        EXPECT_EQ(64u, sizeOf(out.back().get()));
    }
    Counts c = counts(allocator.get());
    EXPECT_EQ(0, c.free);
    EXPECT_EQ(3, c.total);
    EXPECT_EQ(3, c.inUse);

    // The 100 ms bound checks that an empty pool answers at once instead of blocking until a
    // packet comes back.
    auto const before = std::chrono::steady_clock::now();
    EXPECT_FALSE(take(allocator.get()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));

    // Destroying the last holder returns its packet, so the free count goes from 0 to 1, in-use
    // drops from 3 to 2, and the next take succeeds.
    out.pop_back();
    c = counts(allocator.get());
    EXPECT_EQ(1, c.free);
    EXPECT_EQ(2, c.inUse);
    EXPECT_TRUE(take(allocator.get()));
}

TEST_F(PacketAllocatorTest, FreePacketsComeBackFirstInFirstOut)
{
    ASSERT_EQ(BV_OK, allocator->activate(4, 16));
    std::vector<IStreamPacket*> packets;
    for (int i = 0; i < 4; ++i)
        packets.push_back(take(allocator.get()).release());
    // Returned in the order 2, 0, 3, 1, the packets must come out again in that same order, which
    // shows the free list is a queue and not a stack.
    int const returnOrder[] = {2, 0, 3, 1};
    for (int index : returnOrder)
        packets[index]->Release();
    for (int index : returnOrder) {
        PacketRef again = take(allocator.get());
        EXPECT_EQ(packets[index], again.get()) << index;
    }
}

TEST_F(PacketAllocatorTest, SeveralTakenAtOnceAreTheOldestFreeAndLeaveTheFreeAskedFor)
{
    struct Case
    {
        unsigned int count, leave, taken;
    };
    // Traced with five free packets: asking 3 and leaving 1 gets 3; asking 10 and leaving 1 gets 5
    // - 1 = 4; asking 10 and leaving 0 gets all 5; asking 2 and leaving 5 gets 0, since none is
    // above the reserve; asking 0 gets 0.
    Case const cases[] = {
        {3, 1, 3},   // fewer asked than free
        {10, 1, 4},  // held back by the one left free
        {10, 0, 5},  // every free packet
        {2, 5, 0},   // no more free than to be left
        {0, 0, 0},
    };
    for (Case const& c : cases) {
        // A new activation for every case gives a fresh pool of five, so packets held or counted
        // in one case do not carry into the next.
        ASSERT_EQ(BV_OK, allocator->activate(5, 16));
        // A return order unlike the order of making, so that "oldest" is
        // the order of coming back.
        std::vector<IStreamPacket*> order;
        for (int i = 0; i < 5; ++i)
            order.push_back(take(allocator.get()).release());
        int const returnOrder[] = {3, 1, 4, 0, 2};
        for (int index : returnOrder)
            order[index]->Release();
        IStreamPacket* packets[10] = {};
        unsigned int const taken = allocator->getFreePackets(packets, c.count, c.leave);
        EXPECT_EQ(c.taken, taken) << c.count << " " << c.leave;
        for (unsigned int i = 0; i < taken; ++i) {
            // The i-th packet taken must be the i-th one returned; for example, packets[0] must be
            // order[3] and packets[1] must be order[1].
            EXPECT_EQ(order[returnOrder[i]], packets[i]) << i;
            packets[i]->Release();
        }
        Counts const after = counts(allocator.get());
        // Once the taken packets are released, all five are free again, whether the case took none
        // or all of them.
        EXPECT_EQ(5, after.free);
        EXPECT_EQ(0, after.inUse);
    }
    // A null array yields a count of zero rather than an error code.
    EXPECT_EQ(0u, allocator->getFreePackets(nullptr, 3, 0));
}

TEST_F(PacketAllocatorTest, ReuseClearsOneUseButKeepsMemoryAndAttributes)
{
    // One packet without buffer, given memory and a buffer record the way
    // a DMA channel prepares its packets, then used and given back.
    ASSERT_EQ(BV_OK, allocator->activate(1, 0));
    AllocatorRef children(new CStreamPacketAllocator("children", 0, 0));
    ASSERT_EQ(BV_OK, children->activate(1, 8));
    auto memory = std::make_unique<unsigned char[]>(4096);
    // An arbitrary pointer-sized value, stored as attribute 0 below and checked for survival
    // across reuse.
    std::uintptr_t const record = std::uintptr_t(0x7FAB00001000ull);
    {
        PacketRef packet = take(allocator.get());
        ASSERT_TRUE(packet);
        EXPECT_EQ(nullptr, dataOf(packet.get()));
        EXPECT_EQ(0u, sizeOf(packet.get()));
        packet->putPointer(memory.get() + 64, 4096 - 64);
        packet->putAttribute(0, record);
        packet->putAttribute(1, 0xC0DED0D0u);
        packet->putActualDataLength(100);
        packet->putPTS(90000);
        packet->putClockRate(27000000);
        packet->putFormatID(FID_H264);
        packet->putOriginalStreamId(128);
        packet->putFlags(BV_SPF_CORRUPTED);
        packet->putFormat(nullptr, 28);
        PacketRef child = take(children.get());
        // At the closing brace the child's own reference is dropped first, then the parent's.
        // Returning the parent must also release its hold on the child, as the child pool's in-use
        // count of zero shows.
        packet->addChild(child.get());
    }
    EXPECT_EQ(0, counts(children.get()).inUse);  // the child went back with its parent

    // With a pool of one, this is the same object returned above.
    PacketRef packet = take(allocator.get());
    ASSERT_TRUE(packet);
    // Pointer, size and attributes describe the buffer rather than one use, so they survive the
    // return unchanged.
    EXPECT_EQ(memory.get() + 64, dataOf(packet.get()));
    EXPECT_EQ(4096u - 64, sizeOf(packet.get()));
    std::uintptr_t value = 0;
    packet->getAttribute(0, &value);
    EXPECT_EQ(record, value);
    packet->getAttribute(1, &value);
    EXPECT_EQ(0xC0DED0D0u, value);

    // Outputs start at values that differ from the expected reset values, so a getter that writes
    // nothing is caught.
    unsigned int length = 1;
    long long pts = 0, rate = 1;
    int formatId = 0, streamId = 0, flags = 1;
    unsigned char* block = nullptr;
    packet->getActualDataLength(&length);
    packet->getPTS(&pts);
    packet->getClockRate(&rate);
    packet->getFormatID(&formatId);
    packet->getOriginalStreamId(&streamId);
    packet->getFlags(&flags);
    // Per-use fields come back reset: length 0, PTS -1, clock rate 0, format and stream IDs -1, no
    // flags, no format block and no children.
    EXPECT_EQ(0u, length);
    EXPECT_EQ(-1, pts);
    EXPECT_EQ(0, rate);
    EXPECT_EQ(-1, formatId);
    EXPECT_EQ(-1, streamId);
    EXPECT_EQ(0, flags);
    EXPECT_EQ(BV_NOTFOUND, packet->getFormat(&block, nullptr));
    IStreamPacket* child = nullptr;
    EXPECT_EQ(BV_NOTFOUND, packet->getFirstChild(&child));
}

TEST_F(PacketAllocatorTest, OwnBufferLentAwayIsTakenBackOnReuse)
{
    ASSERT_EQ(BV_OK, allocator->activate(1, 256));
    unsigned char elsewhere[32];
    unsigned char* own = nullptr;
    {
        PacketRef packet = take(allocator.get());
        own = dataOf(packet.get());
        // Swaps the packet's own 256-byte buffer for a stack array. On reuse the allocator must
        // restore its own pointer and size rather than keep the borrowed ones.
        packet->putPointer(elsewhere, sizeof elsewhere);
    }
    PacketRef packet = take(allocator.get());
    EXPECT_EQ(own, dataOf(packet.get()));
    EXPECT_EQ(256u, sizeOf(packet.get()));
}

TEST_F(PacketAllocatorTest, PacketsKeepTheirAllocatorAlive)
{
    ASSERT_EQ(BV_OK, allocator->activate(2, 32));
    PacketRef packet = take(allocator.get());
    // Each packet out holds a reference on its allocator. The count of 3 is the fixture's
    // reference, the packet's, and the one this AddRef adds.
    EXPECT_EQ(3u, allocator->AddRef());  // creator, packet, this call
    allocator->Release();

    // The creator lets go while the packet is still downstream.
    CStreamPacketAllocator* weak = allocator.get();
    // The raw pointer is only used to deactivate before the fixture drops its reference. After the
    // reset, only the packet's reference keeps the allocator alive.
    weak->deactivate();
    allocator.reset();
    // Writing the whole buffer checks that the packet's memory is still valid after its creator
    // let go.
    std::memset(dataOf(packet.get()), 0xAB, 32);
    packet.reset();  // returns into an allocator that only the packet kept
    SUCCEED();
}

TEST_F(PacketAllocatorTest, DeactivateWithPacketsOutFreesThemOnReturn)
{
    ASSERT_EQ(BV_OK, allocator->activate(3, 32));
    PacketRef first = take(allocator.get());
    PacketRef second = take(allocator.get());
    // Deactivating with two packets out succeeds and empties the pool at once: free and total go
    // to zero and taking fails.
    ASSERT_EQ(BV_OK, allocator->deactivate());

    Counts c = counts(allocator.get());
    EXPECT_EQ(0, c.free);
    EXPECT_EQ(0, c.total);
    EXPECT_FALSE(take(allocator.get()));

    // Packets out stay whole until they come back.
    std::memset(dataOf(first.get()), 0x47, 32);
    // Reactivates with another count and size before the old packets return. Those packets now
    // belong to no pool and are freed on return, so only the two new ones are counted.
    ASSERT_EQ(BV_OK, allocator->activate(2, 16));
    first.reset();
    second.reset();
    c = counts(allocator.get());
    EXPECT_EQ(2, c.free);
    EXPECT_EQ(2, c.total);
    EXPECT_EQ(0, c.inUse);
}

// Returns take no lock, so a deactivation can meet them halfway: every
// packet must be freed exactly once, whichever side comes last, and the
// allocator get back the one reference its packets held.
TEST_F(PacketAllocatorTest, ReturnsMeetingADeactivationFreeEachPacketOnce)
{
    // Each round takes all twelve packets, then three threads return them while the main thread
    // closes the pool. The 200 rounds give the two sides many different interleavings.
    constexpr int packetCount = 12, threads = 3, rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(BV_OK, allocator->activate(packetCount, 64));
        std::vector<IStreamPacket*> out;
        for (PacketRef p = take(allocator.get()); p; p = take(allocator.get()))
            out.push_back(p.release());
        ASSERT_EQ(static_cast<std::size_t>(packetCount), out.size());

        // Works as a spin barrier: each returner adds one, then spins until the main thread adds
        // the fourth, so all returns start together with the deactivation or activation below.
        std::atomic<int> ready{0};
        std::vector<std::thread> returners;
        for (int t = 0; t < threads; ++t)
            returners.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() <= threads) {
                }
                // Thread t returns packets t, t + 3, t + 6 and so on, so the three threads split
                // the twelve packets without overlap.
                for (std::size_t i = static_cast<std::size_t>(t); i < out.size(); i += threads)
                    out[i]->Release();
            });
        while (ready.load() < threads) {
        }
        ready.fetch_add(1);
        // Half the rounds deactivate, half activate anew: both close the pool
        // the returns go to.
        // EXPECT, not ASSERT: the returners must be joined whatever happens.
        if (round % 2 == 0)
            EXPECT_EQ(BV_OK, allocator->deactivate());
        else
            EXPECT_EQ(BV_OK, allocator->activate(packetCount, 64));
        for (std::thread& thread : returners)
            thread.join();
        // After all returns, only the fixture's reference and this AddRef remain, which shows each
        // packet's hold on the allocator was dropped exactly once.
        EXPECT_EQ(2u, allocator->AddRef()) << "round " << round;  // the test's and this call's
        allocator->Release();
    }
}

TEST_F(PacketAllocatorTest, ActivatingAgainReplacesThePackets)
{
    ASSERT_EQ(BV_OK, allocator->activate(2, 16));
    PacketRef old = take(allocator.get());
    // Activating anew while one packet is out replaces the pool. The old packet, returned
    // afterwards, is freed and does not join the three new 48-byte packets.
    ASSERT_EQ(BV_OK, allocator->activate(3, 48));
    old.reset();  // from the earlier activation: freed, not reused

    std::vector<PacketRef> out;
    for (PacketRef p = take(allocator.get()); p; p = take(allocator.get())) {
        EXPECT_EQ(48u, sizeOf(p.get()));
        out.push_back(std::move(p));
    }
    // Exactly three: the freed old packet must not add a fourth.
    EXPECT_EQ(3u, out.size());
}

TEST_F(PacketAllocatorTest, ActivationThatCannotBeMadeLeavesNoPool)
{
    ASSERT_EQ(BV_OK, allocator->activate(2, 16));
    // A refused reactivation still discards the earlier pool, leaving a total of zero instead of
    // the previous two packets.
    EXPECT_EQ(BV_FAIL, allocator->activate(0, 16));
    EXPECT_EQ(0, counts(allocator.get()).total);
    EXPECT_FALSE(take(allocator.get()));
}

// A producer takes packets without waiting and hands them round-robin to
// consumers that check and release them on their own threads, while
// another thread keeps reading the counts.
TEST_F(PacketAllocatorTest, PacketsReleasedFromSeveralThreadsAllComeBack)
{
    // Eight int-sized packets carry 6000 sequence numbers, so each packet is reused hundreds of
    // times and must come back from the consumer threads to keep the producer going.
    constexpr int packetCount = 8, consumers = 3, total = 6000;
    ASSERT_EQ(BV_OK, allocator->activate(packetCount, sizeof(int)));

    struct Queue
    {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<IStreamPacket*> packets;
        bool done = false;
    };
    // One queue per consumer; sequence s goes to queue s % 3.
    Queue queues[consumers];
    std::atomic<int> checked{0}, mismatches{0};
    std::atomic<bool> stopWatching{false};

    std::vector<std::thread> threads;
    for (auto& queue : queues)
        threads.emplace_back([&queue, &checked, &mismatches] {
            std::unique_lock<std::mutex> hold(queue.lock);
            for (;;) {
                queue.ready.wait(hold, [&] { return queue.done || !queue.packets.empty(); });
                if (queue.packets.empty())
                    return;
                IStreamPacket* packet = queue.packets.front();
                queue.packets.pop_front();
                // The lock is dropped while the packet is checked and released, so the producer
                // can keep pushing and the release runs without the queue lock held.
                hold.unlock();
                int sequence = 0, stamped = 0;
                std::memcpy(&sequence, dataOf(packet), sizeof sequence);
                packet->getOriginalStreamId(&stamped);
                // The sequence is written both into the buffer and as the stream ID. A mismatch
                // means the packet was handed out again while still in use.
                if (sequence != stamped)
                    mismatches.fetch_add(1);
                checked.fetch_add(1);
                packet->Release();
                hold.lock();
            }
        });
    std::thread watcher([&] {
        while (!stopWatching.load()) {
            Counts const c = counts(allocator.get());
            // Counts read concurrently must stay within 0 to 8; any other value is recorded as a
            // mismatch.
            if (c.free < 0 || c.free > packetCount || c.inUse < 0 || c.inUse > packetCount)
                mismatches.fetch_add(1);
            std::this_thread::yield();
        }
    });

    for (int sequence = 0; sequence < total;) {
        IStreamPacket* packet = nullptr;
        // The producer never blocks: with all eight packets out, it yields and retries without
        // advancing the sequence.
        if (allocator->getFreePacket(&packet) != BV_OK) {
            std::this_thread::yield();
            continue;
        }
        std::memcpy(dataOf(packet), &sequence, sizeof sequence);
        packet->putOriginalStreamId(sequence);
        Queue& queue = queues[sequence % consumers];
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            queue.packets.push_back(packet);
        }
        queue.ready.notify_one();
        ++sequence;
    }
    // done is set under the lock so a waiting consumer cannot miss it. A consumer exits only when
    // its queue is empty, so it drains its queue first.
    for (auto& queue : queues) {
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            queue.done = true;
        }
        queue.ready.notify_one();
    }
    for (auto& thread : threads)
        thread.join();
    // Stopped only after the consumers join, so the watcher reads counts for the whole run.
    stopWatching.store(true);
    watcher.join();

    EXPECT_EQ(total, checked.load());
    EXPECT_EQ(0, mismatches.load());
    Counts const c = counts(allocator.get());
    // All eight packets free at the end shows every release reached the pool.
    EXPECT_EQ(packetCount, c.free);
    EXPECT_EQ(0, c.inUse);
}

TEST(PacketAllocatorFactoryTest, EngineEntriesAnswerTheirInterfacesWithANewReference)
{
    struct Case
    {
        char const* name;
        IQueryInterface* (*create)();
    } const cases[] = {{"stream", &CStreamPacketAllocator::CreateInstance},
                       {"ring", &CRingPacketAllocator::CreateInstance}};
    for (auto const& c : cases) {
        // Each factory entry returns an object holding one reference. QueryInterface adds a
        // second, so after the Release below the unique_ptr owns the only reference.
        IQueryInterface* object = c.create();
        ASSERT_NE(nullptr, object) << c.name;
        void* out = nullptr;
        ASSERT_EQ(BV_OK, object->QueryInterface(BVIID_IStreamPacketAllocator, &out)) << c.name;
        object->Release();
        AllocatorRef allocator(static_cast<CStreamPacketAllocator*>(
            static_cast<IStreamPacketAllocator*>(out)));
        EXPECT_STREQ("...", allocator->name()) << c.name;
        EXPECT_EQ(0, counts(allocator.get()).total) << c.name;

        ASSERT_EQ(BV_OK, allocator->QueryInterface(BVIID_IQueryInterface, &out)) << c.name;
        // Release returns the count that remains; 1 means the query added exactly one reference,
        // now dropped.
        EXPECT_EQ(1u, static_cast<IQueryInterface*>(out)->Release()) << c.name;  // ours remains
        // Set non-null first, so the check below proves that a refused query clears the slot.
        out = &out;
        EXPECT_EQ(BV_NOINTERFACE, allocator->QueryInterface(BVIID_IStreamPacket, &out)) << c.name;
        EXPECT_EQ(nullptr, out) << c.name;
    }
}

class RingPacketAllocatorTest : public ::testing::Test
{
protected:
    RingRef ring{new CRingPacketAllocator("UDP Receiver", 0)};
};

TEST_F(RingPacketAllocatorTest, PacketsLieBehindOneAnotherInOneBuffer)
{
    // With total 0 and packet size 1316, the ring holds exactly four packets back to back. Each
    // starts 1316 bytes after the previous one, and a fifth take fails.
    ASSERT_EQ(BV_OK, ring->activate(4, 0, 1316));
    std::vector<PacketRef> out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(take(ring.get()));
        ASSERT_TRUE(out.back()) << i;
        EXPECT_EQ(1316u, sizeOf(out.back().get()));
        unsigned int length = 1;
        out.back()->getActualDataLength(&length);
        EXPECT_EQ(0u, length);
        std::memset(dataOf(out.back().get()), i, 1316);
    }
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(dataOf(out[i - 1].get()) + 1316, dataOf(out[i].get())) << i;
    EXPECT_FALSE(take(ring.get()));
}

TEST_F(RingPacketAllocatorTest, MemoryComesFreeInTheOrderItWasGiven)
{
    // Eight packet objects but room for four packets in the ring.
    ASSERT_EQ(BV_OK, ring->activate(8, 400, 100));
    std::vector<PacketRef> out;
    for (int i = 0; i < 4; ++i)
        out.push_back(take(ring.get()));
    unsigned char* const start = dataOf(out[0].get());
    EXPECT_FALSE(take(ring.get()));
    // The free count counts packet objects: four of the eight are still free even though the ring
    // has no room.
    EXPECT_EQ(4, counts(ring.get()).free);  // objects are free, the ring is full

    out[1].reset();  // not the oldest: its room waits for the one before it
    EXPECT_FALSE(take(ring.get()));

    out[0].reset();  // now the first two slots come free, and the ring wraps
    PacketRef wrapped = take(ring.get());
    ASSERT_TRUE(wrapped);
    // The wrapped packet starts at the beginning of the ring again, and the next one starts 100
    // bytes later, after which the freed room is used up.
    EXPECT_EQ(start, dataOf(wrapped.get()));
    PacketRef next = take(ring.get());
    ASSERT_TRUE(next);
    EXPECT_EQ(start + 100, dataOf(next.get()));
    EXPECT_FALSE(take(ring.get()));
}

TEST_F(RingPacketAllocatorTest, SeveralTakenAtOnceStopWhereTheRingIsFull)
{
    // Eight packet objects but room for four packets in the ring.
    ASSERT_EQ(BV_OK, ring->activate(8, 400, 100));
    IStreamPacket* packets[8] = {};
    // Stops at four although eight were asked for and eight objects are free, because the ring has
    // room for only 400 / 100 = 4 packets.
    ASSERT_EQ(4u, ring->getFreePackets(packets, 8, 0));
    for (unsigned int i = 1; i < 4; ++i)
        EXPECT_EQ(dataOf(packets[i - 1]) + 100, dataOf(packets[i])) << i;
    EXPECT_EQ(4, counts(ring.get()).inUse);
    // Slots left unfilled are still null from the initializer, so only the taken packets are
    // released.
    for (IStreamPacket* packet : packets) {
        if (packet)
            packet->Release();
    }
    EXPECT_EQ(0, counts(ring.get()).inUse);
}

// Two objects over four 100-byte slots. The second object's region at start + 100 waits behind the
// first, so taking again reuses that object with the next region, at start + 200.
TEST_F(RingPacketAllocatorTest, APacketObjectTakenAgainBeforeItsOldRegionIsFreedFreesItsNewRegion)
{
    ASSERT_EQ(BV_OK, ring->activate(2, 400, 100));
    PacketRef first = take(ring.get());
    unsigned char* const start = dataOf(first.get());
    PacketRef second = take(ring.get());
    IStreamPacket* const object = second.get();
    second.reset();  // its region waits behind the first packet's

    PacketRef again = take(ring.get());
    ASSERT_EQ(object, again.get());
    EXPECT_EQ(start + 200, dataOf(again.get()));
    again.reset();
    first.reset();

    // Everything is back, so the whole ring is free again.
    PacketRef a = take(ring.get());
    PacketRef b = take(ring.get());
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(start, dataOf(a.get()));
    EXPECT_EQ(start + 100, dataOf(b.get()));
}

TEST_F(RingPacketAllocatorTest, ImpossibleRingsAreRefused)
{
    struct Case
    {
        unsigned int count, total, packetSize;
    } const cases[] = {{0, 0, 100}, {4, 0, 0}, {4, 50, 100}};
    for (auto const& c : cases) {
        ASSERT_EQ(BV_OK, ring->activate(2, 0, 10));
        EXPECT_EQ(BV_FAIL, ring->activate(c.count, c.total, c.packetSize))
            << c.count << " " << c.total << " " << c.packetSize;
        EXPECT_EQ(0, counts(ring.get()).total);
    }
}

TEST_F(RingPacketAllocatorTest, InterfaceActivationMakesAnExactRing)
{
    IStreamPacketAllocator* generic = ring.get();
    // Through the generic interface, count 3 and size 188 size the ring exactly for three packets.
    // The third lies 2 * 188 bytes after the first, and a fourth take fails.
    ASSERT_EQ(BV_OK, generic->activate(3, 188));
    std::vector<PacketRef> out;
    for (PacketRef p = take(generic); p; p = take(generic))
        out.push_back(std::move(p));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(dataOf(out[0].get()) + 2 * 188, dataOf(out[2].get()));
}

TEST_F(RingPacketAllocatorTest, RingMemoryOutlivesADeactivationWhilePacketsAreOut)
{
    ASSERT_EQ(BV_OK, ring->activate(2, 0, 256));
    PacketRef packet = take(ring.get());
    ASSERT_EQ(BV_OK, ring->deactivate());
    ring.reset();
    // The ring buffer stays writable after deactivation and after the last outside reference is
    // gone, while a packet from it is still out.
    std::memset(dataOf(packet.get()), 0x47, 256);
    packet.reset();
    SUCCEED();
}

}  // namespace
