/*
 * Pauses accepting on every watched listener when any one fails, re-enables them after a fixed
 * pause, and logs one warning for each run of failures. watch installs the error callback. The
 * callback carries no object, so it finds the instance through a thread-local pointer that the
 * constructor sets and the destructor restores, which lets instances nest on one thread. failed
 * disables the listeners, arms the resume timer and cancels the settle timer. While failing,
 * accepted arms the settle timer, and a pause with no new failure ends the run.
 */
#include "AcceptPause.h"

#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>

#include <cstring>

#include "EventTime.h"
#include "RouteSupport.h"

namespace bvhttp {

namespace {

// The listener's error callback gets the server, as its accept callback
// does: the object that watches it is the one of the loop's thread.
thread_local AcceptPause* t_pause = nullptr;

}  // namespace

AcceptPause::AcceptPause(event_base* base, std::chrono::milliseconds pause)
    : m_pause(timevalOf(pause)),
      m_resume(evtimer_new(base, onResume, this)),
      m_settle(evtimer_new(base, onSettled, this)),
      m_outer(t_pause)
{
    // The previous instance stays in m_outer until the destructor puts it back.
    t_pause = this;
}

AcceptPause::~AcceptPause()
{
    t_pause = m_outer;
    for (event* timer : {m_resume, m_settle})
        if (timer)
            event_free(timer);
}

void AcceptPause::watch(evhttp_bound_socket* socket)
{
    evconnlistener* listener = evhttp_bound_socket_get_listener(socket);
    evconnlistener_set_error_cb(listener, onError);
    m_listeners.push_back(listener);
}

void AcceptPause::accepted()
{
    // Armed only when not already pending, so a stream of accepts does not keep pushing back the
    // end of the run.
    if (m_failing && m_settle && !evtimer_pending(m_settle, nullptr))
        evtimer_add(m_settle, &m_pause);
}

void AcceptPause::onError(evconnlistener*, void*)
{
    // Read first, before any other call can replace the socket error.
    int const error = EVUTIL_SOCKET_ERROR();
    if (t_pause)
        t_pause->failed(error);
}

void AcceptPause::failed(int error)
{
    // Every listener: with no descriptor free, the others fail the same way.
    for (evconnlistener* listener : m_listeners)
        evconnlistener_disable(listener);
    if (!m_failing) {
        m_failing = true;
        GWA_LOG(BV_TRACE_WARNING,
                "GraphWebApp: Server: accepting a connection failed (%s); new connections "
                "wait until one can be accepted",
                std::strerror(error));
    }
    // A new failure restarts the quiet period that ends the run.
    if (m_settle)
        evtimer_del(m_settle);
    // Without a timer to bring them back, the listeners would stay disabled, so they are
    // re-enabled at once.
    if (!m_resume || evtimer_add(m_resume, &m_pause) != 0)
        resume();
}

void AcceptPause::onResume(evutil_socket_t, short, void* self)
{
    static_cast<AcceptPause*>(self)->resume();
}

void AcceptPause::resume()
{
    for (evconnlistener* listener : m_listeners)
        evconnlistener_enable(listener);
}

void AcceptPause::onSettled(evutil_socket_t, short, void* self)
{
    static_cast<AcceptPause*>(self)->settled();
}

void AcceptPause::settled()
{
    m_failing = false;
    GWA_LOG(BV_TRACE_INFO, "GraphWebApp: Server: accepting connections again");
}

}  // namespace bvhttp
