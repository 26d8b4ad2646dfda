// The demultiplexer component through the engine against the demux library
// alone, in one run, on the library benchmark's fixture repeated in memory:
// transport stream packets of 1,316 bytes (datagrams) and of 65,424 bytes
// (file reads) from the probe source into the component, its video, audio and PCR outputs into counting sinks; the
// library side is mp2dmux_bench's host on the same bytes in the same chunks,
// in the component's output mode (whole PES packets) and copying each chunk
// into a buffer of its own first, as the source fills its packets, so that
// both sides pay for the same copies.
// Both real time: the component works on its own thread.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BenchCheck.h"
#include "BenchEngine.h"
#include "MetaString.h"
#include "Mp2dmuxHost.h"
#include "bv/IAssemblyContainer.h"
#include "bv/MediaFormats.h"
#include "bv/RefHolder.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"
#include "bvtest/TestComponentLibrary.h"

namespace {

constexpr std::size_t kStreamBytes = 32u << 20;
// Network datagrams, and the most whole 188-byte packets the source's
// 64 KiB packets hold, as a file reader would send.
constexpr std::size_t kDatagram = 1316;
constexpr std::size_t kFileChunk = 348 * 188;
constexpr int kSinkPins[] = {128, 256, 512};

std::vector<std::uint8_t> const& Stream()
{
    static std::vector<std::uint8_t> const stream = [] {
        std::ifstream in(MP2DMUX_BENCH_FIXTURE, std::ios::binary);
        std::vector<std::uint8_t> one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::uint8_t> all;
        while (!one.empty() && all.size() < kStreamBytes)
            all.insert(all.end(), one.begin(), one.end());
        return all;
    }();
    return stream;
}

// The stream cut into the source's packets once, outside the timed part:
// the source then copies each chunk into its packet once, as a reader
// fills its packet, while the library alone reads the stream in place.
std::vector<bvtest::ProbePacket> Chunks(std::vector<std::uint8_t> const& stream, std::size_t chunk)
{
    std::vector<bvtest::ProbePacket> chunks;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        bvtest::ProbePacket packet;
        packet.pin = 1;
        packet.formatId = FID_TS_188;
        packet.data.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + chunk)));
        chunks.push_back(std::move(packet));
    }
    return chunks;
}

std::string sinkName(int pin) { return "Sink " + std::to_string(pin); }

