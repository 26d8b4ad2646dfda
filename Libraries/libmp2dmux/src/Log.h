// The library's log sink: one formatted line per message, to the host's log
// callback or, without one, to the standard error stream.
#pragma once

#include "mp2dmux/mp2dmux.h"

namespace mp2dmux {

class CLog {
public:
    virtual ~CLog() = default;

    void Bind(void* user, MP2DMUX_LOG_CALLBACK callback)
    {
        m_user = user;
        m_callback = callback;
    }
    void Write(int level, int line, const char* file, const char* function, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

private:
    void* m_user = nullptr;
    MP2DMUX_LOG_CALLBACK m_callback = nullptr;
};

} // namespace mp2dmux

#define MP2DMUX_LOG(log, level, ...) (log).Write((level), __LINE__, __FILE__, __func__, __VA_ARGS__)
