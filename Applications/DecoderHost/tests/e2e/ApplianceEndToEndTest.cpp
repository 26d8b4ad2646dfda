// The appliance end to end: a stream set, selected and started through the
// management service is played by the decoder application on the simulated
// board while a real peer sends it from the namespace behind eth0 (UDP, RTP
// with FEC, RTSP, SRT), or while the board's DVB-ASI input carries it; the
// board decodes the peer's pictures in the peer's format, and the operator
// sees the channel playing, then stopped.

#include "../DvbProgramItems.h"
#include "ThisBuild.h"
#include "bvtest/ApplianceDecoder.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/Ports.h"
#include "bvtest/SysMngTestClient.h"
#include "bvtest/TcpAccepts.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngStreamRecords.h"
#include "sysmng/SysMngSystemRecords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bvtest::ApplianceDecoder;
using bvtest::ApplianceNamespace;
using bvtest::BoardState;
using bvtest::Client;
using bvtest::PeerProcess;
using bvtest::Reply;

// What a peer sends: the picture size and rate the board must show.
struct Picture
{
    int width;
    int height;
    int rate;  // frames a second
};

// ffmpeg's moving test picture in this format.
std::string testPicture(Picture const& picture)
{
    char video[128];
    std::snprintf(video, sizeof video, "testsrc2=size=%dx%d:rate=%d", picture.width,
                  picture.height, picture.rate);
    return video;
}

// H.264 and MPEG audio made by ffmpeg from its own sources, in real time,
// as a transport stream, for longer than a test waits; `output` ends the
// command line (format, its options and the address).
std::vector<std::string> ffmpegSender(Picture const& picture,
                                      std::vector<std::string> const& output)
{
    std::vector<std::string> command = {
        "ffmpeg", "-nostdin", "-loglevel", "error", "-re",
        "-f", "lavfi", "-i", testPicture(picture),
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
        "-t", "20",
        "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
        "-g", std::to_string(picture.rate / 2), "-pix_fmt", "yuv420p",
        "-c:a", "mp2", "-b:a", "128k"};
    command.insert(command.end(), output.begin(), output.end());
    return command;
}

stream_params_t streamRecord(char const* name, uint32_t protocol, char const* address,
                             uint32_t port)
{
    stream_params_t stream{};
    stream.protocol = protocol;
    std::snprintf(stream.name, sizeof stream.name, "%s", name);
    std::snprintf(stream.ipAddress, sizeof stream.ipAddress, "%s", address);
    stream.port = port;
    stream.channelInput = 0;  // eth0
    std::snprintf(stream.forwardingTargetAddress, sizeof stream.forwardingTargetAddress,
                  "0.0.0.0");
    stream.forwardingUdpPacketSize = 1316;
    stream.forwardingTtl = 1;
    return stream;
}

// The channel information's frame-rate code of a rate a peer sends.
int32_t frameRateCode(int rate)
{
    switch (rate) {
    case 24: return 2;
    case 25: return 3;
    case 30: return 5;
    case 50: return 6;
    case 60: return 8;
    default: return 0;
    }
}

// One way into the appliance: the stream record the operator stores and
// the peer that sends it, started in the namespace behind its side.
struct Route
{
    char const* name;
    stream_params_t stream;
    Picture picture;
    std::function<std::vector<std::string>(Picture const&)> peer;
    char const* errorCorrection;  // as the channel information shows it
    // A peer the appliance connects to: whether it listens yet, asked in
    // its namespace (none: the peer sends by itself).
    std::function<bool()> listening;
    int side = 0;  // the peer sits behind eth0 or eth1
};

std::string const kPeer = ApplianceNamespace::kPeerIPv4[0];
std::string const kAppliance = ApplianceDecoder::kAddress[0];

