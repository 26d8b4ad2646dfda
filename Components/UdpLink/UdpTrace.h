#pragma once

// A trace line with a text of its own (the senders' messages carry their
// own prefix rather than the component's name); nothing without a channel.

#include <cstdarg>

#include "bv/ITraceChannel.h"

namespace udplink {

inline void traceText(ITraceChannel* channel, unsigned char level, char const* file,
                      unsigned int line, char const* function, char const* format, ...)
    __attribute__((format(printf, 6, 7)));

inline void traceText(ITraceChannel* channel, unsigned char level, char const* file,
                      unsigned int line, char const* function, char const* format, ...)
{
    if (!channel)
        return;
    va_list args;
    va_start(args, format);
    channel->TraceV(0, level, 1, line, file, function, format, args);
    va_end(args);
}

} // namespace udplink

#define UDP_TRACE(channel, level, ...) \
    udplink::traceText((channel), (level), __FILE__, __LINE__, __func__, __VA_ARGS__)
