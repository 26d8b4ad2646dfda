/*
 * Checks WaitForFreePacket against three allocators: the library's stream allocator, its ring
 * allocator, and a wrapper that forwards every allocator call to a stream allocator but refuses
 * every interface query. Each parameterised test starts from a one-packet, 64-byte pool activated
 * in SetUp and deactivated in TearDown. It then waits with the packet free, with it held past a
 * time limit, with it released from another thread, or with the pool deactivated and reactivated
 * from another thread.
 */
#include "RingPacketAllocator.h"
#include "StreamPacketAllocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bv/IStreamPacket.h"
#include "bv/RefHolder.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The two allocators of the library, each with one packet, and one
// allocator that is not the library's and must be asked again.
enum class Kind { Stream, Ring, Foreign };

// Interface 33 over a library allocator, seen from outside as another
// library's allocator.
class ForeignAllocator : public IStreamPacketAllocator
{
public:
    // Holds its own reference to the inner allocator, and every allocator method forwards to it.
    ForeignAllocator() : m_Inner(new CStreamPacketAllocator("inner", 0, 0)) {}
    // Refuses every interface, its own included, so callers can only use the methods declared
    // here.
    BVRESULT QueryInterface(__BVIID__, void**) override { return BV_NOINTERFACE; }
    unsigned int AddRef() override { return ++m_Count; }
    // The count starts at one for the creator; the object deletes itself when the count reaches
    // zero and returns what is left.
    unsigned int Release() override
    {
        unsigned int const left = --m_Count;
        if (left == 0)
            delete this;
        return left;
    }
    BVRESULT activate(unsigned int count, unsigned int size) override
    {
        return m_Inner->activate(count, size);
    }
    BVRESULT deactivate() override { return m_Inner->deactivate(); }
    BVRESULT getFreePacket(IStreamPacket** packet) override { return m_Inner->getFreePacket(packet); }
    BVRESULT getFreeCount(int* count) override { return m_Inner->getFreeCount(count); }
    BVRESULT getCount(int* count) override { return m_Inner->getCount(count); }
    BVRESULT getInUseCount(int* count) override { return m_Inner->getInUseCount(count); }

private:
    // Private, so only Release ends the object's life. It deactivates the inner pool before the
    // holder drops the inner reference.
    ~ForeignAllocator() { m_Inner->deactivate(); }
    CRefHolder<CStreamPacketAllocator> m_Inner;
    unsigned int m_Count = 1;
};

// Kind::Foreign breaks out of the switch, so it and any value outside the three cases get the
// wrapper.
CRefHolder<IStreamPacketAllocator> makeAllocator(Kind kind)
{
    switch (kind) {
    case Kind::Stream:
        return CRefHolder<IStreamPacketAllocator>(new CStreamPacketAllocator("wait", 0, 0));
    case Kind::Ring:
        return CRefHolder<IStreamPacketAllocator>(new CRingPacketAllocator("wait", 0));
    case Kind::Foreign:
        break;
    }
    return CRefHolder<IStreamPacketAllocator>(new ForeignAllocator());
}

class PacketWaitTest : public testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        m_Allocator = makeAllocator(GetParam());
        // Exactly one 64-byte packet, so holding it leaves the pool empty.
        ASSERT_EQ(BV_OK, m_Allocator->activate(1, 64));
    }
    void TearDown() override { m_Allocator->deactivate(); }

    CRefHolder<IStreamPacketAllocator> m_Allocator;
};

TEST_P(PacketWaitTest, AFreePacketIsTakenWithoutWaiting)
{
    IStreamPacket* packet = nullptr;
    auto const start = Clock::now();
    // The limit is 5000 ms, but a free packet must come back well under one second.
    ASSERT_EQ(BV_OK, WaitForFreePacket(m_Allocator.get(), &packet, 5000));
    EXPECT_LT(millisecondsSince(start), 1000);
    ASSERT_NE(nullptr, packet);
    packet->Release();
}

TEST_P(PacketWaitTest, TheWaitEndsAtItsLimitWhenNoPacketComesBack)
{
    IStreamPacket* held = nullptr;
    ASSERT_EQ(BV_OK, m_Allocator->getFreePacket(&held));
    // A non-null dummy lets the check below prove that a timed-out wait clears the slot.
    IStreamPacket* packet = reinterpret_cast<IStreamPacket*>(1);
    auto const start = Clock::now();
    EXPECT_EQ(BV_NOTFOUND, WaitForFreePacket(m_Allocator.get(), &packet, 40));
    // The wait must last at least its 40 ms limit before answering BV_NOTFOUND.
    EXPECT_GE(millisecondsSince(start), 40);
    EXPECT_EQ(nullptr, packet);
    held->Release();
}

TEST_P(PacketWaitTest, APacketReleasedOnAnotherThreadEndsTheWait)
{
    IStreamPacket* held = nullptr;
    ASSERT_EQ(BV_OK, m_Allocator->getFreePacket(&held));
    // Releases after 30 ms. The 20 ms lower bound shows the wait really waited, and the 5000 ms
    // upper bound shows it ended on the release, long before its 10 s limit.
    std::thread releaser([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        held->Release();
    });
    IStreamPacket* packet = nullptr;
    auto const start = Clock::now();
    BVRESULT const result = WaitForFreePacket(m_Allocator.get(), &packet, 10000);
    long long const waited = millisecondsSince(start);
    releaser.join();
    ASSERT_EQ(BV_OK, result);
    EXPECT_GE(waited, 20);
    EXPECT_LT(waited, 5000);
    packet->Release();
}

TEST_P(PacketWaitTest, AnActivationDuringTheWaitEndsIt)
{
    // After deactivation there is no packet at all. Another thread activates two after 30 ms, and
    // the wait must pick one up well before its limit.
    m_Allocator->deactivate();
    std::thread activator([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m_Allocator->activate(2, 64);
    });
    IStreamPacket* packet = nullptr;
    auto const start = Clock::now();
    BVRESULT const result = WaitForFreePacket(m_Allocator.get(), &packet, 10000);
    long long const waited = millisecondsSince(start);
    activator.join();
    ASSERT_EQ(BV_OK, result);
    EXPECT_LT(waited, 5000);
    packet->Release();
}

std::string kindName(testing::TestParamInfo<Kind> const& info)
{
    static char const* const kNames[] = {"Stream", "Ring", "Foreign"};
    // Indexes by the enum's underlying value, so the names must stay in the order Stream, Ring,
    // Foreign.
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Allocators, PacketWaitTest,
                         testing::Values(Kind::Stream, Kind::Ring, Kind::Foreign), kindName);

TEST(PacketWaitArguments, ANullAllocatorOrPacketSlotIsRefused)
{
    CRefHolder<CStreamPacketAllocator> allocator(new CStreamPacketAllocator("wait", 0, 0));
    IStreamPacket* packet = nullptr;
    // Either null argument is refused with BV_FAIL; the allocator here is never activated, and the
    // limit is zero.
    EXPECT_EQ(BV_FAIL, WaitForFreePacket(nullptr, &packet, 0));
    EXPECT_EQ(BV_FAIL, WaitForFreePacket(allocator.get(), nullptr, 0));
}

} // namespace
