/*
 * Runs the colorcycle program. It installs SIGINT and SIGTERM handlers that set a shared stop
 * flag, opens board 0 and then loops a ColorSweep, writing each changed colour to both SDI frame
 * generators and sleeping between iterations until the flag is set. After that it closes the
 * board. The handler and the loop share nothing but g_colorCycleStop. The handlers must be in
 * place before the loop starts, because the loop only reads the flag.
 */
#include "ColorCycle.h"

#include "MetaTime.h"
#include "ModuleLib.h"

#include <cstring>
#include <initializer_list>

// Being volatile sig_atomic_t, the flag can be written in the handler and seen by the loop's
// reads.
volatile sig_atomic_t g_colorCycleStop = 0;

namespace {

constexpr unsigned int kIterationMicroseconds = 100;

void onStopSignal(int signalNumber)
{
    // A second signal of the same kind must not kill the program before it
    // closed the board.
    std::signal(signalNumber, SIG_IGN);
    g_colorCycleStop = 1;
}

}  // namespace

void ColorCycle_InstallSignalHandlers()
{
    // Cleared here so that a later run in the same process, such as a test, starts again after an
    // earlier stop.
    g_colorCycleStop = 0;
    // Zero-initialised, so sa_flags is 0 and no extra flags apply.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM})
        sigaction(signalNumber, &action, nullptr);
}

void ColorCycle_Sweep(void* board, ColorSweep& sweep, volatile sig_atomic_t const& stop)
{
    // The flag is read once per iteration, so a stop takes effect after at most one step and one
    // sleep.
    while (!stop) {
        // Iterations that stepped nothing send nothing.
        if (sweep.advance()) {
            ML_SdiOut_FrameGenColor(board, VIDEO_OUT_PORT_HD, sweep.colour());
            ML_SdiOut_FrameGenColor(board, VIDEO_OUT_PORT_SD, sweep.colour());
        }
        metaMicroSleep(kIterationMicroseconds);
    }
}

int ColorCycle_Main(FILE* out)
{
    ColorCycle_InstallSignalHandlers();
    void* board = nullptr;
    // On failure there is no board to close, so the function returns before the sweep.
    if (ML_Board_Open(0, 0, nullptr, 0, 0, &board) != 0) {
        std::fputs("ERROR : ML_Board_Open()\n", out);
        return 1;
    }
    ColorSweep sweep;
    ColorCycle_Sweep(board, sweep, g_colorCycleStop);
    ML_Board_Close(board);
    return 0;
}

int ColorCycle_Program(int argumentCount, char* const* arguments, FILE* out)
{
    // A count of 1 means only the program name was given.
    if (argumentCount <= 1)
        return ColorCycle_Main(out);
    std::fputs("Usage: colorcycle\n"
               "\n"
               "Sweeps the colour of both SDI frame generators through the video range\n"
               "until SIGINT or SIGTERM. It takes no parameters.\n",
               out);
    // Only exactly one argument that is "-h" or "--help" gives status 0. For example, "-h x" makes
    // the count 3 and gives 1.
    const bool help = argumentCount == 2 && (std::strcmp(arguments[1], "-h") == 0 ||
                                             std::strcmp(arguments[1], "--help") == 0);
    return help ? 0 : 1;
}
