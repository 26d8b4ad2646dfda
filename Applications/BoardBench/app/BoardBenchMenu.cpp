/*
 * Binds the bench's menu items to the board and DMA tests. Each handler casts its context to the
 * BasicAppContext that run passes to Menu_Run and hands the board, trace channel and message text
 * to one test. The plain tests use fixed parameters, while the two benchmarks read a size and a
 * loop count from the menu's argument texts and share one timing routine.
 */
#include "BoardBenchMenu.h"

#include "BasicAppBoard.h"
#include "BasicAppContext.h"
#include "BasicAppReport.h"
#include "DmaTests.h"
#include "MetaTime.h"

namespace {

// The fixed DMA tests move 0x10000 (65536) bytes once, with verification on.
constexpr unsigned int kTestBlockSize = 0x10000;

using DmaTest = int (*)(ITraceChannel*, CMetaString*, void*, unsigned int, unsigned int, bool);

// Valid only for the context that run gives Menu_Run.
BasicAppContext& contextOf(void* context)
{
    return *static_cast<BasicAppContext*>(context);
}

int boardVersion(int, char**, void* context)
{
    BasicAppContext& app = contextOf(context);
    return Basicapp_BoardVersionTest(app.traceChannel, app.message, app.board);
}

int fpgaRegisters(int, char**, void* context)
{
    BasicAppContext& app = contextOf(context);
    return Basicapp_FpgaRegistersTest(app.traceChannel, app.message, app.board);
}

int dmaFeeder(int, char**, void* context)
{
    BasicAppContext& app = contextOf(context);
    return DmaFeederTest(app.traceChannel, app.message, app.board, kTestBlockSize, 1, true);
}

int dmaChecker(int, char**, void* context)
{
    BasicAppContext& app = contextOf(context);
    return DmaCheckerTest(app.traceChannel, app.message, app.board, kTestBlockSize, 1, true);
}

const MenuArg kBenchmarkArgs[] = {
    {"size", "Size of data block", MENU_ARG_INTEGER},
    {"loops", "Number of loops", MENU_ARG_INTEGER},
};
const MenuArgList kBenchmarkArgList = {2, kBenchmarkArgs};

// Times the test without verification over the requested size and loops.
int benchmark(int argumentCount, char** arguments, void* context, DmaTest test)
{
    BasicAppContext& app = contextOf(context);
    // Slots start at zero, so an argument that is missing or not a number reaches the test as 0; a
    // negative value wraps on the cast, so -1 becomes 4294967295.
    MenuArgValue values[2] = {};
    Menu_ParseArgs(argumentCount, arguments, &kBenchmarkArgList, values);
    const auto size = static_cast<unsigned int>(values[0].integer);
    const auto loops = static_cast<unsigned int>(values[1].integer);

    // The timed span includes the test's own setup of its semaphore and buffer, not only the
    // transfers.
    const unsigned long long begin = metaTimeMicroseconds();
    if (test(app.traceChannel, app.message, app.board, size, loops, false) != 0)
        return 1;
    const unsigned long long end = metaTimeMicroseconds();
    // Guards the divisions against a zero span; with no measurable time no figures are reported.
    // Example: 65536 bytes times 100 loops is 6553600 bytes; over 500000 microseconds that is 6.25
    // MiB in 0.5 s, reported as 12.50 MB/sec.
    if (end > begin) {
        // The product is taken in 64 bits so that size times loops cannot wrap.
        const unsigned long long bytes = static_cast<unsigned long long>(size) * loops;
        const double elapsed = static_cast<double>(end - begin);
        BASICAPP_INFO(app.traceChannel, app.message, "DMA transfer: %llu bytes", bytes);
        BASICAPP_INFO(app.traceChannel, app.message, "Transfer duration: %.2f sec",
                      elapsed / 1000000.0);
        BASICAPP_INFO(app.traceChannel, app.message, "Transfer speed: %.2f MB/sec",
                      static_cast<double>(bytes) * 1000000.0 / elapsed / 1048576.0);
    }
    return 0;
}

int benchmarkFeeder(int argumentCount, char** arguments, void* context)
{
    return benchmark(argumentCount, arguments, context, DmaFeederTest);
}

int benchmarkChecker(int argumentCount, char** arguments, void* context)
{
    return benchmark(argumentCount, arguments, context, DmaCheckerTest);
}

}  // namespace

const char kBoardBenchTitle[] = "Basic test application for YARO LUMO Decoder";

// Numbers follow table order from 1, 0 being exit; the descriptions are padded to one width so the
// listing lines up, and the last item ends the table.
const MenuItem kBoardBenchMenu[] = {
    {"info_board_version", "Info: Board version   ", boardVersion, nullptr},
    {"test_fpga_registers", "Test: FPGA Registers  ", fpgaRegisters, nullptr},
    {"test_dma_feeder", "Test: DMA Feeder      ", dmaFeeder, nullptr},
    {"test_dma_checker", "Test: DMA Checker     ", dmaChecker, nullptr},
    {"benchmark_dma_feeder", "Benchmark: DMA Feeder ", benchmarkFeeder, &kBenchmarkArgList},
    {"benchmark_dma_checker", "Benchmark: DMA Checker", benchmarkChecker, &kBenchmarkArgList},
    {nullptr, nullptr, nullptr, nullptr},
};
