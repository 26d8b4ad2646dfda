#pragma once

// The sender components of libudpLink in an assembly through the real
// engine: a probe source feeds them, a loopback socket of the test's own
// receives.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MetaSocket.h"
#include "ReceiverAssembly.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace sendertest {


constexpr char kSender[] = "Sender";
constexpr char kSource[] = "Source";

// A loopback socket bound to a port of its own, read datagram by datagram.
class Listener
{
public:
    Listener() { m_Ready = m_Socket.bind("127.0.0.1", 0, false, 0) == 0; }
    bool ready() const { return m_Ready; }
    unsigned short port()
    {
        CMetaString host;
        unsigned short port = 0;
        m_Socket.getLocalInfo(host, &port, nullptr);
        return port;
    }
    // Every datagram that arrives within the wait of the first one, then
    // as long as more follow within nextWaitMs.
    std::vector<std::vector<std::uint8_t>> take(unsigned int firstWaitMs = 2000,
                                                unsigned int nextWaitMs = 100)
    {
        std::vector<std::vector<std::uint8_t>> all;
        std::vector<std::uint8_t> buffer(70000);
        unsigned int received = 0;
        unsigned int wait = firstWaitMs;
        while (m_Socket.receive(reinterpret_cast<char*>(buffer.data()),
                                static_cast<unsigned int>(buffer.size()), wait, &received) == 0) {
            all.emplace_back(buffer.begin(), buffer.begin() + received);
            wait = nextWaitMs;
        }
        return all;
    }

    CMetaSocket& socket() { return m_Socket; }

private:
    CMetaSocket m_Socket{CMetaSocket::UDP};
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
    CRefHolder<bvtest::IProbeSource> m_Source;
};

} // namespace sendertest