std::vector<Route> routes()
{
    stream_params_t fec = streamRecord("rtp-fec", STREAM_PROTOCOL_PRO_MPEG, kAppliance.c_str(), 5004);
    fec.fecPort1 = 5006;
    fec.fecPort2 = 5008;
    stream_params_t rtsp = streamRecord("rtsp", STREAM_PROTOCOL_RTSP, kPeer.c_str(), 8554);
    std::snprintf(rtsp.channelName, sizeof rtsp.channelName, "live");
    stream_params_t multicast = streamRecord("multicast", STREAM_PROTOCOL_UDP, "239.1.1.1", 5010);
    multicast.channelInput = 1;  // joined on eth1
    stream_params_t srt = streamRecord("srt", STREAM_PROTOCOL_SRT_CALLER, kPeer.c_str(), 9000);
    srt.latency = 120;
    return {
        {"Udp", streamRecord("udp", STREAM_PROTOCOL_UDP, kAppliance.c_str(), 5000),
         {640, 360, 25},
         [](Picture const& p) {
             return ffmpegSender(p, {"-f", "mpegts", "udp://" + kAppliance + ":5000?pkt_size=1316"});
         },
         "No"},
        // Multicast from the peer behind eth1 reaches the appliance only
        // when it joins the group on eth1, the interface the record names.
        {"UdpMulticastOnEth1", multicast,
         {480, 272, 30},
         [](Picture const& p) {
             return ffmpegSender(p, {"-f", "mpegts", "udp://239.1.1.1:5010?pkt_size=1316&ttl=2"});
         },
         "No", nullptr, 1},
        // ffmpeg's Pro-MPEG FEC sends the columns two ports and the rows
        // four ports above the media.
        {"RtpWithFec", fec,
         {720, 576, 50},
         [](Picture const& p) {
             return ffmpegSender(p, {"-f", "rtp_mpegts", "-fec", "prompeg=l=5:d=5",
                                     "rtp://" + kAppliance + ":5004"});
         },
         "Yes"},
        // GStreamer's RTSP server: its stream is fixed (320x240, 25 a
        // second, video only).
        {"Rtsp", rtsp,
         {320, 240, 25},
         [](Picture const&) {
             return std::vector<std::string>{RTSP_SERVER_PEER, "8554"};
         },
         "No", [] { return bvtest::tcpAccepts(8554); }},
        // The appliance calls ffmpeg, which listens.
        {"SrtCaller", srt,
         {512, 288, 30},
         [](Picture const& p) {
             return ffmpegSender(p, {"-f", "mpegts", "srt://0.0.0.0:9000?mode=listener&pkt_size=1316"});
         },
         "Yes", [] { return bvtest::udpPortBound(9000); }},
    };
}

// Waits until the application's channel record shows what `taken` looks
// for. The service hands a selection, or a change of the current stream, on
// after a channel stop and in its own time: a start before that would be
// undone.
void waitUntilTaken(Client& client, std::function<bool(channel_params_t const&)> const& taken)
{
    channel_params_t channel{};
    ASSERT_TRUE(bvtest::ApplianceService::eventuallyTrue(
        [&] {
            Reply const answer = client.request(CMD_CHANNEL_GET);
            channel = bvtest::recordOf<channel_params_t>(answer);
            return answer.ack.result == 1 && taken(channel);
        },
        10000))
        << "the application has \"" << channel.stream.name << "\", status "
        << channel.stream.status;
}

// Stores the stream through the service and selects it, after a standby
// stream that the service selects by itself as the only one (so that the
// operator's selection is what hands this stream on); the record as stored
// (with its id) in `stored`.
void selectThroughTheService(Client& client, stream_params_t const& stream,
                             stream_params_t* stored = nullptr)
{
    ASSERT_EQ(client
                  .request(CMD_STREAM_NEW,
                           streamRecord("standby", STREAM_PROTOCOL_UDP, kAppliance.c_str(), 6000))
                  .ack.result,
              1u);
    Reply const added = client.request(CMD_STREAM_NEW, stream);
    ASSERT_EQ(added.ack.result, 1u) << "stream refused by the service";
    stream_params_t const record = bvtest::recordOf<stream_params_t>(added);
    ASSERT_EQ(client.request(CMD_STREAM_SELECT, SysMngIdRecord{record.id, record.id}).ack.result,
              1u);
    waitUntilTaken(client, [&](channel_params_t const& c) {
        return c.stream.id == record.id && c.stream.status == CHANNEL_STATUS_STOPPED;
    });
    if (stored)
        *stored = record;
}

void startThroughTheService(Client& client)
{
    Reply const started = client.request(CMD_CHANNEL_START);
    ASSERT_EQ(started.ack.result, 1u)
        << "channel start refused: " << bvtest::recordOf<SysMngErrorRecord>(started).message;
}

