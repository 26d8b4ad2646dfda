#include "RingPacketAllocator.h"

#include <cstddef>
#include <memory>
#include <new>

#include "PacketPool.h"
#include "PoolQueue.h"

namespace {

// The packets of one ring activation: packet objects without memory of
// their own, and one buffer carved in the order packets are taken.
class RingPool : public PacketPool
{
public:
    static PacketPool* create(IQueryInterface* owner, unsigned int count, std::size_t totalSize,
                              unsigned int packetSize)
    {
        auto drop = [](RingPool* pool) { delete pool; };
        std::unique_ptr<RingPool, decltype(drop)> pool(nullptr, drop);
        try {
            pool.reset(new RingPool(owner, count, totalSize, packetSize));
        } catch (std::bad_alloc const&) {
            return nullptr;
        }
        if (!pool->m_Memory)
            return nullptr;
        for (unsigned int i = 0; i < count; ++i) {
            if (!pool->addPacket(0))
                return nullptr;
        }
        return pool.release();
    }

protected:
    bool placeOnTake(CStreamPacket* packet) override
    {
        std::size_t offset = 0;
        if (!m_Regions.empty() && !findRoom(&offset))
            return false;
        packet->putPointer(m_Memory.get() + offset, m_PacketSize);
        packet->putActualDataLength(0);
        m_Regions.push_back(Region{packet, offset, false});
        return true;
    }

    void placeOnReturn(CStreamPacket* packet) override
    {
        // A packet object can be out again while the region of its earlier
        // use still waits behind an older one; only its live region is its.
        for (std::size_t i = 0; i < m_Regions.size(); ++i) {
            Region& region = m_Regions[i];
            if (region.packet == packet && !region.released) {
                region.released = true;
                break;
            }
        }
        // Memory comes free only from the oldest region on, so a packet
        // returned early waits for those taken before it.
        while (!m_Regions.empty() && m_Regions.front().released)
            m_Regions.pop_front();
    }

private:
    struct Region
    {
        CStreamPacket* packet;
        std::size_t offset;
        bool released;
    };

    RingPool(IQueryInterface* owner, unsigned int count, std::size_t totalSize,
             unsigned int packetSize)
        : PacketPool(owner, count),
          m_Memory(new (std::nothrow) unsigned char[totalSize]()),
          m_Total(totalSize),
          m_PacketSize(packetSize),
          m_Regions(count)
    {
    }
    ~RingPool() override = default;

    // The start of the next packetSize bytes behind the newest region that
    // do not reach into the oldest region still out.
    bool findRoom(std::size_t* offset) const
    {
        std::size_t const oldest = m_Regions.front().offset;
        std::size_t const newest = m_Regions.back().offset;
        std::size_t const end = newest + m_PacketSize;
        if (newest < oldest) {  // already wrapped: room only up to the oldest
            *offset = end;
            return end + m_PacketSize <= oldest;
        }
        if (end + m_PacketSize <= m_Total) {
            *offset = end;
            return true;
        }
        *offset = 0;
        return m_PacketSize <= oldest;
    }

    std::unique_ptr<unsigned char[]> m_Memory;
    std::size_t const m_Total;
    unsigned int const m_PacketSize;
    // In the order the packets were taken; room for every packet out, more
    // when released regions wait behind an older one still out.
    PoolQueue<Region> m_Regions;
};

}  // namespace

CRingPacketAllocator::CRingPacketAllocator(char const* name, unsigned long)
    : CStreamPacketAllocator(name, 0, 0)
{
}

IQueryInterface* CRingPacketAllocator::CreateInstance()
{
    auto* allocator = new (std::nothrow) CRingPacketAllocator("...", 0);
    return allocator ? static_cast<IQueryInterface*>(allocator) : nullptr;
}

BVRESULT CRingPacketAllocator::activate(unsigned int count, unsigned int totalSize,
                                        unsigned int packetSize)
{
    std::size_t const ring =
        totalSize ? totalSize : static_cast<std::size_t>(count) * packetSize;
    bool const valid = count && packetSize && packetSize <= ring;
    return install(valid ? RingPool::create(this, count, ring, packetSize) : nullptr);
}

BVRESULT CRingPacketAllocator::activate(unsigned int count, unsigned int size)
{
    return activate(count, 0, size);
}
