#pragma once

// The test component library, libBvTestComponents.so: what its factory
// serves and the probes a test drives from outside an assembly.
//
// Its class identifiers carry a dot, which no C++ class name (and so no
// "CID_" identifier of a real component library) can have: the engine keeps
// one module record per class identifier, so a test class must never share
// one with a product class that a test loads beside it.

#include <cstdint>
#include <string>
#include <vector>

#include "bv/BvTypes.h"
#include "bv/IQueryInterface.h"

namespace bvtest {

// Producer with a thread of its own: output pin 1; parameters "Packet Size",
// "Enabled", "Pattern", "Label", "Packet Limit", status "Delivered".
constexpr char kTestSourceClass[] = "CID_BvTest.Source";
// Input pin 1 passed on to output pin 1; status "Passed", setting "Gain".
constexpr char kTestPassClass[] = "CID_BvTest.Pass";
// Input pin 1; status "Received"; "Stop Branch" makes its own thread stop
// its branch (through the component or the container, "Stop Through");
// "Teardown Call" makes its UnInitialize ask the container for a run-control
// call on its branch from another thread and wait for the answer.
constexpr char kTestSinkClass[] = "CID_BvTest.Sink";
// One I/O object "Level Meter" with a shell component.
constexpr char kTestIoHostClass[] = "CID_BvTest.IoHost";
// The probes below.
constexpr char kProbeSourceClass[] = "CID_BvTest.ProbeSource";
constexpr char kProbeSinkClass[] = "CID_BvTest.ProbeSink";

// Every class the library serves, for the life-cycle check.
inline std::vector<std::string> testComponentClasses()
{
    return {kTestSourceClass, kTestPassClass, kTestSinkClass,
            kTestIoHostClass, kProbeSourceClass, kProbeSinkClass};
}

// Interface identifiers of the probes, far above the framework's.
enum : __BVIID__ {
    BVTEST_IID_PROBE_SOURCE = 0x7E570001,
    BVTEST_IID_PROBE_SINK = 0x7E570002,
};

// Offset from an output pin of the probe source to its allocator-link pin.
constexpr int kProbeLinkOffset = 100;

// What a probe sink saw of one packet.
struct ProbePacket
{
    int pin = 0;
    std::vector<std::uint8_t> data;
    std::uint32_t formatId = 0;
    std::uint32_t flags = 0;
    long long pts = -1;
    long long dts = -1;
    long long clockRate = 0;
    std::vector<std::uint8_t> format;  // the format block
    int sinkPoolOut = 0;  // packets of the sink's own pool out when it arrived
};

// A producer the test drives: Send takes a packet from the allocator of the
// consumer wired to the output pin's link pin (pin + kProbeLinkOffset) when
// there is one, else from its own pool of 16 packets of 64 KiB, fills it and
// delivers it on the test's thread. Results: BV_OK, BV_FAIL when no packet
// can be had or the data does not fit, else what Deliver answered.
class IProbeSource : public virtual IQueryInterface
{
public:
    virtual BVRESULT Send(int pin, ProbePacket const& packet) = 0;
    // An empty control packet (format 0xFFFFFFFF) with the flags, such as
    // end of stream or flush.
    virtual BVRESULT SendControl(int pin, std::uint32_t flags) = 0;
    // Whether the output pin's packets come from a linked allocator.
    virtual bool Linked(int pin) = 0;
    // What the output pin answers to a consumer's format query from now on:
    // a packet with the format identifier and block of format (no data).
    // Until set, the query is refused.
    virtual void SetOutputFormat(int pin, ProbePacket const& format) = 0;
};

// A consumer that records what arrives on any input pin, and offers its own
// packet pool to producers through its per-pin interface provider (106).
class IProbeSink : public virtual IQueryInterface
{
public:
    virtual std::vector<ProbePacket> Received() = 0;
    virtual int ReceivedCount() = 0;
    virtual void Clear() = 0;
};

} // namespace bvtest
