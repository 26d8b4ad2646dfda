// A 20 Mbit/s H.264 elementary stream (25 pictures of 100000 bytes a
// second) through the decoder-board component's zero-copy input into the
// simulated decoder, as fast as the simulator completes the transfers,
// against the same transfers started straight through the board library
// with the same number of buffers in flight. The simulator's worker thread
// completes both, so the figures are real time; the process CPU time per
// megabyte is reported beside them.

#include "BenchCheck.h"
#include "DecControl.h"
#include "LowLevelLib.h"
#include "MetaSemaphore.h"
#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"
#include "simboard/SimBoard.h"
#include "yarolumo_ioctl.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <deque>

namespace {

// Bytes per picture: 100000 bytes × 8 bits × 25 pictures a second is 20,000,000 bit/s.
constexpr unsigned int kPicture = 100000;
// 27 MHz ticks between pictures at 25 a second: 27000000 / 25 = 1080000.
constexpr long long kTicksPerPicture = 27000000 / 25;
// The H.264 core of this revision needs no microcode.
constexpr uint32_t kFpgaRevision = 0x02020000;

// Counts the CPU time of every thread in the process, so the simulator's worker thread is included
// with the benchmark's own.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Items are pictures. For example, 1000 iterations are 100 MB, and 2 CPU seconds over them give
// 2e6 / 100 = 20000 µs per MB. The counter is left out when no iteration ran, so it never divides
// by zero.
void report(benchmark::State& state, double cpuSeconds)
{
    double const megabytes = double(state.iterations()) * kPicture / 1e6;
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kPicture));
    if (megabytes > 0)
        state.counters["cpu_us_per_MB"] = cpuSeconds * 1e6 / megabytes;
}

simboard::SimBoardConfig boardConfig()
{
    simboard::SimBoardConfig config;
    config.fpgaRevision = kFpgaRevision;
    return config;
}

// The using declarations make the control's receive, start and stop calls public in this class, so
// the benchmark can call them directly.
class BenchDec : public CYaroLumoDecControl
{
public:
    using CYaroLumoDecControl::OnReceive;
    using CYaroLumoDecControl::OnStart;
    using CYaroLumoDecControl::OnStop;
};

// Waits for a free packet from the pin's allocator, sets the header for picture n, hands the
// packet to OnReceive, and drops its own reference. Only the length is set, so the payload bytes
// are whatever the buffer already holds.
BVRESULT sendPicture(BenchDec* dec, CStreamPacketAllocator* pin, long long n)
{
    IStreamPacket* packet = nullptr;
    if (pin->waitFreePacket(&packet, 2000) != BV_OK || !packet)
        return BV_FAIL;
    packet->putActualDataLength(kPicture);
    packet->putFormatID(FID_H264);
    packet->putClockRate(27000000);
    // Timestamps start one second (27000000 ticks) in and step one picture each. Picture 2, for
    // example, gets 27000000 + 2 × 1080000 = 29160000.
    packet->putPTS(27000000 + n * kTicksPerPicture);
    packet->putDTS(27000000 + n * kTicksPerPicture);
    packet->putFlags(0);
    BVRESULT const result = dec->OnReceive(11, packet);
    packet->Release();
    return result;
}

void BM_ComponentZeroCopy(benchmark::State& state)
{
    // The board is a local declared first, so it outlives the component that is stopped and
    // released at the end.
    simboard::SimBoard board(boardConfig());
    if (!board.install()) {
        state.SkipWithError("the simulated board could not be installed");
        return;
    }
    auto* dec = new BenchDec();
    dec->put_Name(CMetaString("Device"));
    void* out = nullptr;
    // Short-circuits: the component is started only after a successful Initialize, and the pin is
    // queried only once it is started. Any failure uninitializes and releases the component.
    if (dec->Initialize(nullptr) != BV_OK || dec->OnStart() != BV_OK ||
        dec->QueryPinInterface(111, &out) != BV_OK) {
        state.SkipWithError("the component could not be started");
        dec->UnInitialize(nullptr);
        dec->Release();
        return;
    }
    // The dynamic_cast yields null if the pin is not a CStreamPacketAllocator. ready is then
    // false, and the loop ends on its first pass.
    auto* pin = dynamic_cast<CStreamPacketAllocator*>(static_cast<IQueryInterface*>(out));
    long long n = 0;
    // The first picture starts the decoder.
    bool ready = pin && bvbench::check(state, sendPicture(dec, pin, n++) == BV_OK, "the decoder did not start");
    // The CPU baseline is taken after the untimed first picture, so starting the decoder counts in
    // neither the timing nor the CPU figure.
    double const cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        if (!ready || !bvbench::check(state, sendPicture(dec, pin, n++) == BV_OK, "a picture was not sent"))
            break;
    }
    report(state, processCpuSeconds() - cpuBefore);
    // The pin reference from QueryPinInterface is dropped before the component is stopped and
    // released.
    if (pin)
        pin->Release();
    dec->OnStop();
    dec->UnInitialize(nullptr);
    dec->Release();
}