// The board decodes a second of pictures in this format; the operator sees
// the channel playing and the format in the channel record, and the format
// and whether the transport corrects errors in the channel information.
void expectPlaying(ApplianceDecoder const& appliance, Client& client, Picture const& p,
                   char const* errorCorrection)
{
    long const duration = 90000 / p.rate;
    bool const shown = appliance.waitForBoard(
        [&](BoardState const& s) {
            return s.pictures >= p.rate && s.width == p.width && s.height == p.height &&
                   s.interlaced == 0 && s.frameDuration == duration;
        },
        15000);
    BoardState const s = appliance.board();
    EXPECT_TRUE(shown) << "pictures " << s.pictures << ", " << s.width << "x" << s.height
                       << (s.interlaced ? "i" : "p") << ", frame duration " << s.frameDuration
                       << "\n"
                       << appliance.output();

    channel_params_t channel{};
    char resolution[32];
    std::snprintf(resolution, sizeof resolution, "%dx%dp", p.width, p.height);
    bool const playing = bvtest::ApplianceService::eventuallyTrue(
        [&] {
            channel = bvtest::recordOf<channel_params_t>(client.request(CMD_CHANNEL_GET));
            return channel.stream.status == CHANNEL_STATUS_PLAYING &&
                   std::string(channel.resolution) == resolution;
        },
        5000);
    EXPECT_TRUE(playing) << "status " << channel.stream.status << ", " << channel.resolution;

    channel_info_t info{};
    bool const reported = bvtest::ApplianceService::eventuallyTrue(
        [&] {
            info = bvtest::recordOf<channel_info_t>(client.request(CMD_CHANNEL_INFO_GET));
            return info.videoWidth == p.width && info.videoHeight == p.height;
        },
        5000);
    EXPECT_TRUE(reported) << info.videoWidth << "x" << info.videoHeight;
    EXPECT_EQ(info.videoCodec, 1) << "H.264";
    EXPECT_EQ(info.videoScanType, 1) << "progressive";
    EXPECT_EQ(info.videoFramerate, frameRateCode(p.rate));
    EXPECT_STREQ(info.errorCorrection, errorCorrection);
}

// Stops the channel through the service: the operator sees it stopped and
// the channel information cleared.
void expectStopped(Client& client)
{
    ASSERT_EQ(client.request(CMD_CHANNEL_STOP).ack.result, 1u);
    channel_params_t const channel =
        bvtest::recordOf<channel_params_t>(client.request(CMD_CHANNEL_GET));
    EXPECT_EQ(channel.stream.status, uint32_t(CHANNEL_STATUS_STOPPED));
    channel_info_t const info = bvtest::recordOf<channel_info_t>(client.request(CMD_CHANNEL_INFO_GET));
    EXPECT_EQ(info.videoCodec, 0);
    EXPECT_EQ(info.videoWidth, 0);
    EXPECT_EQ(info.videoHeight, 0);
    EXPECT_STREQ(info.errorCorrection, "No");
}

