/*
 * Sets up a loopback listener on a system-chosen port, waits for one connection from this same
 * process, then forwards frames over it. Construction, listen and accept must come in that order
 * before forward can succeed.
 */
#include "LocalExchange.h"

#include <poll.h>

#include "MetaTime.h"
#include "OwnConnection.h"

namespace {

constexpr int kPollMs = 10;

}  // namespace

local_exchange::local_exchange()
{
    // On a failed bind the port stays 0, which makes listen() fail.
    if (m_listener.bind(CMetaString("127.0.0.1"), 0, false, 0) != 0)
        return;
    CMetaString host;
    m_listener.getLocalInfo(host, &m_port, nullptr);
}

bool local_exchange::listen()
{
    return m_port != 0 && m_listener.listen() == 0;
}

bool local_exchange::accept(std::atomic<bool> const& stop, unsigned int timeoutMs)
{
    // The deadline treats metaTick as nanoseconds.
    unsigned long long const deadline = metaTick() + static_cast<unsigned long long>(timeoutMs) * 1000000ull;
    while (!stop.load() && metaTick() < deadline) {
        pollfd ready{m_listener.getSocketFd(), POLLIN, 0};
        // A short poll, so that stop and the deadline are rechecked every 10 ms.
        if (poll(&ready, 1, kPollMs) != 1)
            continue;
        if (m_listener.accept(&m_connection) != 0)
            return false;
        if (is_own_connection(m_connection.getSocketFd())) {
            m_connected = true;
            return true;
        }
        // A foreign connection is closed and the wait goes on.
        m_connection.close();
    }
    return false;
}

bool local_exchange::forward(char const* frame, unsigned int length)
{
    unsigned int sent = 0;
    return m_connected && m_connection.send(frame, length, &sent, 0) == 0;
}
