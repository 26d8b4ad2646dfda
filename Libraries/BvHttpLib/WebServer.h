#pragma once

#include "BvHttpLib.h"

struct evhttp;
struct event_base;

namespace bvhttp {

// Every route of the console on http: the API routes with the container
// ("/api/exit" with the base), the extra routes, and in full mode "/dump"
// and the static files below webRoot.
void registerRoutes(evhttp* http, event_base* base, void* container, BVHTTP_SERVER_MODE mode,
                    __customWebApi const* extraRoutes, char const* webRoot);

}  // namespace bvhttp
