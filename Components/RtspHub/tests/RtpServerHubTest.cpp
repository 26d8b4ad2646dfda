// "RTP Server" in an assembly through the real engine: the generic life
// cycle, the FEC connections its settings open, "Duration" over time stamps
// that go back, stopping while another branch delivers, and a transport
// stream sent through a lossy relay to our own "RTP Client", FEC repairing
// the losses.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RtpRelay.h"
#include "bv/MediaFormats.h"
#include "bvtest/Eventually.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

constexpr char kClass[] = "CID_CRtpServerHub";
constexpr char kDestination[] = "Send RTP stream to";

std::string port(int value) { return std::to_string(value); }

class RtpServerLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(RtpServerLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

std::vector<bvtest::LifeCycleCase> serverClass()
{
    std::vector<bvtest::LifeCycleCase> cases = bvtest::lifeCycleCases("rtspHub", RTSPHUB_DIR, {kClass});
    // The default destination is a template to fill in: it cannot start.
    for (bvtest::LifeCycleCase& c : cases)
        c.texts = {{kDestination, "127.0.0.1:" + port(rtptest::RtpRelay::freeTriple())}};
    return cases;
}

INSTANTIATE_TEST_SUITE_P(librtspHub, RtpServerLifeCycle, testing::ValuesIn(serverClass()), bvtest::lifeCycleName);

bvtest::ProjectBuilder server(std::string const& destination, int columns = 10, int rows = 10,
                              std::string const& sourceBranch = "Test")
{
    bvtest::ProjectBuilder project;
    project.component("Server", kClass, "rtspHub", RTSPHUB_DIR, {1}, {})
        .testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1})
        .member("In", "Probe Source", sourceBranch, true)
        .member("RTP Server", "Server", "Test")
        .textProperty("RTP Server", kDestination, destination)
        .property("RTP Server", "FEC columns (L)", port(columns))
        .property("RTP Server", "FEC rows (D)", port(rows))
        .wire("In", 1, "RTP Server", 1);
    return project;
}

bvtest::ProbePacket tsPacket(int index, long long pts, long long rate = 90000)
{
    bvtest::ProbePacket p;
    p.pin = 1;
    p.formatId = FID_TS_188;
    p.clockRate = rate;
    p.pts = pts;
    p.data.resize(7 * 188);
    for (std::size_t b = 0; b < p.data.size(); ++b)
        p.data[b] = b % 188 == 0 ? 0x47 : static_cast<std::uint8_t>(index * 13 + b);
    return p;
}

}  // namespace

TEST(RtpServerInAssembly, FecSettingsChooseTheConnections)
{
    struct Case {
        int columns, rows;
        bool fec;
        bool column, row;
    } const cases[] = {{10, 10, true, true, true}, {1, 5, true, true, false}, {4, 4, false, false, false}};
    for (Case const& c : cases) {
        int const p = rtptest::RtpRelay::freeTriple();
        bvtest::TestAssembly run;
        ASSERT_EQ(BV_OK, run.load(server("127.0.0.1:" + port(p), c.columns, c.rows)
                                      .property("RTP Server", "FEC enabled", c.fec ? "1" : "0")
                                      .text()));
        ASSERT_EQ(BV_OK, run.start());
        std::string const prefix = "RTSP HUB: configure RTP streamer for 127.0.0.1:";
        EXPECT_TRUE(run.traced(prefix + port(p)));
        EXPECT_EQ(c.column, run.traced(prefix + port(p + 2))) << c.columns << "x" << c.rows;
        EXPECT_EQ(c.row, run.traced(prefix + port(p + 4))) << c.columns << "x" << c.rows;
        EXPECT_EQ(BV_OK, run.stop());
        EXPECT_EQ(BV_OK, run.unload());
    }
}

TEST(RtpServerInAssembly, TemplateDestinationFailsTheStart)
{
    bvtest::TestAssembly run;
    ASSERT_EQ(BV_OK, run.load(server("<IP>:<PORT>[:<TTL>]").text()));
    EXPECT_NE(BV_OK, run.start());
    EXPECT_TRUE(run.traced("RTSP HUB: wrong 'SendTo' value '<IP>:<PORT>[:<TTL>]'"));
}

TEST(RtpServerInAssembly, DurationWaitsWhileTimeStampsGoBack)
{
    bvtest::TestAssembly run;
    ASSERT_EQ(BV_OK, run.load(server("127.0.0.1:" + port(rtptest::RtpRelay::freeTriple())).text()));
    ASSERT_EQ(BV_OK, run.start());
    auto source = run.probeSource("In");
    ASSERT_TRUE(source);
    // Read whole: the steps of days exceed the 32-bit view.
    auto const duration = [&] {
        long long value = -1;
        run.container()->get_ComponentParameter64(bvtest::ms("RTP Server"), bvtest::ms("Duration"),
                                                  &value);
        return value;
    };
    long long const none = -1;          // all ones: a packet without a time stamp
    long long const eightDays = 27000000LL * 86400 * 8;
    struct Step {
        long long pts;
        long long rate;
        long long duration;  // microseconds after the packet
    } const steps[] = {
        {none, 90000, 0},              // nothing to start from
        {900000, 90000, 0},            // the first only sets the mark
        {990000, 90000, 1000000},      // +1 s
        {none, 90000, 1000000},        // neither a step nor the mark
        {900000, 90000, 1000000},      // back 1 s: unchanged
        {950000, 90000, 1000000},      // still below the highest
        {0, 0, 1000000},               // no clock: ignored
        {1080000, 90000, 2000000},     // past the highest again
        {27000000 * 13LL, 27000000, 3000000},
        // Past some 7.9 days at 27 MHz the stamp times a million leaves
        // 64 bits.
        {eightDays, 27000000, 3000000 + (8 * 86400 - 13) * 1000000LL},
        {eightDays + 27000000, 27000000, 4000000 + (8 * 86400 - 13) * 1000000LL},
    };
    for (Step const& s : steps) {
        ASSERT_EQ(BV_OK, source->Send(1, tsPacket(0, s.pts, s.rate)));
        EXPECT_EQ(s.duration, duration()) << s.pts;
    }
    EXPECT_TRUE(run.traced("PTS time base is equal to 0"));
    ASSERT_EQ(BV_OK, run.stop());
}

