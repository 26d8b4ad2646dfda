#pragma once

#include <atomic>

#include "MetaSocket.h"

// The local TCP link over which an RTSP connection hands the interleaved
// frames of its talkback or media stream to the receive engine: a listener
// on 127.0.0.1 and the one connection it takes. Only a connection this
// process opened is taken, so another local program cannot slip its own
// packets in, nor read the stream.
class local_exchange
{
public:
    local_exchange();
    local_exchange(local_exchange const&) = delete;
    local_exchange& operator=(local_exchange const&) = delete;

    // The listener's port; 0 when it could not be bound.
    unsigned short port() const { return m_port; }
    bool listen();
    // Waits up to timeoutMs for the engine's connection, turning away any
    // that is not this process's; false when none came or stop was set.
    bool accept(std::atomic<bool> const& stop, unsigned int timeoutMs);
    bool connected() const { return m_connected; }
    // Sends one frame as read from the RTSP connection; false on failure.
    bool forward(char const* frame, unsigned int length);

private:
    CMetaSocket m_listener{CMetaSocket::TCP};
    CMetaSocket m_connection{CMetaSocket::TCP};
    unsigned short m_port = 0;
    bool m_connected = false;
};
