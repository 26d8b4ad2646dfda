// "RTP Client" in an assembly through the real engine: the generic life
// cycle, the source text and the ports it opens, and a stream received into
// the consumer's own pool through the allocator link.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "RtpParser.h"
#include "RtpRelay.h"
#include "RtpTestPackets.h"
#include "bv/MediaFormats.h"
#include "bvtest/Eventually.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

// kClass is the engine class that every case here loads, and kSource is the text property key. The
// refused-start trace quotes that key word for word.
constexpr char kClass[] = "CID_CRtpClientHub";
constexpr char kSource[] = "Receive RTP TS stream from";

std::string port(int value) { return std::to_string(value); }

class RtpClientLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

// Each parameter is one library class case, and checkLifeCycle drives it through the generic
// create, initialise, start, stop and release sequence.
TEST_P(RtpClientLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

std::vector<bvtest::LifeCycleCase> libraryClasses()
{
    // Only kClass is taken from the rtspHub library. Each case gets a loopback source on a port
    // from freeTriple, so its start has something it can bind.
    std::vector<bvtest::LifeCycleCase> cases = bvtest::lifeCycleCases("rtspHub", RTSPHUB_DIR, {kClass});
    // The default source is a template to fill in: it cannot start.
    for (bvtest::LifeCycleCase& c : cases)
        c.texts = {{kSource, "127.0.0.1:" + port(rtptest::RtpRelay::freeTriple())}};
    return cases;
}

INSTANTIATE_TEST_SUITE_P(librtspHub, RtpClientLifeCycle, testing::ValuesIn(libraryClasses()),
                         bvtest::lifeCycleName);

class RtpClientInAssembly : public ::testing::Test
{
protected:
    // Builds the client with pins 100 and 100100 and a probe sink with pin 1, and wires client pin
    // 100 to sink pin 1. Callers may chain more wires before text(). fec is written as "1" or "0",
    // and the latency is fixed at 100 ms.
    bvtest::ProjectBuilder client(std::string const& source, bool fec = true)
    {
        bvtest::ProjectBuilder project;
        project.component("Client", kClass, "rtspHub", RTSPHUB_DIR, {}, {100, 100100})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            .member("RTP Client", "Client", "Test", true)
            .member("Out", "Probe Sink", "Test")
            .textProperty("RTP Client", kSource, source)
            .property("RTP Client", "FEC enabled", fec ? "1" : "0")
            .property("RTP Client", "Required latency, ms", "100")
            .wire("RTP Client", 100, "Out", 1);
        return project;
    }

    bvtest::TestAssembly assembly;
};

}  // namespace

TEST_F(RtpClientInAssembly, SourceTextGivesTheMediaAndFecPorts)
{
    // The cases bind p, p + 2, p + 4, q and q + 2, so both bases come from freeTriple.
    int const p = rtptest::RtpRelay::freeTriple();
    int const q = rtptest::RtpRelay::freeTriple();
    struct Case {
        std::string source;
        bool fec;
        std::vector<int> bound;
        bool ipv6;
    };
    // With one port, the FEC ports follow it at +2 and +4: p = 5000 binds 5000, 5002 and 5004. A
    // second port replaces only the first FEC port, and a third replaces the second. With FEC off,
    // only the media port is bound.
    Case const cases[] = {
        {"127.0.0.1:" + port(p), true, {p, p + 2, p + 4}, false},
        {"127.0.0.1:" + port(p) + ":" + port(q), true, {p, q, p + 4}, false},
        {"127.0.0.1:" + port(p) + ":" + port(q) + ":" + port(q + 2), true, {p, q, q + 2}, false},
        {"[::1]:" + port(p) + ":" + port(q), true, {p, q, p + 4}, true},
        {"127.0.0.1:" + port(p), false, {p}, false},
    };
    for (Case const& c : cases) {
        // A fresh assembly per case keeps one case's traces from satisfying the next case's
        // checks.
        bvtest::TestAssembly run;
        ASSERT_EQ(BV_OK, run.load(client(c.source, c.fec).text())) << c.source;
        ASSERT_EQ(BV_OK, run.start()) << c.source;
        // The receiver binds after start returns, so each port's trace is polled rather than read
        // once.
        for (int bound : c.bound)
            EXPECT_TRUE(eventually([&] { return run.traced("RTSP HUB: bound receiver to :" + port(bound)); }))
                << c.source << " port " << bound;
        EXPECT_EQ(BV_OK, run.stop());
        // The FEC trace must be present exactly when FEC is enabled, so a disabled case fails if
        // FEC is configured anyway.
        EXPECT_EQ(run.traced("RTSP HUB: configure FEC 1"), c.fec) << c.source;
        EXPECT_EQ(BV_OK, run.unload());
    }
}

