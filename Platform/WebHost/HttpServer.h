#pragma once

// The host's HTTP/1.1 server on libevent's event loop: connections on one
// listening socket, requests read one after another on each, with every
// limit a client without credentials could otherwise stretch (see
// HttpLimits). The owner decides three times per connection: whom to admit
// at accept, whether a request may go on once its head is read (before any
// of its body is), and what to answer once the body is there. One thread:
// the event loop's; the callbacks run on it. The time the answering callback
// holds the loop does not count against the other connections' limits, and
// only that time: their deadlines and idle times move on by it.

#include <event2/event.h>
#include <event2/util.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct evbuffer;

struct HttpLimits {
    size_t maxHeaderBytes;  // request line and headers together
    uint64_t maxBodyBytes;
    uint64_t memoryBodyBytes;  // a longer body goes to a temporary file as it arrives
    int idleSeconds;  // nothing sent or taken for this long ends a connection
    int headSeconds;  // a request's head must be whole this long after it may begin
    // A body must arrive, and an answer be taken, within idleSeconds and its
    // length at this rate, however the client paces its bytes.
    uint64_t minBytesPerSecond;
    // At the cap a connection with nothing left to write (waiting for a
    // head, reading a body, lingering after a refusal) makes room: the one
    // furthest behind goes, one that never asked for anything before one
    // kept open after its answer, and both before a head or a body still
    // arriving. An answer once queued is never dropped for it, nor a
    // connection whose bytes wait unread.
    size_t maxConnections;
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;
    evbuffer* body = nullptr;  // the whole body, owned by the server
    // Instead of `body`, a body longer than the memory limit: the temporary
    // file that holds it whole, removed by the server once it is answered.
    std::string bodyFile;
    uint64_t bodyLength = 0;

    // The first header of this name (letter case ignored), or null.
    const char* header(const char* name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Instead of `body`: an open file sent from its start for fileLength
    // bytes as the client takes them, never held in memory; the server
    // closes it.
    int fileFd = -1;
    uint64_t fileLength = 0;
};

class HttpServer
{
public:
    // At accept, with the new connection's socket: false closes it unread.
    using Admit = std::function<bool(evutil_socket_t)>;
    // With the head read and nothing of the body: false answers `refusal`
    // and closes the connection without reading the body.
    using Screen = std::function<bool(const HttpRequest&, HttpResponse& refusal)>;
    using Serve = std::function<void(HttpRequest&, HttpResponse&)>;

    HttpServer(event_base* base, HttpLimits limits, Admit admit, Screen screen, Serve serve);
    ~HttpServer();
    HttpServer(HttpServer const&) = delete;
    HttpServer& operator=(HttpServer const&) = delete;

    // Takes the listening socket; false when it cannot be watched.
    bool listen(evutil_socket_t fd);

    // The reason phrase of a status.
    static const char* reason(int status);

    struct Connection;

private:
    friend struct Connection;
    void acceptWaiting();
    void accept(evutil_socket_t fd);
    // Closes the connection that gives way to a newcomer; false when none may.
    bool makeRoom();
    void closed(Connection* connection);
    void held(Connection* serving, std::chrono::steady_clock::duration time);

    event_base* m_base;
    HttpLimits m_limits;
    Admit m_admit;
    Screen m_screen;
    Serve m_serve;
    event* m_listener = nullptr;
    evutil_socket_t m_listenFd = -1;
    std::vector<std::unique_ptr<Connection>> m_connections;
};
