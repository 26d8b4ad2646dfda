// The SAP client and its listener's receive thread against real announcers
// in a peer network namespace: our sender of the test tree and ffmpeg's SAP
// muxer. The listener's namespace has "eth0" (a veth pair of its own) and
// "eth1", whose other end lives in the peer's namespace:
//
//   peer namespace: veth0 10.200.0.1  <-->  eth1 10.200.0.2 : listener namespace
//                         fd00::1
//                                           eth0 <--> eth0peer

#include "DaemonControl.h"
#include "SysMngSapClient.h"

#include "bvtest/Eventually.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/RunCommand.h"

#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kPeerAddress = "10.200.0.1";
constexpr const char* kPeerAddress6 = "fd00::1";

std::string sdp(std::string const& name, std::string const& group, unsigned port,
                unsigned sessionId = 77)
{
    // The video line takes the given port and the audio line the port two above it, so port 5004
    // yields 5004 and 5006. The TCP data line at 6000 produces no record in the expectations
    // below, which list only the two RTP and UDP streams.
    std::string const media = std::to_string(port);
    std::string const audio = std::to_string(port + 2);
    return "v=0\r\no=- " + std::to_string(sessionId) + " 1 IN IP4 10.200.0.1\r\ns=" + name +
           "\r\nc=IN IP4 " + group + "/1\r\nt=0 0\r\nm=video " + media + " RTP/AVP 33\r\n"
           "m=audio " + audio + " udp 14\r\nm=data 6000 TCP 1\r\n";
}

class SapNetwork
{
public:
    // If either namespace failed to build, the reason comes from the listener when it is the one
    // not ready, and otherwise from the peer.
    SapNetwork()
    {
        if (!m_listener.ready() || !m_peer.ready()) {
            m_reason = m_listener.ready() ? m_peer.reason() : m_listener.reason();
            return;
        }
        // ip takes a namespace by the path of an open descriptor.
        std::string const peer =
            "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_peer.descriptor());
        using Command = std::vector<std::string>;
        // veth0 and veth1 come from the listener namespace's own veth setup. veth0 moves to the
        // peer, and veth1 is brought down first because Linux refuses to rename a link that is up.
        std::vector<Command> const inListener = {
            {"ip", "link", "set", "veth0", "netns", peer},
            {"ip", "link", "set", "veth1", "down"},
            {"ip", "link", "set", "veth1", "name", "eth1"},
            {"ip", "link", "set", "eth1", "up"},
            {"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth0peer"},
            {"ip", "link", "set", "eth0", "up"},
            {"ip", "link", "set", "eth0peer", "up"},
        };
        std::vector<Command> const inPeer = {
            {"ip", "addr", "add", std::string(kPeerAddress) + "/24", "dev", "veth0"},
            {"ip", "-6", "addr", "add", std::string(kPeerAddress6) + "/64", "dev", "veth0",
             "nodad"},
            {"ip", "link", "set", "veth0", "up"},
            {"ip", "route", "replace", "224.0.0.0/4", "dev", "veth0"},
        };
        // The listener's commands run first, because veth0 must already sit in the peer namespace
        // before the peer can configure it.
        if (!runAll(inListener, m_listener.descriptor()) || !runAll(inPeer, m_peer.descriptor()))
            return;
        // The index lookup has to run inside the listener namespace. A result of 0 means eth1 was
        // not found, which leaves the network not ready.
        m_listener.run([this] { m_eth1 = int(if_nametoindex("eth1")); });
        m_ready = m_eth1 > 0;
    }

    bool ready() const { return m_ready; }
    std::string const& reason() const { return m_reason; }
    bvtest::NetworkNamespace const& listener() const { return m_listener; }
    int peer() const { return m_peer.descriptor(); }
    int eth1() const { return m_eth1; }

private:
    bool runAll(std::vector<std::vector<std::string>> const& commands, int ns)
    {
        for (auto const& command : commands) {
            // The reason quotes the first four words, such as "ip link set veth0". Every command
            // in both tables has at least four.
            if (bvtest::PeerProcess(command, ns).wait(-1) != 0) {
                m_reason = "\"" + command[0] + " " + command[1] + " " + command[2] + " " +
                           command[3] + "\" failed";
                return false;
            }
        }
        return true;
    }

