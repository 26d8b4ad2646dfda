#pragma once

// What every menu handler of the bench receives: the open board, the trace
// library with the program's node and channel (all null when tracing is not
// available), and the message text the tests append their lines to, which
// the menu loop prints and empties after each choice. The program owns all
// of it; BoardBench_Main sets it up and tears it down.

#include "MetaString.h"

#include "bv/ITraceChannel.h"

struct P7Handle;

struct BasicAppContext {
    void* board = nullptr;
    P7Handle* traceLibrary = nullptr;
    ITraceNode* traceNode = nullptr;
    ITraceChannel* traceChannel = nullptr;
    CMetaString* message = nullptr;
};
