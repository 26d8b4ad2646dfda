// SMPTE 2022-1 recovery: how much of a seeded loss pattern comes back, and
// the CPU it costs per received datagram, next to GStreamer's
// rtpst2022-1-fecdec on exactly the same datagrams. GStreamer's CPU is the
// child process's, less a run of the same pipeline without the decoder, so
// that start-up and file parsing count on neither side.

#include <benchmark/benchmark.h>

#include <ctime>

#include "FecLossPattern.h"

namespace {

using namespace fecpattern;

constexpr int kMediaPackets = 20000;

double threadCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Arguments: matrix size (5 or 10), loss kind (0..3).
void BM_FecRecovery(benchmark::State& state)
{
    int const size = static_cast<int>(state.range(0));
    int const kind = static_cast<int>(state.range(1));
    Stream const stream = makeStream(kMediaPackets, size, kind, 20260101u + size * 10 + kind);
    int const received = kMediaPackets - stream.lost;
    RtpBufferPool pool(8192);
    int delivered = 0;
    double cpuNanoseconds = 0;
    for (auto _ : state) {
        double const start = threadCpuNanoseconds();
        delivered = runOurs(stream, pool);
        cpuNanoseconds += threadCpuNanoseconds() - start;
        if (delivered < received || delivered > kMediaPackets) {
            state.SkipWithError("our recovery lost packets it had received, or made some up");
            return;
        }
    }
    std::string const directory = scratchDirectory();
    GstResult const gst = runGStreamer(stream, directory);
    std::system(("rm -rf " + directory).c_str());
    if (gst.delivered < 0) {
        state.SkipWithError("GStreamer's decoder run failed");
        return;
    }
    double const lost = stream.lost ? stream.lost : 1;
    double const datagrams = static_cast<double>(stream.datagrams.size());
    state.counters["lost"] = stream.lost;
    state.counters["ours_recovered"] = (delivered - received) / lost;
    state.counters["gst_recovered"] = (gst.delivered - received) / lost;
    double const ours = cpuNanoseconds / static_cast<double>(state.iterations()) / datagrams;
    double const theirs = gst.cpuSeconds * 1e9 / datagrams;
    state.counters["ours_ns_per_dgram"] = ours;
    state.counters["gst_ns_per_dgram"] = theirs;
    state.counters["gst_over_ours_cpu"] = ours > 0 ? theirs / ours : 0;
    state.SetItemsProcessed(static_cast<std::int64_t>(datagrams) * state.iterations());
}

}  // namespace

BENCHMARK(BM_FecRecovery)
    ->ArgNames({"LxD", "loss"})
    ->ArgsProduct({{5, 10}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