    // The listener namespace is constructed with its veth option on, which is where veth0 and
    // veth1 come from. The peer namespace has no such option.
    bvtest::NetworkNamespace m_listener{{/*veth=*/true}};
    bvtest::NetworkNamespace m_peer;
    bool m_ready = false;
    std::string m_reason;
    int m_eth1 = 0;
};

std::string describe(sap_item_t const& r)
{
    return "id " + std::to_string(r.id) + ", protocol " + std::to_string(r.protocol) +
           ", input " + std::to_string(r.channelInput) + ", " + std::string(r.ipAddress) + ":" +
           std::to_string(r.port) + ", pids " + std::to_string(r.programPid) + " " +
           std::to_string(r.videoPid) + " " + std::to_string(r.audio1Pid) + " " +
           std::to_string(r.audio2Pid) + ", sap " + std::to_string(r.isSap) + ", ull " +
           std::to_string(r.isUll);
}

class SapClientTest : public ::testing::Test
{
protected:
    // Skips rather than fails when namespaces cannot be made, for example without the needed
    // privileges. The client is reached through the control's sapPart pointer.
    void SetUp() override
    {
        if (!m_network.ready())
            GTEST_SKIP() << m_network.reason();
        m_control.sapPart = &m_client;
    }

    void settings(uint32_t interface, const char* group = nullptr, uint32_t port = 0)
    {
        sap_params_t record{};
        record.useDefaultAddressPort = group ? 0 : 1;
        record.interface = interface;
        std::strcpy(record.ipAddress, group ? group : "0.0.0.0");
        record.port = port;
        // Starts at 1 so an apply that never runs in the namespace still fails the assertion.
        int result = 1;
        // Sockets are made in the namespace of the thread that starts.
        m_network.listener().run([&] { result = apply_sap_params(m_control, record); });
        ASSERT_EQ(result, 0);
    }

    // The announced-stream records of the sessions listed so far.
    std::vector<std::string> records()
    {
        const sap_session_item_t* list = nullptr;
        int count = -1;
        // count is a number of stream records, not sessions; one announced session yields two
        // here. A failed request returns the single marker "no snapshot" instead.
        if (sap_client_get_info(m_client, &list, &count, 1) != 0)
            return {"no snapshot"};
        // One element beyond count, so the buffer passed to the fill has storage even when count
        // is 0.
        std::vector<sap_item_t> out(std::size_t(count) + 1);
        EXPECT_EQ(sap_client_fill_list(m_client, list, count, out.data()), 0);
        std::vector<std::string> text;
        for (int i = 0; i < count; ++i)
            text.push_back(describe(out[std::size_t(i)]));
        return text;
    }

    // Polls the listing until at least count records appear or ms milliseconds pass.
    bool listedWithin(std::size_t count, int ms)
    {
        return eventually([&] { return records().size() >= count; }, ms);
    }

    // Our sender's command line; with a device the group is an IPv6 one
    // sent out of that device.
    std::vector<std::string> send(std::string const& body, const char* group = "224.2.127.254",
                                  unsigned port = 9875, int count = 30, int hash = 0x5A17,
                                  const char* device = nullptr)
    {
        // By default, 30 announcements 0.05 s apart, about 1.5 s in all. With a device, the source
        // address becomes the peer's IPv6 one. The SDP body goes last on the command line.
        std::vector<std::string> command = {
            "python3", SAP_SENDER, "--group", group, "--port", std::to_string(port),
            "--interface", device ? kPeerAddress6 : kPeerAddress, "--count",
            std::to_string(count), "--interval", "0.05", "--hash", std::to_string(hash)};
        if (device)
            command.insert(command.end(), {"--device", device});
        command.push_back(body);
        return command;
    }

