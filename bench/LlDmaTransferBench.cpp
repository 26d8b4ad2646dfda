// Host DMA transfers per second through the low-level board library on the
// simulated board: start, completion interrupt on the stream's line, complete.
// The copy and the interrupt happen on the simulator's worker thread, so the
// figures are real time: the caller's CPU time would leave the transfer out.

#include "BenchCheck.h"
#include "LowLevelLib.h"
#include "MetaSemaphore.h"
#include "simboard/SimBoard.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Sets up one DMA stream of the given kind and takes one buffer from it. Each iteration then
// starts a transfer of range(0) bytes, waits for its completion interrupt, and completes it.
void runTransfers(benchmark::State& state, unsigned kind, uint32_t operation)
{
    simboard::SimBoard board;
    void* handle = nullptr;
    unsigned int stream = 0;
    _DMA_BUFFER_DESC allocated{};
    _DMA_BUFFER_DESC taken{};
    // LL_SetSemaphore below routes the kind's line to this semaphore, so a completion makes wait
    // answer kind.
    CMetaSemaphore semaphore(255, 24, "bench", nullptr);
    // The setup chain stops at its first failing step, closing the board if it opened.
    if (!board.install() || LL_OpenBoard(0, 0, nullptr, 1, 0, &handle) != 0 ||
        LL_FpgaSetGlobalInterrupt(handle, 1) != 0 || LL_FpgaSetInterruptMask(handle, ~0ull) != 0 ||
        LL_SetSemaphore(handle, kind, kind, &semaphore) != 0 ||
        LL_DmaAllocateStream(handle, kind, &stream) != 0 ||
        LL_DmaAllocateBuffer(handle, stream, &allocated) != 0 ||
        LL_DmaGetBuffer(handle, stream, &taken) != 0) {
        state.SkipWithError("the simulated board could not be set up");
        if (handle)
            LL_CloseBoard(handle);
        return;
    }
    const auto length = static_cast<uint32_t>(state.range(0));
    // Gives the taken buffer defined contents over the transfer length before the first transfer.
    std::memset(reinterpret_cast<void*>(uintptr_t(taken.address)), 0x5A, length);
    _DMA_REQUEST_DESC request{};
    request.stream = taken.stream;
    request.address = taken.address;
    request.reserved = taken.reserved;
    request.length = length;
    for (auto _ : state) {
        // The operation is set again on each pass because the completion step below overwrites it.
        request.operation = operation;
        if (!bvbench::check(state, LL_DmaStart(handle, &request) == 0,
                            "a transfer did not start") ||
            !bvbench::check(state, semaphore.wait(1000) == int(kind),
                            "a transfer did not complete"))
            break;
        // The same request, switched to the complete operation, finishes the transfer whose
        // interrupt was just taken.
        request.operation = yarolumo::kDmaCompleteOrDone;
        if (!bvbench::check(state, LL_DmaComplete(handle, &request) == 0,
                            "a transfer could not be completed"))
            break;
    }
    // Bytes per item are the transfer length; Arg 0x10000, for example, counts 65536 bytes per
    // transfer.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(length));
    // Teardown undoes the setup in reverse order: done, release the taken buffer, free the
    // allocated one, release the stream, close.
    LL_DmaDone(handle, &request);
    LL_DmaReleaseBuffer(handle, &taken);
    LL_DmaFreeBuffer(handle, &allocated);
    LL_DmaReleaseStream(handle, stream);
    LL_CloseBoard(handle);
}

// Host-to-FPGA runs on kind 1 and FPGA-to-host on kind 0; each kind serves as both the stream kind
// and the interrupt line.
void BM_DmaHostToFpga(benchmark::State& state) { runTransfers(state, 1, yarolumo::kDmaHostToFpga); }
void BM_DmaFpgaToHost(benchmark::State& state) { runTransfers(state, 0, yarolumo::kDmaFpgaToHost); }

BENCHMARK(BM_DmaHostToFpga)->Arg(4096)->Arg(0x10000)->UseRealTime();
BENCHMARK(BM_DmaFpgaToHost)->Arg(4096)->Arg(0x10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
