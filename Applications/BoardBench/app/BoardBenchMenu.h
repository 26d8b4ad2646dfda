#pragma once

// The bench's menu: board versions, the FPGA register test, the DMA feeder
// and checker tests with verification, and the two DMA throughput
// benchmarks, which ask for a block size and a loop count. The handlers
// take a BasicAppContext.

#include "Menu.h"

extern const char kBoardBenchTitle[];
// Ends with an item without a handler.
extern const MenuItem kBoardBenchMenu[];
