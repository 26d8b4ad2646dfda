// "RTSP Server" in an assembly, spoken to by a hand-driven client: the
// routing of methods, DESCRIBE, SETUP and PLAY over UDP and interleaved,
// each refusal, Digest, the tunnel, the talkback record, video on demand,
// the clients count, the connection cap and the request-head deadline.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "Base64.h"
#include "Digest.h"
#include "RtspServerAssembly.h"
#include "bv/BvConnection.h"
#include "bv/IBaseComponent.h"
#include "bv/IRtspHub.h"
#include "bv/IStreamPacket.h"
#include "bvtest/LifeCycle.h"

namespace {

using rtsptest::headerValue;
using rtsptest::RtspTestClient;
using rtsptest::sessionOf;
using rtsptest::statusOf;
using rtsptest::transportField;
using rtsptest::UdpPort;

// Each fixture test starts a ServerAssembly, connects one or more RtspTestClient instances to
// port(), sends hand-written requests and checks status codes, headers and bodies of the replies.
// Tests that stream use feedUntil(), which pushes transport stream chunks into input 1 of the
// probe source until a predicate sees RTP arrive on a UdpPort or as an interleaved frame. start()
// must succeed before source, run or url() are used, and PLAY has to follow a SETUP whose Session
// id it repeats. A few tests extend the assembly with a probe sink, a reader or an RTSP client, or
// reach the server through its IBaseComponent and IRtspHub interfaces.
class RtspServerLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(RtspServerLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

// The cases come from bvtest::lifeCycleCases for the rtspHub library in RTSPHUB_DIR, limited to
// the server class; lifeCycleName gives each instance its test name.
INSTANTIATE_TEST_SUITE_P(librtspHub, RtspServerLifeCycle,
                         testing::ValuesIn(bvtest::lifeCycleCases("rtspHub", RTSPHUB_DIR, {rtsptest::kServerClass})),
                         bvtest::lifeCycleName);

// The RTCP port is the next one up: port 40000 gives "client_port=40000-40001".
std::string clientPorts(int port)
{
    return "client_port=" + std::to_string(port) + "-" + std::to_string(port + 1);
}

std::uint32_t ssrcOf(std::vector<std::uint8_t> const& rtp)
{
    // The SSRC is bytes 8 to 11 of the fixed RTP header, read big-endian: bytes 12 34 56 78 give
    // 0x12345678. Anything shorter than the 12-byte header gives 0.
    return rtp.size() < 12 ? 0 : std::uint32_t(rtp[8]) << 24 | std::uint32_t(rtp[9]) << 16 | rtp[10] << 8 | rtp[11];
}

// Inheriting from both lets each test call start(), url(), port(), run and source directly; the
// ServerAssembly destructor stops and unloads the assembly after every test.
class RtspServer : public ::testing::Test, public rtsptest::ServerAssembly
{
protected:
    // The streamers resume after the PLAY reply left: input 1 is sent until
    // got() finds what it waits for.
    bool feedUntil(std::function<bool()> const& got)
    {
        // At most 500 chunks per call. Each send takes the next index from m_sent, so chunk bytes
        // and pts keep moving on across calls within one test.
        for (int i = 0; i < 500; ++i) {
            // A failed Send ends the wait at once with false, as does running out of the 500
            // rounds.
            if (source->Send(1, rtsptest::tsChunk(1, m_sent++)) != BV_OK)
                return false;
            // The predicates given here wait briefly on the client's socket, so each round both
            // feeds the streamer and listens for what it sent.
            if (got())
                return true;
        }
        return false;
    }

    // SETUP of live/track0 to the UDP port and PLAY; the SETUP reply.
    std::string play(RtspTestClient& client, int port, std::string const& extra = "")
    {
        // extra goes inside the Transport header, after the client ports, so a caller can add
        // fields such as ";ssrc=12345678".
        std::string const setup = client.request(
            "SETUP", url("live/track0"), "Transport: RTP/AVP;unicast;" + clientPorts(port) + extra + "\r\n");
        // EXPECT rather than ASSERT: gtest's ASSERT macros return void and cannot be used in a
        // function returning std::string.
        EXPECT_EQ(200, statusOf(setup)) << setup;
        // PLAY is sent to the aggregate URL "live/", not to the track, with the id taken from the
        // SETUP reply.
        std::string const played = client.request("PLAY", url("live/"), "Session: " + sessionOf(setup) + "\r\n");
        EXPECT_EQ(200, statusOf(played)) << played;
        return setup;
    }

    // Index of the next chunk for input 1, shared by feedUntil and the tests' own sends so pts
    // stays increasing.
    int m_sent = 0;
};

}  // namespace

TEST_F(RtspServer, MethodsAndVersionsGetTheirStatus)
{
    ASSERT_TRUE(start());
    // line is a whole request line; status is the prefix the reply must start with, so 501 and 400
    // cases match any reason phrase.
    struct Case {
        std::string line;
        char const* status;
    } const cases[] = {
        {"OPTIONS " + url() + " RTSP/1.0", "RTSP/1.0 200 OK"},
        {"PAUSE " + url() + " RTSP/1.0", "RTSP/1.0 501"},
        {"GET_PARAMETER " + url() + " RTSP/1.0", "RTSP/1.0 501"},
        {"RECORD " + url() + " RTSP/1.0", "RTSP/1.0 501"},
        {"options " + url() + " RTSP/1.0", "RTSP/1.0 400"},
        {"OPTIONS " + url(), "RTSP/1.0 400"},
        {"OPTIONS " + url() + " RTSP/2.0", "RTSP/1.0 505"},
        {"PUT /x HTTP/1.0", "HTTP/1.0 405"},
    };
    RtspTestClient client;
    ASSERT_TRUE(client.connect(port()));
    // All cases share one connection, so every error reply here must leave the connection open for
    // the next request.
    for (Case const& c : cases) {
        ASSERT_TRUE(client.send(c.line + "\r\nCSeq: 7\r\n\r\n"));
        std::string const reply = client.reply();
        EXPECT_EQ(0u, reply.find(c.status)) << c.line << "\n" << reply;
        // Only RTSP replies are checked for the echoed CSeq; the HTTP 405 reply is not.
        if (reply.compare(0, 4, "RTSP") == 0) {
            EXPECT_EQ("7", headerValue(reply, "CSeq")) << c.line;
        }
    }
    // The Public list leaves out PAUSE, GET_PARAMETER and RECORD, in line with their 501 replies
    // above.
    EXPECT_EQ("OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, SET_PARAMETER",
              headerValue(client.request("OPTIONS", url()), "Public"));
}

TEST_F(RtspServer, DescribeWritesTheSessionOfTheNamedInputs)
{
    ASSERT_TRUE(start());
    RtspTestClient client;
    ASSERT_TRUE(client.connect(port()));
    // The name is asked for as "Both" while the URI is configured as "both"; the Content-Base
    // check below expects the lower-case name, so matching ignores case.
    std::string const reply = client.request("DESCRIBE", url("Both"), "Accept: application/sdp\r\n");
    ASSERT_EQ(200, statusOf(reply)) << reply;
    EXPECT_EQ(url("both") + "/", headerValue(reply, "Content-Base"));
    // The SDP body starts after the blank line; Content-Length must equal its exact size.
    std::string const sdp = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::to_string(sdp.size()), headerValue(reply, "Content-Length"));
    // Two inputs give six controls, track0 to track5, grouped by FEC as 0 2 4 and 1 3 5; each
    // transport stream track uses payload type 33, MP2T at 90 kHz, receive-only.
    for (char const* line : {"s=both\r\n", "a=group:FEC 0 2 4\r\n", "a=group:FEC 1 3 5\r\n",
                             "m=video 0 RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\na=recvonly\r\na=control:track0\r\n",
                             "a=control:track1\r\n", "a=control:track5\r\n"})
        EXPECT_NE(std::string::npos, sdp.find(line)) << line << "\n" << sdp;

