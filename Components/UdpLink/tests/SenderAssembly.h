#pragma once

// The sender components of libudpLink in an assembly through the real
// engine: a probe source feeds them, a loopback socket of the test's own
// receives.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ReceiverAssembly.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace sendertest {

constexpr char kSender[] = "Sender";
constexpr char kSource[] = "Source";

// A loopback socket bound to a port of its own, read datagram by datagram,
// each with the time the kernel took it in: on a loaded machine the test may
// read late, and neither its reading time nor a full socket buffer may then
// change what a test sees.
class Listener
{
public:
    Listener() : m_Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int const room = 4 << 20;  // a whole paced run
        int const on = 1;
        m_Ready = m_Fd >= 0 &&
                  ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  (::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) == 0 ||
                   ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room) == 0) &&
                  ::setsockopt(m_Fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    }
    ~Listener()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    Listener(Listener const&) = delete;
    Listener& operator=(Listener const&) = delete;

    bool ready() const { return m_Ready; }
    unsigned short port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    struct Arrival
    {
        std::vector<std::uint8_t> data;
        std::chrono::nanoseconds at{0};  // on the kernel's real-time clock
    };

    // The next datagram, waiting at most the given time.
    bool receive(Arrival& arrival, int waitMs)
    {
        pollfd ready{m_Fd, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) != 1)
            return false;
        arrival.data.resize(70000);
        iovec buffer{arrival.data.data(), arrival.data.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_iov = &buffer;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t const length = ::recvmsg(m_Fd, &message, 0);
        if (length < 0)
            return false;
        arrival.data.resize(static_cast<std::size_t>(length));
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item))
            if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
                arrival.at = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
            }
        return true;
    }

    // Every datagram that arrives within the wait of the first one, then
    // as long as more follow within nextWaitMs.
    std::vector<std::vector<std::uint8_t>> take(int firstWaitMs = 2000, int nextWaitMs = 100)
    {
        std::vector<std::vector<std::uint8_t>> all;
        Arrival arrival;
        for (int wait = firstWaitMs; receive(arrival, wait); wait = nextWaitMs)
            all.push_back(std::move(arrival.data));
        return all;
    }

private:
    int m_Fd;
    bool m_Ready = false;
};

using udptest::pattern;

inline std::vector<std::size_t> sizes(std::vector<std::vector<std::uint8_t>> const& datagrams)
{
    std::vector<std::size_t> all;
    for (auto const& datagram : datagrams)
        all.push_back(datagram.size());
    return all;
}

// A probe source wired to the sender class on its input pin 1.
inline std::string senderProject(std::string const& classId,
                          std::vector<std::pair<std::string, std::string>> const& values,
                          std::vector<std::pair<std::string, std::string>> const& texts = {})
{
    bvtest::ProjectBuilder project;
    project.component("Under", classId, "udpLink", UDPLINK_DIR, {1}, {})
        .testComponent("Probe", bvtest::kProbeSourceClass, {}, {1})
        .member(kSource, "Probe", "Test", true)
        .member(kSender, "Under", "Test")
        .wire(kSource, 1, kSender, 1);
    for (auto const& value : values)
        project.property(kSender, value.first, value.second);
    for (auto const& text : texts)
        project.textProperty(kSender, text.first, text.second);
    return project.text();
}

inline bvtest::ProbePacket packetOf(std::vector<std::uint8_t> data, std::uint32_t flags = 0)
{
    bvtest::ProbePacket packet;
    packet.data = std::move(data);
    packet.flags = flags;
    return packet;
}

class SenderFixture : public testing::Test
{
protected:
    void loadClass(std::string const& classId,
                   std::vector<std::pair<std::string, std::string>> values)
    {
        ASSERT_TRUE(m_Listener.ready());
        values.emplace_back("UDP Port", std::to_string(m_Listener.port()));
        ASSERT_EQ(BV_OK, m_Assembly.load(senderProject(classId, values,
                                                       {{"IP Address", "127.0.0.1"}})));
        ASSERT_EQ(BV_OK, m_Assembly.start());
        m_Source = m_Assembly.probeSource(kSource);
        ASSERT_TRUE(m_Source);
    }

    Listener m_Listener;
    bvtest::TestAssembly m_Assembly;
    bvtest::MemberRef<bvtest::IProbeSource> m_Source;
};

} // namespace sendertest
