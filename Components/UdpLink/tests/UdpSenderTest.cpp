// The sender components of libudpLink through the real engine: a probe
// source feeds them, a loopback socket of the test's own receives.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bv/MediaFormats.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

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
    // as long as more follow at once.
    std::vector<std::vector<std::uint8_t>> take(int firstWaitMs = 2000)
    {
        std::vector<std::vector<std::uint8_t>> all;
        Arrival arrival;
        for (int wait = firstWaitMs; receive(arrival, wait); wait = 100)
            all.push_back(std::move(arrival.data));
        return all;
    }

private:
    int m_Fd;
    bool m_Ready = false;
};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

std::vector<std::size_t> sizes(std::vector<std::vector<std::uint8_t>> const& datagrams)
{
    std::vector<std::size_t> all;
    for (auto const& datagram : datagrams)
        all.push_back(datagram.size());
    return all;
}

// A probe source wired to the sender class on its input pin 1.
std::string senderProject(std::string const& classId,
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

bvtest::ProbePacket packetOf(std::vector<std::uint8_t> data, std::uint32_t flags = 0)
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

class UdpSenderSyncTest : public SenderFixture
{
protected:
    void load(std::vector<std::pair<std::string, std::string>> values)
    {
        loadClass("CID_CUdpSenderSync", std::move(values));
    }
};

TEST_F(UdpSenderSyncTest, PacketIsSentAtOnceInChunksOfMaxPacketSize)
{
    load({{"Max Packet Size", "1316"}});
    auto const data = pattern(3000, 1);
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(data)));
    auto const got = m_Listener.take();
    EXPECT_EQ(sizes(got), (std::vector<std::size_t>{1316, 1316, 368}));
    std::vector<std::uint8_t> joined;
    for (auto const& datagram : got)
        joined.insert(joined.end(), datagram.begin(), datagram.end());
    EXPECT_EQ(joined, data);
}

TEST_F(UdpSenderSyncTest, DiscontinuityFlagDoesNotGlueDatagramsTogether)
{
    load({{"Max Packet Size", "1000"}});
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(1500, 2), BV_SPF_DISCONTINUITY)));
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(200, 3), BV_SPF_DISCONTINUITY)));
    EXPECT_EQ(sizes(m_Listener.take()), (std::vector<std::size_t>{1000, 500, 200}));
}

TEST_F(UdpSenderSyncTest, LargestPacketSizeIsHeldToWhatUdpCarries)
{
    load({{"Max Packet Size", "65595"}});
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(65536, 4))));
    EXPECT_EQ(sizes(m_Listener.take()), (std::vector<std::size_t>{65507, 29}));
    EXPECT_TRUE(m_Assembly.traced("datagrams held to 65507 bytes"));
}

TEST_F(UdpSenderSyncTest, NewPortAppliedWhileRunningMovesTheSocket)
{
    load({});
    Listener second;
    ASSERT_TRUE(second.ready());
    ASSERT_EQ(BV_OK, m_Assembly.putInt(kSender, "UDP Port", second.port()));
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(100, 5))));
    EXPECT_EQ(sizes(second.take()), (std::vector<std::size_t>{100}));
    EXPECT_TRUE(m_Listener.take(50).empty());
}

TEST_F(UdpSenderSyncTest, StopDropsTheSocketAndTheNextStartSendsAgain)
{
    load({});
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    EXPECT_NE(BV_OK, m_Source->Send(1, packetOf(pattern(10, 6))));
    ASSERT_EQ(BV_OK, m_Assembly.start());
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(10, 6))));
    EXPECT_EQ(sizes(m_Listener.take()), (std::vector<std::size_t>{10}));
}

// The queued sender and the streamer in both of its modes cut a packet the
// same way and never glue datagrams together on a discontinuity.
struct ChunkCase
{
    char const* name;
    char const* classId;
    std::vector<std::pair<std::string, std::string>> values;
};

void PrintTo(ChunkCase const& which, std::ostream* out)
{
    *out << which.name;
}

class SenderChunks : public SenderFixture, public testing::WithParamInterface<ChunkCase>
{
};

TEST_P(SenderChunks, PacketsAreCutIntoDatagramsOfAtMostTheSizeAndNeverGlued)
{
    auto values = GetParam().values;
    values.emplace_back("Max Packet Size", "1000");
    loadClass(GetParam().classId, values);
    auto const first = pattern(1500, 7);
    auto const second = pattern(200, 8);
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(first, BV_SPF_DISCONTINUITY)));
    ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(second, BV_SPF_DISCONTINUITY)));
    auto const got = m_Listener.take();
    EXPECT_EQ(sizes(got), (std::vector<std::size_t>{1000, 500, 200}));
    std::vector<std::uint8_t> joined;
    for (auto const& datagram : got)
        joined.insert(joined.end(), datagram.begin(), datagram.end());
    auto expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(joined, expected);
}

ChunkCase const kChunkCases[] = {
    {"Sender", "CID_CUdpSender", {}},
    {"ShapedSender", "CID_CUdpSender", {{"Enable Traffic Shaping", "1"}}},
    {"StreamerSync", "CID_CUdpStreamer", {}},
    {"StreamerQueued", "CID_CUdpStreamer", {{"Sync processing", "0"}}},
    {"StreamerShaped", "CID_CUdpStreamer",
     {{"Sync processing", "0"}, {"Enable Traffic Shaping", "1"}}},
};

