/*
 * ReceivedRequest reads header fields of a recorded request by byte offset, reply() lays out a
 * reply from ReplyFields, and ScriptedChronyd binds the daemon's socket path and runs serve() on
 * its own thread. The constructor removes any old socket file before binding and starts the thread
 * only after a successful bind, so ready() tells whether the peer is listening. The destructor
 * sets the stop flag, joins the thread, closes the socket and removes the file. requests() copies
 * the record under the mutex, so it can be called while the thread runs.
 */
#pragma once

// A datagram peer on chronyd's command socket that answers each request as
// the test scripts it, and a builder of chronyd's replies. Its thread only
// receives, records under the mutex and sends what the script returns.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace chronytest {

struct ReceivedRequest {
    std::string bytes;
    std::chrono::steady_clock::time_point at;

    uint8_t version() const { return uint8_t(bytes[0]); }
    uint16_t be16(std::size_t at16) const
    {
        // Big-endian: the byte at the given offset is the high one, so bytes 0x00 0x21 give 33.
        return uint16_t(uint8_t(bytes[at16]) << 8 | uint8_t(bytes[at16 + 1]));
    }
    uint16_t command() const { return be16(4); }
    uint16_t attempt() const { return be16(6); }
    // The four bytes from offset 8, compared as raw bytes rather than as a number.
    std::string sequence() const { return bytes.substr(8, 4); }
};

struct ReplyFields {
    // The defaults make a reply the client reads as synchronised: version 6, type 2, command 33,
    // reply type 5, status 0, leap 0, and 104 bytes.
    uint8_t version = 6;
    uint8_t packetType = 2;
    uint8_t reserved = 0;
    uint16_t command = 33;
    uint16_t replyType = 5;
    uint16_t status = 0;
    uint16_t leap = 0;
    // Final size of the datagram; below 56 it cuts off the leap field.
    std::size_t length = 104;
    // When set, the last byte of the copied sequence is altered so it no longer matches the
    // request.
    bool otherSequence = false;
};

// A reply to a request, laid out as chronyd's: header of 28 bytes with the
// request's sequence number at 16, the tracking data after it with the leap
// status at 54.
inline std::string reply(ReceivedRequest const& request, ReplyFields const& f)
{
    // Built at least 56 bytes long so offsets 54 and 55 exist, then cut to the length; a length of
    // 28 keeps only the header.
    std::string r(f.length < 56 ? 56 : f.length, '\0');
    r[0] = char(f.version);
    r[1] = char(f.packetType);
    r[2] = char(f.reserved);
    r[4] = char(f.command >> 8);
    r[5] = char(f.command);
    r[6] = char(f.replyType >> 8);
    r[7] = char(f.replyType);
    r[8] = char(f.status >> 8);
    r[9] = char(f.status);
    std::string sequence = request.sequence();
    if (f.otherSequence)
        sequence[3] = char(sequence[3] ^ 0x5A);
    r.replace(16, 4, sequence);
    r[54] = char(f.leap >> 8);
    r[55] = char(f.leap);
    r.resize(f.length);
    return r;
}

class ScriptedChronyd
{
public:
    // The replies to the index-th request, sent in order.
    using Script = std::function<std::vector<std::string>(ReceivedRequest const&, int)>;

    ScriptedChronyd(std::string const& socketPath, Script script)
        : m_script(std::move(script)), m_path(socketPath)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte fewer than the buffer, keeping room for the terminator from the
        // zeroed address.
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::unlink(m_path.c_str());
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        // The thread starts only after bind succeeds; ready() reports exactly this.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedChronyd()
    {
        // serve() checks the flag between polls of 20 ms, so the join waits about that long plus
        // any script still running.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    ScriptedChronyd(ScriptedChronyd const&) = delete;
    ScriptedChronyd& operator=(ScriptedChronyd const&) = delete;

    bool ready() const { return m_thread.joinable(); }

    std::vector<ReceivedRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            // The 20 ms timeout lets the loop see m_stop; timeouts and errors both just loop
            // again.
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            // recvfrom on a datagram socket cuts anything longer than 1024 bytes to fit.
            char buffer[1024];
            sockaddr_un from{};
            socklen_t fromLength = sizeof from;
            ssize_t const got = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0)
                continue;
            ReceivedRequest request{std::string(buffer, std::size_t(got)),
                                    std::chrono::steady_clock::now()};
            int index = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The index is the number of requests recorded before this one, so the first is 0.
                index = int(m_requests.size());
                m_requests.push_back(request);
            }
            // The script runs outside the lock, and its replies go in order to the sender's
            // address, the client's own socket.
            for (std::string const& answer : m_script(request, index))
                ::sendto(m_fd, answer.data(), answer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    Script m_script;
    std::string m_path;
    int m_fd = -1;
    // Set by the destructor and read by the serving thread, hence atomic.
    std::atomic<bool> m_stop{false};
    // Mutable, so the const requests() can lock it.
    mutable std::mutex m_mutex;
    std::vector<ReceivedRequest> m_requests;
    // Declared last; the destructor joins it before the other members are destroyed.
    std::thread m_thread;
};

}  // namespace chronytest
