#pragma once

// How the bench tests report: every event goes to the trace channel (when
// there is one) on module 1, and as a line to the message text (when there
// is one), which the menu prints after each choice. Failures trace at error
// level and carry "ERROR: " in the message text; results trace at
// information level.

#include "bv/ITraceChannel.h"

class CMetaString;

void Basicapp_Report(ITraceChannel* channel, CMetaString* message, bool failure, unsigned int line,
                     char const* file, char const* function, char const* format, ...)
    __attribute__((format(printf, 7, 8)));

#define BASICAPP_INFO(channel, message, ...) \
    Basicapp_Report(channel, message, false, __LINE__, __FILE__, __FUNCTION__, __VA_ARGS__)
#define BASICAPP_ERROR(channel, message, ...) \
    Basicapp_Report(channel, message, true, __LINE__, __FILE__, __FUNCTION__, __VA_ARGS__)