INSTANTIATE_TEST_SUITE_P(Classes, SenderChunks, testing::ValuesIn(kChunkCases),
                         [](testing::TestParamInfo<ChunkCase> const& info) {
                             return std::string(info.param.name);
                         });

class StreamerRtp : public SenderFixture, public testing::WithParamInterface<char const*>
{
};

TEST_P(StreamerRtp, EachChunkIsOneRtpDatagramWithTheNextSequenceNumber)
{
    loadClass("CID_CUdpStreamer",
              {{"Stream Format", "1"}, {"Max Packet Size", "1316"}, {"Sync processing", GetParam()}});
    auto const data = pattern(3000, 9);
    bvtest::ProbePacket packet = packetOf(data);
    packet.pts = 0x123456789ALL;
    ASSERT_EQ(BV_OK, m_Source->Send(1, packet));
    auto const got = m_Listener.take();
    EXPECT_EQ(sizes(got), (std::vector<std::size_t>{1328, 1328, 380}));
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
        auto const& datagram = got[i];
        EXPECT_EQ(datagram[0], 0x80);
        EXPECT_EQ(datagram[1], 33);
        // The low 32 bits of the time stamp, as the packet carries it.
        EXPECT_EQ(datagram[4], 0x34);
        EXPECT_EQ(datagram[7], 0x9A);
        if (i > 0) {
            unsigned int const before = (got[i - 1][2] << 8) | got[i - 1][3];
            unsigned int const now = (datagram[2] << 8) | datagram[3];
            EXPECT_EQ(now, (before + 1) & 0xFFFF);
        }
        joined.insert(joined.end(), datagram.begin() + 12, datagram.end());
    }
    EXPECT_EQ(joined, data);
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamerRtp, testing::Values("1", "0"),
                         [](testing::TestParamInfo<char const*> const& info) {
                             return std::string(*info.param == '1' ? "Sync" : "Queued");
                         });

// The token bucket's rate as the receiver sees it: what leaves after the
// first, full bucket arrives at the rate.
struct PacingCase
{
    char const* name;
    char const* classId;
    long long rate;  // bit/s
    std::size_t bytes;
};

void PrintTo(PacingCase const& which, std::ostream* out)
{
    *out << which.name;
}

class SenderPacing : public SenderFixture, public testing::WithParamInterface<PacingCase>
{
};

TEST_P(SenderPacing, ReceiverSeesTheBucketRate)
{
    PacingCase const& which = GetParam();
    loadClass(which.classId, {{"Sync processing", "0"},
                              {"Enable Traffic Shaping", "1"},
                              {"Traffic Shaping Data Rate", std::to_string(which.rate)},
                              {"Max Packet Size", "1316"}});
    std::size_t const perPacket = 52640;  // the probe's pool holds 16
    for (std::size_t sent = 0; sent < which.bytes; sent += perPacket)
        ASSERT_EQ(BV_OK, m_Source->Send(1, packetOf(pattern(perPacket, 1))));
    std::size_t received = 0;
    std::chrono::nanoseconds first{0}, last{0};
    Listener::Arrival arrival;
    while (received < which.bytes && m_Listener.receive(arrival, 2000)) {
        last = arrival.at;
        if (received == 0)
            first = last;
        received += arrival.data.size();
    }
    ASSERT_EQ(received, which.bytes);
    double const seconds = std::chrono::duration<double>(last - first).count();
    // The first bucket (rate x 10 ms) leaves at once.
    double const paced = static_cast<double>(which.bytes) - static_cast<double>(which.rate) / 800;
    double const measured = paced * 8 / seconds;
    EXPECT_GT(measured, which.rate * 0.8) << seconds << " s";
    EXPECT_LT(measured, which.rate * 1.25) << seconds << " s";
}

PacingCase const kPacingCases[] = {
    {"SenderTwoMegabits", "CID_CUdpSender", 2000000, 52640},
    {"SenderTwentyMegabits", "CID_CUdpSender", 20000000, 526400},
    {"StreamerTwoMegabits", "CID_CUdpStreamer", 2000000, 52640},
    {"StreamerTwelveMegabits", "CID_CUdpStreamer", 12000000, 315840},
    {"StreamerTwentyMegabits", "CID_CUdpStreamer", 20000000, 526400},
};

INSTANTIATE_TEST_SUITE_P(Rates, SenderPacing, testing::ValuesIn(kPacingCases),
                         [](testing::TestParamInfo<PacingCase> const& info) {
                             return std::string(info.param.name);
                         });

class UdpLinkSenderLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(UdpLinkSenderLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    UdpLink, UdpLinkSenderLifeCycle,
    testing::ValuesIn(bvtest::lifeCycleCases("udpLink", UDPLINK_DIR,
                                             {"CID_CUdpSender", "CID_CUdpSenderSync",
                                              "CID_CUdpStreamer"})),
    bvtest::lifeCycleName);

} // namespace