    // Require: backchannel adds a send-only audio section with payload type 102 and control
    // "backchannel" to the same session.
    std::string const talk =
        client.request("DESCRIBE", url("live"), "Accept: application/sdp\r\nRequire: backchannel\r\n");
    EXPECT_NE(std::string::npos, talk.find("\r\nm=audio 0 RTP/AVP 102\r\na=sendonly\r\na=control:backchannel\r\n"))
        << talk;
    // An unknown name gives 454, an Accept without SDP gives 406, and a Require other than
    // backchannel gives 551.
    EXPECT_EQ(454, statusOf(client.request("DESCRIBE", url("nothing"), "Accept: application/sdp\r\n")));
    EXPECT_EQ(406, statusOf(client.request("DESCRIBE", url("live"), "Accept: text/plain\r\n")));
    EXPECT_EQ(551, statusOf(client.request("DESCRIBE", url("live"), "Accept: application/sdp\r\nRequire: x\r\n")));
}

TEST_F(RtspServer, HevcDescriptionWithLargeParameterSetsIsWhole)
{
    ASSERT_TRUE(start());
    // Base64 of the 3000-byte VPS alone is 4000 characters, so the description is far longer than
    // one small buffer.
    std::vector<std::uint8_t> vps(3000), sps(2500), pps(40);
    for (std::size_t i = 0; i < vps.size(); ++i)
        vps[i] = static_cast<std::uint8_t>(i * 7 + 1);
    vps[0] = 0x40;
    sps.assign(sps.size(), 0x42);
    pps.assign(pps.size(), 0x44);
    VideoFormatInfo info{};
    info.formatId = FID_HEVC;
    info.level = 93;
    info.profile = 1;
    // The format record only points into these vectors; they live until the test ends, past every
    // use of the format.
    info.vps.data = vps.data();
    info.vps.length = static_cast<std::uint32_t>(vps.size());
    info.sps.data = sps.data();
    info.sps.length = static_cast<std::uint32_t>(sps.size());
    info.pps.data = pps.data();
    info.pps.length = static_cast<std::uint32_t>(pps.size());
    bvtest::ProbePacket format;
    format.formatId = FID_HEVC;
    format.format.resize(sizeof info);
    std::memcpy(format.format.data(), &info, sizeof info);
    // The format is changed after start(), so the DESCRIBE below must reflect what input 1 carries
    // now.
    source->SetOutputFormat(1, format);

    RtspTestClient client;
    ASSERT_TRUE(client.connect(port()));
    std::string const reply = client.request("DESCRIBE", url("live"), "Accept: application/sdp\r\n");
    ASSERT_EQ(200, statusOf(reply));
    std::string const sdp = reply.substr(reply.find("\r\n\r\n") + 4);
    // A Content-Length equal to the body size shows the large description was sent whole.
    EXPECT_EQ(std::to_string(sdp.size()), headerValue(reply, "Content-Length"));
    std::vector<char> encoded(base64_encoded_size(vps.size()) + 1);
    std::size_t const length = base64_encode(reinterpret_cast<char const*>(vps.data()), vps.size(), encoded.data());
    // The trailing ";" makes the match fail if the VPS value was cut short anywhere.
    EXPECT_NE(std::string::npos, sdp.find("sprop-vps=" + std::string(encoded.data(), length) + ";"));
    EXPECT_NE(std::string::npos, sdp.find("a=control:track0\r\n"));
}