TEST_F(RtpClientInAssembly, TemplateSourceTextFailsTheStart)
{
    // The placeholder text still loads; only the start parses it, refuses it and traces the
    // offending value.
    ASSERT_EQ(BV_OK, assembly.load(client("<IP>:<PORT>[:<FEC_PORT_1D>[:<FEC_PORT_2D>]]").text()));
    EXPECT_NE(BV_OK, assembly.start());
    EXPECT_TRUE(assembly.traced(
        "RTSP HUB: wrong 'Receive RTP TS stream from' value '<IP>:<PORT>[:<FEC_PORT_1D>[:<FEC_PORT_2D>]]'"));
}

TEST_F(RtpClientInAssembly, StreamLandsInTheLinkedConsumersPool)
{
    int const p = rtptest::RtpRelay::freeTriple();
    // Wiring pin 100100 as well links the sink's allocator to the client, and this is traced at
    // load, before the start.
    ASSERT_EQ(BV_OK, assembly.load(client("127.0.0.1:" + port(p)).wire("RTP Client", 100100, "Out", 1).text()));
    EXPECT_TRUE(assembly.traced("RTSP HUB: TS external allocator has been connected."));
    ASSERT_EQ(BV_OK, assembly.start());
    // The second FEC port's trace shows the receiver is up before any packet is sent.
    ASSERT_TRUE(eventually([&] { return assembly.traced("RTSP HUB: bound receiver to :" + port(p + 4)); }));

    int const sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(p));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RtpBufferPool pool(8);
    std::vector<std::uint8_t> sent;
    for (std::uint16_t seq = 1; seq <= 3; ++seq) {
        RtpBufferRef packet = rtptest::media(pool, seq, 1316);
        sendto(sender, packet->data, packet->length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (seq < 3)  // the newest waits in the queue until the stop
            sent.insert(sent.end(), packet->data + 12, packet->data + packet->length);
    }
    close(sender);
    // 300 ms is three times the 100 ms required latency, so the first two packets leave the queue
    // before the stop.
    usleep(300 * 1000);  // past the latency
    ASSERT_EQ(BV_OK, assembly.stop());
    auto sink = assembly.probeSink("Out");
    ASSERT_TRUE(sink);
    std::vector<bvtest::ProbePacket> const got = sink->Received();
    ASSERT_FALSE(got.empty());
    std::vector<std::uint8_t> received;
    for (bvtest::ProbePacket const& packet : got) {
        EXPECT_EQ(packet.formatId, FID_TS_188);
        EXPECT_EQ(packet.clockRate, 90000);
        EXPECT_NE(packet.flags & BV_SPF_RTP_RECEIVED, 0u);
        // sinkPoolOut counts writes made in the sink's own pool, so at least one shows the
        // allocator link was used.
        EXPECT_GE(packet.sinkPoolOut, 1) << "written in the consumer's pool";
        received.insert(received.end(), packet.data.begin(), packet.data.end());
    }
    // Only a prefix as long as sent is compared, because the third packet may also arrive when the
    // stop flushes the queue.
    EXPECT_EQ(std::vector<std::uint8_t>(received.begin(), received.begin() + sent.size()), sent);
    EXPECT_EQ(BV_OK, assembly.unload());
    // Unloading breaks the allocator link, and that is traced too.
    EXPECT_TRUE(assembly.traced("RTSP HUB: TS external allocator has been disconnected."));
}
