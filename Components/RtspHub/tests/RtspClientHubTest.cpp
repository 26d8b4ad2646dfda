// "RTSP Client" against a server of canned replies: the URI forms, the
// transport asked for in each mode, every reply that ends a connection,
// the keep-alive cadence and TS/UDP delivery.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "BackchannelRecord.h"
#include "RtpTestPackets.h"
#include "ScriptedRtspServer.h"
#include "ZixiSdk.h"
#include "bvtest/Eventually.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"
#include "bvtest/ZixiFeeder.h"

namespace {

using rtsptest::Request;
using rtsptest::ScriptedRtspServer;

constexpr char kClass[] = "CID_CRtspClientHub";
constexpr char kDelay[] = "Reconnection delay, secs. Zero equals turn off reconnection.";
// Traced when a connection ends while the reconnection delay is 0. The failure tests wait on it as
// the sign that the single attempt is over.
constexpr char kDisabled[] = "RTSP HUB: connection error, reconnection disabled";

// Echoes the request's CSeq. Content-Length is added only for a non-empty body, so a case can
// declare its own length with no matching body behind it, as BodyTooLong and BodyCutShort do.
std::string reply(Request const& request, std::string const& headers = std::string(),
                  std::string const& body = std::string(), std::string const& status = "200 OK")
{
    std::string text = "RTSP/1.0 " + status + "\r\nCSeq: " + request.cseq + "\r\n" + headers;
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// Writes one m= line per stream, each with a=control:stream=i. A nonzero port spaces the lines two
// apart: 5004 with two streams gives 5004 and 5006. Port 0 leaves every m= line at 0.
std::string sdp(std::string const& connection = "127.0.0.1", int streams = 1, int port = 0)
{
    std::string text = "v=0\r\no=- 1 1 IN IP4 10.99.0.1\r\ns=Test\r\nc=IN IP4 " + connection + "\r\nt=0 0\r\n";
    for (int i = 0; i < streams; ++i)
        text += "m=video " + std::to_string(port ? port + 2 * i : 0) + " RTP/AVP 33\r\na=control:stream=" +
                std::to_string(i) + "\r\n";
    return text;
}

// What a well-behaved server answers; the transport echoes the request's.
std::string goodReply(Request const& request, std::string const& description = sdp(), int timeout = 60)
{
    // Only a unicast UDP transport gets server ports appended. Interleaved and other transports
    // come back exactly as the client asked. The timeout argument becomes the Session timeout that
    // drives the keep-alive cadence.
    if (request.method == "OPTIONS")
        return reply(request, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n");
    if (request.method == "DESCRIBE")
        return reply(request, "Content-Type: application/sdp\r\n", description);
    if (request.method == "SETUP") {
        std::string transport = rtsptest::headerValue(request.text, "Transport");
        if (transport.find("RTP/AVP/UDP;unicast") != std::string::npos)
            transport += ";server_port=6970-6971";
        return reply(request, "Session: 4711;timeout=" + std::to_string(timeout) + "\r\nTransport: " + transport +
                                  "\r\n");
    }
    return reply(request, "Session: 4711\r\n");
}

// Wires the client's output 100 to a probe sink named Out. The reconnection delay is 0, so a
// failed connection is not retried. The default start port is taken anew on each call.
bvtest::ProjectBuilder client(std::string const& uri, int mode, int startPort = rtsptest::freeUnicastPort())
{
    bvtest::ProjectBuilder project;
    project.component("Client", kClass, "rtspHub", RTSPHUB_DIR, {1}, {100})
        .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
        .member("RTSP Client", "Client", "Test", true)
        .member("Out", "Probe Sink", "Test")
        .textProperty("RTSP Client", "URI", uri)
        .property("RTSP Client", "Preferred transport mode", std::to_string(mode))
        .property("RTSP Client", kDelay, "0")
        .property("RTSP Client", "Start port for unicast mode", std::to_string(startPort))
        .property("RTSP Client", "Required latency, ms", "100")
        .wire("RTSP Client", 100, "Out", 1);
    return project;
}

// The /live path is the base that every SETUP URI extends with the stream's control value.
std::string uriOf(ScriptedRtspServer const& server) { return "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live"; }

// The client with "Use backchannel" on and a probe source "Talk" on its input.
std::string talkingClient(std::string const& uri, int mode)
{
    // Builds on client and adds a probe source wired into the client's input 1, which is the audio
    // the back channel sends.
    return client(uri, mode)
        .testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1})
        .member("Talk", "Probe Source", "Test")
        .wire("Talk", 1, "RTSP Client", 1)
        .property("RTSP Client", "Use backchannel", "1")
        .text();
}

// A UDP socket bound on 127.0.0.1 at the port, standing for the server's
// receiving end; -1 when the port is taken.
int serverUdpSocket(int port)
{
    int const fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    close(fd);
    return -1;
}

// A SETUP reply that echoes the client's transport and names the server's ports.
std::string setupWithServerPorts(Request const& request, int port)
{
    // Names port and port + 1 as the server's pair: port 6000 gives server_port=6000-6001. The
    // feedback test listens on the second, the talkback test on the first.
    return reply(request, "Session: 1\r\nTransport: " + rtsptest::headerValue(request.text, "Transport") +
                              ";server_port=" + std::to_string(port) + "-" + std::to_string(port + 1) + "\r\n");
}

class RtspClientLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(RtspClientLifeCycle, CreateInitialiseStartStopRelease)
{
    // Each case comes from lifeCycleCases for the client class and runs the component through
    // create, initialise, start, stop and release.
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(librtspHub, RtspClientLifeCycle,
                         testing::ValuesIn(bvtest::lifeCycleCases("rtspHub", RTSPHUB_DIR, {kClass})),
                         bvtest::lifeCycleName);

}  // namespace

TEST(RtspClientUri, OnlyWholeUrisWithAPortConnect)
{
    ScriptedRtspServer v4([](Request const& r, unsigned int) { return goodReply(r); });
    // The second server is created with true; the [::1] URI is the one expected to reach it.
    ScriptedRtspServer v6([](Request const& r, unsigned int) { return goodReply(r); }, true);
    struct Case {
        std::string uri;
        ScriptedRtspServer* reached;
    };
    std::string const longHost(300, 'a');
    // Only the first two URIs are whole. The others lack a port, lack a path, give a port above
    // 65535, give a 300-character host, or use another scheme. Each of these must be rejected with
    // the format trace and without any connection.
    Case const cases[] = {
        {"rtsp://127.0.0.1:" + std::to_string(v4.port()) + "/live", &v4},
        {"rtsp://[::1]:" + std::to_string(v6.port()) + "/live", &v6},
        {"rtsp://127.0.0.1/live", nullptr},
        {"rtsp://127.0.0.1:" + std::to_string(v4.port()), nullptr},
        {"rtsp://127.0.0.1:99999/live", nullptr},
        {"rtsp://" + longHost + ":554/live", nullptr},
        {"http://127.0.0.1:" + std::to_string(v4.port()) + "/live", nullptr},
    };
    for (Case const& c : cases) {
        // Both servers live across all cases, so connections are counted as differences. The
        // difference must be 1 for a reachable URI and 0 for the others.
        int const before4 = v4.connections(), before6 = v6.connections();
        bvtest::TestAssembly assembly;
        ASSERT_EQ(BV_OK, assembly.load(client(c.uri, 2).text())) << c.uri;
        ASSERT_EQ(BV_OK, assembly.start()) << c.uri;
        if (c.reached) {
            EXPECT_TRUE(eventually([&] { return c.reached->requests("PLAY").size() > 0; })) << c.uri;
        } else {
            EXPECT_TRUE(eventually([&] {
                return assembly.traced("RTSP HUB: wrong URI format, please check it for 'rtsp://ip:port/session'");
            })) << c.uri;
        }
        EXPECT_EQ(BV_OK, assembly.stop());
        EXPECT_EQ(BV_OK, assembly.unload());
        EXPECT_EQ(v4.connections() - before4 + v6.connections() - before6, c.reached ? 1 : 0) << c.uri;
    }
}

// A reply that ends the connection, and what the client says about it.
struct FailureCase {
    char const* name;
    int mode;
    char const* method;  // the request answered badly
    // Replaces the good reply for this method only. Every other request still gets goodReply.
    std::string (*answer)(Request const&);
    char const* message;  // empty: the connection ends without a message of its own
};

class RtspClientFailure : public testing::TestWithParam<FailureCase>
{
};

TEST_P(RtspClientFailure, EndsTheConnectionWithItsMessageAndTearsDown)
{
    FailureCase const& c = GetParam();
    ScriptedRtspServer server([&](Request const& r, unsigned int) {
        return r.method == c.method ? c.answer(r) : goodReply(r);
    });
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(client(uriOf(server), c.mode).text()));
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_TRUE(eventually([&] { return assembly.traced(kDisabled); }));
    // An empty message skips this check. Only the disable trace is common to every case.
    if (*c.message) {
        EXPECT_TRUE(assembly.traced(c.message)) << assembly.traces();
    }
    // Even a conversation that failed before PLAY ends with exactly one TEARDOWN.
    EXPECT_TRUE(eventually([&] { return server.requests("TEARDOWN").size() == 1; }));
    // PLAY may appear only when PLAY itself is the request answered badly.
    EXPECT_TRUE(server.requests("PLAY").empty() || std::string(c.method) == "PLAY");
    EXPECT_EQ(server.connections(), 1) << "a delay of 0 does not retry";
    EXPECT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(BV_OK, assembly.unload());
}

