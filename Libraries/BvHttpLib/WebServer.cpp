// The event loop, the HTTP server with its routes, the two binding passes
// and the signals that end the loop.

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/util.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "AcceptPause.h"
#include "BvHttpLib.h"
#include "HeadDeadline.h"
#include "IdleTimeout.h"
#include "RouteSupport.h"
#include "StaticFiles.h"
#include "WebServer.h"

namespace {

event_base* g_base = nullptr;
std::atomic<int> g_caughtSignal{0};

struct ApiRoute
{
    char const* uri;
    BVHTTP_ROUTE_CALLBACK callback;
    bool takesEventBase;
};

constexpr ApiRoute kApiRoutes[] = {
    {"/api/getAssemblies", api_cb_getAssemblies, false},
    {"/api/getAssemblyTree", api_cb_getAssemblyTree, false},
    {"/api/getTreeProperties", api_cb_getProperties, false},
    {"/api/setTreeProperty", api_cb_setProperty, false},
    {"/api/getBranches", api_cb_getBranches, false},
    {"/api/getBranchState", api_cb_getBranchState, false},
    {"/api/getBranchComponents", api_cb_getBranchComponents, false},
    {"/api/startStopBranch", api_cb_startStopBranch, false},
    {"/api/store", api_cb_store, false},
    {"/api/exit", api_cb_exit, true},
    {"/api/reinit", api_cb_reinit, false},
    {"/api/putTraceDestination", api_cb_putTraceDestination, false},
    {"/api/getTraceDestination", api_cb_getTraceDestination, false},
    {"/api/reconnectTrace", api_cb_reconnectTrace, false},
    {"/api/putXMLFileName", api_cb_putXMLFileName, false},
    {"/api/getXMLFileName", api_cb_getXMLFileName, false},
    {"/api/getXMLContent", api_cb_getXMLContent, false},
    {"/api/postXMLReinit", api_cb_postXml, false},
    {"/api/getIoObjectList", api_cb_getIoObjectList, false},
};

void onSignal(evutil_socket_t signal, short, void*)
{
    std::printf("GraphWebApp: Caught signal %d\n", static_cast<int>(signal));
    g_caughtSignal = static_cast<int>(signal);
    if (stopWebServer() != 0)
        std::printf("GraphWebApp: forced program exit.\n");
    else
        std::printf("GraphWebApp: exited program normally.\n");
    std::fflush(stdout);
}

char const* familyName(bool ipv6)
{
    return ipv6 ? "IPv6" : "IPv4";
}

// Logs where the bound socket listens; false on a failure to find out.
bool logListening(evhttp_bound_socket* handle, char const* address, int port)
{
    evutil_socket_t const fd = evhttp_bound_socket_get_fd(handle);
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    std::memset(&storage, 0, sizeof storage);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: getsockname() failed");
        return false;
    }
    void const* in;
    int boundPort;
    if (storage.ss_family == AF_INET) {
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(&storage);
        in = &v4->sin_addr;
        boundPort = ntohs(v4->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&storage);
        in = &v6->sin6_addr;
        boundPort = ntohs(v6->sin6_port);
    } else {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: Weird address family %d",
                storage.ss_family);
        return false;
    }
    char text[128];
    if (!evutil_inet_ntop(storage.ss_family, in, text, sizeof text)) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: evutil_inet_ntop failed");
        return false;
    }
    std::string const uri = storage.ss_family == AF_INET6
                                ? "[" + std::string(text) + "]:" + std::to_string(boundPort)
                                : std::string(text) + ":" + std::to_string(boundPort);
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Listening on \"%s\" port %i (uri:http://%s)",
            address, port, uri.c_str());
    return true;
}

bool resolvable(char const* address, bool& ipv6)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(address, nullptr, &hints, &result) != 0 || !result)
        return false;
    ipv6 = result->ai_family == AF_INET6;
    freeaddrinfo(result);
    return true;
}

enum class Bound { Done, NextPass, Failed };

