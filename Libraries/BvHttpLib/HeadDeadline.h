#pragma once

#include <event2/util.h>

#include <chrono>
#include <map>
#include <memory>

struct bufferevent;
struct evbuffer;
struct evbuffer_cb_info;
struct event_base;
struct evhttp_connection;

namespace bvhttp {

// Closes a connection whose request head is not whole a while after its
// first byte, however the bytes between are paced.
//
// The idle time starts again with each byte a connection sends, so a client
// sending its head a byte now and then could hold the connection, and its
// descriptor, for as long as it liked. The deadline covers the head only: a
// connection waiting for its next request is left to the idle time, and a
// body, however slow, counts by its progress as every transfer does. A head
// begins with the first byte received once the previous request has had its
// final answer (at once, when the client sent the next request meanwhile),
// and ends with its empty line, as the HTTP library reads it. The library
// reads no head past the server's limit on its size, so the deadline and
// that limit bound what a head may cost together.
//
// Lives on the thread that runs the event loop of its base, as the
// connections' callbacks do, and only one of them is that thread's at a
// time. The server of the connections it follows is freed before it; it is
// destroyed before its base.
class HeadDeadline
{
public:
    HeadDeadline(event_base* base, std::chrono::milliseconds time);
    ~HeadDeadline();
    HeadDeadline(HeadDeadline const&) = delete;
    HeadDeadline& operator=(HeadDeadline const&) = delete;

    // Follows a connection of the HTTP library, made without a socket yet,
    // and times each request head it receives.
    void follow(bufferevent* connection);

private:
    struct Head;

    static void onInput(evbuffer* input, evbuffer_cb_info const* info, void* connection);
    static void onOutput(evbuffer* output, evbuffer_cb_info const* info, void* connection);
    static void onDeadline(evutil_socket_t, short, void* head);
    static void onClose(evhttp_connection* connection, void* head);

    Head* headOf(bufferevent* connection);
    void received(bufferevent* connection, evbuffer* input, size_t added);
    void sent(bufferevent* connection, evbuffer* output, evbuffer_cb_info const& info);
    void begin(Head& head, evbuffer* input, size_t offset);
    void read(Head& head, evbuffer* input, size_t offset);

    event_base* m_base;
    std::chrono::milliseconds m_time;
    HeadDeadline* m_outer;
    std::map<bufferevent*, std::unique_ptr<Head>> m_heads;
};

}  // namespace bvhttp
