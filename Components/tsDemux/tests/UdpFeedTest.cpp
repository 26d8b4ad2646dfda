// The demultiplexer fed by the real "UDP Receiver" with the pool the
// decoder project gives it, the way the decoder application assembles them,
// while ffmpeg sends a transport stream at 20 Mbit/s over loopback. The
// receiver skips a delivery whenever its consumer holds every packet, and
// the stream the demultiplexer then sees has holes; the pool must outlast
// the stalls of a busy machine.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DemuxAssembly.h"
#include "bv/MediaFormats.h"
#include "bvtest/Eventually.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/Ports.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TestAssembly.h"

namespace {

constexpr char kReceiver[] = "UDP Receiver";
constexpr char kSink[] = "Out";
constexpr char kFixture[] = "gst_h264_aac_klv";
// About 2.3 s of stream at 20 Mbit/s: the fixture sent 30 times in a row.
constexpr int kLoops = 30;

// The fixture repeated into a file of the test's own; its name.
std::string loopedFixture()
{
    tsdemux_test::Bytes const once = tsdemux_test::fixture(kFixture);
    std::string const name = testing::TempDir() + "udp_feed_" + std::to_string(getpid()) + ".ts";
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kLoops; ++i)
        out.write(reinterpret_cast<char const*>(once.data()), static_cast<std::streamsize>(once.size()));
    return out ? name : std::string();
}

std::string project(unsigned short port)
{
    std::vector<int> outputs = tsdemux_test::kDataPins;
    outputs.push_back(tsdemux_test::kEventPin);
    bvtest::ProjectBuilder builder;
    builder.component("Receiver", "CID_CUdpReceiver", "udpLink", UDPLINK_DIR, {}, {1000, 1100})
        .component("Demuxer", "CID_mp2dmuxStreamDemuxer", "tsDemux", TSDEMUX_DIR, {128}, outputs)
        .testComponent("Probe Sink", bvtest::kProbeSinkClass, outputs, {})
        .member(kReceiver, "Receiver", "Test", true)
        .member(tsdemux_test::kDemuxer, "Demuxer", "Test")
        .member(kSink, "Probe Sink", "Test")
        .wire(kReceiver, 1000, tsdemux_test::kDemuxer, 128);
    for (int pin : outputs)
        builder.wire(tsdemux_test::kDemuxer, pin, kSink, pin);
    // The decoder application's receiver outside ultra-low latency, with
    // the pool of the decoder project (projects/decoder.xml): 5 ms of
    // datagrams gathered into each of 64 packets of 16 KiB.
    builder.property(kReceiver, "UDP Port", std::to_string(port))
        .property(kReceiver, "Data Type", "1")
        .property(kReceiver, "Enable Packet Buffering", "1")
        .property(kReceiver, "Packet Buffering Time (ms)", "5")
        .property(kReceiver, "Packet Size", "16384")
        .property(kReceiver, "Packets Number", "64")
        .property(kReceiver, "Receive Buffer Size", "1048576");
    return builder.text();
}

std::size_t count(std::string const& text, std::string const& what)
{
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++found;
    return found;
}

TEST(UdpFeed, TheDecoderProjectsReceiverPoolLosesNothingAt20Mbits)
{
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    unsigned short const port = bvtest::freePort(SOCK_DGRAM, false);
    ASSERT_NE(0, port);
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(project(port)));
    ASSERT_EQ(BV_OK, assembly.putText(kReceiver, "Listening IP", "127.0.0.1"));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(eventually([&] { return bvtest::udpPortBound(port); }));

    std::string const file = loopedFixture();
    ASSERT_FALSE(file.empty());
    // ffmpeg paces through a queue of its own, which must hold the whole
    // file: read at once, it overflows the default one and stops sending.
    bvtest::PeerProcess peer({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "data", "-i", file,
                              "-map", "0", "-c", "copy", "-f", "data",
                              "udp://127.0.0.1:" + std::to_string(port) +
                                  "?pkt_size=1316&bitrate=20000000&fifo_size=40000"});
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(0, peer.wait(20000));
    std::remove(file.c_str());
    // The receiver is done once its count stops growing.
    int received = -1;
    for (int polls = 0; polls < 15; ++polls) {
        int const now = assembly.intValue(kReceiver, "Bytes Received");
        if (std::exchange(received, now) == now)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(received, static_cast<int>(tsdemux_test::fixture(kFixture).size()));
    auto sink = assembly.probeSink(kSink);
    EXPECT_GT(sink->ReceivedCount(), 0);
    EXPECT_EQ(BV_OK, assembly.stop());

    std::string const traces = assembly.traces();
    EXPECT_EQ(0u, count(traces, "Skipped Delivery")) << traces;
    EXPECT_EQ(0u, count(traces, "Sync has been lost")) << traces;
}

} // namespace
