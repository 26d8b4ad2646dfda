#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

// A message pre-formatted for a "%s : %s" trace line, in a buffer of its own
// so that the caller's format never reaches the trace library. Longer texts
// are cut to 255 bytes; without memory nothing is formatted and buffer()
// stays null.
class CTraceMessage
{
public:
    static constexpr unsigned int SIZE = 256;

    [[gnu::format(printf, 2, 3)]] explicit CTraceMessage(char const* format, ...)
        : m_Buffer(new (std::nothrow) char[SIZE])
    {
        if (!m_Buffer)
            return;
        m_Buffer[0] = '\0';
        if (!format)
            return;
        va_list args;
        va_start(args, format);
        std::vsnprintf(m_Buffer.get(), SIZE, format, args);
        va_end(args);
    }

    CTraceMessage(CTraceMessage const&) = delete;
    CTraceMessage& operator=(CTraceMessage const&) = delete;

    char const* buffer() const { return m_Buffer.get(); }
    // Never null: the text, or "" when no buffer could be had.
    char const* text() const { return m_Buffer ? m_Buffer.get() : ""; }

private:
    std::unique_ptr<char[]> m_Buffer;
};
