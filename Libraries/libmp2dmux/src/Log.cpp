/*
 * Formats one log message into a 512-byte buffer, cutting longer text, and sends it to the bound
 * callback or to standard error.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>

namespace mp2dmux {

void CLog::Write(int level, int line, const char* file, const char* function, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m_callback)
        m_callback(m_user, level, line, file, function, text);
    else
        std::fprintf(stderr, "%s\n", text);
}

} // namespace mp2dmux
