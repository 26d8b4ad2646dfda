#pragma once

#include <event2/util.h>

#include <chrono>
#include <vector>

struct event;
struct event_base;
struct evconnlistener;
struct evhttp_bound_socket;

namespace bvhttp {

// Stops the server's listeners for a moment when accepting fails, above all
// when the process is out of descriptors, and says so once for a time of
// such failures: the time ends when connections have been accepted for a
// moment without another failure.
//
// The event library's listener tries again at once, and with no descriptor
// free each try fails the same way: the loop spins and logs every failure.
// Paused, the waiting connections stay queued in the kernel until a
// descriptor comes free (an idle connection closed, a lingering one done).
// As descriptors come free while many clients wait, accepts that work and
// accepts that fail alternate for a while; that is still one time of
// failures.
//
// Lives on the thread that runs the event loop of its base, as the
// listeners' callbacks do, and only one of them is that thread's at a time.
// The server of the listeners it watches is freed before it; it is
// destroyed before its base.
class AcceptPause
{
public:
    AcceptPause(event_base* base, std::chrono::milliseconds pause);
    ~AcceptPause();
    AcceptPause(AcceptPause const&) = delete;
    AcceptPause& operator=(AcceptPause const&) = delete;

    // Pauses the socket's listener, with every other one watched, when it
    // fails to accept.
    void watch(evhttp_bound_socket* socket);

    // A connection has been accepted: a moment without failures from now on
    // ends the time of failures.
    void accepted();

private:
    static void onError(evconnlistener* listener, void*);
    static void onResume(evutil_socket_t, short, void* self);
    static void onSettled(evutil_socket_t, short, void* self);

    void failed(int error);
    void resume();
    void settled();

    timeval m_pause;
    event* m_resume;
    event* m_settle;
    std::vector<evconnlistener*> m_listeners;
    bool m_failing = false;
    AcceptPause* m_outer;
};

}  // namespace bvhttp
