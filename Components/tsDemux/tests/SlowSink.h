#pragma once

// libTsDemuxSlowSink.so: a consumer for the tests that keeps every packet it
// receives for "Hold Ms" milliseconds before letting it go, from a thread of
// its own, so that a producer writing into its own pool runs out of packets.

#include <vector>

#include "bv/IQueryInterface.h"
#include "bvtest/TestComponentLibrary.h"

constexpr char kSlowSinkClass[] = "CID_TsDemuxTest.SlowSink";

enum : __BVIID__ {
    TSDEMUX_TEST_IID_SLOW_SINK = 0x7E5D0001,
};

class ISlowSink : public virtual IQueryInterface
{
public:
    virtual std::vector<bvtest::ProbePacket> Received() = 0;
    // The most packets held at once.
    virtual int MostHeld() = 0;
};
