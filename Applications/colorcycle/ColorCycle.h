#pragma once

// colorcycle: sweeps the colour of both SDI frame generators (ColorSweep)
// until SIGINT or SIGTERM, one iteration every 100 us, and leaves the last
// colour on the outputs. Single-threaded: the signal handler only sets the
// stop flag (and ignores further signals of its kind), the loop looks at the
// flag once per iteration.

#include "ColorSweep.h"

#include <csignal>
#include <cstdio>

// Set by the handler of SIGINT and SIGTERM.
extern volatile sig_atomic_t g_colorCycleStop;

// Clears the stop flag and installs the handler for SIGINT and SIGTERM
// (which cannot fail for these two signals).
void ColorCycle_InstallSignalHandlers();

// Runs the sweep on an open board until `stop` is set, sending each new
// colour to SDI port 1 and then port 0.
void ColorCycle_Sweep(void* board, ColorSweep& sweep, volatile sig_atomic_t const& stop);

// The program: handlers, board 0 opened through the module library (no
// reset), the sweep until a signal, the board closed. The exit status: 0,
// or 1 when the board cannot be opened (reported on `out`).
int ColorCycle_Main(FILE* out);

// The program's command line: it takes no argument. With one it prints its
// usage on `out` and touches no board: status 0 for "-h" or "--help", 1 for
// anything else. Without one it runs ColorCycle_Main.
int ColorCycle_Program(int argumentCount, char* const* arguments, FILE* out);