// Source -> demultiplexer (default output mode: what a pass delivers does
// not depend on timing) -> one test sink per output that counts.
std::string project()
{
    std::string members = "        <Member Name=\"In\" Branch=\"Bench\" Reference=\"Source\"/>\n"
                          "        <Member Name=\"Demuxer\" Branch=\"Bench\" Reference=\"Demuxer\"/>\n";
    std::string wires = "        <Wire Source=\"In\" Out=\"Out\" Destination=\"Demuxer\" In=\"In\"/>\n";
    std::string outputs;
    for (int pin : kSinkPins) {
        members += "        <Member Name=\"" + sinkName(pin) + "\" Branch=\"Bench\" Reference=\"Sink\"/>\n";
        wires += "        <Wire Source=\"Demuxer\" Out=\"Pin " + std::to_string(pin) + "\" Destination=\"" +
            sinkName(pin) + "\" In=\"In\"/>\n";
        outputs += "        <Output Name=\"Pin " + std::to_string(pin) + "\" Index=\"" + std::to_string(pin) + "\"/>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n"
           "  <AssemblyContainerSection>\n    <SelectedAssembly Name=\"Bench\"/>\n"
           "  </AssemblyContainerSection>\n  <AssemblySection>\n    <Assembly Name=\"Bench\">\n"
           "      <MemberList>\n" + members + "      </MemberList>\n"
           "      <ConnectionList>\n" + wires + "      </ConnectionList>\n"
           "      <RootMembers>\n        <Member Name=\"In\"/>\n      </RootMembers>\n"
           "    </Assembly>\n  </AssemblySection>\n  <ComponentsSection>\n"
           "    <Component Name=\"Source\" BVCID=\"CID_BvTest.ProbeSource\" Module=\"BvTestComponents\""
           " Path=\"$(BV_TEST_COMPONENTS)\">\n      <Outputs><Output Name=\"Out\" Index=\"1\"/></Outputs>\n"
           "    </Component>\n"
           "    <Component Name=\"Demuxer\" BVCID=\"CID_mp2dmuxStreamDemuxer\" Module=\"tsDemux\""
           " Path=\"" BV_BENCH_TSDEMUX_DIR "\">\n      <Inputs><Input Name=\"In\" Index=\"128\"/></Inputs>\n"
           "      <Outputs>\n" + outputs + "      </Outputs>\n    </Component>\n"
           "    <Component Name=\"Sink\" BVCID=\"CID_BvTest.Sink\" Module=\"BvTestComponents\""
           " Path=\"$(BV_TEST_COMPONENTS)\">\n      <Inputs><Input Name=\"In\" Index=\"1\"/></Inputs>\n"
           "    </Component>\n  </ComponentsSection>\n  <ProfilesSection>\n"
           "    <Profile Name=\"None\" Kind=\"None\"/>\n  </ProfilesSection>\n"
           "  <ConfigurationSection/>\n</Project>\n";
}

class Assembly
{
public:
    Assembly()
    {
        m_Container.reset(bvbench::newAssemblyContainer());
        if (!m_Container)
            return;
        m_Container->put_StorageFileName(CMetaString(m_Scratch.write("bench.xml", project()).c_str()));
        if (m_Container->Initialize(nullptr) != BV_OK || m_Container->Start(0, CMetaString("Bench")) != BV_OK)
            return;
        void* source = nullptr;
        if (m_Container->QueryComponentInterfaceByName(CMetaString("In"), bvtest::BVTEST_IID_PROBE_SOURCE,
                                                       &source) == BV_OK)
            m_Source.reset(static_cast<bvtest::IProbeSource*>(source));
    }
    ~Assembly()
    {
        m_Source.reset();
        if (!m_Container)
            return;
        m_Container->Stop(0, CMetaString("Bench"));
        m_Container->UnInitialize(nullptr);
    }
    Assembly(Assembly const&) = delete;
    Assembly& operator=(Assembly const&) = delete;

    bool ready() const { return static_cast<bool>(m_Source); }

    // Packets the sinks counted so far.
    long long received()
    {
        long long total = 0;
        for (int pin : kSinkPins) {
            int count = 0;
            m_Container->get_ComponentParameter(CMetaString(sinkName(pin).c_str()), CMetaString("Received"),
                                                &count);
            total += count;
        }
        return total;
    }

    // One pass: the chunks, then end of stream, which the component
    // answers once it has worked through everything before it. The packets
    // the pass made the sinks count, or -1 on a failure.
    long long pass(std::vector<bvtest::ProbePacket> const& chunks, long long expected)
    {
        long long const before = received();
        for (bvtest::ProbePacket const& packet : chunks) {
            // The source's pool holds 16 packets: wait while the component
            // has them all.
            while (m_Source->Send(1, packet) != BV_OK)
                std::this_thread::yield();
        }
        if (m_Source->SendControl(1, BV_SPF_END_OF_STREAM) != BV_OK)
            return -1;
        // The first pass has nothing to wait for but two end-of-stream
        // packets after data; it settles when the count stops moving.
        if (expected < 0) {
            long long last = -1, now = received();
            while (now != last) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                last = now;
                now = received();
            }
            return now - before;
        }
        while (received() - before < expected)
            std::this_thread::yield();
        return received() - before;
    }

private:
    ScopedEnv m_TraceDirectory{"./", BV_BENCH_P7_DIR};
    ScopedEnv m_Components{"BV_TEST_COMPONENTS", BV_BENCH_COMPONENT_DIR};
    TempDirectory m_Scratch;
    CRefHolder<IAssemblyContainer> m_Container;
    CRefHolder<bvtest::IProbeSource> m_Source;
};

void BM_TsDemuxComponent(benchmark::State& state)
{
    auto const& stream = Stream();
    Assembly assembly;
    if (!bvbench::check(state, !stream.empty() && assembly.ready(), "no stream or no assembly"))
        return;
    auto const chunks = Chunks(stream, static_cast<std::size_t>(state.range(0)));
    long long const expected = assembly.pass(chunks, -1);
    if (!bvbench::check(state, expected > 0, "the untimed pass delivered nothing"))
        return;
    for (auto _ : state)
        if (!bvbench::check(state, assembly.pass(chunks, expected) == expected,
                            "a pass delivered other packets than the first"))
            break;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
}

void BM_TsDemuxLibraryAlone(benchmark::State& state)
{
    auto const& stream = Stream();
    auto const chunk = static_cast<std::size_t>(state.range(0));
    mp2dmux_bench::Host host;
    auto demux = [&] {
        return mp2dmux_bench::Demux(stream, chunk, host, MP2DMUX_OUTPUT_MODE_BY_PES_PACKET, true);
    };
    std::uint64_t const expected = demux();
    if (!bvbench::check(state, expected > 0, "the untimed pass failed"))
        return;
    for (auto _ : state)
        if (!bvbench::check(state, demux() == expected,
                            "a pass delivered other payload than the first"))
            break;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
}

BENCHMARK(BM_TsDemuxComponent)->Arg(kDatagram)->Arg(kFileChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TsDemuxLibraryAlone)->Arg(kDatagram)->Arg(kFileChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
