#pragma once

// The pipeline console's HTTP layer: it loads the engine, builds one
// assembly container from a project file and serves a JSON API over it (and,
// in full mode, a static web root) with libevent on one thread.
//
// Life cycle: bvhttplib_init, startWebServer (returns when the loop ends),
// bvhttplib_uninit. The library state (trace channel, engine, event base) is
// one instance per process.

#include "MetaString.h"
#include "bv/IEventHub.h"

class IAssemblyContainer;
class ITraceChannel;
struct evhttp_request;

enum BVHTTP_SERVER_MODE {
    BVHTTP_SERVER_MODE_FULL = 0,  // API routes, "/dump" and the static web root
    BVHTTP_SERVER_MODE_API = 1,   // API routes only
};

struct __mainAppConfiguration
{
    int port = 4080;
    BVHTTP_SERVER_MODE mode = BVHTTP_SERVER_MODE_FULL;
    CMetaString webRoot;
    CMetaString projectFile;
    CMetaString applicationName = "GraphWebApp";
    CMetaString unused = "None";
    int reserved = 0;
};

typedef void (*BVHTTP_ROUTE_CALLBACK)(evhttp_request* request, void* argument);

// One extra route; a list of them ends with an entry whose uri is null.
struct __customWebApi
{
    char const* uri;
    BVHTTP_ROUTE_CALLBACK callback;
    void* argument;
};

// Loads the trace library and the engine (from $BV_LIB_ENGINE_PATH), makes
// the container, loads the configured project and subscribes callback to
// the engine's events. The project's folder becomes the only folder the API
// may name or write project files in. 0 on success, else the failing step's
// result.
int bvhttplib_init(BV_EVENT_CALLBACK callback, __mainAppConfiguration* configuration,
                   IAssemblyContainer** container);
void bvhttplib_uninit(IAssemblyContainer* container);

// Serves until the loop is broken. listenAddress null binds every address;
// a port outside 1..65535 is refused. 0 when the loop ended, 1 when the
// server could not be set up. SIGINT and SIGTERM break the loop (see
// bvhttplib_caughtSignal).
int startWebServer(int port, char const* webRoot, void* container, BVHTTP_SERVER_MODE mode,
                   __customWebApi const* extraRoutes, char const* listenAddress);
int stopWebServer();

// The SIGINT or SIGTERM that ended the last loop, else 0: the program raises
// it again after its orderly shutdown.
int bvhttplib_caughtSignal();

// Traces the engine's events to the channel given as context; answers 0.
BVRESULT TestEventCallback(void* context, __BV_EVENT* event);

// The channel every message of the console goes to (null: no tracing).
ITraceChannel* bvhttplib_getTraceChannel();
