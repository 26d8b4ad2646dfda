/*
 * Reference counting and interface lookup for a node; only IQueryInterface is answered, and the
 * last release deletes the node along with its sink.
 */
#include "TraceNode.h"

BVRESULT CTraceNode::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    if (iid != BVIID_IQueryInterface)
        return BV_NOINTERFACE;
    *out = static_cast<IQueryInterface*>(this);
    AddRef();
    return BV_OK;
}

unsigned int CTraceNode::AddRef()
{
    return ++m_References;
}

unsigned int CTraceNode::Release()
{
    unsigned int const left = --m_References;
    if (left == 0)
        delete this;
    return left;
}