// The board library alone: the same zero-copy buffers, started and handed
// back with up to 128 in flight, completions taken as they come.
void BM_BoardLibraryAlone(benchmark::State& state)
{
    simboard::SimBoard board(boardConfig());
    void* handle = nullptr;
    // Completions signal this semaphore, and wait answers the line that signalled; complete
    // compares it with line.
    CMetaSemaphore semaphore(255, 25, "", nullptr);
    auto* allocator = new CStreamPacketAllocator("H264", 0, 0);
    unsigned int const line = 3;
    // The setup chain stops at the first failing step. On failure the board is closed if it
    // opened, and the allocator is released.
    if (!board.install() || LL_OpenBoard(0, 0, nullptr, 1, 0, &handle) != 0 ||
        ML_Board_SetInterrupts(handle, ~0ULL) != 0 || ML_Board_SetSemaphore(handle, line, line, &semaphore) != 0 ||
        ML_Dma_AttachAllocator(handle, ML_DMA_KIND_H264, allocator) != 0 || ML_H264Dec_Enable(handle, 1) != 0 ||
        LL_DecoderH264Start(handle) != 0) {
        state.SkipWithError("the simulated board could not be set up");
        if (handle)
            LL_CloseBoard(handle);
        allocator->Release();
        return;
    }
    std::deque<IStreamPacket*> inFlight;
    // Waits up to ms for one completion and treats it as finishing the oldest transfer, so
    // transfers are taken to complete in start order.
    auto complete = [&](unsigned int ms) {
        if (semaphore.wait(ms) != int(line))
            return false;
        inFlight.front()->Release();
        inFlight.pop_front();
        return true;
    };
    long long n = 0;
    double const cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        // Reaps every completion already signalled, without waiting, so its buffers return to the
        // allocator before a new one is needed.
        while (!inFlight.empty() && complete(0)) {
        }
        IStreamPacket* packet = nullptr;
        // With no free buffer, every buffer is in flight; waiting for one completion hands a
        // buffer back to the allocator.
        if (allocator->getFreePacket(&packet) != BV_OK) {
            if (!bvbench::check(state, complete(2000), "no transfer completed"))
                break;
            allocator->getFreePacket(&packet);
        }
        uintptr_t record = 0;
        // The attribute carries the buffer descriptor's address as an integer.
        packet->getAttribute(ML_ATTR_DMA_BUFFER, &record);
        auto const* buffer = reinterpret_cast<_DMA_BUFFER_DESC const*>(record);
        _DMA_DEC_REQ_DESC request{};
        request.stream = buffer->stream;
        request.address = buffer->address;
        request.reserved = buffer->reserved;
        request.length = kPicture;
        request.direction = yarolumo::kDmaHostToFpga;
        // PTS is in 90 kHz ticks: 90000 / 25 = 3600 per picture, starting one second in. Picture
        // 3, for example, gets 90000 + 10800 = 100800.
        long long const pts = 90000 + n++ * 3600;
        request.pts = request.dts = static_cast<uint32_t>(pts);
        // The packet is queued before the start, so if the start fails it is still released in the
        // teardown below.
        inFlight.push_back(packet);
        if (!bvbench::check(state, LL_VideoDmaStart(handle, &request, pts, 1) == 0, "a transfer did not start"))
            break;
    }
    report(state, processCpuSeconds() - cpuBefore);
    // Drains the outstanding transfers, waiting up to 2000 for each; packets still queued after a
    // timeout are released unfinished.
    while (!inFlight.empty() && complete(2000)) {
    }
    for (IStreamPacket* packet : inFlight)
        packet->Release();
    // Detaches the allocator and turns interrupts off before the board is closed.
    ML_Dma_DetachAllocator(handle, ML_DMA_KIND_H264);
    ML_Board_SetInterrupts(handle, 0);
    LL_CloseBoard(handle);
    allocator->Release();
}

BENCHMARK(BM_ComponentZeroCopy)->UseRealTime();
BENCHMARK(BM_BoardLibraryAlone)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