Bound bindIpv6(evhttp* http, int port, char const* listenAddress, bool listenIpv6)
{
    char const* address = "::";
    if (listenAddress) {
        if (!listenIpv6) {
            GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Listen address is %s, skip %s",
                    familyName(false), familyName(true));
            return Bound::NextPass;
        }
        address = listenAddress;
    } else {
        bool unused;
        if (!resolvable("::1", unused)) {
            GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: IPv6 not supported.");
            return Bound::NextPass;
        }
    }
    evhttp_bound_socket* handle =
        evhttp_bind_socket_with_handle(http, address, static_cast<ev_uint16_t>(port));
    if (!handle) {
        GWA_LOG(BV_TRACE_WARNING,
                "GraphWebApp: Server: couldn't bind to address \"%s\" port %d. Skipping.",
                address, port);
        return Bound::NextPass;
    }
    if (!logListening(handle, address, port))
        return Bound::Failed;
    int only = 0;
    socklen_t length = sizeof only;
    if (getsockopt(evhttp_bound_socket_get_fd(handle), IPPROTO_IPV6, IPV6_V6ONLY, &only,
                   &length) != 0) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: getsockopt(IPV6_V6ONLY) failed");
        return Bound::Failed;
    }
    if (only)
        return Bound::NextPass;
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: IPv6 socket handles IPv4 as well.");
    return Bound::Done;
}

bool bindIpv4(evhttp* http, int port, char const* listenAddress, bool listenIpv6)
{
    char const* address = "0.0.0.0";
    if (listenAddress) {
        if (listenIpv6) {
            GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Listen address is %s, skip %s",
                    familyName(true), familyName(false));
            return true;
        }
        address = listenAddress;
    }
    evhttp_bound_socket* handle =
        evhttp_bind_socket_with_handle(http, address, static_cast<ev_uint16_t>(port));
    if (!handle) {
        GWA_LOG(BV_TRACE_ERROR,
                "GraphWebApp: Server: couldn't bind to address \"%s\" port %d. Exiting.",
                address, port);
        return false;
    }
    return logListening(handle, address, port);
}

// libevent reads the target of a CONNECT as host and port, so it never
// finds the route of its path: "/dump" is picked out here by the raw target.
void unroutedRequest(evhttp_request* request, void* webRoot)
{
    if (evhttp_request_get_command(request) == EVHTTP_REQ_CONNECT) {
        char const* raw = evhttp_request_get_uri(request);
        std::string const target = raw ? raw : "";
        if (target.substr(0, target.find('?')) == "/dump") {
            dump_request_cb(request, nullptr);
            return;
        }
    }
    send_document_cb(request, webRoot);
}

}  // namespace

void bvhttp::limitRequests(evhttp* http)
{
    // libevent answers a body above the limit with 413 from its headers, so
    // the body is never read into memory.
    evhttp_set_max_body_size(http, static_cast<ev_ssize_t>(kMaxRequestBody));
    // The library refuses a head as soon as what it has read of it passes
    // the limit, whole lines or not, before it reads more, and closes the
    // connection; its answer is 400, having none of its own for a head too
    // large.
    evhttp_set_max_headers_size(http, static_cast<ev_ssize_t>(kMaxRequestHead));
    // The dump route names every method, so the server lets each through to
    // the routes; the others answer what they do not serve as before.
    evhttp_set_allowed_methods(http, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD |
                                         EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE |
                                         EVHTTP_REQ_OPTIONS | EVHTTP_REQ_TRACE |
                                         EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);
}

void bvhttp::registerRoutes(evhttp* http, event_base* base, void* container,
                            BVHTTP_SERVER_MODE mode, __customWebApi const* extraRoutes,
                            char const* webRoot)
{
    for (ApiRoute const& route : kApiRoutes)
        evhttp_set_cb(http, route.uri, route.callback,
                      route.takesEventBase ? static_cast<void*>(base) : container);
    for (__customWebApi const* extra = extraRoutes; extra && extra->uri; ++extra) {
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Register callback on %s", extra->uri);
        evhttp_set_cb(http, extra->uri, extra->callback, extra->argument);
    }
    if (mode == BVHTTP_SERVER_MODE_FULL) {
        evhttp_set_cb(http, "/dump", dump_request_cb, nullptr);
        evhttp_set_gencb(http, unroutedRequest, const_cast<char*>(webRoot));
    }
}