// Runs `body` with the appliance started in new namespaces (`prepare` runs
// inside them first); skips the calling test when they cannot be made.
void withAppliance(std::function<void(ApplianceNamespace&, ApplianceDecoder&)> const& prepare,
                   std::function<void(ApplianceNamespace&, ApplianceDecoder&)> const& body)
{
    std::string const skipped = ApplianceNamespace::run(
        bvtest::ApplianceService::options(), [&](ApplianceNamespace& ns) {
            ApplianceDecoder appliance(ns, thisBuild());
            prepare(ns, appliance);
            if (::testing::Test::HasFatalFailure())
                return;
            ASSERT_TRUE(appliance.start());
            body(ns, appliance);
        });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

void PrintTo(Route const& route, std::ostream* out)
{
    *out << route.name;
}

class ApplianceEndToEnd : public testing::TestWithParam<Route>
{
};

TEST_P(ApplianceEndToEnd, TheBoardDecodesTheStreamInThePeersFormatUntilTheChannelStops)
{
    Route const route = GetParam();
    withAppliance([](ApplianceNamespace&, ApplianceDecoder&) {},
                  [&](ApplianceNamespace& ns, ApplianceDecoder& appliance) {
                      // The peer's multicast leaves through its link, not its
                      // loopback.
                      ASSERT_EQ(ns.command({"ip", "route", "replace", "224.0.0.0/4", "dev",
                                            "peer" + std::to_string(route.side)},
                                           route.side),
                                0);
                      PeerProcess peer(route.peer(route.picture), ns.peer(route.side));
                      // Started later, the appliance would wait for its
                      // next attempt to connect.
                      bool listens = false;
                      if (route.listening)
                          ns.inPeer(route.side, [&] {
                              listens = bvtest::ApplianceService::eventuallyTrue(route.listening,
                                                                                  10000);
                          });
                      ASSERT_TRUE(!route.listening || listens) << "the peer does not listen";
                      Client client;
                      selectThroughTheService(client, route.stream);
                      startThroughTheService(client);
                      if (HasFatalFailure())
                          return;
                      expectPlaying(appliance, client, route.picture, route.errorCorrection);
                      expectStopped(client);
                  });
}

INSTANTIATE_TEST_SUITE_P(Protocols, ApplianceEndToEnd, testing::ValuesIn(routes()),
                         [](testing::TestParamInfo<Route> const& info) {
                             return std::string(info.param.name);
                         });

// An operator who selects a stream and starts the channel at once, without
// waiting for the application to have the stream, ends with that stream
// playing.
TEST(UdpEndToEnd, SelectionAndStartSentBackToBackPlayTheSelectedStream)
{
    Route const udp = routes().front();
    withAppliance([](ApplianceNamespace&, ApplianceDecoder&) {},
                  [&](ApplianceNamespace& ns, ApplianceDecoder& appliance) {
                      PeerProcess peer(udp.peer(udp.picture), ns.peer(0));
                      Client client;
                      ASSERT_EQ(client
                                    .request(CMD_STREAM_NEW,
                                             streamRecord("standby", STREAM_PROTOCOL_UDP,
                                                          kAppliance.c_str(), 6000))
                                    .ack.result,
                                1u);
                      Reply const added = client.request(CMD_STREAM_NEW, udp.stream);
                      ASSERT_EQ(added.ack.result, 1u);
                      int32_t const id = bvtest::recordOf<stream_params_t>(added).id;
                      ASSERT_EQ(client.request(CMD_STREAM_SELECT, SysMngIdRecord{id, id}).ack.result,
                                1u);
                      startThroughTheService(client);
                      if (HasFatalFailure())
                          return;
                      expectPlaying(appliance, client, udp.picture, udp.errorCorrection);
                      channel_params_t const channel =
                          bvtest::recordOf<channel_params_t>(client.request(CMD_CHANNEL_GET));
                      EXPECT_EQ(channel.stream.id, id);
                  });
}

// A stream forwarded to an address the appliance has no route to: its
// "Streamer" cannot open, so the channel starts only part way. The operator
// is told the start failed and reads the stream in error; a stop leaves the
// channel stopped with that stream, and the stream mended through the
// service (forwarding off) plays at the next start.
TEST(UdpEndToEnd, AChannelWhoseStartFailedPartWayIsStoppedMendedAndStartedAgain)
{
    Route const udp = routes().front();
    withAppliance(
        [](ApplianceNamespace&, ApplianceDecoder&) {},
        [&](ApplianceNamespace& ns, ApplianceDecoder& appliance) {
            PeerProcess peer(udp.peer(udp.picture), ns.peer(0));
            stream_params_t forwarded = udp.stream;
            forwarded.isStreamForwarding = 1;
            // The appliance has addresses on its two subnets and no gateway.
            std::snprintf(forwarded.forwardingTargetAddress,
                          sizeof forwarded.forwardingTargetAddress, "198.51.100.7");
            forwarded.forwardingTargetPort = 6000;
            Client client;
            stream_params_t stored{};
            selectThroughTheService(client, forwarded, &stored);
            if (HasFatalFailure())
                return;

            Reply const started = client.request(CMD_CHANNEL_START);
            EXPECT_EQ(started.ack.result, 0u);
            EXPECT_STREQ(bvtest::recordOf<SysMngErrorRecord>(started).message,
                         "[DEC] : Failed to start channel");
            channel_params_t channel{};
            bool const inError = bvtest::ApplianceService::eventuallyTrue(
                [&] {
                    channel = bvtest::recordOf<channel_params_t>(client.request(CMD_CHANNEL_GET));
                    return channel.stream.status == CHANNEL_STATUS_ERROR;
                },
                5000);
            EXPECT_TRUE(inError) << "\"" << channel.stream.name << "\", status "
                                 << channel.stream.status;
            EXPECT_EQ(channel.stream.id, stored.id);
            EXPECT_STREQ(channel.stream.name, "udp");
            EXPECT_EQ(int(channel.stream.isStreamForwarding), 1);

            ASSERT_EQ(client.request(CMD_CHANNEL_STOP).ack.result, 1u);
            waitUntilTaken(client, [&](channel_params_t const& c) {
                return c.stream.id == stored.id && c.stream.status == CHANNEL_STATUS_STOPPED;
            });
            if (HasFatalFailure())
                return;

            stored.isStreamForwarding = 0;
            ASSERT_EQ(client.request(CMD_STREAM_SET, stored).ack.result, 1u);
            waitUntilTaken(client, [&](channel_params_t const& c) {
                return c.stream.id == stored.id && c.stream.isStreamForwarding == 0 &&
                       c.stream.status == CHANNEL_STATUS_STOPPED;
            });
            if (HasFatalFailure())
                return;
            startThroughTheService(client);
            if (HasFatalFailure())
                return;
            expectPlaying(appliance, client, udp.picture, udp.errorCorrection);
        });
}

// A new address on eth0, set through the service while a UDP stream plays
// on eth0, restarts decoding, which then plays what the peer sends to the
// new address.
TEST(UdpEndToEnd, NewAddressOnTheStreamsInterfaceRestartsDecodingThere)
{
    Picture const picture{640, 360, 25};
    char const* const moved = "10.20.0.3";
    auto sendTo = [&](std::string const& address) {
        return ffmpegSender(picture,
                            {"-f", "mpegts", "udp://" + address + ":5000?pkt_size=1316"});
    };
    withAppliance(
        [](ApplianceNamespace&, ApplianceDecoder&) {},
        [&](ApplianceNamespace& ns, ApplianceDecoder& appliance) {
            Client client;
            {
                PeerProcess peer(sendTo(kAppliance), ns.peer(0));
                // Any address of the interface: the stream follows eth0.
                selectThroughTheService(client,
                                        streamRecord("udp", STREAM_PROTOCOL_UDP, "0.0.0.0", 5000));
                startThroughTheService(client);
                if (HasFatalFailure())
                    return;
                expectPlaying(appliance, client, picture, "No");
            }
            long const before = appliance.board().pictures;
            Reply const network = client.request(CMD_NETWORK_GET);
            ASSERT_EQ(network.data.size(), 2 * sizeof(network_params_t));
            network_params_t records[2] = {bvtest::recordOf<network_params_t>(network, 0),
                                           bvtest::recordOf<network_params_t>(network, 1)};
            std::snprintf(records[0].ipAddress, sizeof records[0].ipAddress, "%s", moved);
            ASSERT_EQ(client.request(CMD_NETWORK_SET, records).ack.result, 1u);
            EXPECT_TRUE(appliance.waitForOutput("New network settings, restart decoding.", 15000))
                << appliance.output();
            // The decoders start again from their first picture.
            EXPECT_TRUE(appliance.waitForBoard(
                [&](BoardState const& s) { return s.pictures >= 0 && s.pictures < before; },
                10000))
                << "pictures " << appliance.board().pictures << ", before " << before;
            PeerProcess peer(sendTo(moved), ns.peer(0));
            expectPlaying(appliance, client, picture, "No");
        });
}

// The DVB-ASI input of the simulated board carries two programs made by
// ffmpeg (its default PIDs: program maps from 0x1000, streams from 0x100).
// The operator reads their list through the service and picks the second
// one, then gives the stream its PIDs and starts the channel: the board
// decodes that program's pictures. (The simulated input filters no PIDs,
// so the pick alone would leave the demultiplexer on the first program.)
TEST(DvbAsiEndToEnd, ProgramsAreListedThroughTheServiceAndTheChosenOneIsDecoded)
{
    Picture const first{640, 360, 25};
    Picture const second{320, 240, 25};
    withAppliance(
        [&](ApplianceNamespace&, ApplianceDecoder& appliance) {
            std::string const stream = appliance.path("dvbasi.ts");
            ASSERT_EQ(PeerProcess({"ffmpeg", "-nostdin", "-loglevel", "error",
                                   "-f", "lavfi", "-i", testPicture(first),
                                   "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                                   "-f", "lavfi", "-i", testPicture(second),
                                   "-t", "2", "-map", "0:v", "-map", "1:a", "-map", "2:v",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-g", "12",
                                   "-pix_fmt", "yuv420p", "-c:a", "mp2", "-b:a", "128k",
                                   "-program", "program_num=1:title=First:st=0:st=1",
                                   "-program", "program_num=2:title=Second:st=2",
                                   "-f", "mpegts", stream})
                          .wait(60000),
                      0);
            appliance.feedDvbAsi(stream);
        },
        [&](ApplianceNamespace&, ApplianceDecoder& appliance) {
            stream_params_t dvb = streamRecord("dvb-asi", STREAM_PROTOCOL_UDP, "0.0.0.0", 0);
            dvb.channelInput = CHANNEL_INPUT_DVB_ASI;
            Client client;
            stream_params_t stored{};
            selectThroughTheService(client, dvb, &stored);
            if (HasFatalFailure())
                return;

            std::vector<decoderhosttest::DvbItem> const expected = {
                {0, 0x1000, "Program 1 \"First\""}, {1, 0x100, "---"}, {4, 0x101, ""},
                {0, 0x1001, "Program 2 \"Second\""}, {1, 0x102, "---"}};
            std::vector<decoderhosttest::DvbItem> listed;
            Reply answer;
            bool const complete = bvtest::ApplianceService::eventuallyTrue(
                [&] {
                    answer = client.request(CMD_DVB_INFO_GET);
                    listed = decoderhosttest::DvbItems(answer.data.data(), answer.data.size());
                    return answer.ack.result == 1 && listed == expected;
                },
                15000);
            EXPECT_TRUE(complete) << "result " << answer.ack.result << ", listed "
                                  << testing::PrintToString(listed);

            Reply const selected = client.request(CMD_DVB_PROGRAM_SET, dvb_program_t{2, 0});
            EXPECT_EQ(selected.ack.result, 1u);
            stored.programPid = 0x1001;
            stored.videoPid = 0x102;
            ASSERT_EQ(client.request(CMD_STREAM_SET, stored).ack.result, 1u);
            waitUntilTaken(client, [](channel_params_t const& c) {
                return c.stream.videoPid == 0x102 && c.stream.status == CHANNEL_STATUS_STOPPED;
            });
            startThroughTheService(client);
            if (!HasFatalFailure())
                expectPlaying(appliance, client, second, "No");
        });
}

// A request larger than the application takes is refused by the service:
// handed on, it would be dropped unanswered, and the next answer of its code
// would go to it. Requests of that code afterwards, from the same client and
// from the client that takes its slot next, each get their own answer. The
// web module's socket has a single slot, so the second client takes the
// first one's.
TEST(RelayEndToEnd, ARequestTooLargeForTheApplicationIsRefusedAndLaterAnswersStayWithTheirAskers)
{
    withAppliance([](ApplianceNamespace&, ApplianceDecoder&) {},
                  [&](ApplianceNamespace&, ApplianceDecoder&) {
        auto expectVideo = [](Reply const& reply, char const* who) {
            EXPECT_TRUE(reply.received) << who;
            EXPECT_EQ(reply.ack.cmd, uint32_t(CMD_DECODER_VIDEO_GET)) << who;
            EXPECT_EQ(reply.ack.result, 1u) << who;
            EXPECT_EQ(reply.data.size(), sizeof(video_out_params_t)) << who;
        };
        {
            Client first(SYSMNG_SOCKET_WEB_PLUGIN);
            ASSERT_TRUE(first.connected());
            std::vector<uint8_t> const oversized(SYSMNG_DECODER_MAX_PAYLOAD + 1, 0x5A);
            Reply const refused =
                first.request(CMD_DECODER_VIDEO_GET, oversized.data(), oversized.size());
            EXPECT_TRUE(bvtest::isErrorReply(refused));
            EXPECT_EQ(refused.ack.cmd, uint32_t(CMD_DECODER_VIDEO_GET));
            expectVideo(first.request(CMD_DECODER_VIDEO_GET), "the first client");
        }
        Client second(SYSMNG_SOCKET_WEB_PLUGIN);
        ASSERT_TRUE(second.connected());
        expectVideo(second.request(CMD_DECODER_VIDEO_GET), "the client after it");
    });
}

}  // namespace