    SapNetwork m_network;
    DaemonControl m_control;
    // Declared after m_control, so the control exists before the client is constructed from it.
    SysMngSapClient m_client{m_control};
};

TEST_F(SapClientTest, AnAnnouncementFromAPeerIsListedWithTheInterfaceItArrivedOn)
{
    // The same fixture is reconfigured for the second pass, so settings must restart listening
    // cleanly over an already running client.
    for (uint32_t interface : {0u, 2u}) {
        settings(interface);
        bvtest::PeerProcess sender(send(sdp("Peer", "239.1.1.1", 5004)), m_network.peer());
        ASSERT_TRUE(listedWithin(2, 5000)) << "interface setting " << interface;
        EXPECT_EQ(records(), (std::vector<std::string>{
                                 "id 0, protocol 1, input 1, 239.1.1.1:5004, pids 0 0 0 0, "
                                 "sap 1, ull 0",
                                 "id 1, protocol 0, input 1, 239.1.1.1:5006, pids 0 0 0 0, "
                                 "sap 1, ull 0"}))
            << "interface setting " << interface;

        const sap_session_item_t* list = nullptr;
        int count = 0;
        ASSERT_EQ(sap_client_get_info(m_client, &list, &count, 1), 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->interface_index, m_network.eth1());
        EXPECT_STREQ(list->name, "Peer");
        // Thirty announcements of one session leave a single session item.
        EXPECT_EQ(list->next, nullptr) << "repeats are kept once";
    }
}

TEST_F(SapClientTest, MembershipsAreMadeOnTheChosenInterfaceOnly)
{
    settings(1);  // eth0; the peer is behind eth1
    // Waiting for the sender to finish (20 announcements) means nothing more can arrive, so the
    // empty check is final rather than a race.
    bvtest::PeerProcess(send(sdp("Peer", "239.1.1.1", 5004), "224.2.127.254", 9875, 20),
                        m_network.peer())
        .wait(-1);
    EXPECT_TRUE(records().empty());

    settings(2);
    bvtest::PeerProcess sender(send(sdp("Peer", "239.1.1.1", 5004)), m_network.peer());
    EXPECT_TRUE(listedWithin(2, 5000)) << "the same announcer heard on eth1";
}

TEST_F(SapClientTest, AConfiguredGroupAndPortAreListenedToInsteadOfTheStandardOnes)
{
    settings(0, "239.255.7.7", 5555);
    // Announcements on the standard group and port must be ignored while another group is
    // configured.
    bvtest::PeerProcess(send(sdp("Standard", "239.1.1.1", 5004), "224.2.127.254", 9875, 20),
                        m_network.peer())
        .wait(-1);
    EXPECT_TRUE(records().empty());

    bvtest::PeerProcess sender(send(sdp("Custom", "239.1.1.2", 6000), "239.255.7.7", 5555),
                               m_network.peer());
    ASSERT_TRUE(listedWithin(2, 5000));
    EXPECT_EQ(records().front(),
              "id 0, protocol 1, input 1, 239.1.1.2:6000, pids 0 0 0 0, sap 1, ull 0");
}

TEST_F(SapClientTest, AStartThatFailsLeavesTheListEmptyAndIsTriedAgain)
{
    settings(0, "192.168.1.10", 5000);
    EXPECT_FALSE(m_client.started());
    EXPECT_EQ(records(), std::vector<std::string>{"no snapshot"});

    // Every request tries the start again, with the settings of the moment.
    std::strcpy(m_control.systemSettings.sap.ipAddress, "239.255.7.7");
    bool started = false;
    // The retry runs in the listener namespace so its sockets are made there. A count of 0 is
    // expected because nothing has been announced.
    m_network.listener().run([&] {
        const sap_session_item_t* list = nullptr;
        int count = -1;
        started = sap_client_get_info(m_client, &list, &count, 0) == 0 && count == 0;
    });
    EXPECT_TRUE(started);
    EXPECT_TRUE(m_client.started());
}