TEST_F(RtspServer, PlaySendsRtpToTheClientPortsWithTheReportedSsrc)
{
    ASSERT_TRUE(start());
    UdpPort udp;
    RtspTestClient client;
    ASSERT_TRUE(client.connect(port()));
    std::string const setup = play(client, udp.port());
    std::string const transport = headerValue(setup, "Transport");
    // The reply names the lower transport explicitly as RTP/AVP/UDP and adds its own server_port.
    EXPECT_EQ(0u, transport.find("RTP/AVP/UDP;unicast;server_port=")) << transport;
    EXPECT_EQ("127.0.0.1", transportField(transport, "destination"));
    EXPECT_EQ(std::to_string(udp.port()) + "-" + std::to_string(udp.port() + 1),
              transportField(transport, "client_port"));
    // size()+1 equal to 16 means the session id has 15 characters.
    EXPECT_EQ(16u, sessionOf(setup).size() + 1);
    // The Session header reads "<id>;timeout=60"; skipping the id and ";timeout=" leaves the
    // timeout.
    EXPECT_EQ("60", headerValue(setup, "Session").substr(sessionOf(setup).size() + std::strlen(";timeout=")));
    std::vector<std::uint8_t> rtp;
    ASSERT_TRUE(feedUntil([&] { return !(rtp = udp.packet(20)).empty(); }));
    // At least the 12-byte RTP header plus one seven-packet chunk of 7 * 188 = 1316 bytes.
    ASSERT_GE(rtp.size(), 12u + 7 * 188);
    // The low seven bits of byte 1 are the payload type; masking drops the marker bit.
    EXPECT_EQ(33, rtp[1] & 0x7F);
    // The Transport ssrc is written in hex, so it is parsed with base 16 before comparing.
    EXPECT_EQ(std::stoul(transportField(transport, "ssrc"), nullptr, 16), ssrcOf(rtp));

    // A second client asking for its own SSRC shares the input's streamer:
    // it is told, and gets, the same one.
    UdpPort other;
    RtspTestClient second;
    ASSERT_TRUE(second.connect(port()));
    // The asked-for ssrc=12345678 is overridden by the streamer's own SSRC.
    std::string const asked = play(second, other.port(), ";ssrc=12345678");
    EXPECT_EQ(transportField(transport, "ssrc"), transportField(headerValue(asked, "Transport"), "ssrc"));
    std::vector<std::uint8_t> shared;
    ASSERT_TRUE(feedUntil([&] { return !(shared = other.packet(20)).empty(); }));
    EXPECT_EQ(ssrcOf(rtp), ssrcOf(shared));
    // Only the first client is torn down; the second ends with its connection when the test
    // finishes.
    EXPECT_EQ(200, statusOf(client.request("TEARDOWN", url("live/"), "Session: " + sessionOf(setup) + "\r\n")));
}

