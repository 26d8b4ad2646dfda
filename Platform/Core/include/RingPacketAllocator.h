#pragma once

#include "StreamPacketAllocator.h"

// A packet allocator whose packets share one ring buffer: each packet taken
// is given the next packetSize bytes of the ring (wrapping to the start
// when they do not fit before its end), and the ring's memory comes free in
// the order it was given out. A packet is available while a packet object
// is free and the ring has room in front of the oldest packet still out.
class CRingPacketAllocator : public CStreamPacketAllocator
{
public:
    // The flags are accepted for compatibility; callers pass 0.
    CRingPacketAllocator(char const* name, unsigned long flags);

    // The engine factory's entry: an inactive ring allocator named "...",
    // one reference for the caller.
    static IQueryInterface* CreateInstance();

    // count packets of packetSize bytes over a ring of totalSize bytes (0:
    // count x packetSize). BV_FAIL, and no activation, for a count or packet
    // size of 0, a packet larger than the ring, or memory not to be had.
    BVRESULT activate(unsigned int count, unsigned int totalSize, unsigned int packetSize);

    // Through interface 33: a ring of exactly count packets of size bytes.
    BVRESULT activate(unsigned int count, unsigned int size) override;

protected:
    ~CRingPacketAllocator() override = default;
};
