#pragma once

#include "bv/ITraceChannel.h"

// One line on the channel in scope named `trace`, when there is one.
#define RTP_TRACE(level, ...)                                                              \
    do {                                                                                   \
        if (trace)                                                                         \
            trace->Trace(0, level, 1, __LINE__, __FILE__, __func__, __VA_ARGS__);         \
    } while (0)
