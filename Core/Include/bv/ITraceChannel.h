#pragma once

#include <cstdarg>

#include "bv/IQueryInterface.h"

class CMetaString;

// Trace levels of ITraceChannel::Trace.
enum : unsigned char {
    BV_TRACE_DEBUG = 1,
    BV_TRACE_INFO = 2,
    BV_TRACE_WARNING = 3,
    BV_TRACE_ERROR = 4,
    BV_TRACE_FATAL = 5,
};

// A channel of the trace library. Callers pass id 0 and module 1 (3 for the
// board library); a null channel means "do not trace" and every caller tests
// the pointer first.
class ITraceChannel : public virtual IQueryInterface
{
public:
    virtual void Trace(unsigned int id, unsigned char level, unsigned char module,
                       unsigned int line, char const* file, char const* function,
                       char const* format, ...)
        __attribute__((format(printf, 8, 9))) = 0;
    virtual void TraceV(unsigned int id, unsigned char level, unsigned char module,
                        unsigned int line, char const* file, char const* function,
                        char const* format, va_list args) = 0;
    // Telemetry: a counter is created by name with its range and sampled by
    // the identifier it receives. Both return true on success.
    virtual bool CreateCounter(char const* name, long long minimum, long long maximum,
                               long long alarm, bool enabled, unsigned char* counterId) = 0;
    virtual bool AddSample(unsigned char counterId, long long value) = 0;
    // Last sample of a counter, for readers of the telemetry.
    virtual bool ReadCounter(unsigned char counterId, long long* value) = 0;
    // Applies a new configuration text; callers may ignore the result.
    virtual bool Reconfigure(CMetaString const& configuration) = 0;
    // Name of a counter, for readers of the telemetry; false when the
    // identifier names no counter.
    virtual bool GetCounterName(unsigned char counterId, CMetaString& name) = 0;
};

// A trace node of the trace library: the connection to one destination, on
// which channels are made. Reference counted; the last Release closes it.
class ITraceNode : public virtual IQueryInterface
{
};

// Entry points of the trace library, which is loaded by name; a missing
// library only switches tracing off. Both answer BV_OK with a new reference
// in *out, else BV_FAIL.
extern "C" {
typedef BVRESULT (*BV_CreateTraceNodeFn)(char const* traceOptions, ITraceNode** out,
                                         unsigned int parameter);
typedef BVRESULT (*BV_CreateTraceChannelFn)(ITraceNode* node, char const* name,
                                            ITraceChannel** out);
}
constexpr char const BV_TRACE_LIBRARY_NAME[] = "p7";
constexpr char const BV_CREATE_TRACE_NODE_SYMBOL[] = "BV_CreateTraceNode";
constexpr char const BV_CREATE_TRACE_CHANNEL_SYMBOL[] = "BV_CreateTraceChannel";
