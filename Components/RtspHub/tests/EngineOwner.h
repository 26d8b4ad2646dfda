#pragma once

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "bvtest/RecordingTraceChannel.h"

// Stands in for the component that owns an engine: the three parameters the
// engine reads and writes, its trace channel, and a wire to a capture sink.
class EngineOwner : public IBaseComponentImpl
{
public:
    explicit EngineOwner(RecordingTraceChannel* trace)
    {
        m_pTraceChannel = trace;
        trace->AddRef();
        AddParameter(&required);
        AddParameter(&actual);
        AddParameter(&fecComing);
    }
    BV_INT required{nullptr, "Required latency, ms", 100, 100, 0, 5000, 1};
    BV_INT actual{nullptr, "Actual latency, ms", 0, 0, INT64_MIN, INT64_MAX, 1};
    BV_BOOL fecComing{nullptr, "FEC is coming", 0, 0};
};
