#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "StreamPacket.h"

// The packets of one activation of an allocator. A pool outlives its
// allocator's hold on it: after close it stays until the last of its
// packets comes back, and frees each returning packet instead of reusing
// it, so a late Release never touches freed memory.
//
// Locks: the allocator's lock, then the pool's; a returning packet takes
// the pool's lock alone.
class PacketPool : public IStreamPacketRelease
{
public:
    // count packets with buffers of size bytes (none for 0); the allocator
    // owner gains a reference for every packet out. Null when the memory
    // cannot be had.
    static PacketPool* create(IQueryInterface* owner, unsigned int count, unsigned int size);

    PacketPool(PacketPool const&) = delete;
    PacketPool& operator=(PacketPool const&) = delete;

    // The oldest free packet with one reference, or null; never waits.
    IStreamPacket* take();

    // The allocator lets go: free packets are freed now, the pool itself
    // once nothing is out. The pool must not be used by the caller after.
    void close();

    int freeCount();
    int count() const { return static_cast<int>(m_Count); }
    int inUseCount();

    void OnPacketRelease(CStreamPacket* packet) override;

protected:
    PacketPool(IQueryInterface* owner, unsigned int count);
    virtual ~PacketPool();

    // Adds one packet to the free list; false when it cannot be made.
    bool addPacket(unsigned int size);

    // Called under the pool's lock. placeOnTake readies a packet about to
    // be handed out (false: not now, the packet stays first in line);
    // placeOnReturn forgets what the use held.
    virtual bool placeOnTake(CStreamPacket* packet);
    virtual void placeOnReturn(CStreamPacket* packet);

    static void destroy(CStreamPacket* packet) { delete packet; }

private:
    IQueryInterface* const m_Owner;
    unsigned int const m_Count;

    std::mutex m_Lock;
    std::deque<CStreamPacket*> m_Free;  // oldest return first
    unsigned int m_Out = 0;
    bool m_Closed = false;
};
