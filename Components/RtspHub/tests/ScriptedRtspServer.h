#pragma once

// An RTSP server of canned replies on loopback for the client's tests: it
// takes one connection at a time, reads each request head and answers with
// what the script returns for it (an empty answer: nothing; "close": the
// connection is closed). Every request is kept, with its arrival time, and
// every interleaved frame.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace rtsptest {

struct Request {
    std::string text;
    std::string method;
    std::string cseq;
    std::chrono::steady_clock::time_point at;
};

// The value of a header line in a request or reply head; empty when absent.
inline std::string headerValue(std::string const& head, std::string const& name)
{
    std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
}

// The loopback address of the family with the port; returns its length.
inline socklen_t loopbackAddress(sockaddr_storage& address, bool ipv6, std::uint16_t port = 0)
{
    address = sockaddr_storage{};
    if (ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        in6.sin6_port = htons(port);
        return sizeof in6;
    }
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(port);
    return sizeof in;
}

// An even first port for the client's "Start port for unicast mode" whose
// next four UDP ports are free, so that tests running side by side do not
// meet on the default 50000.
inline int freeUnicastPort()
{
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        int const base = 50000 + 2 * static_cast<int>(random() % 7000);
        bool free = true;
        for (int i = 0; i < 4 && free; ++i) {
            int const fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(base + i));
            free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
        }
        if (free)
            return base;
    }
    return 0;
}

class ScriptedRtspServer
{
public:
    using Script = std::function<std::string(Request const& request, unsigned int index)>;

    explicit ScriptedRtspServer(Script script, bool ipv6 = false) : m_script(std::move(script))
    {
        m_listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int const yes = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_storage address{};
        socklen_t length = loopbackAddress(address, ipv6);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(m_listener, 4);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                            : reinterpret_cast<sockaddr_in&>(address).sin_port);
        m_thread = std::thread(&ScriptedRtspServer::run, this);
    }

    ~ScriptedRtspServer()
    {
        m_quit = true;
        m_thread.join();
        close(m_listener);
    }

    int port() const { return m_port; }
    int connections() const { return m_connections; }

    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<Request> requests(std::string const& method) const
    {
        std::vector<Request> found;
        for (Request const& request : requests()) {
            if (request.method == method)
                found.push_back(request);
        }
        return found;
    }

    // Interleaved frames the client wrote on the connection: the channel
    // byte, then the payload.
    std::vector<std::string> frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    void takeFrames(std::string& pending)
    {
        while (pending.size() >= 4 && pending[0] == '$') {
            std::size_t const length =
                static_cast<unsigned char>(pending[2]) << 8 | static_cast<unsigned char>(pending[3]);
            if (pending.size() < 4 + length)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(pending.substr(1, 1) + pending.substr(4, length));
            pending.erase(0, 4 + length);
        }
    }

    bool readable(int fd) const
    {
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, 10) > 0;
    }

    void run()
    {
        while (!m_quit) {
            if (!readable(m_listener))
                continue;
            int const fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_connections;
            serve(fd);
            close(fd);
        }
    }

    void serve(int fd)
    {
        std::string pending;
        while (!m_quit) {
            if (!readable(fd))
                continue;
            char chunk[2048];
            ssize_t const got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            pending.append(chunk, static_cast<std::size_t>(got));
            takeFrames(pending);
            for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                Request request;
                request.text = pending.substr(0, end + 4);
                pending.erase(0, end + 4);
                request.method = request.text.substr(0, request.text.find(' '));
                request.cseq = headerValue(request.text, "CSeq");
                request.at = std::chrono::steady_clock::now();
                unsigned int index = 0;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    index = static_cast<unsigned int>(m_requests.size());
                    m_requests.push_back(request);
                }
                std::string const reply = m_script(request, index);
                if (reply == "close")
                    return;
                if (!reply.empty())
                    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                takeFrames(pending);
            }
        }
    }

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::vector<std::string> m_frames;
    std::thread m_thread;
};

}  // namespace rtsptest
