#pragma once

// "UDP Receiver" of libudpLink in an assembly through the real engine, its
// output pin 1000 wired to a probe sink, and what the tests send it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "MetaSocket.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace udptest {

constexpr char kReceiver[] = "UDP Receiver";
constexpr char kSink[] = "Sink";

using bvtest::freePort;

// A project with the receiver (profile values as given) wired to the sink:
// pin 1000 always, the allocator link 1100 when linked.
inline std::string receiverProject(std::vector<std::pair<std::string, std::string>> const& values,
                                   bool linked = false, bool wired = true)
{
    bvtest::ProjectBuilder project;
    project.component("Receiver", "CID_CUdpReceiver", "udpLink", UDPLINK_DIR, {}, {1000, 1100})
        .testComponent("Probe", bvtest::kProbeSinkClass, {1, 2}, {})
        .member(kReceiver, "Receiver", "Test", true)
        .member(kSink, "Probe", "Test");
    if (wired)
        project.wire(kReceiver, 1000, kSink, 1);
    if (linked)
        project.wire(kReceiver, 1100, kSink, 2);
    for (auto const& value : values)
        project.property(kReceiver, value.first, value.second);
    return project.text();
}

// The data of every packet the sink took, one after another.
inline std::vector<std::uint8_t> joined(std::vector<bvtest::ProbePacket> const& packets)
{
    std::vector<std::uint8_t> all;
    for (auto const& packet : packets)
        all.insert(all.end(), packet.data.begin(), packet.data.end());
    return all;
}

// A datagram sender to one address and port.
class Sender
{
public:
    Sender(std::string const& host, unsigned short port)
    {
        m_Ready = m_Socket.connect(host.c_str(), port, 0, 0) == 0;
    }
    bool ready() const { return m_Ready; }
    bool send(std::vector<std::uint8_t> const& datagram)
    {
        unsigned int sent = 0;
        return m_Socket.send(reinterpret_cast<char const*>(datagram.data()),
                             static_cast<unsigned int>(datagram.size()), &sent, 0) == 0 &&
               sent == datagram.size();
    }

private:
    CMetaSocket m_Socket{CMetaSocket::UDP};
    bool m_Ready = false;
};

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

} // namespace udptest

namespace udptest {

// Waits until the receiver's worker has bound the port.
inline bool waitBound(unsigned short port)
{
    return eventually([&] { return bvtest::udpPortBound(port); });
}

} // namespace udptest
