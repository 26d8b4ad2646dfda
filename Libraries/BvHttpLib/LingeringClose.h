#pragma once

#include <event2/util.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>

struct bufferevent;
struct evbuffer;
struct evbuffer_cb_info;
struct event_base;

namespace bvhttp {

// How long a client may go on sending to a connection that is closing, and
// how much it may send, before the connection is closed all the same; and
// how many connections may be closing so at once: each holds a descriptor,
// and clients that send refused bodies one after the other must not take
// them all.
struct LingerLimits
{
    std::chrono::milliseconds time;
    size_t bytes;
    size_t sockets;
};

// Closes connections gently once their answer is written: the sending side
// is shut down, and what the client still sends is read and thrown away
// until the client closes, or the time or the amount of the limits runs out;
// only then is the socket closed.
//
// A socket closed with bytes unread makes the kernel send a reset, and a
// reset that reaches a client still sending its body can take the answer
// (a refusal of that body, most often) with it before the client has read
// it. The HTTP library closes its connections at once; an object of this
// class follows each connection it is handed, and takes the socket over when
// the library lets go of it after an answer. Beyond the limit's number of
// sockets, a socket is closed at once, as the library would have.
//
// Lives on the thread that runs the event loop of its base: the loop's
// callbacks use it, and only one of them is that thread's at a time. The
// server it watches is freed before it; it is destroyed before its base,
// closing what still lingers.
class LingeringClose
{
public:
    LingeringClose(event_base* base, LingerLimits limits);
    ~LingeringClose();
    LingeringClose(LingeringClose const&) = delete;
    LingeringClose& operator=(LingeringClose const&) = delete;

    // Follows a connection of the HTTP library, made without a socket yet,
    // so that its socket can be taken over after its answer.
    void follow(bufferevent* connection);

    // Takes over a connected socket whose answer has been written; closes
    // it at once when as many as the limit are lingering.
    void linger(evutil_socket_t fd);

    // How many sockets are being read out.
    size_t lingering() const { return m_lingering.size(); }

private:
    struct Release;
    struct Lingering;

    static void onOutput(evbuffer* output, evbuffer_cb_info const* info, void* connection);
    static void onRelease(evutil_socket_t, short, void* release);
    static void onReadable(evutil_socket_t fd, short, void* lingering);
    static void onDeadline(evutil_socket_t, short, void* lingering);

    void awaitRelease(bufferevent* connection);
    void settle(bufferevent* connection);
    void discard(Lingering& lingering);

    event_base* m_base;
    LingerLimits m_limits;
    LingeringClose* m_outer;
    // Connections whose answer has just gone out, held until the library
    // has said whether it keeps them.
    std::map<bufferevent*, std::unique_ptr<Release>> m_releases;
    std::map<evutil_socket_t, std::unique_ptr<Lingering>> m_lingering;
};

}  // namespace bvhttp
