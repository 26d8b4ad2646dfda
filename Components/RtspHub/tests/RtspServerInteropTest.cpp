// "RTSP Server" with ffprobe and GStreamer's rtspsrc as clients, over UDP
// and interleaved TCP, with and without Digest; and the time limits that a
// test has to wait out: the idle time-out, the request-head deadline and the
// write time-out on a client that stopped reading.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RtspServerAssembly.h"
#include "GstMedia.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/RunCommand.h"

namespace {

using rtsptest::RtspTestClient;
using rtsptest::sessionOf;
using rtsptest::statusOf;

// The server with a real transport stream (MPEG-2 video) on input 1, fed
// at about its pace from a thread while a peer plays it.
class RtspServerPeers : public ::testing::Test, public rtsptest::ServerAssembly
{
protected:
    // Skips the test when ffmpeg, ffprobe or gst-launch-1.0 is absent. Otherwise ffmpeg makes a
    // two-second 176x144, 25 fps test pattern as MPEG-2 video in a transport stream, and its bytes
    // are kept for the feeder.
    void SetUp() override
    {
        if (!haveProgram("ffmpeg") || !haveProgram("ffprobe") || !haveProgram("gst-launch-1.0"))
            GTEST_SKIP() << "ffmpeg or GStreamer missing";
        std::string const file = run.scratch().path("clip.ts");
        int code = -1;
        runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg2video -f mpegts " +
                       file,
                   &code);
        ASSERT_EQ(0, code);
        m_stream = gstmedia::readFile(file);
        // The clip must hold more than 20 × 7 × 188 = 26320 bytes, 188 being the transport-stream
        // packet size, so a short ffmpeg output fails in set-up and not later inside a peer.
        ASSERT_GT(m_stream.size(), 20u * 7 * 188);
    }

    // m_quit is raised before the join, or the feeder loop would never end. joinable() is false
    // when the test skipped or never fed, and also in the multicast test, which joins the feeder
    // itself.
    void TearDown() override
    {
        m_quit = true;
        if (m_feeder.joinable())
            m_feeder.join();
    }

