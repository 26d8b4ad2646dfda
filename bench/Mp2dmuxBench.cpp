// The demux library on one thread, all streams selected, over a transport
// stream of at least 200 MB held in memory (a fixture repeated, or the file
// named by MP2DMUX_BENCH_FILE): once as one input buffer, once in 1,316-byte
// chunks as they come from the network. bench/mp2dmux-peers.sh times ffmpeg,
// GStreamer's tsdemux and tstools' ts2es on the same file beside it.

#include <benchmark/benchmark.h>

#include "mp2dmux/mp2dmux.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kMinimumBytes = 200u << 20;
constexpr uint32_t kOutputBufferSize = 256 * 1024;

std::vector<uint8_t> const& Stream()
{
    static std::vector<uint8_t> const stream = [] {
        const char* named = std::getenv("MP2DMUX_BENCH_FILE");
        std::ifstream in(named ? named : MP2DMUX_BENCH_FIXTURE, std::ios::binary);
        std::vector<uint8_t> one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> all;
        if (one.empty())
            return all;
        all.reserve(kMinimumBytes + one.size());
        while (all.size() < kMinimumBytes)
            all.insert(all.end(), one.begin(), one.end());
        return all;
    }();
    return stream;
}

// Output buffers come from a free list, so that the host costs no
// allocation per buffer.
struct Host {
    MP2DMUX_HANDLE handle = nullptr;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<uint8_t*> free;
    uint64_t delivered = 0;
    uint64_t deliveries = 0;
    int inputsOut = 0;
    bool failed = false;

    uint8_t* Take()
    {
        if (free.empty()) {
            memory.emplace_back(kOutputBufferSize);
            return memory.back().data();
        }
        uint8_t* buffer = free.back();
        free.pop_back();
        return buffer;
    }
};

void SelectAll(Host& host)
{
    MP2DMUX_CONTAINER_INFO container{};
    mp2dmuxGetContainerInfo(host.handle, &container);
    for (int p = 0; p < container.programCount; ++p) {
        MP2DMUX_PROGRAM_INFO program{};
        mp2dmuxGetProgramInfo(host.handle, p, &program);
        for (int s = 0; s < program.streamCount; ++s) {
            MP2DMUX_STREAM_INFO info{};
            mp2dmuxGetStreamInfo(host.handle, p, s, &info);
            __MP2DMUX_STREAM_PARAMS params{&host, info.pid};
            mp2dmuxAddStream(host.handle, &params);
        }
    }
}

int32_t OnEvent(int32_t event, void* record)
{
    Host& host = *static_cast<Host*>(*static_cast<void**>(record));
    switch (event) {
    case MP2DMUX_EVENT_RELEASE_INPUT:
        --host.inputsOut;
        break;
    case MP2DMUX_EVENT_PSI_CHANGED:
        SelectAll(host);
        break;
    case MP2DMUX_EVENT_REQUEST_BUFFER: {
        auto* r = static_cast<MP2DMUX_EVENT_BUFFER_PARAMS*>(record);
        r->buffer.data = host.Take();
        r->buffer.size = kOutputBufferSize;
        break;
    }
    case MP2DMUX_EVENT_RELEASE_BUFFER:
        host.free.push_back(static_cast<MP2DMUX_EVENT_BUFFER_PARAMS*>(record)->buffer.data);
        break;
    case MP2DMUX_EVENT_DELIVER: {
        auto* r = static_cast<MP2DMUX_EVENT_DELIVER_PARAMS*>(record);
        host.delivered += r->buffer.length;
        ++host.deliveries;
        break;
    }
    default:
        break;
    }
    return 0;
}

void OnLog(void*, int32_t, int32_t, const char*, const char*, const char*) {}

bool PushAll(Host& host)
{
    for (;;) {
        int const result = mp2dmuxPush(host.handle);
        if (result == 1)
            return true;
        if (result != 0 && result != 2)
            return false;
    }
}

// Demuxes the whole stream in input buffers of `chunk` bytes (0: one
// buffer); the payload bytes delivered, or 0 on a failure.
uint64_t Demux(const std::vector<uint8_t>& stream, size_t chunk, Host& host)
{
    MP2DMUX_OPTIONS options{};
    options.outputMode = MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK;
    options.user = &host;
    options.logCallback = OnLog;
    options.eventCallback = OnEvent;
    host.handle = mp2dmuxCreate(&options);
    if (!host.handle)
        return 0;
    host.delivered = 0;
    size_t const step = chunk ? chunk : stream.size();
    bool ok = true;
    for (size_t at = 0; ok && at < stream.size(); at += step) {
        uint32_t const n = uint32_t(std::min(step, stream.size() - at));
        MP2DMUX_BUFFER_PARAMS buffer{nullptr, const_cast<uint8_t*>(stream.data() + at), n, n};
        ++host.inputsOut;
        ok = mp2dmuxAddChunk(host.handle, &buffer) == 0 && PushAll(host);
    }
    mp2dmuxDelete(host.handle);
    host.handle = nullptr;
    return ok && host.inputsOut == 0 ? host.delivered : 0;
}

void BM_Mp2dmuxAllStreams(benchmark::State& state)
{
    auto const& stream = Stream();
    if (stream.empty()) {
        state.SkipWithError("no input stream (fixture or MP2DMUX_BENCH_FILE)");
        return;
    }
    size_t const chunk = size_t(state.range(0));
    Host host;
    // The first pass says how much payload a correct pass delivers.
    uint64_t const expected = Demux(stream, chunk, host);
    if (expected == 0) {
        state.SkipWithError("the untimed pass failed");
        return;
    }
    for (auto _ : state) {
        if (Demux(stream, chunk, host) != expected) {
            state.SkipWithError("a pass delivered other payload than the first");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["payload_MB"] = double(expected) / 1e6;
}

BENCHMARK(BM_Mp2dmuxAllStreams)->Arg(0)->Arg(1316)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
