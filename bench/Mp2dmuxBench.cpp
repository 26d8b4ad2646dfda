// The demux library on one thread, all streams selected, over a transport
// stream of at least 200 MB held in memory (a fixture repeated, or the file
// named by MP2DMUX_BENCH_FILE): once as one input buffer, once in 1,316-byte
// chunks as they come from the network. bench/mp2dmux-peers.sh times ffmpeg,
// GStreamer's tsdemux and tstools' ts2es on the same file beside it.

#include <benchmark/benchmark.h>

#include "Mp2dmuxHost.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t kMinimumBytes = 200u << 20;
using mp2dmux_bench::Demux;
using mp2dmux_bench::Host;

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