// The expected messages show what each mode asks for: mode 2 asks for unicast RTP/UDP and mode 3
// for RTP/TCP, while mode 4 opens with a GET and expects a tunnelled content type. In OtherCSeq,
// OPTIONS went out as CSeq 1, so DESCRIBE carried 2, and the stray 99 is reported against it.
FailureCase const kFailures[] = {
    {"NoPublic", 2, "OPTIONS", [](Request const& r) { return reply(r); }, "RTSP HUB: Have no Public field"},
    {"PublicWithoutPlay", 2, "OPTIONS",
     [](Request const& r) { return reply(r, "Public: DESCRIBE, SETUP, TEARDOWN\r\n"); },
     "RTSP HUB: Bad Public 'DESCRIBE, SETUP, TEARDOWN', PLAY not supported"},
    {"NoCSeq", 2, "DESCRIBE", [](Request const&) { return std::string("RTSP/1.0 200 OK\r\n\r\n"); },
     "RTSP HUB: Have no CSeq field"},
    {"OtherCSeq", 2, "DESCRIBE",
     [](Request const&) { return std::string("RTSP/1.0 200 OK\r\nCSeq: 99\r\n\r\n"); },
     "RTSP HUB: Bad CSeq, got 99 instead 2"},
    {"NotFound", 2, "DESCRIBE", [](Request const& r) { return reply(r, "", "", "404 Not Found"); },
     "RTSP HUB: There is not OK response 'RTSP/1.0 404 Not Found'"},
    {"BodyTooLong", 2, "DESCRIBE",
     [](Request const& r) { return reply(r, "Content-Length: 5000\r\n"); },
     "RTSP HUB: Content-Legth 5000 is more than 4096 bytes"},
    {"BodyCutShort", 2, "DESCRIBE",
     [](Request const& r) { return reply(r, "Content-Length: 300\r\n") + "v=0\r\n"; },
     "RTSP HUB: Can't receive 300 bytes declared by Content-Length"},
    {"NoStreams", 2, "DESCRIBE",
     [](Request const& r) { return reply(r, "", "v=0\r\ns=Empty\r\n"); }, ""},
    {"NoTransport", 2, "SETUP", [](Request const& r) { return reply(r, "Session: 1\r\n"); }, ""},
    {"UnicastForTcp", 3, "SETUP",
     [](Request const& r) { return reply(r, "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n"); },
     "RTSP HUB: Requested transport is unicast RTP/TCP, given unicast UDP instead"},
    {"InterleavedForUdp", 2, "SETUP",
     [](Request const& r) { return reply(r, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"); },
     "RTSP HUB: Requested transport is unicast RTP/UDP, given interleaved TCP/HTTP instead"},
    {"MulticastForUnicast", 2, "SETUP",
     [](Request const& r) { return reply(r, "Transport: RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001\r\n"); },
     "RTSP HUB: Requested transport is unicast RTP/UDP, given multicast instead"},
    {"ZixiForUdp", 2, "SETUP",
     [](Request const& r) { return reply(r, "Transport: ZIXI;unicast;client_port=50000\r\n"); },
     "RTSP HUB: Requested transport is unicast RTP/UDP, given unicast ZIXI instead"},
    {"UnknownProfile", 2, "SETUP",
     [](Request const& r) { return reply(r, "Transport: RAW/RAW/UDP;unicast;client_port=50000-50001\r\n"); },
     "RTSP HUB: Requested transport RAW/RAW/UDP not supported"},
    {"TunnelRefused", 4, "GET",
     [](Request const&) { return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"); },
     "RTSP HUB: Bad Content-Type, 'text/html' instead 'application/x-rtsp-tunnelled'"},
};

INSTANTIATE_TEST_SUITE_P(Replies, RtspClientFailure, testing::ValuesIn(kFailures),
                         [](testing::TestParamInfo<FailureCase> const& info) { return info.param.name; });

TEST(RtspClientSetup, TransportFollowsTheModeAndTheDescription)
{
    struct Case {
        int mode;
        std::string description;
        std::vector<std::string> transports;
        char const* detected;
    };
    // One start port serves every case, so the expected client ports can be written from it:
    // stream i asks for p + 2i and p + 2i + 1.
    int const p = rtsptest::freeUnicastPort();
    auto pair = [](int first) { return std::to_string(first) + "-" + std::to_string(first + 1); };
    // Mode 0 follows the SDP's connection line. A multicast address takes the SDP's own port pair,
    // 5004-5005, and a unicast one takes the start port. Mode 3 interleaves on channel pairs 0-1
    // and 2-3. Mode 5 asks for a single client port.
    Case const cases[] = {
        {0, sdp("239.1.2.3", 1, 5004), {"RTP/AVP/UDP;multicast;client_port=5004-5005"},
         "RTSP HUB: detected multicast in SDP"},
        {0, sdp("127.0.0.1", 2),
         {"RTP/AVP/UDP;unicast;client_port=" + pair(p), "RTP/AVP/UDP;unicast;client_port=" + pair(p + 2)},
         "RTSP HUB: detected unicast in SDP"},
        {3, sdp("127.0.0.1", 2),
         {"RTP/AVP/TCP;unicast;interleaved=0-1", "RTP/AVP/TCP;unicast;interleaved=2-3"}, nullptr},
        {5, sdp("127.0.0.1", 1), {"TS/UDP;unicast;client_port=" + std::to_string(p)}, nullptr},
    };
    for (Case const& c : cases) {
        ScriptedRtspServer server([&](Request const& r, unsigned int) {
            return r.method == "PLAY" ? "close" : goodReply(r, c.description);
        });
        bvtest::TestAssembly assembly;
        ASSERT_EQ(BV_OK, assembly.load(client(uriOf(server), c.mode, p).text()));
        ASSERT_EQ(BV_OK, assembly.start());
        EXPECT_TRUE(eventually([&] { return server.requests("PLAY").size() == 1; })) << c.mode;
        EXPECT_EQ(BV_OK, assembly.stop());
        std::vector<Request> const setups = server.requests("SETUP");
        ASSERT_EQ(setups.size(), c.transports.size()) << c.mode;
        for (std::size_t i = 0; i < setups.size(); ++i) {
            EXPECT_EQ(rtsptest::headerValue(setups[i].text, "Transport"), c.transports[i]) << c.mode;
            // Each SETUP goes to the base URI plus the stream's a=control value, for example
            // /live/stream=1 for the second m= line.
            EXPECT_EQ(setups[i].text.rfind("SETUP " + uriOf(server) + "/stream=" + std::to_string(i) + " ", 0), 0u)
                << setups[i].text;
        }
        if (c.detected) {
            EXPECT_TRUE(assembly.traced(c.detected)) << c.mode;
        }
        EXPECT_EQ(BV_OK, assembly.unload());
    }
}

TEST(RtspClientKeepAlive, OptionsGoOutAtHalfTheSessionTimeout)
{
    // A session timeout of 2 seconds makes the keep-alives due every 1000 ms.
    ScriptedRtspServer server([](Request const& r, unsigned int) { return goodReply(r, sdp(), 2); });
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(client(uriOf(server), 3).text()));
    ASSERT_EQ(BV_OK, assembly.start());
    // The first OPTIONS opens the conversation; three more keep it alive.
    EXPECT_TRUE(eventually([&] { return server.requests("OPTIONS").size() >= 4; }, 6000));
    EXPECT_EQ(BV_OK, assembly.stop());
    std::vector<Request> const options = server.requests("OPTIONS");
    ASSERT_GE(options.size(), 4u);
    // Starts at 2 because the gap between the opening OPTIONS and the first keep-alive depends on
    // how long DESCRIBE, SETUP and PLAY took. Later gaps are half the timeout, 1000 ms, give or
    // take 250.
    for (std::size_t i = 2; i < options.size(); ++i) {
        auto const gap = std::chrono::duration_cast<std::chrono::milliseconds>(options[i].at - options[i - 1].at);
        EXPECT_NEAR(gap.count(), 1000, 250) << "keep-alive " << i;
    }
    // Keep-alives carry the session id from the SETUP reply.
    EXPECT_EQ(rtsptest::headerValue(options.back().text, "Session"), "4711");
    EXPECT_EQ(BV_OK, assembly.unload());
}

TEST(RtspClientTsUdp, DatagramsArePackedFiveToAnEightKilobytePacket)
{
    ScriptedRtspServer server([](Request const& r, unsigned int) { return goodReply(r); });
    int const port = rtsptest::freeUnicastPort();
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(client(uriOf(server), 5, port).text()));
    ASSERT_EQ(BV_OK, assembly.start());
    // Waits for the bind trace so that no datagram is sent before the port is listening.
    ASSERT_TRUE(eventually([&] { return assembly.traced("RTSP HUB: bound to port " + std::to_string(port)); }));
    int const sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::uint8_t> sent;
    for (int datagram = 0; datagram < 10; ++datagram) {
        std::vector<std::uint8_t> payload(1316);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = i % 188 == 0 ? 0x47 : static_cast<std::uint8_t>(datagram + i);
        sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sent.insert(sent.end(), payload.begin(), payload.end());
    }
    close(sender);
    auto sink = assembly.probeSink("Out");
    // Ten datagrams of 1316 bytes, five to a packet, make exactly two packets of 6580 bytes.
    EXPECT_TRUE(eventually([&] { return sink->Received().size() == 2; }));
    EXPECT_EQ(BV_OK, assembly.stop());
    std::vector<std::uint8_t> received;
    for (bvtest::ProbePacket const& packet : sink->Received()) {
        EXPECT_EQ(packet.data.size(), 5u * 1316);
        EXPECT_EQ(packet.formatId, 0x30041);
        received.insert(received.end(), packet.data.begin(), packet.data.end());
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(BV_OK, assembly.unload());
}

TEST(RtspClientZixi, FramesFromTheFeederArriveOneToAPacket)
{
    int const port = rtsptest::freeUnicastPort();
    ScriptedRtspServer server([](Request const& r, unsigned int) { return goodReply(r); });
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(client(uriOf(server), 6, port).text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(eventually([&] { return server.requests("PLAY").size() == 1; }));
    // Mode 6 asks for a single client port, the configured start port.
    EXPECT_EQ(rtsptest::headerValue(server.requests("SETUP").at(0).text, "Transport"),
              "ZIXI;unicast;client_port=" + std::to_string(port));
    void* feeder = bvtest::openZixiFeeder("127.0.0.1", port);
    ASSERT_NE(feeder, nullptr);
    auto sink = assembly.probeSink("Out");
    std::vector<std::string> sent;
    // The receiver binds once PLAY is answered: repeat the first frame until one arrives.
    std::string const first(1316, 'G');
    EXPECT_TRUE(eventually([&] {
        zixi_send_frame(feeder, first.data(), static_cast<unsigned int>(first.size()), 0);
        return !sink->Received().empty();
    }));
    for (int frame = 0; frame < 3; ++frame) {
        // The frames are 188, 376 and 564 bytes of 'a', 'b' and 'c', so both size and content
        // identify each one.
        sent.emplace_back(188 * (frame + 1), static_cast<char>('a' + frame));
        EXPECT_EQ(zixi_send_frame(feeder, sent.back().data(), static_cast<unsigned int>(sent.back().size()), 0), 0);
    }
    // Repeats of the first frame may still be on their way: the last three count.
    auto lastThree = [&] {
        std::vector<bvtest::ProbePacket> const got = sink->Received();
        std::vector<std::string> tail;
        for (std::size_t i = got.size() >= 3 ? got.size() - 3 : 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].formatId, 0x30041);
            tail.emplace_back(got[i].data.begin(), got[i].data.end());
        }
        return tail;
    };
    EXPECT_TRUE(eventually([&] { return lastThree() == sent; }));
    EXPECT_EQ(zixi_close_stream(feeder), 0);
    EXPECT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(BV_OK, assembly.unload());
}

TEST(RtspClientZixi, AFailedAcceptEndsTheSetUpAndFreesTheHandlesTaken)
{
    int const port = rtsptest::freeUnicastPort();
    // Both streams on one port: the second accept finds it taken.
    ScriptedRtspServer server([port](Request const& r, unsigned int) {
        if (r.method != "SETUP")
            return goodReply(r, sdp("127.0.0.1", 2));
        // Both SETUP replies name the same port, so the second stream's accept finds it held by
        // the first.
        return reply(r, "Session: 1\r\nTransport: ZIXI;unicast;client_port=" + std::to_string(port) + "\r\n");
    });
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(client(uriOf(server), 6, port).text()));
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_TRUE(eventually([&] { return assembly.traced("RTSP HUB: can't do accept"); }));
    EXPECT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(BV_OK, assembly.unload());
    // The first slot's port is free again.
    int const fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

TEST(RtspClientFeedback, NacksOfAUnicastStreamGoToTheServerNotTheOriginLine)
{
    // The origin line names another loopback address: feedback sent there
    // would never reach the server's port on 127.0.0.1.
    std::string const description =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=Test\r\nt=0 0\r\nm=video 0 RTP/AVPF 33\r\na=control:stream=0\r\n";
    int const feedback = rtsptest::freeUnicastPort();
    // Listens at feedback + 1, the second of the server ports that the SETUP reply names, which is
    // where the NACK is awaited.
    int const listener = serverUdpSocket(feedback + 1);
    ASSERT_GE(listener, 0);
    ScriptedRtspServer server([&](Request const& r, unsigned int) {
        return r.method != "SETUP" ? goodReply(r, description) : setupWithServerPorts(r, feedback);
    });
    int const port = rtsptest::freeUnicastPort();
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(client(uriOf(server), 2, port).text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(eventually([&] { return assembly.traced("RTSP HUB: bound receiver to :" + std::to_string(port)); }));
    int const sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    RtpBufferPool pool(4);
    // Sending 10 and then 14 leaves 11, 12 and 13 missing.
    for (std::uint16_t seq : {10, 14}) {
        RtpBufferRef packet = rtptest::media(pool, seq, 188);
        sendto(sender, packet->data, packet->length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    pollfd wait{listener, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 3000), 1) << assembly.traces();
    std::uint8_t nack[64];
    // The 16 bytes are the 12-byte RTCP feedback header plus one 4-byte NACK entry. Its packet ID
    // at bytes 12-13 is 11, the first lost number. 12 and 13 fit in the same entry's bitmask.
    ASSERT_EQ(recv(listener, nack, sizeof nack, 0), 16);
    EXPECT_EQ(nack[1], 205) << "generic NACK";
    EXPECT_EQ(nack[12] << 8 | nack[13], 11);
    close(sender);
    close(listener);
    EXPECT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(BV_OK, assembly.unload());
}

TEST(RtspClientCredentials, WritingUserOrPasswordTrimsBoth)
{
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(client("rtsp://127.0.0.1:554/live", 2).text()));
    // Leading and trailing spaces and tabs go in; only the inner word must come back when read.
    EXPECT_EQ(BV_OK, assembly.putText("RTSP Client", "User", "  viewer\t"));
    EXPECT_EQ(BV_OK, assembly.putText("RTSP Client", "Password", " secret  "));
    EXPECT_EQ(assembly.textValue("RTSP Client", "User"), "viewer");
    EXPECT_EQ(assembly.textValue("RTSP Client", "Password"), "secret");
    EXPECT_EQ(BV_OK, assembly.unload());
}

TEST(RtspClientBackchannel, TheInputsAdtsFormatIsOfferedInSetParameter)
{
    ScriptedRtspServer server([](Request const& r, unsigned int) {
        // SET_PARAMETER gets a plain 200 OK, without the Session header that goodReply would add.
        return r.method == "SET_PARAMETER" ? reply(r) : goodReply(r);
    });
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(talkingClient(uriOf(server), 2)));
    ASSERT_EQ(BV_OK, assembly.start());
    bvtest::ProbePacket adts;
    adts.formatId = 0x20301;
    adts.data = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC};  // 48 kHz, two channels
    // The offer is expected to describe the format of the packet sent to input 1 here.
    ASSERT_EQ(BV_OK, assembly.probeSource("Talk")->Send(1, adts));
    EXPECT_TRUE(eventually([&] { return server.requests("SETUP").size() == 1; }));
    EXPECT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(rtsptest::headerValue(server.requests("DESCRIBE").at(0).text, "Require"), "backchannel");
    std::vector<Request> const offers = server.requests("SET_PARAMETER");
    ASSERT_EQ(offers.size(), 1u);
    std::uint8_t record[kBackchannelRecordSize] = {};
    // The value of the backchannel header is parsed into a fixed-size record, and the record's
    // words are then checked one by one.
    ASSERT_TRUE(read_backchannel(rtsptest::headerValue(offers[0].text, "backchannel").c_str(), record));
    EXPECT_EQ(record_word(record, kRecordFormat), 0x20301u);
    EXPECT_EQ(record_word(record, kRecordSampleRate), 48000u);
    EXPECT_EQ(record_word(record, kRecordChannels), 2u);
    EXPECT_EQ(BV_OK, assembly.unload());
}

