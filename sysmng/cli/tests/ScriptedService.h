/*
 * Serves on a thread started by the constructor until finish() sets the stop flag and joins it, so
 * the received list is read only after serving ends; the destructor does the same before closing
 * the socket. Each message is a fixed header followed by header.size minus the header length in
 * payload bytes. Script answers are used in order across all connections, not per connection; once
 * the script runs out, messages are still recorded but get no reply.
 */
#pragma once

// A service stand-in on the command-line socket under the scratch root: it
// takes connections one after another, records every message it receives
// and answers each with the next acknowledgement of its script.

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngProtocol.h"
#include "sysmng/SysMngSocketAddress.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

template <class Record> Bytes bytesOf(Record const& record)
{
    auto const* first = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(first, first + sizeof record);
}

// Takes the left side by value and appends the right, so `bytesOf(ack) + answer.data` yields a new
// buffer with the record's raw bytes first.
inline Bytes operator+(Bytes a, Bytes const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Answer {
    uint32_t result = 1;
    Bytes data;
    // The code the acknowledgement names; 0 names the request's own.
    uint32_t ackCode = 0;
};

struct Received {
    uint32_t type;
    Bytes payload;
};

class ScriptedService
{
public:
    explicit ScriptedService(std::vector<Answer> script) : m_script(std::move(script))
    {
        sockaddr_un address;
        std::string error;
        EXPECT_TRUE(SysMngSocketAddress(SYSMNG_SOCKET_CMD_CLIENT, address, error)) << error;
        // Removes a socket file left by an earlier run, since bind fails on an existing path.
        unlink(address.sun_path);
        m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_listen, 4), 0);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedService()
    {
        finish();
        close(m_listen);
    }
    ScriptedService(ScriptedService const&) = delete;
    ScriptedService& operator=(ScriptedService const&) = delete;

    // Stops serving; what was received until then.
    std::vector<Received> const& finish()
    {
        // The serving thread sees this within one 20 ms poll in ready(), whether it is waiting for
        // a connection or for the next message.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    // Loops because read may return fewer bytes than asked; false on end of file or error, so a
    // peer that hangs up mid-message ends that connection.
    static bool readAll(int fd, void* into, size_t length)
    {
        auto* at = static_cast<uint8_t*>(into);
        while (length > 0) {
            ssize_t const got = read(fd, at, length);
            if (got <= 0)
                return false;
            at += got;
            length -= size_t(got);
        }
        return true;
    }

    // Polls in 20 ms slices rather than blocking, so a stop request is noticed even when no peer
    // ever writes.
    bool ready(int fd) const
    {
        pollfd watched{fd, POLLIN, 0};
        while (!m_stop)
            if (poll(&watched, 1, 20) > 0)
                return true;
        return false;
    }

    void serve()
    {
        size_t next = 0;
        while (ready(m_listen)) {
            int const peer = accept(m_listen, nullptr, nullptr);
            if (peer < 0)
                continue;
            SysMngHeader header;
            while (ready(peer) && readAll(peer, &header, sizeof header)) {
                Received message{header.type, Bytes(header.size - SYSMNG_HEADER_SIZE)};
                if (!readAll(peer, message.payload.data(), message.payload.size()))
                    break;
                m_received.push_back(message);
                if (next >= m_script.size())
                    continue;
                Answer const& answer = m_script[next++];
                // With ackCode 0 the acknowledgement echoes the request's own type; the third
                // field is the length of the extra data that follows the ack record.
                SysMngAck ack{answer.ackCode ? answer.ackCode : header.type, answer.result,
                              uint32_t(answer.data.size())};
                Bytes const payload = bytesOf(ack) + answer.data;
                Bytes wire;
                SysMngBuildMessage(CMD_ACKNOWLEDGE, -1, payload.data(), uint32_t(payload.size()),
                                   wire);
                // A short or failed write drops this peer; the loop then waits for the next
                // connection.
                if (write(peer, wire.data(), wire.size()) != ssize_t(wire.size()))
                    break;
            }
            close(peer);
        }
    }

    std::vector<Answer> m_script;
    std::vector<Received> m_received;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
