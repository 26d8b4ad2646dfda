#pragma once

#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"

// Free packets of a pool of the component's own, taken a few at a time under
// one hold of its allocator: the worker is the only taker of such a pool, so
// the packets it holds ready keep no one else waiting, and one hold of the
// allocator's locks serves several output packets. Worker side only.
class CPacketStash
{
public:
    CPacketStash() = default;
    ~CPacketStash() { Clear(); }
    CPacketStash(CPacketStash const&) = delete;
    CPacketStash& operator=(CPacketStash const&) = delete;

    // A free packet of pool with one reference for the caller; null when
    // the pool has none free.
    IStreamPacket* Take(CStreamPacketAllocator& pool)
    {
        if (m_Next == m_Count) {
            m_Next = 0;
            m_Count = pool.getFreePackets(m_Packets, kStash, 0);
        }
        return m_Next < m_Count ? m_Packets[m_Next++] : nullptr;
    }

    // The packets held ready go back to their pool.
    void Clear()
    {
        while (m_Next < m_Count)
            m_Packets[m_Next++]->Release();
        m_Next = m_Count = 0;
    }

private:
    static constexpr unsigned int kStash = 4;
    IStreamPacket* m_Packets[kStash] = {};
    unsigned int m_Count = 0;
    unsigned int m_Next = 0;
};