TEST_F(RtspServer, InterleavedPlaySendsFramesOnTheConnection)
{
    ASSERT_TRUE(start());
    RtspTestClient client;
    ASSERT_TRUE(client.connect(port()));
    std::string const setup =
        client.request("SETUP", url("live/track0"), "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
    ASSERT_EQ(200, statusOf(setup)) << setup;
    // The reply echoes the interleaved transport exactly, with no server_port or destination
    // added.
    EXPECT_EQ("RTP/AVP/TCP;unicast;interleaved=4-5", headerValue(setup, "Transport"));
    ASSERT_EQ(200, statusOf(client.request("PLAY", url("live/"), "Session: " + sessionOf(setup) + "\r\n")));
    int channel = -1;
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(feedUntil([&] { return client.frame(channel, payload, 20); }));
    EXPECT_EQ(4, channel);
    ASSERT_GE(payload.size(), 12u + 7 * 188);
    // tsChunk puts 0x47 at every 188th byte from 0, so the first payload byte after the header
    // must be 0x47.
    EXPECT_EQ(0x47, payload[12]);
    // Replies still come whole between the frames.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(BV_OK, source->Send(1, rtsptest::tsChunk(1, m_sent++)));
    EXPECT_EQ(200, statusOf(client.request("OPTIONS", url())));
}

TEST_F(RtspServer, Ipv6ClientsAreAnsweredWithTheirOwnAddresses)
{
    ASSERT_TRUE(start({{"Use IPv6", "1"}}));
    RtspTestClient client;
    // The second argument asks for the IPv6 loopback; hosts without it skip the test rather than
    // fail.
    if (!client.connect(port(), true))
        GTEST_SKIP() << "no IPv6 loopback";
    std::string const base = "rtsp://[::1]:" + std::to_string(port()) + "/live";
    std::string const described = client.request("DESCRIBE", base, "Accept: application/sdp\r\n");
    ASSERT_EQ(200, statusOf(described)) << described;
    EXPECT_EQ(base + "/", headerValue(described, "Content-Base"));
    // The connection line carries the client's own IPv6 address.
    EXPECT_NE(std::string::npos, described.find("\r\nc=IN IP6 ::1\r\n")) << described;
    std::string const setup =
        client.request("SETUP", base + "/track0", "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n");
    ASSERT_EQ(200, statusOf(setup)) << setup;
    EXPECT_EQ("::1", transportField(headerValue(setup, "Transport"), "destination"));
    // A destination other than the client's address is refused with 403 even with a valid session.
    EXPECT_EQ(403, statusOf(client.request("SETUP", base + "/track1",
                                           "Transport: RTP/AVP;unicast;destination=::2;client_port=40000-40001\r\n"
                                           "Session: " + sessionOf(setup) + "\r\n")));
}

TEST_F(RtspServer, RequestsOutsideTheirPlaceAreRefused)
{
    // NACK off makes the RTP/AVPF case below a 400.
    ASSERT_TRUE(start({{"RTCP AVPF NACK enabled", "0"}}));
    std::string const udp = "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n";
    struct Case {
        char const* what;
        std::string method, path, headers;
        int status;
    } const cases[] = {
        {"a third party as destination", "SETUP", "live/track0",
         "Transport: RTP/AVP;unicast;destination=10.1.2.3;client_port=40000-40001\r\n", 403},
        {"multicast on a session without group", "SETUP", "live/track0",
         "Transport: RTP/AVP;multicast;destination=239.1.1.1;port=40000-40001\r\n", 403},
        {"a track the session lacks", "SETUP", "live/track3", udp, 404},
        {"the back channel without Require", "SETUP", "live/backchannel", udp, 404},
        {"no transport", "SETUP", "live/track0", "", 400},
        {"AVPF while NACK is off", "SETUP", "live/track0", "Transport: RTP/AVPF;unicast;client_port=40000-40001\r\n",
         400},
        {"a session that is not this connection's", "SETUP", "live/track0", udp + "Session: ABC\r\n", 454},
        {"PLAY before SETUP", "PLAY", "live/", "Session: ABC\r\n", 454},
        {"TEARDOWN without session", "TEARDOWN", "live/", "", 400},
        {"PLAY of a track", "PLAY", "live/track0", "Session: ABC\r\n", 460},
        {"SET_PARAMETER without backchannel", "SET_PARAMETER", "live/", "", 406},
    };
    // Each case gets a fresh connection so no session state from one case leaks into the next;
    // "ABC" stands for a session no connection owns.
    for (Case const& c : cases) {
        RtspTestClient client;
        ASSERT_TRUE(client.connect(port()));
        EXPECT_EQ(c.status, statusOf(client.request(c.method, url(c.path), c.headers))) << c.what;
    }

    RtspTestClient client;
    ASSERT_TRUE(client.connect(port()));
    std::string const setup = client.request("SETUP", url("live/track0"), udp);
    ASSERT_EQ(200, statusOf(setup));
    // Without a Session header, a second SETUP on a connection that already has one is refused:
    // one session per connection.
    EXPECT_EQ(403, statusOf(client.request("SETUP", url("live/track1"), udp))) << "a second session";
    std::string const session = "Session: " + sessionOf(setup) + "\r\n";
    EXPECT_EQ(200, statusOf(client.request("SETUP", url("live/track1"), udp + session)));
    EXPECT_EQ(200, statusOf(client.request("TEARDOWN", url("live/"), session)));
    // After TEARDOWN the id is unknown, so PLAY gets 454 like a foreign session.
    EXPECT_EQ(454, statusOf(client.request("PLAY", url("live/"), session))) << "PLAY after TEARDOWN";
}

TEST_F(RtspServer, DigestGuardsEveryRequestOnceAUserIsSet)
{
    ASSERT_TRUE(start());
    // The user is stored trimmed of spaces, and the password reads back empty while H(A1) exposes
    // the digest of user, realm and password.
    ASSERT_EQ(BV_OK, run.putText(rtsptest::kServer, "User", " admin "));
    ASSERT_EQ(BV_OK, run.putText(rtsptest::kServer, "Password", "secret"));
    EXPECT_EQ("admin", run.textValue(rtsptest::kServer, "User"));
    EXPECT_EQ("", run.textValue(rtsptest::kServer, "Password"));
    std::string const ha1 = digest_ha1("admin", "RTSP HUB svn-93885", "secret");
    EXPECT_EQ(ha1, run.textValue(rtsptest::kServer, "H(A1)"));
    // The password counts only with the user applied before it: the user
    // alone stands for an empty password.
    ASSERT_EQ(BV_OK, run.putText(rtsptest::kServer, "User", "admin"));
    EXPECT_EQ(digest_ha1("admin", "RTSP HUB svn-93885", ""), run.textValue(rtsptest::kServer, "H(A1)"));
    ASSERT_EQ(BV_OK, run.putText(rtsptest::kServer, "Password", "secret"));

    RtspTestClient client;
    ASSERT_TRUE(client.connect(port()));
    // Once a user is set, even OPTIONS without credentials gets 401 with a Digest challenge.
    std::string const challenge = client.request("OPTIONS", url());
    ASSERT_EQ(401, statusOf(challenge));
    std::string realm, nonce;
    ASSERT_TRUE(getAuthorizationDirectives(headerValue(challenge, "WWW-Authenticate").c_str(), realm, nonce, nullptr));
    // The nonce from the challenge is 32 characters long.
    EXPECT_EQ(32u, nonce.size());
    struct Case {
        char const* password;
        int status;
    } const cases[] = {{"wrong", 401}, {"secret", 200}};
    for (Case const& c : cases) {
        // The Authorization line is computed for method OPTIONS and the same URI the request uses.
        std::string const line =
            authorization_line("admin", c.password, realm.c_str(), nonce.c_str(), "OPTIONS", url().c_str(), nullptr);
        std::string const reply = client.request("OPTIONS", url(), line);
        EXPECT_EQ(c.status, statusOf(reply)) << c.password;
        // A 401 carries a fresh challenge; realm and nonce are taken from it so the next attempt
        // answers the latest nonce.
        if (statusOf(reply) == 401) {
            getAuthorizationDirectives(headerValue(reply, "WWW-Authenticate").c_str(), realm, nonce, nullptr);
        }
    }
}

TEST_F(RtspServer, TunnelCarriesRequestsAndRefusesASecondPost)
{
    ASSERT_TRUE(start());
    RtspTestClient get, post, intruder;
    ASSERT_TRUE(get.connect(port()) && post.connect(port()) && intruder.connect(port()));
    std::string const cookie = "x-sessioncookie: 7f3a\r\n";
    // The GET leg with the cookie opens the tunnel; replies to tunnelled requests come back on it.
    ASSERT_TRUE(get.send("GET /live HTTP/1.0\r\n" + cookie + "Accept: application/x-rtsp-tunnelled\r\n\r\n"));
    std::string const opened = get.reply();
    EXPECT_EQ(0u, opened.find("HTTP/1.0 200 OK")) << opened;
    EXPECT_EQ("application/x-rtsp-tunnelled", headerValue(opened, "Content-Type"));
    std::string const postHead =
        "POST /live HTTP/1.0\r\n" + cookie + "Content-Type: application/x-rtsp-tunnelled\r\n\r\n";
    // Encodes a whole OPTIONS request in base64 and sends only that text on the given leg, with no
    // HTTP head of its own.
    auto tunnelled = [&](RtspTestClient& leg, std::string const& cseq) {
        std::string const request = "OPTIONS " + url() + " RTSP/1.0\r\nCSeq: " + cseq + "\r\n\r\n";
        std::vector<char> encoded(base64_encoded_size(request.size()) + 1);
        return leg.send(std::string(encoded.data(), base64_encode(request.data(), request.size(), encoded.data())));
    };
    ASSERT_TRUE(post.send(postHead));
    ASSERT_TRUE(tunnelled(post, "1"));
    // A request posted on the POST leg is answered on the GET leg.
    std::string const first = get.reply();
    EXPECT_EQ(200, statusOf(first)) << first;
    EXPECT_EQ("1", headerValue(first, "CSeq"));

    // A second POST with the same cookie is closed, and the original POST leg keeps carrying
    // requests.
    ASSERT_TRUE(intruder.send(postHead));
    EXPECT_TRUE(intruder.closedWithin(5000));
    ASSERT_TRUE(tunnelled(post, "2"));
    EXPECT_EQ("2", headerValue(get.reply(), "CSeq"));

    RtspTestClient bare;
    ASSERT_TRUE(bare.connect(port()));
    // A tunnel GET without x-sessioncookie gets an HTTP 406 and the connection is closed.
    ASSERT_TRUE(bare.send("GET /live HTTP/1.0\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n"));
    EXPECT_EQ(0u, bare.reply().find("HTTP/1.0 406"));
    EXPECT_TRUE(bare.closedWithin(5000));
}

TEST_F(RtspServer, BackchannelIsTakenByOneConnectionAtATime)
{
    ASSERT_TRUE(start());
    // Builds a backchannel header whose value is base64 of size bytes of 0x11.
    auto header = [](std::size_t size) {
        std::vector<char> record(size, 0x11), encoded(base64_encoded_size(size) + 1);
        std::size_t const length = base64_encode(record.data(), size, encoded.data());
        return "backchannel: " + std::string(encoded.data(), length) + "\r\n";
    };
    auto server = run.member<IBaseComponent>(rtsptest::kServer, BVIID_IBaseComponent);
    ASSERT_TRUE(server);
    __BV_CONNECTION talkPin;
    talkPin.outputPin = 256;
    // Returns the format id of output pin 256, or -1 when QueryOutputFormat fails or yields no
    // packet; the format bytes are copied, or left empty for a null pointer or a length of zero or
    // less.
    auto format = [&](std::vector<std::uint8_t>& block) {
        CRefHolder<IStreamPacket> packet;
        if (server->QueryOutputFormat(&talkPin, packet.receive()) != BV_OK || !packet)
            return -1;
        int id = 0;
        unsigned char* data = nullptr;
        int length = 0;
        packet->getFormatID(&id);
        packet->getFormat(&data, &length);
        block.assign(data, data + (data && length > 0 ? length : 0));
        return id;
    };
    std::vector<std::uint8_t> block;
    EXPECT_EQ(-1, format(block)) << "no format before a client offers one";
    RtspTestClient first, second;
    ASSERT_TRUE(first.connect(port()) && second.connect(port()));
    // Only a record of exactly 100 bytes is accepted: 99 and 101 get 406.
    EXPECT_EQ(406, statusOf(first.request("SET_PARAMETER", url("live"), header(99))));
    EXPECT_EQ(406, statusOf(first.request("SET_PARAMETER", url("live"), header(101))));
    EXPECT_EQ(200, statusOf(first.request("SET_PARAMETER", url("live"), header(100))));
    // Every byte of the record is 0x11, so any 32-bit word read from it is 0x11111111.
    EXPECT_EQ(0x11111111, format(block)) << "the record's format word";
    EXPECT_EQ(std::vector<std::uint8_t>(100, 0x11), block);
    // While the first connection holds the back channel, another connection is refused with 406
    // and the server traces why.
    EXPECT_EQ(406, statusOf(second.request("SET_PARAMETER", url("live"), header(100))));
    EXPECT_TRUE(run.traced("RTSP HUB: backchannel is already taken"));
    first.disconnect();
    // Release after a disconnect is not immediate, so the second connection retries until it gets
    // 200.
    EXPECT_TRUE(eventually([&] { return statusOf(second.request("SET_PARAMETER", url("live"), header(100))) == 200; }));
}

TEST_F(RtspServer, Interface77StreamsAnInputToTheCallersDestination)
{
    ASSERT_TRUE(start());
    auto hub = run.member<IRtspHub>(rtsptest::kServer, BVIID_IRtspHub);
    ASSERT_TRUE(hub);
    UdpPort udp;
    auto const rtp = static_cast<unsigned short>(udp.port());
    auto const rtcp = static_cast<unsigned short>(udp.port() + 1);
    // The interface value is built inline and passed to every start call alike.
    _NetworkInterface const any{CMetaString("any"), CMetaString("0"), CMetaString(), CMetaString()};
    // Loopback stands in for a group: the streamer sends to either alike.
    ASSERT_EQ(BV_OK, hub->StartMulticastStreaming(1, any, "127.0.0.1", rtp, rtcp, 1));
    // A second start on an input that is already streaming fails.
    EXPECT_NE(BV_OK, hub->StartMulticastStreaming(1, any, "127.0.0.1", rtp, rtcp, 1)) << "streaming already";
    // Input 33 is declared but nothing is wired to it in this assembly, so there is no producer.
    EXPECT_NE(BV_OK, hub->StartMulticastStreaming(33, any, "127.0.0.1", rtp, rtcp, 1)) << "no producer";
    // 97 is not one of the server's inputs 1, 2 and 33, and is refused with a trace naming the id.
    EXPECT_NE(BV_OK, hub->StartMulticastStreaming(97, any, "127.0.0.1", rtp, rtcp, 1));
    EXPECT_TRUE(run.traced("RTSP HUB: wrong input id: 97"));
    std::vector<std::uint8_t> packet;
    ASSERT_TRUE(feedUntil([&] { return !(packet = udp.packet(20)).empty(); }));
    EXPECT_EQ(33, packet[1] & 0x7F);
    EXPECT_EQ(BV_OK, hub->StopMulticastStreaming(1));
    // Stopping an input that is no longer streaming fails, and once stopped it can be started
    // again.
    EXPECT_NE(BV_OK, hub->StopMulticastStreaming(1));
    EXPECT_EQ(BV_OK, hub->StartMulticastStreaming(1, any, "127.0.0.1", rtp, rtcp, 1)) << "free again";
}

TEST_F(RtspServer, ClientsCountFollowsTheConnectionsUpToTheCap)
{
    ASSERT_TRUE(start());
    std::vector<std::unique_ptr<RtspTestClient>> clients;
    // 33 connections against a cap of 32: each of the first 32 must raise Clients count by one
    // before the next connects.
    for (int i = 0; i < 33; ++i) {
        clients.push_back(std::make_unique<RtspTestClient>());
        ASSERT_TRUE(clients.back()->connect(port()));
        if (i < 32) {
            ASSERT_TRUE(eventually([&] { return run.intValue(rtsptest::kServer, "Clients count") == i + 1; }, 20000));
        }
    }
    // The 33rd connection is closed by the server instead of being counted.
    EXPECT_TRUE(clients.back()->closedWithin(5000)) << "the connection above the cap";
    // Connections under the cap keep working after the refusal.
    EXPECT_EQ(200, statusOf(clients.front()->request("OPTIONS", url())));
    EXPECT_EQ(32, run.intValue(rtsptest::kServer, "Clients count"));
    // resize(3) destroys the last 30 clients, and the count must fall back to 3.
    clients.resize(3);
    EXPECT_TRUE(eventually([&] { return run.intValue(rtsptest::kServer, "Clients count") == 3; }, 20000));
}

TEST(RtspServerVod, NamesOpenPlayAndStopAReader)
{
    struct WithReader : rtsptest::ServerAssembly {
        void extend(bvtest::ProjectBuilder& project) override
        {
            // Server output 1 feeds the probe sink "Reader", and probe input 2 feeds server input
            // 33, the reader's input.
            project.testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
                .member("Reader", "Probe Sink", "Test")
                .wire(rtsptest::kServer, 1, "Reader", 1)
                .wire("In", 2, rtsptest::kServer, 33);
        }
    };
    WithReader vod;
    std::string const folder = vod.run.scratch().path() + "/";
    { std::ofstream(folder + "movie.ts") << "x"; }
    // Live URIs hold only "live", so other names are looked up in the video-on-demand directory.
    ASSERT_TRUE(vod.start({}, {{"Video-on-demand directory", folder}}, "live=1"));
    auto reader = vod.run.probeSink("Reader");
    ASSERT_TRUE(reader);
    // Collects the command field of each VOD control record the reader received, skipping packets
    // of other formats or of the wrong size.
    auto commands = [&] {
        std::vector<std::uint32_t> out;
        for (bvtest::ProbePacket const& p : reader->Received()) {
            VodControlRecord record{};
            if (p.formatId == FID_VOD_CONTROL && p.data.size() == sizeof record) {
                std::memcpy(&record, p.data.data(), sizeof record);
                out.push_back(record.command);
            }
        }
        return out;
    };
    RtspTestClient client, other;
    ASSERT_TRUE(client.connect(vod.port()) && other.connect(vod.port()));
    std::string const udp = "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n";
    // A missing file and a path climbing out of the directory both give 454, and no command
    // reaches the reader.
    EXPECT_EQ(454, statusOf(client.request("SETUP", vod.url("missing.ts/track0"), udp)));
    EXPECT_EQ(454, statusOf(client.request("SETUP", vod.url("../track0"), udp)));
    EXPECT_TRUE(commands().empty());
    std::string const setup = client.request("SETUP", vod.url("movie.ts/track0"), udp);
    ASSERT_EQ(200, statusOf(setup)) << setup;
    // With a single reader, a second connection asking for a file is refused while the first holds
    // it.
    EXPECT_EQ(454, statusOf(other.request("SETUP", vod.url("movie.ts/track0"), udp))) << "one reader only";
    EXPECT_TRUE(vod.run.traced("RTSP HUB: have no free vod reader"));
    std::string const session = "Session: " + sessionOf(setup) + "\r\n";
    // A further SETUP of the connection keeps to its reader: no second open.
    EXPECT_EQ(200, statusOf(client.request("SETUP", vod.url("movie.ts/track1"), udp + session)));
    EXPECT_EQ(std::vector<std::uint32_t>{VodControlRecord::Open}, commands());
    ASSERT_EQ(200, statusOf(client.request("PLAY", vod.url("movie.ts/"), session)));
    // The reader is told to play once the reply is out.
    EXPECT_TRUE(eventually([&] { return commands().size() == 2; }));
    EXPECT_EQ((std::vector<std::uint32_t>{VodControlRecord::Open, VodControlRecord::Play}), commands());
    ASSERT_EQ(200, statusOf(client.request("TEARDOWN", vod.url("movie.ts/"), session)));
    // Stopped by the connection, then once more as the reader is given back.
    EXPECT_EQ((std::vector<std::uint32_t>{VodControlRecord::Open, VodControlRecord::Play, VodControlRecord::Stop,
                                          VodControlRecord::Stop}),
              commands());
}

// Talkback from our own "RTSP Client": G.711 given to the client's input
// leaves the server on pin 256, over UDP and interleaved on the RTSP
// connection (through the server's local exchange).
class RtspServerTalkback : public testing::TestWithParam<int>
{
};

TEST_P(RtspServerTalkback, ClientAudioLeavesOnPin256)
{
    struct WithClient : rtsptest::ServerAssembly {
        // extend() runs inside start(), so mode must be set before start() to reach the client's
        // properties; url() there already sees the port, which start() picks first.
        int mode = 2;
        void extend(bvtest::ProjectBuilder& project) override
        {
            project.testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
                .member("Talk Out", "Probe Sink", "Test")
                .wire(rtsptest::kServer, 256, "Talk Out", 1)
                .component("Client", "CID_CRtspClientHub", "rtspHub", RTSPHUB_DIR, {1}, {100})
                .testComponent("Talk Source", bvtest::kProbeSourceClass, {}, {1})
                .member("Talk", "Talk Source", "Client", true)
                .member("RTSP Client", "Client", "Client")
                .wire("Talk", 1, "RTSP Client", 1)
                .textProperty("RTSP Client", "URI", url())
                .property("RTSP Client", "Preferred transport mode", std::to_string(mode))
                .property("RTSP Client", "Use backchannel", "1")
                .property("RTSP Client", "Start port for unicast mode", std::to_string(rtsptest::freeUnicastPort()))
                .property("RTSP Client", "Reconnection delay, secs. Zero equals turn off reconnection.", "0");
        }
    };
    WithClient talk;
    talk.mode = GetParam();
    // FEC is turned off on the server for this test.
    ASSERT_TRUE(talk.start({{"FEC enabled", "0"}}));
    auto speaker = talk.run.probeSource("Talk");
    ASSERT_TRUE(speaker);
    BV_COMPRESSEDAUDIOINFO record{};
    record.audio.sampleRate = 8000;
    record.audio.channels = 1;
    // The same format id is used for the format record, the output format and every audio packet
    // sent below.
    record.formatId = 0x20401;
    bvtest::ProbePacket format;
    format.formatId = 0x20401;
    format.format.resize(sizeof record);
    std::memcpy(format.format.data(), &record, sizeof record);
    speaker->SetOutputFormat(1, format);
    // The client's group is started on its own after the server is up, then polled until its
    // Internal state reads 7.
    ASSERT_EQ(BV_OK, talk.run.start("Client"));
    ASSERT_TRUE(eventually([&] { return talk.run.intValue("RTSP Client", "Internal state") == 7; }, 20000))
        << talk.run.traces();
    auto heard = talk.run.probeSink("Talk Out");
    ASSERT_TRUE(heard);
    std::vector<std::uint8_t> sent;
    // The server's receiver holds packets for its latency: send until the
    // first ones come out.
    for (int i = 0; i < 200 && heard->ReceivedCount() == 0; ++i) {
        bvtest::ProbePacket ulaw;
        ulaw.formatId = 0x20401;
        ulaw.clockRate = 8000;
        // 160 samples at 8000 Hz is 20 ms per packet, so pts steps by 160 and the loop sleeps 20
        // ms each round.
        ulaw.pts = 160LL * i;
        ulaw.format.assign(sizeof(AudioInfo), 0);
        // Bytes i*7+b differ from packet to packet, so unbrokenRunOf can find where the received
        // bytes sit within sent.
        for (int b = 0; b < 160; ++b)
            ulaw.data.push_back(static_cast<std::uint8_t>(i * 7 + b));
        sent.insert(sent.end(), ulaw.data.begin(), ulaw.data.end());
        ASSERT_EQ(BV_OK, speaker->Send(1, ulaw));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(heard->ReceivedCount(), 0) << talk.run.traces();
    std::vector<std::uint8_t> received;
    // Received packets are joined in order into one byte run to compare with what was sent.
    for (bvtest::ProbePacket const& p : heard->Received())
        received.insert(received.end(), p.data.begin(), p.data.end());
    // Packets that came before the server's receiver was up are lost.
    EXPECT_TRUE(rtsptest::unbrokenRunOf(sent, received));
    EXPECT_EQ(BV_OK, talk.run.stop("Client"));
}

// Parameter 2 names the UDP instance and 3 the TCP one; the value goes to the client's Preferred
// transport mode.
INSTANTIATE_TEST_SUITE_P(Transports, RtspServerTalkback, testing::Values(2, 3),
                         [](testing::TestParamInfo<int> const& info) { return info.param == 2 ? "Udp" : "Tcp"; });
