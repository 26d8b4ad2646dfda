#pragma once

// A relay between an RTP sender and the receiver under test, over loopback:
// it takes the media stream and its two FEC streams on three ports (base,
// base + 2, base + 4) and forwards them to the receiver's three ports,
// dropping, duplicating or holding back media packets as a policy says, so
// that a test knows exactly which packets were lost. It keeps every media
// payload it received, by sequence number: the truth to compare with.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace rtptest {

enum class RelayAction { Pass, Drop, Duplicate, HoldBack };

class RtpRelay
{
public:
    // index counts media packets in arrival order from 0.
    using Policy = std::function<RelayAction(std::size_t index)>;

    explicit RtpRelay(Policy policy) : m_policy(std::move(policy)) {}
    ~RtpRelay() { stop(); }

    // Binds three listening ports, even base; 0 when none could be had.
    std::uint16_t listen()
    {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::uint16_t const base = static_cast<std::uint16_t>(20000 + 2 * (random() % 15000));
            if (bindAll(base))
                return m_base = base;
        }
        return 0;
    }

    void start(std::uint16_t targetBase)
    {
        m_target = targetBase;
        m_out = socket(AF_INET, SOCK_DGRAM, 0);
        m_thread = std::thread(&RtpRelay::run, this);
    }

    void stop()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int& fd : m_in) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
    }

    // The media payloads received, by sequence number (sixteen bits,
    // unwrapped in arrival order).
    std::map<std::uint32_t, std::vector<std::uint8_t>> payloads() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_payloads;
    }
    // The sequence numbers (unwrapped as above) of the packets dropped.
    std::set<std::uint32_t> droppedSequences() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_droppedSeqs;
    }
    // The sequence numbers (unwrapped as above) of the media packets in
    // their order of arrival, a resent one as often as it came.
    std::vector<std::uint32_t> arrivals() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_arrivals;
    }
    std::size_t mediaCount() const { return m_media; }
    std::size_t fecCount() const { return m_fec; }
    std::size_t dropped() const { return m_dropped; }

    // A free triple of even ports for the receiver: bound once, then let go.
    static std::uint16_t freeTriple()
    {
        RtpRelay probe(nullptr);
        std::uint16_t const base = probe.listen();
        probe.stop();
        return base;
    }

private:
    bool bindAll(std::uint16_t base)
    {
        for (int i = 0; i < 3; ++i) {
            m_in[i] = socket(AF_INET, SOCK_DGRAM, 0);
            int size = 4 << 20;
            setsockopt(m_in[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(base + 2 * i));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(m_in[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                for (int j = 0; j <= i; ++j) {
                    close(m_in[j]);
                    m_in[j] = -1;
                }
                return false;
            }
        }
        return true;
    }

    void send(int stream, std::vector<std::uint8_t> const& datagram)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(m_target + 2 * stream));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_out, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    void media(std::vector<std::uint8_t> const& datagram)
    {
        if (datagram.size() >= 12) {
            std::uint16_t const seq = static_cast<std::uint16_t>(datagram[2] << 8 | datagram[3]);
            if (m_media == 0)
                m_extended = seq;
            else
                m_extended += static_cast<std::int16_t>(seq - static_cast<std::uint16_t>(m_extended));
            std::lock_guard<std::mutex> lock(m_lock);
            m_payloads[m_extended].assign(datagram.begin() + 12, datagram.end());
            m_arrivals.push_back(m_extended);
        }
        RelayAction const action = m_policy ? m_policy(m_media) : RelayAction::Pass;
        ++m_media;
        switch (action) {
        case RelayAction::Drop: {
            std::lock_guard<std::mutex> lock(m_lock);
            m_droppedSeqs.insert(m_extended);
            ++m_dropped;
            return;
        }
        case RelayAction::HoldBack:
            m_held.push_back(datagram);
            return;
        case RelayAction::Duplicate:
            send(0, datagram);
            break;
        case RelayAction::Pass:
            break;
        }
        send(0, datagram);
        for (auto const& held : m_held)
            send(0, held);
        m_held.clear();
    }

    void run()
    {
        std::vector<std::uint8_t> buffer(65536);
        while (!m_quit) {
            pollfd fds[3];
            for (int i = 0; i < 3; ++i)
                fds[i] = {m_in[i], POLLIN, 0};
            if (poll(fds, 3, 10) <= 0)
                continue;
            for (int i = 0; i < 3; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                ssize_t const n = recv(m_in[i], buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    continue;
                std::vector<std::uint8_t> datagram(buffer.begin(), buffer.begin() + n);
                if (i == 0) {
                    media(datagram);
                } else {
                    ++m_fec;
                    send(i, datagram);
                }
            }
        }
        for (auto const& held : m_held)
            send(0, held);
    }

    Policy m_policy;
    int m_in[3] = {-1, -1, -1};
    int m_out = -1;
    std::uint16_t m_base = 0;
    std::uint16_t m_target = 0;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    mutable std::mutex m_lock;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_payloads;
    std::vector<std::uint32_t> m_arrivals;
    std::set<std::uint32_t> m_droppedSeqs;
    std::uint32_t m_extended = 0;
    std::atomic<std::size_t> m_media{0};
    std::atomic<std::size_t> m_fec{0};
    std::atomic<std::size_t> m_dropped{0};
    std::vector<std::vector<std::uint8_t>> m_held;
};

}  // namespace rtptest
