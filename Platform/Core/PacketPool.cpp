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

IStreamPacket* PacketPool::take()
{
    IStreamPacket* packet = nullptr;
    return takeSome(&packet, 1, 0) == 1 ? packet : nullptr;
}

unsigned int PacketPool::takeSome(IStreamPacket** packets, unsigned int count, unsigned int leave)
{
    unsigned int taken = 0;
    bool first = false;
    {
        std::lock_guard<AdaptiveMutex> hold(m_Lock);
        while (!m_Closed && taken < count && m_Free.size() > leave &&
               placeOnTake(m_Free.front())) {
            packets[taken++] = m_Free.front();
            m_Free.pop_front();
        }
        first = m_Out == 0 && taken != 0;
        m_Out += taken;
    }
    // One reference while any packet is out, not one a packet: a count
    // shared by the taking and the returning thread costs both a cache
    // miss for every packet. The taker holds its own reference, so the
    // owner cannot go while this one is on its way.
    if (first)
        m_Owner->AddRef();
    for (unsigned int i = 0; i < taken; ++i)
        static_cast<CStreamPacket*>(packets[i])->revive();
    return taken;
}

void PacketPool::OnPacketRelease(CStreamPacket* packet)
{
    // Children may come from this very pool; their return re-enters here,
    // so they are let go before the lock is taken.
    packet->recycle();

    bool keep = false;
    bool none = false;
    {
        std::lock_guard<AdaptiveMutex> hold(m_Lock);
        placeOnReturn(packet);
        --m_Out;
        keep = !m_Closed;
        if (keep)
            m_Free.push_back(packet);
        none = m_Out == 0;
    }
    if (!keep)
        destroy(packet);
    else if (m_Signal)
        m_Signal->notifyWaiters();
    if (!none)
        return;

    IQueryInterface* const owner = m_Owner;
    if (!keep)
        delete this;  // closed, and this was the last packet out
    owner->Release();  // may end the allocator, which no longer holds this pool
}

void PacketPool::close()
{
    PoolQueue<CStreamPacket*> unused;
    bool last = false;
    {
        std::lock_guard<AdaptiveMutex> hold(m_Lock);
        m_Closed = true;
        unused.swap(m_Free);
        last = m_Out == 0;
    }
    for (std::size_t i = 0; i < unused.size(); ++i)
        destroy(unused[i]);
    if (last)
        delete this;
}

int PacketPool::freeCount()
{
    std::lock_guard<AdaptiveMutex> hold(m_Lock);
    return static_cast<int>(m_Free.size());
}

int PacketPool::inUseCount()
{
    std::lock_guard<AdaptiveMutex> hold(m_Lock);
    return static_cast<int>(m_Out);
}