namespace {

// What the server does with each connection it accepts: an accept ends a
// time of failing ones, what is read ahead is bounded, the socket can be
// taken over after its answer, the answers are timed by their progress and
// the heads by their first byte.
struct Connections
{
    bvhttp::LingeringClose& closing;
    bvhttp::AcceptPause& accepting;
    bvhttp::HeadDeadline& heads;
};

// From the first byte of an answer until it is out, at most kMaxReadAhead
// is read. Only then: otherwise the bounds of a head and of a body hold, and
// the library keeps a body whole in its input until all of it has come.
void boundReadAhead(evbuffer* output, evbuffer_cb_info const* info, void* connection)
{
    bool const started = info->orig_size == 0 && info->n_added > 0;
    bool const written = info->n_deleted > 0 && evbuffer_get_length(output) == 0;
    if (started || written)
        bufferevent_setwatermark(static_cast<bufferevent*>(connection), EV_READ, 0,
                                 written ? 0 : bvhttp::kMaxReadAhead);
}

bufferevent* newConnection(event_base* base, void* server)
{
    auto* connections = static_cast<Connections*>(server);
    connections->accepting.accepted();
    bufferevent* connection = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (connection) {
        evbuffer_add_cb(bufferevent_get_output(connection), boundReadAhead, connection);
        connections->closing.follow(connection);
        bvhttp::timeAnswersByProgress(connection);
        connections->heads.follow(connection);
    }
    return connection;
}

void watchAccepts(evhttp_bound_socket* socket, void* pause)
{
    static_cast<bvhttp::AcceptPause*>(pause)->watch(socket);
}

// Runs the loop over a set-up server; the signal events live as long as it.
void runLoop()
{
    event* interrupt = evsignal_new(g_base, SIGINT, onSignal, nullptr);
    event* terminate = evsignal_new(g_base, SIGTERM, onSignal, nullptr);
    if (interrupt)
        event_add(interrupt, nullptr);
    if (terminate)
        event_add(terminate, nullptr);
    event_base_dispatch(g_base);
    if (interrupt)
        event_free(interrupt);
    if (terminate)
        event_free(terminate);
}

}  // namespace

int startWebServer(int port, char const* webRoot, void* container, BVHTTP_SERVER_MODE mode,
                   __customWebApi const* extraRoutes, char const* listenAddress)
{
    return bvhttp::runWebServer(port, webRoot, container, mode, extraRoutes, listenAddress,
                                bvhttp::kServerTimes);
}

int bvhttp::runWebServer(int port, char const* webRoot, void* container, BVHTTP_SERVER_MODE mode,
                         __customWebApi const* extraRoutes, char const* listenAddress,
                         ServerTimes times)
{
    if (port < 1 || port > 65535) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: port %d is not between 1 and 65535", port);
        return 1;
    }
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return 1;
    bool listenIpv6 = false;
    if (listenAddress && !resolvable(listenAddress, listenIpv6)) {
        GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: Invalid listen address \"%s\"",
                listenAddress);
        return 1;
    }
    g_caughtSignal = 0;
    g_base = event_base_new();
    if (!g_base) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: Couldn't create an event_base: exiting");
        return 1;
    }
    evhttp* http = evhttp_new(g_base);
    if (!http) {
        GWA_LOG(BV_TRACE_ERROR, "GraphWebApp: Server: couldn't create evhttp. Exiting.");
        event_base_free(g_base);
        g_base = nullptr;
        return 1;
    }
    bool bound = false;
    {
        LingeringClose closing(g_base, kClosingLinger);
        AcceptPause accepting(g_base, times.acceptPause);
        HeadDeadline heads(g_base, times.head);
        Connections connections{closing, accepting, heads};
        evhttp_set_bevcb(http, newConnection, &connections);
        closeIdleConnections(http, times.idle);
        limitRequests(http);
        registerRoutes(http, g_base, container, mode, extraRoutes, webRoot);
        Bound const v6 = bindIpv6(http, port, listenAddress, listenIpv6);
        bound = v6 == Bound::Done ||
                (v6 == Bound::NextPass && bindIpv4(http, port, listenAddress, listenIpv6));
        if (bound) {
            evhttp_foreach_bound_socket(http, watchAccepts, &accepting);
            runLoop();
        }
        // The server lets go of its connections and listeners before those
        // taken over are closed, the pause is gone and the heads are no
        // longer timed.
        evhttp_free(http);
    }
    event_base_free(g_base);
    g_base = nullptr;
    return bound ? 0 : 1;
}

int stopWebServer()
{
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: exiting event loop");
    if (!g_base)
        return -1;
    return event_base_loopbreak(g_base);
}

int bvhttplib_caughtSignal()
{
    return g_caughtSignal;
}
