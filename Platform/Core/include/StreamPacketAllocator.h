#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "AdaptiveMutex.h"
#include "bv/IStreamPacketAllocator.h"

class PacketPool;
struct PacketFreeSignal;

// A named pool of stream packets (interface 33). Each activation makes a
// fresh set of packets; the set of an earlier activation lives on only
// until its last packet comes back.
class CStreamPacketAllocator : public IStreamPacketAllocator
{
public:
    // The two numbers are accepted for compatibility; callers pass 0, 0.
    CStreamPacketAllocator(char const* name, unsigned long, unsigned long);
    CStreamPacketAllocator(CStreamPacketAllocator const&) = delete;
    CStreamPacketAllocator& operator=(CStreamPacketAllocator const&) = delete;

    // The engine factory's entry: an inactive allocator named "...", one
    // reference for the caller.
    static IQueryInterface* CreateInstance();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    BVRESULT activate(unsigned int count, unsigned int size) override;
    BVRESULT deactivate() override;
    BVRESULT getFreePacket(IStreamPacket** packet) override;
    BVRESULT getFreeCount(int* count) override;
    BVRESULT getCount(int* count) override;
    BVRESULT getInUseCount(int* count) override;

    // Up to count free packets under one hold of the locks, as long as more
    // than leave stay free (those a ring has room for, oldest first); how
    // many were put into packets, each with one reference for the caller.
    unsigned int getFreePackets(IStreamPacket** packets, unsigned int count, unsigned int leave);

    // getFreePacket that waits up to ms milliseconds for a packet to come
    // back when none is free (woken by the return, not by polling):
    // BV_NOTFOUND when none came in time or the allocator stayed inactive.
    BVRESULT waitFreePacket(IStreamPacket** packet, unsigned int ms);

    char const* name() const { return m_Name.c_str(); }

protected:
    virtual ~CStreamPacketAllocator();

    // Makes pool the current activation, closing the one before; a null
    // pool (one that could not be made) leaves the allocator inactive and
    // answers BV_FAIL.
    BVRESULT install(PacketPool* pool);

private:
    // Watches for a packet to come back for a moment; true with one taken.
    bool spinForFreePacket(IStreamPacket** packet);

    std::string const m_Name;
    std::atomic<unsigned int> m_RefCount{1};

    AdaptiveMutex m_Lock;
    PacketPool* m_Pool = nullptr;  // the current activation; closed, not deleted, when replaced
    std::unique_ptr<PacketFreeSignal> const m_Freed;
};

// The bounded wait for a free packet for any allocator: an allocator of
// this library is woken by the packet's return; any other is asked again
// every millisecond until the time is up.
BVRESULT WaitForFreePacket(IStreamPacketAllocator* allocator, IStreamPacket** packet,
                           unsigned int ms);
