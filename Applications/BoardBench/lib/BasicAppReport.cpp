/*
 * Formats a report once and sends the same text to the trace channel and to the message text,
 * whichever of them are present.
 */
#include "BasicAppReport.h"

#include "MetaString.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

constexpr unsigned char kModule = 1;

std::string formatted(char const* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    // vsnprintf consumes its va_list, so the length is measured on a copy and the original is kept
    // for the real write. A negative result (an encoding error) or zero gives an empty text.
    int const size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (size <= 0)
        return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    // The size + 1 lets the terminating zero land on the string's own end position.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

}  // namespace

void Basicapp_Report(ITraceChannel* channel, CMetaString* message, bool failure, unsigned int line,
                     char const* file, char const* function, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string const text = formatted(format, args);
    va_end(args);
    if (channel)
        channel->Trace(0, failure ? BV_TRACE_ERROR : BV_TRACE_INFO, kModule, line, file, function,
                       "%s", text.c_str());
    if (message) {
        if (failure)
            *message += "ERROR: ";
        *message += text.c_str();
        *message += "\n";
    }
}
