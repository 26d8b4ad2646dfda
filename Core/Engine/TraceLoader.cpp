/*
 * Binds to the trace library at run time. P7Initialize builds the library path from an environment
 * variable, loads the library into the handle's own loader and resolves the node and channel
 * factory symbols. The create functions forward to those pointers and pass null option or name
 * texts as empty C strings. The handle owns the loader, so deleting it in P7Uninitialize takes the
 * library down with it.
 */
#include "TraceLoader.h"

#include <new>

#include "MetaDynamicLoader.h"
#include "MetaEnvironment.h"
#include "MetaFileSystem.h"
#include "MetaString.h"

struct P7Handle
{
    CMetaDynamicLoader loader;
    BV_CreateTraceNodeFn createNode = nullptr;
    BV_CreateTraceChannelFn createChannel = nullptr;
    void* getChannel = nullptr;  // never looked up
};

namespace {

CMetaString traceLibraryPath(CMetaString const& directoryVariable)
{
    CMetaString const fileName =
        CMetaFileSystem::getNativeLibName(CMetaString(BV_TRACE_LIBRARY_NAME));
    // The returned string belongs to the caller and is freed once the full path has been built.
    CMetaString* directory = metaGetEnv(directoryVariable);
    if (!directory)
        return fileName;
    CMetaString path = *directory + CMetaFileSystem::getNativeSeparator() + fileName;
    metaFreeString(directory);
    return path;
}

}  // namespace

BVRESULT P7Initialize(P7Handle** out, CMetaString const& directoryVariable)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // The nothrow new turns allocation failure into BV_FAIL instead of an exception; the holder
    // deletes the handle on every failed step below.
    P7HandlePtr handle(new (std::nothrow) P7Handle());
    if (!handle)
        return BV_FAIL;
    if (handle->loader.load(traceLibraryPath(directoryVariable)) != 0)
        return BV_FAIL;
    handle->createNode = reinterpret_cast<BV_CreateTraceNodeFn>(
        handle->loader.getSymbol(CMetaString(BV_CREATE_TRACE_NODE_SYMBOL)));
    if (!handle->createNode)
        return BV_FAIL;
    handle->createChannel = reinterpret_cast<BV_CreateTraceChannelFn>(
        handle->loader.getSymbol(CMetaString(BV_CREATE_TRACE_CHANNEL_SYMBOL)));
    if (!handle->createChannel)
        return BV_FAIL;
    *out = handle.release();
    return BV_OK;
}

void P7Uninitialize(P7Handle* handle)
{
    delete handle;
}

BVRESULT P7CreateTraceNode(P7Handle* handle, CMetaString const& traceOptions, ITraceNode** out,
                           unsigned int parameter)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    if (!handle || !handle->createNode)
        return BV_FAIL;
    char const* text = traceOptions.charArray();
    // A null options text is passed as an empty string, as is a null channel name below.
    return handle->createNode(text ? text : "", out, parameter);
}

BVRESULT P7CreateTraceChannel(P7Handle* handle, ITraceNode* node, CMetaString const& name,
                              ITraceChannel** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    if (!handle || !handle->createChannel)
        return BV_FAIL;
    char const* text = name.charArray();
    return handle->createChannel(node, text ? text : "", out);
}

BVRESULT P7GetTraceChannel(P7Handle*, ...)
{
    return BV_NOTIMPL;
}
