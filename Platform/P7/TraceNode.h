#pragma once

#include <atomic>

#include "TraceSink.h"
#include "bv/ITraceChannel.h"

// One trace node: its destination and level, shared by its channels.
class CTraceNode final : public ITraceNode
{
public:
    CTraceNode() = default;

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    CTraceSink& sink() { return m_Sink; }

private:
    ~CTraceNode() override = default;

    std::atomic<unsigned int> m_References{1};
    CTraceSink m_Sink;
};
