// CUdpReceiver fed by real peers: ffmpeg and GStreamer send a transport
// stream file over UDP, unicast over loopback and multicast inside a network
// namespace of the test's own; what reaches the sink must be the file,
// byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ReceiverAssembly.h"
#include "bv/MediaFormats.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/RunCommand.h"

namespace {

using udptest::kReceiver;
using udptest::kSink;

constexpr int kDatagram = 1316;

std::vector<std::uint8_t> fixture()
{
    std::ifstream in(UDPLINK_FIXTURE, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

enum class Peer { Ffmpeg, Gstreamer };

// The peer's command that sends the fixture, paced, as 1316-byte datagrams
// to host and port; iface names the sending interface of a multicast
// stream (GStreamer only; ffmpeg follows the routes).
std::vector<std::string> peerCommand(Peer peer, std::string const& host, unsigned short port,
                                     std::string const& iface)
{
    std::string const file = UDPLINK_FIXTURE;
    if (peer == Peer::Ffmpeg) {
        std::string const bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "data", "-i", file,
                "-map", "0", "-c", "copy", "-f", "data",
                "udp://" + bracketed + ":" + std::to_string(port) + "?pkt_size=" +
                    std::to_string(kDatagram) + "&bitrate=8000000&ttl=1"};
    }
    std::vector<std::string> command = {
        "gst-launch-1.0", "-q", "filesrc", "location=" + file, "blocksize=" + std::to_string(kDatagram),
        "!", "identity", "sleep-time=1000", "!", "udpsink", "host=" + host,
        "port=" + std::to_string(port), "sync=false"};
    if (!iface.empty())
        command.push_back("multicast-iface=" + iface);
    return command;
}

struct PeerCase
{
    char const* name;
    Peer peer;
    char const* listen;       // "Listening IP"
    char const* destination;  // where the peer sends
};

// Runs one reception: the receiver listens as the case says (with the
// interface item chosen by its name, when given), the peer sends the
// fixture, and the sink must hold it whole. netns: -1 for the test's own.
void receiveFromPeer(PeerCase const& c, int netns, std::string const& receiveInterface = "",
                     std::string const& sendInterface = "")
{
    std::vector<std::uint8_t> const expected = fixture();
    ASSERT_FALSE(expected.empty());
    bool const v6 = std::string(c.listen).find(':') != std::string::npos;
    unsigned short const port = udptest::freePort(SOCK_DGRAM, v6);
    ASSERT_NE(0, port);
    bvtest::TestAssembly assembly;
    std::vector<std::pair<std::string, std::string>> values = {
        {"UDP Port", std::to_string(port)}, {"Data Type", "1"},
        {"Packets Number", "64"}, {"Receive Buffer Size", "1048576"}};
    ASSERT_EQ(BV_OK, assembly.load(udptest::receiverProject(values)));
    ASSERT_EQ(BV_OK, assembly.putText(kReceiver, "Listening IP", c.listen));
    if (!receiveInterface.empty()) {
        // The items are "<name> (<IPv4 address>)"; pick by name.
        int chosen = -1;
        for (int i = 1; i < 20 && chosen < 0; ++i) {
            if (assembly.putInt(kReceiver, "Multicast Interface", i) == BV_OK &&
                assembly.textValue(kReceiver, "Multicast Interface").rfind(receiveInterface + " (", 0) == 0)
                chosen = i;
        }
        ASSERT_GT(chosen, 0) << "no interface " << receiveInterface;
    }
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(udptest::waitBound(port));
    bvtest::PeerProcess peer(peerCommand(c.peer, c.destination, port, sendInterface), netns);
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(0, peer.wait(20000)) << c.name;
    auto sink = assembly.probeSink(kSink);
    std::size_t const datagrams = (expected.size() + kDatagram - 1) / kDatagram;
    EXPECT_TRUE(eventually([&] { return sink->ReceivedCount() >= static_cast<int>(datagrams); }, 3000));
    auto const packets = sink->Received();
    EXPECT_EQ(expected, udptest::joined(packets))
        << c.name << ": " << packets.size() << " packets\n" << assembly.traces();
    for (auto const& packet : packets)
        EXPECT_EQ(FID_TS_188, packet.formatId);
    EXPECT_EQ(static_cast<int>(expected.size()), assembly.intValue(kReceiver, "Bytes Received"));
    EXPECT_EQ(BV_OK, assembly.stop());
}

class UdpReceiverPeers : public testing::TestWithParam<PeerCase>
{
protected:
    void SetUp() override
    {
        char const* program = GetParam().peer == Peer::Ffmpeg ? "ffmpeg" : "gst-launch-1.0";
        if (!haveProgram(program))
            GTEST_SKIP() << program << " is not installed";
    }
};

std::string caseName(testing::TestParamInfo<PeerCase> const& info)
{
    return info.param.name;
}

TEST_P(UdpReceiverPeers, UnicastStreamArrivesByteIdentical)
{
    receiveFromPeer(GetParam(), -1);
}

INSTANTIATE_TEST_SUITE_P(Loopback, UdpReceiverPeers,
                         testing::Values(PeerCase{"FfmpegIPv4", Peer::Ffmpeg, "127.0.0.1", "127.0.0.1"},
                                         PeerCase{"FfmpegIPv6", Peer::Ffmpeg, "::1", "::1"},
                                         PeerCase{"GstreamerIPv4", Peer::Gstreamer, "127.0.0.1", "127.0.0.1"},
                                         PeerCase{"GstreamerIPv6", Peer::Gstreamer, "::1", "::1"}),
                         caseName);

class UdpReceiverMulticast : public UdpReceiverPeers
{
};

// IPv4 groups on loopback with the "any" interface; the namespace routes
// 224.0.0.0/4 to lo.
TEST_P(UdpReceiverMulticast, GroupOnLoopbackArrivesByteIdentical)
{
    bvtest::NetworkNamespace ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.reason();
    ns.run([&] { receiveFromPeer(GetParam(), ns.descriptor()); });
}

INSTANTIATE_TEST_SUITE_P(Namespace, UdpReceiverMulticast,
                         testing::Values(PeerCase{"Ffmpeg", Peer::Ffmpeg, "239.1.1.1", "239.1.1.1"},
                                         PeerCase{"Gstreamer", Peer::Gstreamer, "239.1.1.1", "239.1.1.1"}),
                         caseName);

// IPv6: GStreamer sends the group out of veth0, the receiver joins it on
// veth1, the interface chosen by "Multicast Interface" (bound to that
// device too).
TEST(UdpReceiverMulticastIPv6, GroupOverAVethPairArrivesByteIdentical)
{
    if (!haveProgram("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    bvtest::NetworkNamespace ns({/*veth=*/true});
    if (!ns.ready())
        GTEST_SKIP() << ns.reason();
    PeerCase const c{"GstreamerIPv6", Peer::Gstreamer, "ff15::1234", "ff15::1234"};
    ns.run([&] { receiveFromPeer(c, ns.descriptor(), "veth1", "veth0"); });
}

} // namespace