TEST_F(SapClientTest, AnFfmpegAnnouncementIsListed)
{
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    settings(2);
    // ffmpeg's SAP muxer announces the stream for about 20 s of test video, with a TTL of 1, from
    // the peer side onto eth1.
    bvtest::PeerProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f",
                                "lavfi", "-i", "testsrc=size=64x64:rate=10", "-t", "20", "-c:v",
                                "mpeg4", "-f", "sap", "sap://239.10.10.10:5004?ttl=1"},
                               m_network.peer());
    ASSERT_TRUE(listedWithin(1, 10000));
    EXPECT_EQ(records().front(),
              "id 0, protocol 1, input 1, 239.10.10.10:5004, pids 0 0 0 0, sap 1, ull 0");
}

// Names of the sessions in a full snapshot, "(deleted)" behind deleted ones.
std::vector<std::string> sessionNames(SAP_listener* listener, int client)
{
    // size goes in as the buffer's capacity. The items are laid out in this buffer and chained
    // through next.
    std::vector<char> buffer(65536);
    std::size_t size = buffer.size();
    const sap_session_item_t* item = nullptr;
    if (SAP_listener_get_items(listener, client, &item, buffer.data(), &size,
                               SAP_SNAPSHOT_ALL) != SAP_OK)
        return {"no snapshot"};
    std::vector<std::string> names;
    for (; item; item = item->next)
        names.push_back(std::string(item->name) + (item->deleted ? " (deleted)" : ""));
    return names;
}

TEST_F(SapClientTest, TheReceiveThreadAgesSessionsByItsClockOnlyAfterItsFirst25Seconds)
{
    // The clock stands still while the sender repeats, so the session's
    // average interval is 0 and any later moment is more than eight of them.
    std::atomic<uint64_t> now{1000};
    SAP_listener* listener = nullptr;
    int client = -1;
    m_network.listener().run([&] {
        // The listener reads time only through this callback, so the test moves its clock by
        // storing into now.
        ASSERT_EQ(SAP_listener_create(&listener, [&] { return now.load(); }), SAP_OK);
        int const eth1 = m_network.eth1();
        ASSERT_EQ(SAP_listener_start(listener, &eth1, 1, SAP_IPV4 | SAP_LISTEN_STANDARD,
                                     nullptr, 0, 100),
                  SAP_OK);
        client = SAP_listener_register_client(listener);
    });
    ASSERT_NE(listener, nullptr);
    ASSERT_GE(client, 0);
    // The 12 announcements all arrive while now stays at 1000.
    bvtest::PeerProcess(send(sdp("Peer", "239.1.1.1", 5004), "224.2.127.254", 9875, 12),
                        m_network.peer())
        .wait(-1);
    EXPECT_EQ(sessionNames(listener, client), std::vector<std::string>{"Peer"});

    // 26000 is exactly 25 s after the clock value at start, so it still counts as within the first
    // 25 s.
    now = 1000 + 25000;
    // Gives the receive thread time to run with the new clock before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sessionNames(listener, client), std::vector<std::string>{"Peer"})
        << "no ageing in the first 25 s of a run";

    // One millisecond past the first 25 s, the idle session is marked deleted. The snapshot that
    // shows the deletion lets it be dropped afterwards.
    now = 1000 + 25001;
    EXPECT_TRUE(eventually([&] {
        return sessionNames(listener, client) == std::vector<std::string>{"Peer (deleted)"};
    }));
    EXPECT_TRUE(eventually([&] { return sessionNames(listener, client).empty(); }))
        << "removed once the client has been shown the deletion";
    SAP_listener_destroy(listener);
}

