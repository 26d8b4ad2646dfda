// Start-up and shutdown of the console's trace channel, engine and
// container.

#include "BvHttpLib.h"

#include <cstring>
#include <string>

#include "BvLoader.h"
#include "MetaEnvironment.h"
#include "ProjectLibraries.h"
#include "RouteSupport.h"
#include "TraceLoader.h"
#include "bv/IAssemblyContainer.h"

namespace {

P7Handle* g_traceLibrary = nullptr;
ITraceNode* g_traceNode = nullptr;
ITraceChannel* g_traceChannel = nullptr;
BvHandle* g_engine = nullptr;
unsigned int g_eventCookie = 0;

// A failed library initialisation leaves every trace handle null. The channel is created only if
// its node was.
void openTrace()
{
    if (P7Initialize(&g_traceLibrary, CMetaString("./")) != BV_OK)
        return;
    P7CreateTraceNode(g_traceLibrary, CMetaString(""), &g_traceNode, 0);
    if (g_traceNode)
        P7CreateTraceChannel(g_traceLibrary, g_traceNode, CMetaString("GraphWebApp"),
                             &g_traceChannel);
}

// Releases the channel before its node and clears each global, so calling it again finds nothing
// to release.
void closeTrace()
{
    if (g_traceChannel)
        g_traceChannel->Release();
    g_traceChannel = nullptr;
    if (g_traceNode)
        g_traceNode->Release();
    g_traceNode = nullptr;
    P7Uninitialize(g_traceLibrary);
    g_traceLibrary = nullptr;
}

// Copies the environment value before freeing the engine's string. An unset variable yields an
// empty directory.
CMetaString engineDirectory()
{
    CMetaString* value = metaGetEnv(CMetaString("BV_LIB_ENGINE_PATH"));
    CMetaString const directory = value ? *value : CMetaString("");
    if (value)
        metaFreeString(value);
    return directory;
}

}  // namespace

ITraceChannel* bvhttplib_getTraceChannel()
{
    return g_traceChannel;
}

int bvhttplib_init(BV_EVENT_CALLBACK callback, __mainAppConfiguration* configuration,
                   IAssemblyContainer** container)
{
    // Returns 1 without touching the output when either pointer is missing.
    if (!configuration || !container)
        return 1;
    *container = nullptr;
    openTrace();
    // Trace set-up is attempted first but never stops start-up, so a null trace channel may reach
    // the subscription below.
    int const loaded = bvInitialize(&g_engine, engineDirectory());
    if (loaded != 0) {
        GWA_LOG(BV_TRACE_FATAL, "GraphWebApp: bvInitialize failed!");
        return loaded;
    }
    BVRESULT const made = bvCreateAssemblyContainer(g_engine, container);
    if (made != BV_OK || !*container) {
        GWA_LOG(BV_TRACE_FATAL, "GraphWebApp: bvCreateAssemblyContainer failed!");
        // An OK result that still gave no container is reported as 1.
        return made != BV_OK ? made : 1;
    }
    // The project file path configures the project folder and the known libraries before the
    // container is given the file and initialised.
    std::string const project = bvhttp::text(configuration->projectFile);
    bvhttp::setProjectFolder(project);
    bvhttp::setKnownLibraries(project);
    (*container)->put_StorageFileName(configuration->projectFile);
    (*container)->Initialize(nullptr);
    IEventSubscription* events = nullptr;
    if ((*container)->QueryInterface(BVIID_IEventSubscription,
                                     reinterpret_cast<void**>(&events)) == BV_OK &&
        events) {
        // The trace channel becomes the callback's context, and the cookie is kept for
        // bvhttplib_uninit.
        events->Subscribe(callback, g_traceChannel, &g_eventCookie);
        events->Release();
    }
    return 0;
}

// Tears down in reverse order: events first, so no callback runs with a released channel, then the
// container, the engine and finally tracing.
void bvhttplib_uninit(IAssemblyContainer* container)
{
    if (container) {
        IEventSubscription* events = nullptr;
        // Unsubscribes only if a subscription was recorded.
        if (g_eventCookie &&
            container->QueryInterface(BVIID_IEventSubscription,
                                      reinterpret_cast<void**>(&events)) == BV_OK &&
            events) {
            events->Unsubscribe(g_eventCookie, nullptr);
            events->Release();
        }
        g_eventCookie = 0;
        container->UnInitialize(nullptr);
        container->Release();
    }
    bvUinitialize(g_engine);
    g_engine = nullptr;
    closeTrace();
}

BVRESULT TestEventCallback(void* context, __BV_EVENT* event)
{
    auto* channel = static_cast<ITraceChannel*>(context);
    if (!channel || !event)
        return 0;
    // One byte larger and zero-filled, so the copy stays terminated even when the event's text
    // fills its field.
    char text[sizeof event->text + 1] = {};
    std::memcpy(text, event->text, sizeof event->text);
    // word(i) reads data[i - 2], so word(2) is data[0] and word(8) is data[6]. bIsInterlaced is
    // printed from data[5], the value word(7) would give.
    auto const word = [event](int index) { return static_cast<int>(event->data[index - 2]); };
    switch (event->identifier) {
    // Input state and upload status events get their own formats. Every other event is traced
    // generically. All return 0.
    case 0x50001:
        channel->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, __FILE__, __func__,
                       "BV_EVENTS : INPUT_STATE : eId=%d eVideoInput=%d, eState=%d, ulWidth=%d, "
                       "ulHeight=%d, bIsInterlaced=%lu ulFrameRate=%d",
                       word(2), word(3), word(4), word(5), word(6),
                       static_cast<unsigned long>(event->data[5]), word(8));
        break;
    case 0x10000020:
        channel->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, __FILE__, __func__,
                       "BV_EVENTS : HTTPUPLOAD_STATUS : %s \"%s\"",
                       event->data[0] ? "Succeeded" : "Failed", text);
        break;
    default:
        channel->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, __FILE__, __func__,
                       "BV_EVENTS : callback cnt = %d, id = 0x%x, data[0] = %d, msg = '%s'",
                       static_cast<int>(event->count), event->identifier, word(2), text);
        break;
    }
    return 0;
}
