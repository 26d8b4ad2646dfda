#pragma once

// A hand-driven RTSP client over a plain TCP socket for the server's tests:
// writes requests as given and reads replies, interleaved frames and the
// closing of the connection, each within a time limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "ScriptedRtspServer.h"
#include "bvtest/Ports.h"

namespace rtsptest {

using bvtest::freePort;

inline int statusOf(std::string const& reply)
{
    std::size_t const blank = reply.find(' ');
    return blank == std::string::npos ? 0 : std::atoi(reply.c_str() + blank + 1);
}

// The attribute of a "Transport" value, e.g. "server_port" or "ssrc".
inline std::string transportField(std::string const& transport, std::string const& name)
{
    std::size_t at = transport.find(name + "=");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 1;
    return transport.substr(at, transport.find(';', at) - at);
}

// The session token of a reply's "Session" header.
inline std::string sessionOf(std::string const& reply)
{
    std::string const value = headerValue(reply, "Session");
    return value.substr(0, value.find(';'));
}

// A bound UDP socket on loopback; reads RTP packets with a time limit.
class UdpPort
{
public:
    UdpPort() : m_port(freeUnicastPort())
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage address;
        socklen_t const length = loopbackAddress(address, false, static_cast<std::uint16_t>(m_port));
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
    }
    ~UdpPort() { close(m_fd); }
    int port() const { return m_port; }
    std::vector<std::uint8_t> packet(int ms = 5000)
    {
        pollfd p{m_fd, POLLIN, 0};
        std::vector<std::uint8_t> data(2048);
        if (poll(&p, 1, ms) <= 0)
            return {};
        ssize_t const got = recv(m_fd, data.data(), data.size(), 0);
        data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return data;
    }

private:
    int m_port;
    int m_fd;
};

class RtspTestClient
{
public:
    RtspTestClient() = default;
    ~RtspTestClient() { disconnect(); }
    RtspTestClient(RtspTestClient const&) = delete;
    RtspTestClient& operator=(RtspTestClient const&) = delete;

    // receiveBuffer, when not 0, is set before connecting, so that the
    // window the server sees is that small too.
    bool connect(int port, bool ipv6 = false, int receiveBuffer = 0)
    {
        disconnect();
        m_fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer && setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)
            return false;
        sockaddr_storage address;
        socklen_t const length = loopbackAddress(address, ipv6, static_cast<std::uint16_t>(port));
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }

    void disconnect()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_buffer.clear();
    }

    bool send(std::string const& text)
    {
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // The next reply, head and body; interleaved frames before it are kept
    // for frame(). Empty when none came within ms or the server closed.
    std::string reply(int ms = 5000)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            takeFrames();
            std::size_t const head = m_buffer.find("\r\n\r\n");
            if (head != std::string::npos && (m_buffer.empty() || m_buffer[0] != '$')) {
                std::size_t const body = static_cast<std::size_t>(
                    std::atoi(headerValue(m_buffer.substr(0, head + 2), "Content-Length").c_str()));
                if (m_buffer.size() >= head + 4 + body) {
                    std::string const out = m_buffer.substr(0, head + 4 + body);
                    m_buffer.erase(0, out.size());
                    return out;
                }
            }
            if (!fill(end))
                return std::string();
        }
    }

    // Writes method, uri and version, the CSeq and extra header lines (each
    // ending in CR LF), and reads the reply.
    std::string request(std::string const& method, std::string const& uri, std::string const& headers = "")
    {
        if (!send(method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) + "\r\n" + headers + "\r\n"))
            return std::string();
        return reply();
    }

    // The next interleaved frame (channel and payload) within ms.
    bool frame(int& channel, std::vector<std::uint8_t>& payload, int ms = 5000)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_frames.empty()) {
            takeFrames();
            if (!m_frames.empty() || !fill(end))
                break;
        }
        if (m_frames.empty())
            return false;
        channel = m_frames.front().first;
        payload = m_frames.front().second;
        m_frames.pop_front();
        return true;
    }

    // Whether the server closed the connection within ms.
    bool closedWithin(int ms)
    {
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (fill(end)) {
        }
        return m_closed;
    }

    int fd() const { return m_fd; }

private:
    // Reads what arrived until the deadline; false on timeout or close.
    bool fill(std::chrono::steady_clock::time_point end)
    {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (m_fd < 0 || left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[65536];
        ssize_t const got = recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    void takeFrames()
    {
        while (m_buffer.size() >= 4 && m_buffer[0] == '$') {
            std::size_t const length =
                static_cast<std::uint8_t>(m_buffer[2]) << 8 | static_cast<std::uint8_t>(m_buffer[3]);
            if (m_buffer.size() < 4 + length)
                return;
            m_frames.emplace_back(static_cast<std::uint8_t>(m_buffer[1]),
                                  std::vector<std::uint8_t>(m_buffer.begin() + 4, m_buffer.begin() + 4 + length));
            m_buffer.erase(0, 4 + length);
        }
    }

    int m_fd = -1;
    int m_cseq = 0;
    bool m_closed = false;
    std::string m_buffer;
    std::deque<std::pair<int, std::vector<std::uint8_t>>> m_frames;
};

}  // namespace rtsptest
