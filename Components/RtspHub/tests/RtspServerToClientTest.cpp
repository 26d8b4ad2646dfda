// "RTSP Server" played by our own "RTSP Client" in each of its transport
// modes: the transport stream given to the server's input comes out of the
// client whole and in order.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "RtspServerAssembly.h"

namespace {

struct ModeCase {
    char const* name;
    int mode;
};

class RtspServerToClient : public testing::TestWithParam<ModeCase>
{
};

struct WithClient : rtsptest::ServerAssembly {
    int mode = 2;
    void extend(bvtest::ProjectBuilder& project) override
    {
        project.component("Client", "CID_CRtspClientHub", "rtspHub", RTSPHUB_DIR, {}, {100})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            .member("RTSP Client", "Client", "Client", true)
            .member("Out", "Probe Sink", "Client")
            .wire("RTSP Client", 100, "Out", 1)
            .textProperty("RTSP Client", "URI", url())
            .property("RTSP Client", "Preferred transport mode", std::to_string(mode))
            .property("RTSP Client", "Start port for unicast mode", std::to_string(rtsptest::freeUnicastPort()))
            .property("RTSP Client", "Required latency, ms", "100")
            .property("RTSP Client", "Reconnection delay, secs. Zero equals turn off reconnection.", "0");
    }
};

}  // namespace

TEST_P(RtspServerToClient, TheInputArrivesWholeAndInOrder)
{
    WithClient play;
    play.mode = GetParam().mode;
    ASSERT_TRUE(play.start({{"FEC enabled", "0"}}));
    ASSERT_EQ(BV_OK, play.run.start("Client"));
    ASSERT_TRUE(eventually([&] { return play.run.intValue("RTSP Client", "Internal state") == 7; }, 20000))
        << play.run.traces();
    auto out = play.run.probeSink("Out");
    ASSERT_TRUE(out);
    std::vector<std::uint8_t> sent;
    // The streamers resume once PLAY is answered, and the client holds
    // packets for its latency: send until the first ones come out, then
    // some more, and wait for those.
    int i = 0;
    for (; i < 400 && out->ReceivedCount() == 0; ++i) {
        bvtest::ProbePacket const p = rtsptest::tsChunk(1, i);
        sent.insert(sent.end(), p.data.begin(), p.data.end());
        ASSERT_EQ(BV_OK, play.source->Send(1, p));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(out->ReceivedCount(), 0) << play.run.traces();
    for (int more = 0; more < 20; ++more, ++i) {
        bvtest::ProbePacket const p = rtsptest::tsChunk(1, i);
        sent.insert(sent.end(), p.data.begin(), p.data.end());
        ASSERT_EQ(BV_OK, play.source->Send(1, p));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::uint8_t> received;
    auto collect = [&] {
        received.clear();
        for (bvtest::ProbePacket const& p : out->Received())
            received.insert(received.end(), p.data.begin(), p.data.end());
        return received.size() >= 20u * 7 * 188;
    };
    ASSERT_TRUE(eventually(collect, 10000));
    EXPECT_TRUE(rtsptest::unbrokenRunOf(sent, received));
    EXPECT_EQ(BV_OK, play.run.stop("Client"));
}

INSTANTIATE_TEST_SUITE_P(Modes, RtspServerToClient,
                         testing::Values(ModeCase{"RtpUdp", 2}, ModeCase{"RtpTcp", 3}, ModeCase{"HttpTunnel", 4},
                                         ModeCase{"TsUdp", 5}, ModeCase{"Zixi", 6}),
                         [](testing::TestParamInfo<ModeCase> const& info) { return info.param.name; });
