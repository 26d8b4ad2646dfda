#pragma once

// The bench program: loads the trace library (found by its plain name) with
// a node and the channel "BasicApp", opens the board with an FPGA reset and
// offers the bench's menu on `out`, reading from `in`, until the user
// leaves it or the input ends. After each choice it prints and empties the
// message text; at the end it closes the board, releases the trace library
// and prints what is left of the message text. Returns the exit status: 0,
// or 1 when the start failed.

#include <cstdio>

int BoardBench_Main(FILE* in, FILE* out);
