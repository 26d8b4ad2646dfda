#pragma once

#include <memory>

#include "bv/ITraceChannel.h"

class CMetaString;

// The binding to the trace library, which is loaded by name at run time: a
// missing library leaves its users without a trace channel, and they then
// run without tracing.
struct P7Handle;

// Loads the trace library from the directory named by the environment
// variable directoryVariable ("libp7.so" through the normal library search
// when the variable is not set) and resolves its entry points. BV_OK with a
// new handle in *out; BV_FAIL with *out null when out is null or the library
// or an entry point cannot be had.
BVRESULT P7Initialize(P7Handle** out, CMetaString const& directoryVariable);

// Unloads the library and frees the handle; null is allowed. Nodes and
// channels of the library must be released before.
void P7Uninitialize(P7Handle* handle);

// The library's node and channel factories. BV_FAIL without a handle or with
// a null out; otherwise *out is cleared and the library's answer returned.
// Callers pass parameter 0 and test *out afterwards.
BVRESULT P7CreateTraceNode(P7Handle* handle, CMetaString const& traceOptions, ITraceNode** out,
                           unsigned int parameter);
BVRESULT P7CreateTraceChannel(P7Handle* handle, ITraceNode* node, CMetaString const& name,
                              ITraceChannel** out);

// Kept for the interface's sake: the library entry behind it is never
// resolved, so it does nothing and answers BV_NOTIMPL.
BVRESULT P7GetTraceChannel(P7Handle* handle, ...);

// Owns a handle for a scope.
struct P7HandleDeleter
{
    void operator()(P7Handle* handle) const { P7Uninitialize(handle); }
};
using P7HandlePtr = std::unique_ptr<P7Handle, P7HandleDeleter>;
