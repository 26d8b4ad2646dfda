#pragma once

// The REST resources: every route under "/api/" with its methods and
// handlers.

#include "WebModule.h"

// A handler answers one method of a route; `number` is the route's number
// for the routes that end in one, else 0.
using RouteHandler = handler_t (*)(server* srv, connection* con, plugin_data* p, int number);

enum RouteNumber { ROUTE_FIXED = -1, ROUTE_STREAM_ID, ROUTE_STREAM_SELECT_ID, ROUTE_CONF_ID,
                   ROUTE_CONF_ACTIVATE_ID, ROUTE_PATTERN_COUNT };

struct Route {
    const char* path;  // the exact path, or the pattern for a numbered route
    int number;        // ROUTE_FIXED or the pattern's index
    const char* allow;
    RouteHandler get;
    RouteHandler post;
    RouteHandler put;
    RouteHandler del;
};

extern const Route kRoutes[];
extern const size_t kRouteCount;