    // Starts the one feeder thread, which every 2 ms hands input 1 the chunk that tsChunk cuts
    // from m_stream for the running index i, until m_quit is set. Call it at most once per test,
    // since assigning to a joinable std::thread calls std::terminate.
    void startFeeding()
    {
        m_feeder = std::thread([this] {
            for (int i = 0; !m_quit; ++i) {
                source->Send(1, rtsptest::tsChunk(1, i, &m_stream));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

    // The 60-second timeout bounds a hung peer. stderr is merged into the returned text so a
    // failure's message reaches the assertion output, and only codec names are printed, so a found
    // video reads as mpeg2video.
    std::string probe(std::string const& options, std::string const& url, int* code)
    {
        return runCommand("timeout 60 ffprobe -v error " + options +
                              " -show_entries stream=codec_name -of csv=p=0 '" + url + "' 2>&1",
                          code);
    }

    std::string withUser(std::string const& credentials)
    {
        return "rtsp://" + credentials + "@127.0.0.1:" + std::to_string(port()) + "/live";
    }

    std::vector<std::uint8_t> m_stream;
    // Written by the test thread and read by the feeder, hence atomic.
    std::atomic<bool> m_quit{false};
    std::thread m_feeder;
};

}  // namespace

// Digest credentials are set after start() and before any probe. Each transport must yield the
// codec, a wrong password must make ffprobe fail without it, and the trace shows the http
// transport really attached an HTTP session.
TEST_F(RtspServerPeers, FfprobeFindsTheVideoOverUdpTcpAndHttpWithDigest)
{
    ASSERT_TRUE(start());
    ASSERT_EQ(BV_OK, run.putText(rtsptest::kServer, "User", "admin"));
    ASSERT_EQ(BV_OK, run.putText(rtsptest::kServer, "Password", "secret"));
    startFeeding();
    for (char const* transport : {"udp", "tcp", "http"}) {
        int code = -1;
        std::string const out = probe(std::string("-rtsp_transport ") + transport, withUser("admin:secret"), &code);
        EXPECT_EQ(0, code) << transport << ": " << out;
        EXPECT_NE(std::string::npos, out.find("mpeg2video")) << transport << ": " << out;
    }
    int code = -1;
    std::string const refused = probe("-rtsp_transport tcp", withUser("admin:guess"), &code);
    EXPECT_NE(0, code) << refused;
    EXPECT_EQ(std::string::npos, refused.find("mpeg2video")) << refused;
    EXPECT_TRUE(run.traced("RTSP HUB: attach_to_http_session"));
}

// identity eos-after=20 ends each pipeline after 20 buffers so gst-launch exits by itself. The
// written file must carry the transport-stream sync byte 0x47 at offsets 0 and 188, that is, on
// packet boundaries.
TEST_F(RtspServerPeers, GstreamerPlaysTheInputOverUdpTcpAndHttpWithDigest)
{
    ASSERT_TRUE(start());
    ASSERT_EQ(BV_OK, run.putText(rtsptest::kServer, "User", "admin"));
    ASSERT_EQ(BV_OK, run.putText(rtsptest::kServer, "Password", "secret"));
    startFeeding();
    // rtsph:// asks rtspsrc for the HTTP tunnel.
    struct Case {
        char const* scheme;
        char const* protocols;
    } const cases[] = {{"rtsp", "udp"}, {"rtsp", "tcp"}, {"rtsph", "tcp"}};
    for (Case const& c : cases) {
        std::string const protocols = std::string(c.scheme) + "-" + c.protocols;
        std::string const out = run.scratch().path("gst-" + protocols + ".ts");
        std::string const location = c.scheme + url().substr(4);
        int code = -1;
        std::string const log = runCommand("timeout 60 gst-launch-1.0 -q rtspsrc location=" + location +
                                               " user-id=admin user-pw=secret protocols=" + c.protocols +
                                               " ! rtpmp2tdepay ! identity eos-after=20 ! filesink location=" + out +
                                               " 2>&1",
                                           &code);
        EXPECT_EQ(0, code) << protocols << ": " << log;
        std::vector<std::uint8_t> const got = gstmedia::readFile(out);
        ASSERT_GE(got.size(), 188u) << protocols;
        EXPECT_EQ(0x47, got[0]);
        EXPECT_EQ(0x47, got[188]);
    }
    EXPECT_TRUE(run.traced("RTSP HUB: attach_to_http_session"));
}

// A multicast session streamed on its own from the start, with its SDP
// file, inside a namespace of its own: ffprobe plays the file and, through
// the persistent-multicast answer to SETUP, the RTSP URL.
TEST_F(RtspServerPeers, MulticastSessionPlaysFromItsSdpFileAndOverRtsp)
{
    // Multicast runs inside a private network namespace, and the test is skipped with the reason
    // when one cannot be made.
    bvtest::NetworkNamespace ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.reason();
    ASSERT_TRUE(ns.run([&] {
        std::string const folder = run.scratch().path();
        std::string const file = folder + "/Cam.sdp";
        int const base = rtsptest::freeUnicastPort();
        ASSERT_TRUE(start({{"Auto stream multicast", "1"}, {"FEC enabled", "0"}}, {{"SDP directory", folder}},
                          "Cam=1:239.1.2.3:" + std::to_string(base) + ":1"));
        std::string const sdp = run.scratch().read(file);
        // The SDP must name the group with TTL 1 and the base port with static RTP payload type
        // 33, an MPEG-2 transport stream.
        EXPECT_NE(std::string::npos, sdp.find("c=IN IP4 239.1.2.3/1\r\n")) << sdp;
        EXPECT_NE(std::string::npos, sdp.find("m=video " + std::to_string(base) + " RTP/AVP 33\r\n")) << sdp;
        startFeeding();
        int code = -1;
        // ffprobe opens udp and rtp from an SDP file only when they are whitelisted.
        std::string out = probe("-protocol_whitelist file,udp,rtp", file, &code);
        EXPECT_EQ(0, code) << out;
        EXPECT_NE(std::string::npos, out.find("mpeg2video")) << out;

        RtspTestClient client;
        ASSERT_TRUE(client.connect(port()));
        // The client asks for unicast, yet the answer must begin (find == 0) with the multicast
        // group, ports base and base+1, TTL 1 and an ssrc. The lower-case cam path still reaches
        // session Cam.
        std::string const setup = client.request("SETUP", url("cam/track0"),
                                                 "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n");
        EXPECT_EQ(0u, rtsptest::headerValue(setup, "Transport")
                          .find("RTP/AVP/UDP;multicast;destination=239.1.2.3;port=" + std::to_string(base) + "-" +
                                std::to_string(base + 1) + ";ttl=1;ssrc="))
            << setup;
        out = probe("-rtsp_transport udp_multicast", url("cam"), &code);
        EXPECT_EQ(0, code) << out;
        EXPECT_NE(std::string::npos, out.find("mpeg2video")) << out;

        // The feeder is joined before run.stop(), which leaves TearDown nothing to join. After the
        // stop the SDP file must be gone.
        m_quit = true;
        m_feeder.join();
        ASSERT_EQ(BV_OK, run.stop());
        EXPECT_FALSE(std::ifstream(file).good()) << "the SDP file is removed at the stop";
    }));
}

// Each pass builds its own server with a one-second session timeout, and the 2500 ms wait leaves
// margin. An idle connection is closed and uncounted only when Use timeout is 1, and otherwise
// stays as the one client.
TEST(RtspServerLimits, IdleConnectionsAreDroppedOnlyWithTheTimeout)
{
    for (bool const useTimeout : {false, true}) {
        rtsptest::ServerAssembly server;
        ASSERT_TRUE(server.start({{"Use timeout", useTimeout ? "1" : "0"}, {"Session timeout, secs", "1"}}));
        RtspTestClient client;
        ASSERT_TRUE(client.connect(server.port()));
        ASSERT_EQ(200, statusOf(client.request("OPTIONS", server.url())));
        EXPECT_EQ(useTimeout, client.closedWithin(2500)) << useTimeout;
        EXPECT_EQ(useTimeout ? 0 : 1, server.run.intValue(rtsptest::kServer, "Clients count"));
        if (useTimeout) {
            EXPECT_TRUE(server.run.traced("RTSP HUB: removed client by timeout 127.0.0.1:"));
        }
    }
}

// slow sends a request head without the blank line that ends it, so only the head deadline can
// close it within 10 s. silent, connected as long but sending nothing, must still be answered
// afterwards.
TEST(RtspServerLimits, ARequestHeadMustEndWithinTheDeadline)
{
    rtsptest::ServerAssembly server;
    ASSERT_TRUE(server.start());
    RtspTestClient silent, slow;
    ASSERT_TRUE(silent.connect(server.port()) && slow.connect(server.port()));
    ASSERT_TRUE(slow.send("OPTIONS " + server.url() + " RTSP/1.0\r\nCSeq: 1\r\n"));
    EXPECT_TRUE(slow.closedWithin(10000));
    EXPECT_TRUE(server.run.traced("RTSP HUB: request of 127.0.0.1:"));
    // A connection that says nothing between requests is left alone.
    EXPECT_EQ(200, statusOf(silent.request("OPTIONS", server.url())));
}

// A client that takes the stream interleaved and then stops reading must
// not hold up the input's thread: its connection is given up within a few
// seconds while a UDP client of the same input keeps getting the stream, and
// the assembly still stops at once.
TEST(RtspServerLimits, ClientThatStopsReadingIsDroppedWhileOthersKeepStreaming)
{
    // stuck plays input 1 interleaved on its RTSP connection and then never reads. reading plays
    // the same input over UDP to udp's port and the next one, and both must be counted within 20 s
    // before feeding starts.
    rtsptest::ServerAssembly server;
    ASSERT_TRUE(server.start());
    RtspTestClient stuck;
    ASSERT_TRUE(stuck.connect(server.port(), false, 2048));
    std::string const setup =
        stuck.request("SETUP", server.url("live/track0"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(200, statusOf(setup)) << setup;
    ASSERT_EQ(200, statusOf(stuck.request("PLAY", server.url("live/"), "Session: " + sessionOf(setup) + "\r\n")));
    rtsptest::UdpPort udp;
    RtspTestClient reading;
    ASSERT_TRUE(reading.connect(server.port()));
    std::string const ports = std::to_string(udp.port()) + "-" + std::to_string(udp.port() + 1);
    std::string const other =
        reading.request("SETUP", server.url("live/track0"), "Transport: RTP/AVP;unicast;client_port=" + ports + "\r\n");
    ASSERT_EQ(200, statusOf(other)) << other;
    ASSERT_EQ(200, statusOf(reading.request("PLAY", server.url("live/"), "Session: " + sessionOf(other) + "\r\n")));
    ASSERT_TRUE(eventually([&] { return server.run.intValue(rtsptest::kServer, "Clients count") == 2; }, 20000));

    // The input is fed from a thread of its own, so that an input thread
    // that hangs in a send fails the test instead of hanging it.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding; ++i) {
            if (server.source->Send(1, rtsptest::tsChunk(1, i)) != BV_OK)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bool const dropped =
        eventually([&] { return server.run.intValue(rtsptest::kServer, "Clients count") == 1; }, 30000);
    // Closing stuck here also lets the join below return, so a hang is reported as a failure.
    if (!dropped)
        stuck.disconnect();  // lets a hung send go
    feeding = false;
    feeder.join();
    ASSERT_TRUE(dropped) << "the stuck connection is still there";
    std::string const traces = server.run.traces();
    std::size_t const givenUp = traces.find("connection given up");
    ASSERT_NE(std::string::npos, givenUp);
    EXPECT_EQ(std::string::npos, traces.find("connection given up", givenUp + 1)) << "traced once";
    EXPECT_TRUE(stuck.closedWithin(20000)) << "what was queued, then the end of the connection";

    // Drains what the UDP client has already received, so the loop below sees only packets sent
    // after the drop.
    while (!udp.packet(0).empty()) {
    }
    bool streaming = false;
    // Sends up to 500 chunks one at a time, each followed by udp.packet(20), until a packet
    // arrives. Every Send must succeed.
    for (int i = 0; i < 500 && !streaming; ++i) {
        ASSERT_EQ(BV_OK, server.source->Send(1, rtsptest::tsChunk(1, i)));
        streaming = !udp.packet(20).empty();
    }
    EXPECT_TRUE(streaming) << "the UDP client still gets the input";

    auto const stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(BV_OK, server.run.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(20));
}
