/*
 * Exports the two C entry points: one builds a node and applies its configuration text to the
 * node's sink, the other builds a channel on a node made here. Both clear *out first, so every
 * failure leaves it null.
 */
#include "P7.h"

#include <new>

#include "TraceChannel.h"
#include "TraceNode.h"

extern "C" BVRESULT BV_CreateTraceNode(char const* traceOptions, ITraceNode** out,
                                       unsigned int)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // Allocation without exceptions, so running out of memory reaches the C caller as BV_FAIL.
    CTraceNode* node = new (std::nothrow) CTraceNode();
    if (!node)
        return BV_FAIL;
    // A setting that cannot be used is reported and skipped; the node still
    // traces, to standard error.
    node->sink().apply(parseTraceOptions(traceOptions ? traceOptions : ""));
    *out = node;
    return BV_OK;
}

extern "C" BVRESULT BV_CreateTraceChannel(ITraceNode* node, char const* name,
                                          ITraceChannel** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // Only a node made by BV_CreateTraceNode has the sink a channel writes to, so any other
    // ITraceNode is refused.
    auto* ownNode = dynamic_cast<CTraceNode*>(node);
    if (!ownNode)
        return BV_FAIL;
    CTraceChannel* channel = new (std::nothrow) CTraceChannel(ownNode, name);
    if (!channel)
        return BV_FAIL;
    *out = channel;
    return BV_OK;
}
