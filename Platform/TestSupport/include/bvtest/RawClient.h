#pragma once

// A raw TCP client of a server on loopback, for the tests that send what a
// well-behaved HTTP client would not: heads cut short, bodies without a
// go-ahead, bytes without end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace bvtest {

// A client connection on loopback, closed with the object; a small receive
// buffer (`receiveBuffer` bytes) makes the server's answers back up early.
class RawClient
{
    using Clock = std::chrono::steady_clock;

public:
    explicit RawClient(unsigned short port, int receiveBuffer = 0)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && receiveBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Sends what fits without waiting; false once the host has closed.
    bool sendWhatFits(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const sent = ::send(m_fd, bytes.data() + done, bytes.size() - done,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            done += static_cast<size_t>(sent);
        }
        return true;
    }

    // Takes at most `most` bytes of what has arrived, without waiting; false
    // once the host has closed its end.
    bool takeSome(size_t most, std::string* taken = nullptr)
    {
        // Piece by piece: a buffer of `most` bytes made for every call cost
        // a sanitizer build more than the reads, and made a client that
        // polls often a slow reader.
        char bytes[16 * 1024];
        while (most > 0) {
            ssize_t const got = recv(m_fd, bytes, std::min(most, sizeof bytes), MSG_DONTWAIT);
            if (got <= 0)
                return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            if (taken)
                taken->append(bytes, static_cast<size_t>(got));
            most -= static_cast<size_t>(got);
        }
        return true;
    }

    // Whether the host has closed its end whole, not only for sending: what
    // the client sent since was answered with a reset.
    bool resetByHost()
    {
        char byte;
        return recv(m_fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
    }

    // Reads until `text` has arrived; false when it has not within `ms`.
    bool readUntil(const std::string& text, int ms, std::string& reply)
    {
        auto const deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (reply.find(text) == std::string::npos)
            if (readSome(deadline, &reply) != Read::Data)
                return false;
        return true;
    }

    // Sends all of `bytes`; false once the host has closed its end.
    bool send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += static_cast<size_t>(sent);
        }
        return true;
    }

    // Reads until the host closes the connection; false when it is still
    // open after `ms`. What arrived is in `reply`.
    bool closedWithin(int ms, std::string* reply = nullptr)
    {
        auto const deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Read const read = readSome(deadline, reply);
            if (read != Read::Data)
                return read == Read::Closed;
        }
    }

private:
    enum class Read { Data, Closed, TimedOut };

    // One read of what arrives before `deadline`, appended to `reply`.
    Read readSome(Clock::time_point deadline, std::string* reply)
    {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{m_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return Read::TimedOut;
        char bytes[4096];
        ssize_t const got = recv(m_fd, bytes, sizeof bytes, 0);
        if (got <= 0)
            return Read::Closed;
        if (reply)
            reply->append(bytes, static_cast<size_t>(got));
        return Read::Data;
    }

    int m_fd = -1;
};

}  // namespace bvtest
