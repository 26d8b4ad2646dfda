#pragma once

// The REST resources: every route under "/api/" with what each of its
// methods sends to the service and how the reply is made.

#include "WebModule.h"
#include "WebReplies.h"

struct RouteMethod;

// Answers one method of a route; `number` is the route's number for the
// routes that end in one, else 0.
using MethodHandler = handler_t (*)(server* srv, connection* con, plugin_data* p, int number,
                                    const RouteMethod& method);

// One method of a route: the handler of its shape and the command it
// sends. A method without a handler is not allowed.
struct RouteMethod {
    MethodHandler handler;
    uint32_t code;
    Pattern pattern;
    const RecordFormat* form;  // the record the request's form fills
    size_t size;               // the smallest reply data of a success
    ObjectWriter object;       // writes a record of the reply
    const char* field;         // the form field naming an upload
};

enum RouteNumber { ROUTE_FIXED = -1, ROUTE_STREAM_ID, ROUTE_STREAM_SELECT_ID, ROUTE_CONF_ID,
                   ROUTE_CONF_ACTIVATE_ID, ROUTE_PATTERN_COUNT };

struct Route {
    const char* path;  // the exact path, or the pattern for a numbered route
    int number;        // ROUTE_FIXED or the pattern's index
    const char* allow;
    RouteMethod get;
    RouteMethod post;
    RouteMethod put;
    RouteMethod del;
};

extern const Route kRoutes[];
extern const size_t kRouteCount;