TEST_F(SapClientTest, AnIpv6AnnouncementReachesTheGroupOfItsScope)
{
    std::atomic<bool> started{false};
    SAP_listener* listener = nullptr;
    int client = -1;
    m_network.listener().run([&] {
        ASSERT_EQ(SAP_listener_create(&listener), SAP_OK);
        int const eth1 = m_network.eth1();
        started = SAP_listener_start(listener, &eth1, 1, SAP_IPV6 | SAP_LISTEN_STANDARD,
                                     nullptr, 0, 100) == SAP_OK;
        client = SAP_listener_register_client(listener);
    });
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(started);
    // Sessions 2 and 3 each use their number as both SDP session id and sender hash, so the two
    // announcements count as distinct sessions.
    int session = 1;
    // ff0e is the global and ff05 the site-local IPv6 scope. Each group doubles as the session
    // name, so finding the name proves that group was heard.
    for (const char* group : {"ff0e::2:7ffe", "ff05::2:7ffe"}) {
        ++session;
        bvtest::PeerProcess sender(
            send(sdp(group, "239.1.1.1", 5004, session), group, 9875, 30, session, "veth0"),
            m_network.peer());
        EXPECT_TRUE(eventually([&] {
            auto const names = sessionNames(listener, client);
            return std::find(names.begin(), names.end(), group) != names.end();
        })) << group;
    }
    std::vector<char> buffer(65536);
    std::size_t size = buffer.size();
    const sap_session_item_t* item = nullptr;
    ASSERT_EQ(SAP_listener_get_items(listener, client, &item, buffer.data(), &size,
                                     SAP_SNAPSHOT_ALL),
              SAP_OK);
    ASSERT_NE(item, nullptr);
    // The first listed session must carry eth1 as the interface it arrived on.
    EXPECT_EQ(item->interface_index, m_network.eth1());
    SAP_listener_destroy(listener);
}

TEST_F(SapClientTest, ListedAddressesMustBeGroupsOfAnEnabledFamily)
{
    struct Case {
        const char* host;
        uint32_t flags;
        int result;
    };
    // Each address must be a multicast group of an enabled family. A unicast IPv4 address,
    // link-local unicast fe80::1, a group of a disabled family and a host name are all refused.
    Case const cases[] = {
        {"239.1.1.1", SAP_IPV4, SAP_OK},
        {"192.168.1.10", SAP_IPV4, SAP_BAD_ARGUMENT},
        {"239.1.1.1", SAP_IPV6, SAP_BAD_ARGUMENT},
        {"ff0e::1", SAP_IPV4, SAP_BAD_ARGUMENT},
        {"fe80::1", SAP_IPV6, SAP_BAD_ARGUMENT},
        {"sap.example", SAP_IPV4 | SAP_IPV6, SAP_BAD_ARGUMENT},
    };
    // One listener is started again for every case, inside the listener namespace.
    m_network.listener().run([&] {
        SAP_listener* listener = nullptr;
        ASSERT_EQ(SAP_listener_create(&listener), SAP_OK);
        for (Case const& c : cases) {
            sap_address_t const address{c.host, 0};
            EXPECT_EQ(SAP_listener_start(listener, nullptr, 0, c.flags | SAP_LISTEN_ADDRESSES,
                                         &address, 1, 10),
                      c.result)
                << c.host;
        }
        std::vector<std::string> hosts;
        std::vector<sap_address_t> many;
        for (int i = 0; i < kSapMaxSockets + 1; ++i)
            hosts.push_back("239.1.1." + std::to_string(i + 1));
        for (std::string const& host : hosts)
            many.push_back({host.c_str(), 0});
        // Exactly kSapMaxSockets addresses are accepted; one more is refused.
        EXPECT_EQ(SAP_listener_start(listener, nullptr, 0, SAP_IPV4 | SAP_LISTEN_ADDRESSES,
                                     many.data(), kSapMaxSockets, 10),
                  SAP_OK);
        EXPECT_EQ(SAP_listener_start(listener, nullptr, 0, SAP_IPV4 | SAP_LISTEN_ADDRESSES,
                                     many.data(), kSapMaxSockets + 1, 10),
                  SAP_BAD_ARGUMENT)
            << "one socket each, eight at most";
        SAP_listener_destroy(listener);
    });
}

}  // namespace
