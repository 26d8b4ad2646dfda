// "Zixi Receiver" fed by the Zixi SDK's feeder (the tree's stand-in, one
// UDP datagram a frame): the transport stream arrives whole, one frame to a
// packet, in both receiver modes; a port in use is taken once it is free;
// the channel password is never stored.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "StreamInputAssembly.h"
#include "ZixiSdk.h"
#include "bv/MediaFormats.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/ZixiFeeder.h"

namespace {

using standins::kInput;
using standins::kSink;

constexpr char kClass[] = "CID_CZixiReceiver";
constexpr std::size_t kFrame = 1316;

void loadReceiver(bvtest::TestAssembly& assembly, unsigned short port, int mode)
{
    ASSERT_EQ(BV_OK, assembly.load(standins::inputProject(
                         kClass, {{"Port", std::to_string(port)}, {"Receiver Mode", std::to_string(mode)},
                                  {"Max Latency", "700"}})));
}

// Sends the fixture in frames of kFrame bytes, paced as a live feeder
// sends (the stand-in SDK carries them as plain datagrams, which a burst
// larger than the socket's buffer would lose); the number of frames.
std::size_t feedFixture(unsigned short port)
{
    std::vector<std::uint8_t> const stream = standins::fixture();
    void* feeder = bvtest::openZixiFeeder("127.0.0.1", port);
    EXPECT_NE(nullptr, feeder);
    if (!feeder)
        return 0;
    std::size_t frames = 0;
    for (std::size_t at = 0; at < stream.size(); at += kFrame, ++frames) {
        auto const size = static_cast<unsigned int>(std::min(kFrame, stream.size() - at));
        EXPECT_EQ(0, zixi_send_frame(feeder, reinterpret_cast<char const*>(stream.data() + at), size, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(0, zixi_close_stream(feeder));
    return frames;
}

class ZixiReceiverModes : public testing::TestWithParam<int>
{
};

TEST_P(ZixiReceiverModes, FeederStreamArrivesByteIdenticalOneFrameToAPacket)
{
    unsigned short const port = bvtest::freePort(SOCK_DGRAM);
    ASSERT_NE(0, port);
    bvtest::TestAssembly assembly;
    loadReceiver(assembly, port, GetParam());
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(eventually([&] { return bvtest::udpPortBound(port); }));
    std::size_t const frames = feedFixture(port);
    auto sink = assembly.probeSink(kSink);
    EXPECT_TRUE(eventually([&] { return sink->ReceivedCount() >= static_cast<int>(frames); }));
    auto const packets = sink->Received();
    EXPECT_EQ(frames, packets.size());
    EXPECT_EQ(standins::fixture(), standins::joined(packets)) << assembly.traces();
    for (auto const& packet : packets)
        EXPECT_EQ(FID_TS_188, packet.formatId);
    EXPECT_EQ(static_cast<long long>(frames), standins::value64(assembly, "NetStat: Packets"));
    EXPECT_EQ(0, standins::value64(assembly, "NetStat: Dropped Packets"));
    EXPECT_EQ(700, standins::value64(assembly, "NetStat: Latency (ms)"));
    // The rates cover a second of the run.
    EXPECT_TRUE(eventually([&] { return standins::value64(assembly, "NetStat: Bitrate (kbps)") > 0; }));
    EXPECT_EQ(BV_OK, assembly.stop());
}

INSTANTIATE_TEST_SUITE_P(BroadcasterAndPeerToPeer, ZixiReceiverModes, testing::Values(0, 1));

TEST(ZixiReceiver, PortInUseIsTakenOnceFree)
{
    unsigned short const port = bvtest::freePort(SOCK_DGRAM);
    ASSERT_NE(0, port);
    // Held as the SDK's stand-in binds: every address, both families.
    int const holder = socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    int const no = 0;
    setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    bvtest::TestAssembly assembly;
    loadReceiver(assembly, port, 1);
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_TRUE(eventually([&] { return assembly.traced("Cannot do accept on port " + std::to_string(port)); }));
    close(holder);
    std::size_t frames = 0;
    auto sink = assembly.probeSink(kSink);
    // The receiver tries again about once a second.
    EXPECT_TRUE(eventually([&] {
        if (frames == 0 && bvtest::udpPortBound(port))
            frames = feedFixture(port);
        return frames > 0 && sink->ReceivedCount() >= static_cast<int>(frames);
    }, 5000));
    EXPECT_EQ(standins::fixture(), standins::joined(sink->Received()));
    EXPECT_EQ(BV_OK, assembly.stop());
}

TEST(ZixiReceiver, ChannelPasswordIsReadBackButNeverStored)
{
    bvtest::TestAssembly assembly;
    loadReceiver(assembly, 2088, 0);
    ASSERT_EQ(BV_OK, assembly.putText(kInput, "Channel Password", "zixi secret"));
    EXPECT_EQ("zixi secret", assembly.textValue(kInput, "Channel Password"));
    std::string const text = standins::storedProject(assembly);
    EXPECT_NE(std::string::npos, text.find("Max Latency"));
    EXPECT_EQ(std::string::npos, text.find("Channel Password"));
    EXPECT_EQ(std::string::npos, text.find("zixi secret"));
}

} // namespace
