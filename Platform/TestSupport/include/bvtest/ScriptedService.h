#pragma once

// A scripted management service on one of its sockets (the web module's
// unless told otherwise), under the root prefix in force when it starts: a
// thread of its own accepts any number of clients, records each command and
// answers it as the caller's script says. Free of GoogleTest, so that the
// benchmarks use it as the tests do; for programs that link the management
// client library.
//
//   bvtest::ScriptedService service;          // listening, or listening() false
//   service.acknowledge(1, bvtest::bytesOf(record));
//   ... a client sends commands ...
//   service.received();                       // what came in, in order
//
// The thread takes the script's mutex only to record a command and copy the
// script; answers are sent outside it.

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngSocketAddress.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bvtest {

using Bytes = std::vector<uint8_t>;

struct Received {
    uint32_t type;
    Bytes payload;
};

template <typename Record>
Bytes bytesOf(const Record& record)
{
    auto const* at = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(at, at + sizeof record);
}

// An acknowledgement message's payload.
inline Bytes ackPayload(uint32_t code, uint32_t result, const Bytes& data = {})
{
    SysMngAck const ack{code, result, static_cast<uint32_t>(data.size())};
    Bytes payload = bytesOf(ack);
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

class ScriptedService
{
public:
    // Messages sent back for one command, each a type and a payload.
    using Messages = std::vector<std::pair<uint32_t, Bytes>>;
    using Answer = std::function<Messages(const Received&)>;

    explicit ScriptedService(uint32_t kind = SYSMNG_SOCKET_WEB_PLUGIN) : m_kind(kind) { start(); }
    ~ScriptedService() { stop(); }
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    // Listens again after stop(); false (and error()) when the socket
    // cannot be made.
    bool start()
    {
        if (m_thread.joinable())
            return true;
        sockaddr_un address;
        if (!SysMngSocketAddress(m_kind, address, m_error))
            return false;
        unlink(address.sun_path);
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0 ||
            bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listen, 4) != 0) {
            m_error = std::string("cannot listen on ") + address.sun_path;
            if (m_listen >= 0)
                close(m_listen);
            m_listen = -1;
            return false;
        }
        m_error.clear();
        m_quit = false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    // Closes every connection and the socket, as a service that ends.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_quit = true;
        m_thread.join();
        close(m_listen);
        m_listen = -1;
    }
    bool listening() const { return m_thread.joinable(); }
    const std::string& error() const { return m_error; }

    void answer(Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Every command is acknowledged with `result` and `data`.
    void acknowledge(uint32_t result, const Bytes& data = {})
    {
        answer([result, data](const Received& r) {
            return Messages{{CMD_ACKNOWLEDGE, ackPayload(r.type, result, data)}};
        });
    }
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }

private:
    void run()
    {
        std::vector<int> peers;
        while (!m_quit) {
            std::vector<pollfd> watched{{m_listen, POLLIN, 0}};
            for (int fd : peers)
                watched.push_back({fd, POLLIN, 0});
            if (poll(watched.data(), watched.size(), 20) <= 0)
                continue;
            if (watched[0].revents & POLLIN) {
                int const peer = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0)
                    peers.push_back(peer);
            }
            for (size_t i = 1; i < watched.size(); ++i)
                if ((watched[i].revents & (POLLIN | POLLHUP)) && !serve(watched[i].fd)) {
                    close(watched[i].fd);
                    peers.erase(std::find(peers.begin(), peers.end(), watched[i].fd));
                }
        }
        for (int fd : peers)
            close(fd);
    }
    // False when the client has gone.
    bool serve(int fd)
    {
        SysMngHeader header;
        if (!readAll(fd, &header, sizeof header) || header.size < SYSMNG_HEADER_SIZE)
            return false;
        Received r{header.type, Bytes(header.size - SYSMNG_HEADER_SIZE)};
        if (!readAll(fd, r.payload.data(), r.payload.size()))
            return false;
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(r);
            answer = m_answer;
        }
        if (!answer)
            return true;
        for (auto const& [type, payload] : answer(r)) {
            Bytes message;
            SysMngBuildMessage(type, -1, payload.data(), static_cast<uint32_t>(payload.size()),
                               message);
            if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(message.size()))
                return false;
        }
        return true;
    }
    static bool readAll(int fd, void* to, size_t length)
    {
        auto* at = static_cast<uint8_t*>(to);
        while (length) {
            ssize_t const n = read(fd, at, length);
            if (n <= 0)
                return false;
            at += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    uint32_t m_kind;
    int m_listen = -1;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
    std::string m_error;
    std::mutex m_mutex;
    Answer m_answer;
    std::vector<Received> m_received;
};

}  // namespace bvtest
