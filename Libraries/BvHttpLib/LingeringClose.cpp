#include "LingeringClose.h"

#include "EventTime.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <sys/socket.h>

#include <cerrno>

namespace bvhttp {

namespace {

// A connection's output buffer names its connection but not the object that
// watches it: that is the one of the loop's thread.
thread_local LingeringClose* t_watcher = nullptr;

}  // namespace

// A reference to a connection whose output has just run dry, dropped once
// the library has done with the callbacks of that write: by then it has
// either kept the connection or let go of it.
struct LingeringClose::Release
{
    LingeringClose& owner;
    bufferevent* connection;
    event* settle = nullptr;

    Release(LingeringClose& watcher, bufferevent* held) : owner(watcher), connection(held)
    {
        bufferevent_incref(connection);
    }
    ~Release()
    {
        if (settle)
            event_free(settle);
        bufferevent_decref(connection);
    }
    Release(Release const&) = delete;
    Release& operator=(Release const&) = delete;
};

struct LingeringClose::Lingering
{
    LingeringClose& owner;
    evutil_socket_t fd;
    event* readable = nullptr;
    event* deadline = nullptr;
    size_t discarded = 0;

    Lingering(LingeringClose& watcher, evutil_socket_t socket) : owner(watcher), fd(socket) {}
    ~Lingering()
    {
        if (readable)
            event_free(readable);
        if (deadline)
            event_free(deadline);
        evutil_closesocket(fd);
    }
    Lingering(Lingering const&) = delete;
    Lingering& operator=(Lingering const&) = delete;
};

LingeringClose::LingeringClose(event_base* base, LingerLimits limits)
    : m_base(base), m_limits(limits), m_outer(t_watcher)
{
    t_watcher = this;
}

LingeringClose::~LingeringClose()
{
    t_watcher = m_outer;
}

void LingeringClose::follow(bufferevent* connection)
{
    evbuffer_add_cb(bufferevent_get_output(connection), onOutput, connection);
}

void LingeringClose::onOutput(evbuffer* output, evbuffer_cb_info const* info, void* connection)
{
    // The output has run dry within a write; the library hears of it only
    // once this returns, and may then let go of the connection. Held until
    // that is known, the connection's socket cannot be closed meanwhile.
    if (info->n_deleted == 0 || evbuffer_get_length(output) != 0 || !t_watcher)
        return;
    t_watcher->awaitRelease(static_cast<bufferevent*>(connection));
}

void LingeringClose::awaitRelease(bufferevent* connection)
{
    if (m_releases.count(connection))
        return;
    auto release = std::make_unique<Release>(*this, connection);
    release->settle = event_new(m_base, -1, 0, onRelease, release.get());
    if (!release->settle)
        return;
    event_active(release->settle, EV_TIMEOUT, 1);
    m_releases.emplace(connection, std::move(release));
}

void LingeringClose::onRelease(evutil_socket_t, short, void* release)
{
    auto* held = static_cast<Release*>(release);
    held->owner.settle(held->connection);
}

void LingeringClose::settle(bufferevent* connection)
{
    // The library takes away every callback of a connection it lets go of;
    // while it keeps one, it always has a callback for its events.
    bufferevent_data_cb reading = nullptr;
    bufferevent_data_cb writing = nullptr;
    bufferevent_event_cb events = nullptr;
    void* argument = nullptr;
    bufferevent_getcb(connection, &reading, &writing, &events, &argument);
    evutil_socket_t fd = -1;
    if (!reading && !writing && !events) {
        fd = bufferevent_getfd(connection);
        // The socket is no longer the connection's to close.
        if (fd >= 0)
            bufferevent_setfd(connection, -1);
    }
    m_releases.erase(connection);
    if (fd >= 0)
        linger(fd);
}

void LingeringClose::linger(evutil_socket_t fd)
{
    if (m_lingering.size() >= m_limits.sockets) {
        evutil_closesocket(fd);
        return;
    }
    auto lingering = std::make_unique<Lingering>(*this, fd);
    shutdown(fd, SHUT_WR);
    evutil_make_socket_nonblocking(fd);
    lingering->readable = event_new(m_base, fd, EV_READ | EV_PERSIST, onReadable, lingering.get());
    lingering->deadline = evtimer_new(m_base, onDeadline, lingering.get());
    timeval const time = timevalOf(m_limits.time);
    if (!lingering->readable || !lingering->deadline ||
        event_add(lingering->readable, nullptr) != 0 ||
        event_add(lingering->deadline, &time) != 0)
        return;
    m_lingering[fd] = std::move(lingering);
}

void LingeringClose::onReadable(evutil_socket_t, short, void* lingering)
{
    auto* read = static_cast<Lingering*>(lingering);
    read->owner.discard(*read);
}

void LingeringClose::discard(Lingering& lingering)
{
    char scratch[64 * 1024];
    ssize_t const got = recv(lingering.fd, scratch, sizeof scratch, 0);
    if (got > 0) {
        lingering.discarded += static_cast<size_t>(got);
        if (lingering.discarded < m_limits.bytes)
            return;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    // The client has closed, failed or sent all it may.
    m_lingering.erase(lingering.fd);
}

void LingeringClose::onDeadline(evutil_socket_t, short, void* lingering)
{
    auto* timed = static_cast<Lingering*>(lingering);
    timed->owner.m_lingering.erase(timed->fd);
}

}  // namespace bvhttp