TEST(RtspClientBackchannel, WithoutAnInputTheOfferIsSkipped)
{
    ScriptedRtspServer server([](Request const& r, unsigned int) { return goodReply(r); });
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK,
              assembly.load(client(uriOf(server), 2).property("RTSP Client", "Use backchannel", "1").text()));
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_TRUE(eventually([&] { return server.requests("PLAY").size() == 1; }));
    EXPECT_EQ(BV_OK, assembly.stop());
    // With nothing wired into input 1, no format is known and no SET_PARAMETER goes out. Yet the
    // requests still carry Require: backchannel.
    EXPECT_TRUE(server.requests("SET_PARAMETER").empty());
    EXPECT_EQ(rtsptest::headerValue(server.requests("PLAY").at(0).text, "Require"), "backchannel");
    EXPECT_EQ(BV_OK, assembly.unload());
}

// The talkback path: G.711 packets given to the client's input come out as
// RTP at the server, over UDP to the ports its SETUP reply named, or
// interleaved on the RTSP connection on the back channel's channel pair.
struct TalkbackCase {
    char const* name;
    int mode;
};

class RtspClientTalkback : public testing::TestWithParam<TalkbackCase>
{
};

TEST_P(RtspClientTalkback, InputAudioReachesTheServerAsConsecutiveRtp)
{
    // Mode 2 sends the talkback RTP by UDP. Mode 3 interleaves it on the RTSP connection.
    bool const udp = GetParam().mode == 2;
    // The second m= line is the send-only back channel, with control backchannel and payload type
    // 0.
    std::string const description = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Test\r\nt=0 0\r\n"
                                    "m=video 0 RTP/AVP 33\r\na=control:stream=0\r\n"
                                    "m=audio 0 RTP/AVP 0\r\na=control:backchannel\r\na=sendonly\r\n";
    int const serverPort = rtsptest::freeUnicastPort();
    // Bound before the server answers, so the port named in the SETUP reply is already listening
    // when RTP arrives.
    int const listener = serverUdpSocket(serverPort);
    ASSERT_GE(listener, 0);
    ScriptedRtspServer server([&](Request const& r, unsigned int) {
        if (r.method == "SET_PARAMETER")
            return reply(r);
        // Only UDP SETUP replies name server ports. In TCP mode goodReply echoes the interleaved
        // transport unchanged.
        return r.method != "SETUP" || !udp ? goodReply(r, description) : setupWithServerPorts(r, serverPort);
    });
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(talkingClient(uriOf(server), GetParam().mode)));
    ASSERT_EQ(BV_OK, assembly.start());
    // Playing (state 7) is reached only once the sender is in place.
    ASSERT_TRUE(eventually([&] { return assembly.intValue("RTSP Client", "Internal state") == 7; }))
        << assembly.traces();
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 4; ++i) {
        bvtest::ProbePacket ulaw;
        ulaw.formatId = 0x20401;
        ulaw.clockRate = 8000;
        // Each packet holds 160 samples at 8000 Hz, so the PTS steps 0, 160, 320 and 480.
        ulaw.pts = 160 * i;
        ulaw.format.assign(28, 0);
        for (int b = 0; b < 160; ++b)
            ulaw.data.push_back(static_cast<std::uint8_t>(i * 7 + b));
        sent.push_back(ulaw.data);
        ASSERT_EQ(BV_OK, assembly.probeSource("Talk")->Send(1, ulaw));
    }
    std::vector<std::string> received;
    if (udp) {
        for (std::size_t i = 0; i < sent.size(); ++i) {
            pollfd wait{listener, POLLIN, 0};
            ASSERT_EQ(poll(&wait, 1, 3000), 1) << assembly.traces();
            char datagram[2048];
            ssize_t const got = recv(listener, datagram, sizeof datagram, 0);
            ASSERT_GT(got, 0);
            received.emplace_back(datagram, static_cast<std::size_t>(got));
        }
    } else {
        // Channel 2 is the second slot's RTP; its sender reports go on 3.
        auto media = [&] {
            received.clear();
            for (std::string const& frame : server.frames()) {
                // The first byte of each frame is its interleaved channel. substr(1) strips it and
                // leaves the RTP packet.
                if (frame[0] == 2)
                    received.push_back(frame.substr(1));
            }
            return received.size() >= sent.size();
        };
        ASSERT_TRUE(eventually(media)) << assembly.traces();
    }
    EXPECT_EQ(BV_OK, assembly.stop());
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::string const& rtp = received[i];
        // A 12-byte RTP header with no CSRCs or extension, followed by the 160 sample bytes
        // unchanged.
        ASSERT_EQ(rtp.size(), 12 + sent[i].size());
        EXPECT_EQ(rtp[1] & 0x7F, 0) << "PCMU";
        EXPECT_EQ(std::vector<std::uint8_t>(rtp.begin() + 12, rtp.end()), sent[i]);
        auto sequence = [](std::string const& p) {
            return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[2]) << 8 | static_cast<std::uint8_t>(p[3]));
        };
        if (i > 0)
            EXPECT_EQ(sequence(rtp), static_cast<std::uint16_t>(sequence(received[i - 1]) + 1));
    }
    close(listener);
    EXPECT_EQ(BV_OK, assembly.unload());
}

INSTANTIATE_TEST_SUITE_P(Modes, RtspClientTalkback, testing::Values(TalkbackCase{"Udp", 2}, TalkbackCase{"Tcp", 3}),
                         [](testing::TestParamInfo<TalkbackCase> const& info) { return info.param.name; });
