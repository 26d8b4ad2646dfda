#pragma once

#include <chrono>
#include <cstddef>

#include "BvHttpLib.h"
#include "LingeringClose.h"

struct evhttp;
struct event_base;

namespace bvhttp {

// The largest request body the console takes: a project file, or a
// component library should one be posted, with room to spare, and still a
// small part of a 32-bit board's address space.
constexpr size_t kMaxRequestBody = 16 * 1024 * 1024;

// The largest request head the console reads: the request line and its
// header lines together. A browser's heads, cookies and all, are a few
// kilobytes; the HTTP library keeps every header line of a head, so without
// a bound one client sending lines without end takes all the memory there is.
constexpr size_t kMaxRequestHead = 32 * 1024;

// The most the console reads of a connection while an answer goes out. The
// HTTP library keeps reading then, to hear of a close, and takes nothing of
// what it reads: a client sending on meanwhile would fill the memory. Room
// for a next request's head sent ahead.
constexpr size_t kMaxReadAhead = 2 * kMaxRequestHead;

// Connections that may be closing gently at the same time. Beyond them a
// connection is closed at once, and a client still sending may miss its
// answer: well above what a browser or two have open, well below the
// descriptors of a process.
constexpr size_t kMaxLingering = 64;

// What a client may still send once the console closes its connection,
// above all after a body above the limit was refused from its headers: a
// client that sends a body of up to about twice the limit without waiting
// for a go-ahead still reads the refusal. The time counts from the close, so
// that a client sending a byte now and then cannot hold the connection.
constexpr LingerLimits kClosingLinger = {std::chrono::seconds(2), 2 * kMaxRequestBody,
                                         kMaxLingering};

// How long the server waits on its clients and on itself.
struct ServerTimes
{
    // A connection that sends nothing, or takes nothing of its answer, for
    // this long is closed.
    std::chrono::milliseconds idle;
    // Out of descriptors, the server stops accepting for this long at a time.
    std::chrono::milliseconds acceptPause;
    // A request head not whole this long after its first byte is closed,
    // whatever it sends meanwhile.
    std::chrono::milliseconds head;
};

// Half a minute without a byte either way: a browser keeps its connection
// for a while after a page, and a slow upload or download goes on byte by
// byte, but nothing legitimate stands still that long. A head is a few
// kilobytes that a client has at hand when it begins: twenty seconds is
// ample on the slowest link, and bounds how long a client sending it a byte
// at a time holds a descriptor.
constexpr ServerTimes kServerTimes = {std::chrono::seconds(30), std::chrono::milliseconds(250),
                                      std::chrono::seconds(20)};

// startWebServer with other times than the console's, for tests that cannot
// wait as long as it does.
int runWebServer(int port, char const* webRoot, void* container, BVHTTP_SERVER_MODE mode,
                 __customWebApi const* extraRoutes, char const* listenAddress, ServerTimes times);

// The server-wide limits: the head and body sizes above, and every method
// of the HTTP library allowed through to the routes.
void limitRequests(evhttp* http);

// Every route of the console on http: the API routes with the container
// ("/api/exit" with the base), the extra routes, and in full mode "/dump"
// and the static files below webRoot.
void registerRoutes(evhttp* http, event_base* base, void* container, BVHTTP_SERVER_MODE mode,
                    __customWebApi const* extraRoutes, char const* webRoot);

}  // namespace bvhttp
