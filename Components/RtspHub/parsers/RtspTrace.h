#pragma once

#include "bv/ITraceChannel.h"

// Traces through a channel that may be null (then nothing is logged).
#define RTSP_TRACE(channel, level, ...)                                              \
    do {                                                                             \
        if (channel)                                                                 \
            (channel)->Trace(0, (level), 1, __LINE__, __FILE__, __func__, __VA_ARGS__); \
    } while (0)
