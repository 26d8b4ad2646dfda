// The traffic shaper running the real tc inside a network namespace of the
// test's own (a veth pair under a root HTB discipline 1:), never in the
// host's: alone, inside "Streamer", and as a peer in a second namespace
// sees the stream it shapes.

#include "TShaper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SenderAssembly.h"
#include "bv/MediaFormats.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/TempDirectory.h"

namespace {

using udplink::TShaper;

std::string hex(unsigned int value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

class TShaperNamespace : public testing::Test
{
protected:
    // What tc prints inside the namespace.
    std::string tcShows(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "/usr/sbin/tc");
        std::string const file = m_Scratch.path("tc.out");
        bvtest::PeerProcess run(arguments, m_Namespace.descriptor(), file);
        if (run.wait(5000) != 0)
            return "";
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // tc inside the namespace; its exit status.
    int tc(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "/usr/sbin/tc");
        bvtest::PeerProcess run(arguments, m_Namespace.descriptor());
        return run.wait(5000);
    }
    // Adding the class or the filter again fails while they stand.
    bool classStands(std::string const& device, std::string const& id)
    {
        bool const free = tc({"class", "add", "dev", device, "parent", "1:", "classid", "1:" + id,
                              "htb", "rate", "1mbit"}) == 0;
        if (free)
            tc({"class", "del", "dev", device, "classid", "1:" + id});
        return !free;
    }
    bool filterStands(std::string const& device, std::string const& id)
    {
        bool const free = tc({"filter", "add", "dev", device, "parent", "1:", "handle",
                              "800::" + id, "prio", "1", "protocol", "ip", "u32", "match", "ip",
                              "dst", "10.9.9.9", "flowid", "1:1"}) == 0;
        if (free)
            tc({"filter", "del", "dev", device, "parent", "1:", "handle", "800::" + id, "prio",
                "1", "protocol", "ip", "u32"});
        return !free;
    }

    bvtest::NetworkNamespace m_Namespace{{/*veth=*/true}};
    TempDirectory m_Scratch;
};

TEST_F(TShaperNamespace, ClassesAndFiltersStandWhileEnabledAndGoWhenDisabled)
{
    if (!m_Namespace.ready())
        GTEST_SKIP() << m_Namespace.reason();
    for (char const* device : {"veth0", "veth1"})
        ASSERT_EQ(0, tc({"qdisc", "add", "dev", device, "root", "handle", "1:", "htb"}));
    TShaper first("10.200.0.2", 5004, 20000000);
    TShaper second("10.200.0.2", 5006, 30000000);
    std::string const ids[] = {hex(first.classId()), hex(second.classId())};
    ASSERT_NE(ids[0], ids[1]);
    int enabled[2] = {-1, -1};
    ASSERT_TRUE(m_Namespace.run([&] {
        enabled[0] = first.enable();
        enabled[1] = second.enable();
    }));
    ASSERT_EQ(enabled[0], 0);
    ASSERT_EQ(enabled[1], 0);
    for (char const* device : {"veth0", "veth1"}) {
        for (auto const& id : ids) {
            EXPECT_TRUE(classStands(device, id)) << device << " 1:" << id;
            EXPECT_TRUE(filterStands(device, id)) << device << " 800::" << id;
        }
    }
    int disabled = -1;
    ASSERT_TRUE(m_Namespace.run([&] { disabled = first.disable(); }));
    EXPECT_EQ(disabled, 0);
    for (char const* device : {"veth0", "veth1"}) {
        EXPECT_FALSE(classStands(device, ids[0])) << device;
        EXPECT_FALSE(filterStands(device, ids[0])) << device;
        EXPECT_TRUE(classStands(device, ids[1])) << device;
    }
    ASSERT_TRUE(m_Namespace.run([&] { second.disable(); }));
}

// "Streamer" in the kernel shaping modes: at start its class (at the
// upstream rate plus the overhead, or at the set bandwidth) and its filter
// stand on every interface; at stop they go. The whole assembly lives
// inside the namespace, so every tc it runs does too.
struct StreamerShapingCase
{
    char const* name;
    std::vector<std::pair<std::string, std::string>> values;
    char const* rate;  // as tc shows it
};

void PrintTo(StreamerShapingCase const& which, std::ostream* out)
{
    *out << which.name;
}

class StreamerShaping : public TShaperNamespace,
                        public testing::WithParamInterface<StreamerShapingCase>
{
};

// The class id the streamer took: the one class under 1: on the device.
std::string classIdIn(std::string const& shown)
{
    std::size_t const at = shown.find("class htb 1:");
    if (at == std::string::npos)
        return "";
    std::size_t const start = at + std::strlen("class htb 1:");
    return shown.substr(start, shown.find(' ', start) - start);
}

TEST_P(StreamerShaping, ClassAndFilterStandWhileTheStreamRuns)
{
    if (!m_Namespace.ready())
        GTEST_SKIP() << m_Namespace.reason();
    for (char const* device : {"veth0", "veth1"})
        ASSERT_EQ(0, tc({"qdisc", "add", "dev", device, "root", "handle", "1:", "htb"}));
    auto values = GetParam().values;
    values.emplace_back("UDP Port", "5004");
    std::string shown[2];
    bool filters[2] = {false, false};
    std::string left[2];
    BVRESULT started = BV_FAIL;
    BVRESULT stopped = BV_FAIL;
    ASSERT_TRUE(m_Namespace.run([&] {
        bvtest::TestAssembly assembly;
        if (assembly.load(sendertest::senderProject("CID_CStreamer", values,
                                                    {{"IP Address", "10.200.0.2"}})) != BV_OK)
            return;
        // A transport stream of 10 Mbit/s upstream.
        bvtest::ProbePacket format;
        format.formatId = FID_TS;
        format.format.assign(180, 0);
        std::uint32_t const rate = 10000000;
        std::memcpy(format.format.data(), &rate, 4);
        assembly.probeSource(sendertest::kSource)->SetOutputFormat(1, format);
        started = assembly.start();
        for (int i = 0; i < 2; ++i) {
            std::string const device = i == 0 ? "veth0" : "veth1";
            shown[i] = tcShows({"class", "show", "dev", device});
            filters[i] = filterStands(device, classIdIn(shown[i]));
        }
        stopped = assembly.stop();
        for (int i = 0; i < 2; ++i)
            left[i] = tcShows({"class", "show", "dev", i == 0 ? "veth0" : "veth1"});
    }));
    ASSERT_EQ(started, BV_OK);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(shown[i].find(GetParam().rate), std::string::npos) << shown[i];
        EXPECT_FALSE(classIdIn(shown[i]).empty());
        EXPECT_TRUE(filters[i]);
        EXPECT_EQ(left[i].find("class htb 1:"), std::string::npos) << left[i];
    }
    EXPECT_EQ(stopped, BV_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StreamerShaping,
    testing::Values(StreamerShapingCase{"UpstreamRateAndOverhead", {{"Traffic Shaping", "2"}}, "rate 19500Kbit"},
                    StreamerShapingCase{"MaxBandwidth",
                                        {{"Traffic Shaping", "3"},
                                         {"Traffic Shaping HTB Max Bandwidth", "8000000"}},
                                        "rate 8Mbit"},
                    StreamerShapingCase{"QueuedMaxBandwidth",
                                        {{"Traffic Shaping", "3"},
                                         {"Sync processing", "0"},
                                         {"Traffic Shaping HTB Max Bandwidth", "8000000"}},
                                        "rate 8Mbit"}),
    [](testing::TestParamInfo<StreamerShapingCase> const& info) {
        return std::string(info.param.name);
    });

// The kernel's shaping as a peer sees it: the stream leaves through veth0
// into a second namespace that holds veth1, and arrives there at the rate
// of the streamer's class (counted by the payload, a little under the
// rate on the wire).
TEST(StreamerShapingPeer, PeerReceivesAtTheClassRate)
{
    bvtest::NetworkNamespace local({/*veth=*/true});
    bvtest::NetworkNamespace peer;
    if (!local.ready() || !peer.ready())
        GTEST_SKIP() << local.reason() << peer.reason();
    auto const run = [](std::vector<std::string> const& arguments, int netns) {
        bvtest::PeerProcess process(arguments, netns);
        return process.wait(5000);
    };
    std::string const peerFile =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(peer.descriptor());
    ASSERT_EQ(0, run({"ip", "link", "set", "veth1", "netns", peerFile}, local.descriptor()));
    ASSERT_EQ(0, run({"ip", "addr", "add", "10.200.0.2/24", "dev", "veth1"}, peer.descriptor()));
    ASSERT_EQ(0, run({"ip", "link", "set", "veth1", "up"}, peer.descriptor()));
    ASSERT_EQ(0, run({"/usr/sbin/tc", "qdisc", "add", "dev", "veth0", "root", "handle", "1:", "htb"},
                     local.descriptor()));
    std::unique_ptr<CMetaSocket> socket;
    bool bound = false;
    ASSERT_TRUE(peer.run([&] {
        socket = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
        bound = socket->bind("10.200.0.2", 5004, false, 0) == 0;
    }));
    ASSERT_TRUE(bound);

    constexpr long long kRate = 4000000;
    constexpr std::size_t kPacket = 52640;  // the probe's pool holds 16
    constexpr std::size_t kBytes = 8 * kPacket;
    std::size_t received = 0;
    auto first = std::chrono::steady_clock::time_point();
    auto last = first;
    std::thread reader([&] {
        std::vector<char> buffer(2000);
        unsigned int got = 0;
        while (received < kBytes && socket->receive(buffer.data(), 2000, 3000, &got) == 0) {
            last = std::chrono::steady_clock::now();
            if (received == 0)
                first = last;
            received += got;
        }
    });
    BVRESULT started = BV_FAIL;
    int sent = 0;
    bool const ran = local.run([&] {
        bvtest::TestAssembly assembly;
        if (assembly.load(sendertest::senderProject(
                "CID_CStreamer",
                {{"Traffic Shaping", "3"},
                 {"Traffic Shaping HTB Max Bandwidth", std::to_string(kRate)},
                 {"UDP Port", "5004"}},
                {{"IP Address", "10.200.0.2"}})) != BV_OK)
            return;
        started = assembly.start();
        auto source = assembly.probeSource(sendertest::kSource);
        for (std::size_t at = 0; started == BV_OK && at < kBytes; at += kPacket)
            sent += source->Send(1, sendertest::packetOf(sendertest::pattern(kPacket, 1))) == BV_OK;
        // Stopped only once the peer has all or gave up: the stop takes the
        // class away.
        reader.join();
        assembly.stop();
    });
    if (reader.joinable())
        reader.join();
    ASSERT_TRUE(ran);
    ASSERT_EQ(started, BV_OK);
    ASSERT_EQ(sent, 8);
    ASSERT_EQ(received, kBytes);
    double const seconds = std::chrono::duration<double>(last - first).count();
    double const measured = static_cast<double>(kBytes) * 8 / seconds;
    EXPECT_GT(measured, kRate * 0.8) << seconds << " s";
    EXPECT_LT(measured, kRate * 1.2) << seconds << " s";
}

} // namespace
