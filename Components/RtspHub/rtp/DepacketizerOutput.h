#pragma once

#include <cstdint>
#include <utility>

#include "bv/ITraceChannel.h"

// The output buffer a depacketizer fills: taken from its sink, and marked
// when data was lost in front of or inside it.
struct DepacketizerOutput {
    bool open = false;
    std::uint8_t* buffer = nullptr;
    std::uint32_t size = 0;
    std::uint32_t used = 0;
    bool corrupted = false;
    bool lostOutput = false;   // data was dropped for want of a buffer
    std::uint64_t pts = 0;

    // A fresh buffer from the sink (anything with openOutput) unless one is
    // open; false when none is free.
    template <class Sink>
    bool take(Sink& sink)
    {
        if (open)
            return true;
        if (!sink.openOutput(&buffer, &size) || !buffer || size == 0)
            return false;
        open = true;
        used = 0;
        corrupted = std::exchange(lostOutput, false);
        return true;
    }

    void markCorrupted(ITraceChannel* trace, char const* name)
    {
        if (corrupted)
            return;
        corrupted = true;
        if (trace)
            trace->Trace(0, 3, 1, __LINE__, __FILE__, __func__, "RTSP HUB: %s: was set corrupted flag %p", name,
                         static_cast<void*>(buffer));
    }

    // After delivery: no buffer until the next take.
    void close()
    {
        open = false;
        buffer = nullptr;
        used = 0;
        corrupted = false;
    }
};
