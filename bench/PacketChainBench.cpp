// The hot path of the appliance: a packet taken from an allocator passes a
// chain of three components by Deliver/Receive, on the caller's thread, and
// goes back to its allocator on the last Release. The shape matches
// GStreamer's "fakesrc ! identity ! identity ! fakesink", which scripts/bench
// times beside this benchmark: wall time against wall time and CPU time
// against CPU time, start-up on neither side (packets per second in both).

#include <benchmark/benchmark.h>

#include "BaseComponentImpl.h"
#include "BenchCheck.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "bv/RefHolder.h"

namespace {

CMetaString const kBranch("Bench");

// Passes every packet on, as an identity element does.
class Relay : public IBaseComponentImpl
{
protected:
    BVRESULT OnReceive(int, IStreamPacket* packet) override { return Deliver(10, packet); }
};

// Takes every packet and looks at it, as a sink does.
class Sink : public IBaseComponentImpl
{
public:
    unsigned long long bytes = 0;
    unsigned long long packets = 0;

protected:
    BVRESULT OnReceive(int, IStreamPacket* packet) override
    {
        unsigned int length = 0;
        packet->getActualDataLength(&length);
        bytes += length;
        ++packets;
        return BV_OK;
    }
};

BVRESULT wire(IBaseComponent* producer, IBaseComponent* consumer)
{
    CMetaString output("out");
    CMetaString input("in");
    return producer->Connect(10, output, consumer, 1, input);
}

// Source, two relays and a sink; the benchmark loop acts for the source.
void BM_PacketChain(benchmark::State& state)
{
    unsigned int const packetSize = static_cast<unsigned int>(state.range(0));
    CRefHolder<CStreamPacketAllocator> allocator = makeRef<CStreamPacketAllocator>("bench", 0, 0);
    CRefHolder<IBaseComponentImpl> source = makeRef<IBaseComponentImpl>();
    CRefHolder<Relay> first = makeRef<Relay>();
    CRefHolder<Relay> second = makeRef<Relay>();
    CRefHolder<Sink> sink = makeRef<Sink>();
    IBaseComponentImpl* const chain[] = {source.get(), first.get(), second.get(), sink.get()};
    bool started = true;
    for (IBaseComponentImpl* component : chain) {
        component->put_Branch(kBranch);
        started = component->Start(0, kBranch) == BV_OK && started;
    }
    bool const ready = started && allocator->activate(16, packetSize) == BV_OK &&
        wire(chain[0], chain[1]) == BV_OK && wire(chain[1], chain[2]) == BV_OK &&
        wire(chain[2], chain[3]) == BV_OK;
    // After an error the loop does not run, and the chain is still taken down.
    bvbench::check(state, ready, "set-up failed");

    for (auto _ : state) {
        IStreamPacket* packet = nullptr;
        if (!bvbench::check(state, allocator->getFreePacket(&packet) == BV_OK && packet,
                            "no free packet"))
            break;
        BVRESULT const sized = packet->putActualDataLength(packetSize);
        // A relay answers what the next component answered, so this is the
        // sink's answer as well.
        BVRESULT const delivered = source->Deliver(10, packet);
        packet->Release();
        if (!bvbench::check(state, sized == BV_OK && delivered == BV_OK,
                            "the chain refused a packet"))
            break;
    }
    benchmark::DoNotOptimize(sink->bytes);
    state.SetItemsProcessed(state.iterations());
    // A chain that drops packets would time work that never happened.
    bvbench::check(state, sink->packets == static_cast<unsigned long long>(state.iterations()),
                   "packets did not reach the sink");

    for (IBaseComponentImpl* component : chain) {
        component->Stop(0, kBranch);
        component->DisconnectAll();
    }
    allocator->deactivate();
}
BENCHMARK(BM_PacketChain)->Arg(0)->Arg(1316);

} // namespace

BENCHMARK_MAIN();
