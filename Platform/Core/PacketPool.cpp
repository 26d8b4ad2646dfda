#include "PacketPool.h"

#include <new>
#include <vector>

PacketPool* PacketPool::create(IQueryInterface* owner, unsigned int count, unsigned int size)
{
    auto drop = [](PacketPool* pool) { delete pool; };
    std::unique_ptr<PacketPool, decltype(drop)> pool(nullptr, drop);
    try {
        pool.reset(new PacketPool(owner, count));
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    for (unsigned int i = 0; i < count; ++i) {
        if (!pool->addPacket(size))
            return nullptr;
    }
    return pool.release();
}

PacketPool::PacketPool(IQueryInterface* owner, unsigned int count)
    : m_Owner(owner), m_Count(count), m_Free(count)
{
}

PacketPool::~PacketPool()
{
    for (std::size_t i = 0; i < m_Free.size(); ++i)
        destroy(m_Free[i]);
}

bool PacketPool::addPacket(unsigned int size)
{
    try {
        std::unique_ptr<CStreamPacket, void (*)(CStreamPacket*)> packet(
            new CStreamPacket(size, this, 0), &PacketPool::destroy);
        m_Free.push_back(packet.get());
        packet->m_RefCount.store(0, std::memory_order_relaxed);  // free packets hold no reference
        packet.release();
    } catch (std::bad_alloc const&) {
        return false;
    }
    return true;
}

bool PacketPool::placeOnTake(CStreamPacket*)
{
    return true;
}

void PacketPool::placeOnReturn(CStreamPacket*)
{
}

namespace {

// Ends a closed pool's list of returns: no packet lives at this address.
CStreamPacket* closeMark()
{
    static unsigned char mark;
    return reinterpret_cast<CStreamPacket*>(&mark);
}

constexpr std::size_t kClosed = 1;
constexpr std::size_t kOneOut = 2;

}  // namespace

IStreamPacket* PacketPool::take()
{
    IStreamPacket* packet = nullptr;
    return takeSome(&packet, 1, 0) == 1 ? packet : nullptr;
}

unsigned int PacketPool::takeSome(IStreamPacket** packets, unsigned int count, unsigned int leave)
{
    unsigned int taken = 0;
    {
        std::lock_guard<AdaptiveMutex> hold(m_Lock);
        if (!m_Closed)
            takeReturns();
        while (!m_Closed && taken < count && m_Free.size() > leave &&
               placeOnTake(m_Free.front())) {
            packets[taken++] = m_Free.front();
            m_Free.pop_front();
        }
    }
    if (taken == 0)
        return 0;
    addOut(taken);
    for (unsigned int i = 0; i < taken; ++i)
        static_cast<CStreamPacket*>(packets[i])->revive();
    return taken;
}

void PacketPool::addOut(unsigned int count)
{
    // One reference while any packet is out, not one a packet: a count
    // shared by the taking and the returning thread costs both a cache
    // miss for every packet. The taker holds its own reference, so the
    // owner cannot go while this one is on its way.
    if (m_State.fetch_add(count * kOneOut, std::memory_order_acq_rel) / kOneOut == 0)
        m_Owner->AddRef();
}

void PacketPool::dropOut()
{
    // Once this no longer counts, a close on another thread may free the
    // pool at once.
    IQueryInterface* const owner = m_Owner;
    std::size_t const before = m_State.fetch_sub(kOneOut, std::memory_order_acq_rel);
    if (before / kOneOut != 1)
        return;
    if (before & kClosed)
        delete this;  // closed, and this was the last packet out
    owner->Release();  // may end the allocator, which no longer holds this pool
}

bool PacketPool::closed() const
{
    return (m_State.load(std::memory_order_acquire) & kClosed) != 0;
}

void PacketPool::takeReturns()
{
    if (m_Returns.load(std::memory_order_relaxed) == nullptr)
        return;
    CStreamPacket* newest = m_Returns.exchange(nullptr, std::memory_order_acquire);
    CStreamPacket* oldest = nullptr;
    while (newest) {
        CStreamPacket* const next = newest->m_NextReturn;
        newest->m_NextReturn = oldest;
        oldest = newest;
        newest = next;
    }
    for (; oldest; oldest = oldest->m_NextReturn) {
        placeOnReturn(oldest);
        m_Free.push_back(oldest);
    }
}

bool PacketPool::pushReturn(CStreamPacket* packet)
{
    CStreamPacket* head = m_Returns.load(std::memory_order_relaxed);
    do {
        if (head == closeMark())
            return false;
        packet->m_NextReturn = head;
    } while (!m_Returns.compare_exchange_weak(head, packet, std::memory_order_release,
                                              std::memory_order_relaxed));
    return true;
}

void PacketPool::OnPacketRelease(CStreamPacket* packet)
{
    // Children may come from this very pool; their return re-enters here,
    // so they are let go first.
    packet->recycle();

    if (!pushReturn(packet))
        destroy(packet);
    else if (m_Signal)
        m_Signal->notifyWaiters();

    // The packet counts as out until here, so the pool cannot go before.
    dropOut();
}

void PacketPool::close()
{
    PoolQueue<CStreamPacket*> unused;
    CStreamPacket* returned = nullptr;
    {
        std::lock_guard<AdaptiveMutex> hold(m_Lock);
        m_Closed = true;
        unused.swap(m_Free);
        returned = m_Returns.exchange(closeMark(), std::memory_order_acquire);
    }
    for (std::size_t i = 0; i < unused.size(); ++i)
        destroy(unused[i]);
    while (returned) {
        CStreamPacket* const next = returned->m_NextReturn;
        destroy(returned);
        returned = next;
    }
    if (m_State.fetch_or(kClosed, std::memory_order_acq_rel) / kOneOut == 0)
        delete this;
}

int PacketPool::freeCount()
{
    std::lock_guard<AdaptiveMutex> hold(m_Lock);
    if (!m_Closed)
        takeReturns();
    return static_cast<int>(m_Free.size());
}

int PacketPool::inUseCount()
{
    return static_cast<int>(m_Count) - freeCount();
}
