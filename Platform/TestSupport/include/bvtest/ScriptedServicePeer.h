#pragma once

// A scripted stand-in of the management service on one of its sockets
// (the decoder socket unless told otherwise), under the root prefix: it
// listens where a client connects, sends what a test tells it and collects
// what the client sends back. One client at a time. For tests that link the
// management client library.

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngProtocol.h"
#include "sysport/SysPort.h"

namespace bvtest {

struct PeerMessage
{
    uint32_t type = 0;
    int32_t id = 0;
    std::vector<uint8_t> payload;
};

class ScriptedPeer
{
public:
    explicit ScriptedPeer(uint32_t kind = SYSMNG_SOCKET_DECODER) : m_Kind(kind) { listen(); }
    ~ScriptedPeer() { close(); }
    ScriptedPeer(ScriptedPeer const&) = delete;
    ScriptedPeer& operator=(ScriptedPeer const&) = delete;

    // Stops listening and drops the connection; listen() opens again.
    void close()
    {
        if (m_Client >= 0)
            ::close(m_Client);
        if (m_Listener >= 0)
            ::close(m_Listener);
        m_Client = m_Listener = -1;
        unlink(path().c_str());
    }
    bool listen()
    {
        m_Listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
        unlink(path().c_str());
        return bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_Listener, 1) == 0;
    }
    bool accept(int ms = 5000)
    {
        pollfd ready{m_Listener, POLLIN, 0};
        if (poll(&ready, 1, ms) != 1)
            return false;
        if (m_Client >= 0)
            ::close(m_Client);
        m_Client = ::accept(m_Listener, nullptr, nullptr);
        return m_Client >= 0;
    }
    bool send(uint32_t type, int32_t id, void const* payload = nullptr, uint32_t length = 0)
    {
        std::vector<uint8_t> message;
        return SysMngBuildMessage(type, id, payload, length, message) && sendRaw(message);
    }
    bool sendRaw(std::vector<uint8_t> const& bytes)
    {
        return ::send(m_Client, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(bytes.size());
    }
    // The next message, or one of type 0xFFFFFFFF when none came in time.
    PeerMessage receive(int ms = 3000)
    {
        PeerMessage message;
        message.type = 0xFFFFFFFFu;
        SysMngHeader header{};
        if (!readAll(&header, sizeof header, ms) || header.size < SYSMNG_HEADER_SIZE)
            return message;
        std::vector<uint8_t> payload(header.size - SYSMNG_HEADER_SIZE);
        if (!payload.empty() && !readAll(payload.data(), payload.size(), ms))
            return message;
        message.type = header.type;
        message.id = header.id;
        message.payload = std::move(payload);
        return message;
    }
    // Skips the application's status pushes and the like until a message of
    // this type comes.
    PeerMessage receiveType(uint32_t type, int ms = 3000)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            PeerMessage message = receive(ms);
            if (message.type == type || message.type == 0xFFFFFFFFu)
                return message;
        }
        return PeerMessage{0xFFFFFFFFu, 0, {}};
    }
    std::string path() const { return sp_path(SysMngSocketPath(m_Kind)); }

private:
    bool readAll(void* into, size_t length, int ms)
    {
        uint8_t* at = static_cast<uint8_t*>(into);
        while (length > 0) {
            pollfd ready{m_Client, POLLIN, 0};
            if (poll(&ready, 1, ms) != 1)
                return false;
            ssize_t const got = recv(m_Client, at, length, 0);
            if (got <= 0)
                return false;
            at += got;
            length -= size_t(got);
        }
        return true;
    }

    uint32_t m_Kind;
    int m_Listener = -1;
    int m_Client = -1;
};

}  // namespace bvtest