// A producer in another branch goes on delivering while "RTP Server" stops
// and starts again: the stop waits for a packet in progress, later packets
// find no streamer, and the stream flows again after each start
// (ThreadSanitizer watches the handover).
TEST(RtpServerInAssembly, StopsSafelyWhileAnotherBranchDelivers)
{
    rtptest::RtpRelay relay([](std::size_t) { return rtptest::RelayAction::Drop; });
    std::uint16_t const relayPort = relay.listen();
    ASSERT_NE(0, relayPort);
    relay.start(static_cast<std::uint16_t>(rtptest::RtpRelay::freeTriple()));
    bvtest::TestAssembly run;
    ASSERT_EQ(BV_OK, run.load(server("127.0.0.1:" + port(relayPort), 4, 4, "Feed")
                                  .property("RTP Server", "FEC enabled", "1")
                                  .text()));
    ASSERT_EQ(BV_OK, run.start("Feed"));
    auto source = run.probeSource("In");
    ASSERT_TRUE(source);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; !done; ++i) {
            source->Send(1, tsPacket(i, i * 3000LL));
            usleep(200);
        }
    });
    for (int cycle = 0; cycle < 5; ++cycle) {
        std::size_t const before = relay.mediaCount();
        ASSERT_EQ(BV_OK, run.start());
        EXPECT_TRUE(eventually([&] { return relay.mediaCount() > before + 20; })) << "cycle " << cycle;
        ASSERT_EQ(BV_OK, run.stop());
    }
    done = true;
    feeder.join();
    EXPECT_EQ(BV_OK, run.stop("Feed"));
    EXPECT_EQ(BV_OK, run.unload());
}

// The server sends into the relay, which drops one packet in every matrix
// and forwards to our client's ports.
class RtpServerToClient : public ::testing::TestWithParam<int>
{
};

TEST_P(RtpServerToClient, LossesInEveryMatrixAreRepairedByFec)
{
    int const size = GetParam();
    int const matrix = size * size;
    int const packets = 12 * matrix;
    rtptest::RtpRelay relay([&](std::size_t i) {
        return i + matrix < static_cast<std::size_t>(packets) && i % matrix == (i / matrix * 7 + 2) % matrix
                   ? rtptest::RelayAction::Drop
                   : rtptest::RelayAction::Pass;
    });
    std::uint16_t const relayPort = relay.listen();
    int const clientPort = rtptest::RtpRelay::freeTriple();
    ASSERT_NE(0, relayPort);
    bvtest::TestAssembly run;
    std::string const project =
        server("127.0.0.1:" + port(relayPort), size, size)
            .component("Client", "CID_CRtpClientHub", "rtspHub", RTSPHUB_DIR, {}, {100})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            .member("RTP Client", "Client", "Test", true)
            .member("Out", "Probe Sink", "Test")
            .textProperty("RTP Client", "Receive RTP TS stream from", "127.0.0.1:" + port(clientPort))
            .property("RTP Client", "Required latency, ms", "200")
            .property("RTP Client", "Receive buffer size", std::to_string(4 << 20))
            .wire("RTP Client", 100, "Out", 1)
            .text();
    ASSERT_EQ(BV_OK, run.load(project));
    ASSERT_EQ(BV_OK, run.start());
    ASSERT_TRUE(eventually([&] { return run.traced("RTSP HUB: bound receiver to :" + port(clientPort + 4)); }));
    relay.start(static_cast<std::uint16_t>(clientPort));
    auto source = run.probeSource("In");
    auto sink = run.probeSink("Out");
    ASSERT_TRUE(source && sink);
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < packets; ++i) {
        bvtest::ProbePacket const p = tsPacket(i, i * 3000LL);
        ASSERT_EQ(BV_OK, source->Send(1, p));
        sent.insert(sent.end(), p.data.begin(), p.data.end());
        usleep(200);
    }
    ASSERT_TRUE(eventually([&] { return relay.mediaCount() == static_cast<std::size_t>(packets); }));
    usleep(500 * 1000);  // past the latency
    // The stop flushes what waits with the loss mark; before it nothing is marked.
    std::vector<bvtest::ProbePacket> const beforeStop = sink->Received();
    ASSERT_EQ(BV_OK, run.stop());
    relay.stop();
    EXPECT_EQ(11u, relay.droppedSequences().size());
    ASSERT_FALSE(beforeStop.empty());
    int marked = 0;
    for (bvtest::ProbePacket const& p : beforeStop)
        marked += (p.flags & BV_SPF_CORRUPTED) != 0;
    EXPECT_EQ(0, marked) << "of " << beforeStop.size();
    std::vector<std::uint8_t> received;
    for (bvtest::ProbePacket const& p : sink->Received())
        received.insert(received.end(), p.data.begin(), p.data.end());
    EXPECT_EQ(sent.size(), received.size());
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(BV_OK, run.unload());
}

INSTANTIATE_TEST_SUITE_P(Matrices, RtpServerToClient, ::testing::Values(10, 5));
