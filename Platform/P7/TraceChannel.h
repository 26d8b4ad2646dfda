#pragma once

#include <atomic>
#include <string>

#include "Telemetry.h"
#include "bv/ITraceChannel.h"

class CTraceNode;

// A named channel of a trace node: formats each trace call into one line for
// the node's destination and keeps its own telemetry counters. Holds a
// reference to its node for its whole life.
class CTraceChannel final : public ITraceChannel
{
public:
    CTraceChannel(CTraceNode* node, char const* name);

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    void Trace(unsigned int id, unsigned char level, unsigned char module, unsigned int line,
               char const* file, char const* function, char const* format, ...) override
        __attribute__((format(printf, 8, 9)));
    void TraceV(unsigned int id, unsigned char level, unsigned char module, unsigned int line,
                char const* file, char const* function, char const* format,
                va_list args) override;
    bool CreateCounter(char const* name, long long minimum, long long maximum, long long alarm,
                       bool enabled, unsigned char* counterId) override;
    bool AddSample(unsigned char counterId, long long value) override;
    bool ReadCounter(unsigned char counterId, long long* value) override;
    bool Reconfigure(CMetaString const& configuration) override;
    bool GetCounterName(unsigned char counterId, CMetaString& name) override;

private:
    ~CTraceChannel() override;

    std::atomic<unsigned int> m_References{1};
    CTraceNode* m_Node;  // referenced
    std::string const m_Name;
    CTelemetry m_Telemetry;
};
