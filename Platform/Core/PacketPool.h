#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "AdaptiveMutex.h"
#include "PoolQueue.h"
#include "StreamPacket.h"

// Told each time a packet comes back free or the activation changes, so
// that a taker waiting for a free packet looks again. The generation moves
// on every signal; a waiter notes it before it tries to take, so a signal
// between the try and the wait is never lost.
struct PacketFreeSignal
{
    std::mutex lock;
    std::condition_variable changed;
    unsigned long long generation = 0;
    // Takers between their first try and the end of their wait. A returned
    // packet signals only when there is one: a taker counted after the
    // return's check tries under the pool's lock after the packet is back.
    std::atomic<unsigned int> waiters{0};
    void notify()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++generation;
        }
        changed.notify_all();
    }

    void notifyWaiters()
    {
        if (waiters.load() != 0)
            notify();
    }
};

// The packets of one activation of an allocator. A pool outlives its
// allocator's hold on it: after close it stays until the last of its
// packets comes back, and frees each returning packet instead of reusing
// it, so a late Release never touches freed memory.
//
// A returning packet takes no lock: it is pushed on a list of returns that
// the next taker moves to the free list under the pool's lock. Producer and
// consumer sit on different processors; a lock both take once a packet
// made the consumer wait for a producer busy taking, and moved the lock's
// cache line between them twice a packet.
//
// Locks: the allocator's lock, then the pool's.
class PacketPool : public IStreamPacketRelease
{
public:
    // count packets with buffers of size bytes (none for 0); the pool holds
    // a reference on the allocator owner while any packet is out. Null when
    // the memory cannot be had.
    static PacketPool* create(IQueryInterface* owner, unsigned int count, unsigned int size);

    PacketPool(PacketPool const&) = delete;
    PacketPool& operator=(PacketPool const&) = delete;

    // The oldest free packet with one reference, or null; never waits.
    IStreamPacket* take();
    // Up to count of the oldest free packets, each with one reference, as
    // long as more than leave stay free; how many were taken. Never waits.
    unsigned int takeSome(IStreamPacket** packets, unsigned int count, unsigned int leave);

    // The allocator lets go: free packets are freed now, the pool itself
    // once nothing is out. The pool must not be used by the caller after.
    void close();

    // For a taker that watches the returns for a moment without the
    // allocator's lock: hold keeps the pool as a packet out would (taken
    // under the allocator's lock, while the pool is its current one), and
    // letGo ends that. returnsWaiting: a packet came back since the last
    // take, or the pool has closed (closed tells which).
    void hold() { addOut(1); }
    void letGo() { dropOut(); }
    bool returnsWaiting() const { return m_Returns.load(std::memory_order_acquire) != nullptr; }
    bool closed() const;

    // Where returns are announced; the allocator sets it before it hands
    // out the pool's first packet and outlives every packet out.
    void setFreeSignal(PacketFreeSignal* signal) { m_Signal = signal; }

    // Packets on their way back count as in use until a taker or this
    // count moves them to the free list; the two always add up to count().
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
    // placeOnReturn forgets what the use held, when the packet moves from
    // the returns to the free list, in the order the packets came back.
    virtual bool placeOnTake(CStreamPacket* packet);
    virtual void placeOnReturn(CStreamPacket* packet);

    static void destroy(CStreamPacket* packet) { delete packet; }

private:
    IQueryInterface* const m_Owner;
    PacketFreeSignal* m_Signal = nullptr;
    unsigned int const m_Count;

    // Under the lock: moves the returns to the free list, oldest first.
    void takeReturns();
    // Pushes a returned packet; false once the pool has closed.
    bool pushReturn(CStreamPacket* packet);
    // count more packets out, or count fewer (the last one frees a closed
    // pool and lets the owner go; nothing of the pool is read after).
    void addOut(unsigned int count);
    void dropOut();

    AdaptiveMutex m_Lock;
    PoolQueue<CStreamPacket*> m_Free;  // oldest return first
    bool m_Closed = false;

    // Written by the returning thread: apart from what the taker alone
    // writes, and the one line a taker watching for returns reads, so a
    // return moves no other line between the two processors. Returns are
    // a last-in first-out list linked through the packets; closeMark()
    // ends it for good once the pool has closed.
    // m_State is the packets out times two, plus one once closed: whoever
    // takes it to "none out and closed" frees the pool.
    alignas(64) std::atomic<CStreamPacket*> m_Returns{nullptr};
    std::atomic<std::size_t> m_State{0};
};
