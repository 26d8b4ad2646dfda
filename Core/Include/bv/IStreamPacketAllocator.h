#pragma once

#include "bv/IQueryInterface.h"

class IStreamPacket;

// Interface 33: a pool of stream packets. Packets are taken without ever
// waiting and come back on their last Release, from any thread; free
// packets are handed out first in, first out. A packet holds a reference to
// its allocator while it is out, so the allocator outlives its packets.
class IStreamPacketAllocator : public virtual IQueryInterface
{
public:
    // Prepares count packets with buffers of size bytes each; with size 0
    // the packets have no buffer and get their memory by putPointer. An
    // active allocator is deactivated first. BV_FAIL, and no activation,
    // for a count of 0 or when the memory cannot be had.
    virtual BVRESULT activate(unsigned int count, unsigned int size) = 0;

    // Ends the activation. Free packets are freed at once; packets still
    // out are freed when they come back, never reused. The creator calls it
    // on its own allocator before its last Release.
    virtual BVRESULT deactivate() = 0;

    // A free packet with one reference for the caller; BV_NOTFOUND and a
    // null packet when none is free or the allocator is not active.
    virtual BVRESULT getFreePacket(IStreamPacket** packet) = 0;

    // Packets free, packets of the activation, packets out (all 0 while
    // not active).
    virtual BVRESULT getFreeCount(int* count) = 0;
    virtual BVRESULT getCount(int* count) = 0;
    virtual BVRESULT getInUseCount(int* count) = 0;
};
