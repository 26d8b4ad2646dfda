// The MPEG audio codec kit of the MPEG audio components on one thread: a
// three-minute 48 kHz stereo Layer II stream (a fixture repeated, or the
// file named by MPEG_AUDIO_BENCH_FILE) decoded frame by frame as the decoder
// component does, and the decoded PCM encoded back as the encoder component
// does. Each reports its real-time factor (audio seconds per second of CPU
// time); bench/mpegaudio-peers.sh times ffmpeg on the same work beside it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "BenchCheck.h"
#include "MpegAudioKit.h"

namespace {

constexpr double kRate = 48000;
constexpr unsigned int kChannels = 2;
constexpr std::size_t kMinimumSeconds = 180;

std::vector<std::uint8_t> const& Stream()
{
    static std::vector<std::uint8_t> const stream = [] {
        char const* named = std::getenv("MPEG_AUDIO_BENCH_FILE");
        std::ifstream in(named ? named : MPEG_AUDIO_BENCH_FIXTURE, std::ios::binary);
        std::vector<std::uint8_t> one((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::uint8_t> all;
        // 192 kbit/s: 24,000 bytes a second.
        while (!one.empty() && all.size() < kMinimumSeconds * 24000)
            all.insert(all.end(), one.begin(), one.end());
        return all;
    }();
    return stream;
}

// Decodes the whole stream one frame per call; false on a kit error.
bool Decode(std::vector<std::uint8_t> const& stream, std::vector<std::int32_t>* keep,
            std::size_t* samples)
{
    CDK_MP2DEC_HANDLE handle = nullptr;
    if (CDK_mp2dec_open(&handle, 0, 0) != CDK_OK)
        return false;
    unsigned int left = static_cast<unsigned int>(stream.size());
    bool ok = CDK_mp2dec_fill(handle, stream.data(), left, &left) == CDK_OK;
    std::vector<std::int32_t> out(4608);
    *samples = 0;
    while (ok) {
        unsigned int written = 0;
        CDK_RESULT const result =
            CDK_mp2dec_decode(handle, out.data(), 4608, &written, 0, 0, 0, 0);
        if (result == CDK_MP2DEC_SYNC_NEEDS_DATA)
            break;
        ok = result == CDK_OK;
        *samples += written;
        if (keep)
            keep->insert(keep->end(), out.begin(), out.begin() + written);
    }
    CDK_mp2dec_close(handle);
    return ok;
}

std::vector<std::int32_t> const& Pcm()
{
    static std::vector<std::int32_t> const pcm = [] {
        std::vector<std::int32_t> all;
        std::size_t samples = 0;
        if (!Decode(Stream(), &all, &samples))
            all.clear();
        return all;
    }();
    return pcm;
}

void BM_DecodeLayer2(benchmark::State& state)
{
    std::vector<std::uint8_t> const& stream = Stream();
    std::size_t samples = 0;
    for (auto _ : state) {
        if (!bvbench::check(state, !stream.empty() && Decode(stream, nullptr, &samples) &&
                                       samples > 0, "the stream did not decode"))
            break;
    }
    double const seconds = static_cast<double>(samples) / kChannels / kRate;
    state.counters["realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size() * state.iterations()));
}

void BM_EncodeLayer2(benchmark::State& state)
{
    std::vector<std::int32_t> const& pcm = Pcm();
    std::vector<std::uint8_t> out(2048);
    for (auto _ : state) {
        MP2ENC_CONFIG config{};
        config.channels = kChannels;
        config.sampleRate = static_cast<std::uint32_t>(kRate);
        config.bitrate = 192000;
        MP2ENC_HANDLE handle = nullptr;
        if (!bvbench::check(state, !pcm.empty() && mp2EncOpen(&handle, &config) == CDK_OK,
                            "the encoder did not open"))
            break;
        std::size_t at = 0;
        std::size_t bytes = 0;
        bool ok = true;
        for (bool last = false; ok && !last;) {
            unsigned int taken = 0;
            unsigned int bits = 0;
            auto const words = static_cast<unsigned int>(pcm.size() - at);
            last = words == 0;
            ok = mp2EncEncode(handle, pcm.data() + at, words, &taken, 0, out.data(), 2048, nullptr,
                              32, &bits, nullptr) == CDK_OK;
            at += taken;
            bytes += bits / 8;
        }
        mp2EncClose(handle);
        benchmark::DoNotOptimize(bytes);
        if (!bvbench::check(state, ok && bytes > 0, "the encoder failed"))
            break;
    }
    double const seconds = static_cast<double>(pcm.size()) / kChannels / kRate;
    state.counters["realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeLayer2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLayer2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
