// The appliance as an operator sees it: the REST host with the module and
// sysmngctl against the service and the real decoder application on the
// simulated board. Settings travel through the service to the decoder
// board's parameters and are read back from them; while ffmpeg plays a
// stream into eth0 the channel information and the statistics answer.

#include "ThisBuild.h"
#include "bvtest/ApplianceDecoder.h"
#include "bvtest/ApplianceTool.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using bvtest::ApplianceDecoder;
using bvtest::ApplianceNamespace;
using bvtest::ApplianceService;
using bvtest::PeerProcess;

std::string readFile(std::string const& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Reply
{
    int status;
    std::string body;
};

// The REST host with the module, on loopback inside the namespaces (where
// it trusts the front's authentication, which these tests leave out).
class Api
{
public:
    explicit Api(ApplianceNamespace const& ns)
        : m_port(bvtest::freePort(SOCK_STREAM)),
          m_host({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", WEBHOST_PATH, "--module",
                  WEBMODULE_PATH, "--port", std::to_string(m_port)},
                 -1, ns.path("webhost.out"))
    {
    }

    bool ready() const
    {
        return ApplianceService::eventuallyTrue([&] { return call("/api/changes").status == 200; },
                                                10000);
    }

    Reply call(std::string const& route, std::string const& arguments = "") const
    {
        std::string const out =
            runCommand("curl -sS -w '\\n%{http_code}' " + arguments + " 'http://127.0.0.1:" +
                       std::to_string(m_port) + route + "' 2>&1");
        std::size_t const last = out.rfind('\n');
        if (last == std::string::npos)
            return {0, out};
        return {std::atoi(out.c_str() + last + 1), out.substr(0, last)};
    }

private:
    unsigned short m_port;
    PeerProcess m_host;
};

using Tool = bvtest::ToolRun;

Tool sysmngctl(ApplianceNamespace const& ns, std::vector<std::string> const& arguments)
{
    return bvtest::runTool(ns, SYSMNGCTL_PROGRAM, arguments);
}

// The text of a JSON member ("key" : value) in a reply, an array with its
// brackets, a text with its quotes; "" when missing.
std::string member(std::string const& json, std::string const& key)
{
    std::string const name = "\"" + key + "\" : ";
    std::size_t const at = json.find(name);
    if (at == std::string::npos)
        return {};
    std::size_t const start = at + name.size();
    std::size_t end = start;
    if (json[start] == '"') {
        end = json.find('"', start + 1) + 1;
    } else {
        for (int depth = 0; end < json.size(); ++end) {
            char const c = json[end];
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
            if (depth < 0 || (depth == 0 && (c == ',' || c == '}')))
                break;
            if (depth == 0 && c == ']') {
                ++end;
                break;
            }
        }
    }
    return json.substr(start, end - start);
}

// A flat record's reply as the form that writes it back, with the members
// in `changed` replaced.
std::string formOf(std::string const& json,
                   std::vector<std::pair<std::string, std::string>> const& changed)
{
    std::string form;
    std::regex const pattern("\"(\\w+)\" : ([^,}]+)");
    for (std::sregex_iterator at(json.begin(), json.end(), pattern), end; at != end; ++at) {
        std::string const key = (*at)[1].str();
        std::string value = (*at)[2].str();
        for (auto const& [name, replaced] : changed)
            if (name == key)
                value = replaced;
        form += (form.empty() ? "" : "&") + key + "=" + value;
    }
    return form;
}

// Whether the board's picture count goes down within `ms`: its decoders were
// reset, as a restart of decoding does.
bool decodingRestartsWithin(ApplianceDecoder const& appliance, int ms)
{
    long last = appliance.board().pictures;
    return ApplianceService::eventuallyTrue(
        [&] {
            long const now = appliance.board().pictures;
            bool const down = now < last;
            last = now;
            return down;
        },
        ms);
}

// Runs `body` with the appliance and the REST host started in new
// namespaces; skips the calling test when they cannot be made.
void withAppliance(std::function<void(ApplianceNamespace&, ApplianceDecoder&, Api&)> const& body)
{
    std::string const skipped = ApplianceNamespace::run(
        ApplianceService::options(), [&](ApplianceNamespace& ns) {
            ApplianceDecoder appliance(ns, thisBuild());
            ASSERT_TRUE(appliance.start());
            Api api(ns);
            ASSERT_TRUE(api.ready()) << readFile(ns.path("webhost.out"));
            body(ns, appliance, api);
        });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// One settings record: written through one client, then read back through
// the API, whose answer the application builds from the board's parameters.
// What comes back is what the system keeps: the service derives the aspect
// ratios from the output formats (16:9 for HD, 4:3 for SD), and the board
// drives HDMI as YUV whatever is asked.
struct SettingsCase
{
    char const* name;
    char const* route;
    std::string form;                      // PUT through the API, when not empty
    std::vector<std::string> tool;         // else this sysmngctl command
    std::vector<std::pair<char const*, char const*>> expected;  // members of the GET
};

std::vector<SettingsCase> const kSettings = {
    {"video through the API", "/api/decoder/video",
     "outputResolution=14&isPrimarySdi1=false&isPrimarySdi2=false&isHdmi=true&hdmiMode=2&"
     "outputResolution2=2&isSecondarySdi2=true&isComposite=false&displayFormat=1&"
     "aspectRatio=0&displayFormat2=0&aspectRatio2=1",
     {},
     {{"outputResolution", "14"}, {"isPrimarySdi1", "false"}, {"isPrimarySdi2", "false"},
      {"isHdmi", "true"}, {"hdmiMode", "0"}, {"outputResolution2", "2"},
      {"isSecondarySdi2", "true"}, {"isComposite", "false"}, {"displayFormat", "1"},
      {"aspectRatio", "1"}, {"displayFormat2", "0"}, {"aspectRatio2", "0"}}},
    {"video through the tool", "/api/decoder/video", "",
     {"set_vout", "sd_mode=pal", "sdi1=on", "sdi2=hd", "cvbs=on", "hdmi=rgb"},
     {{"outputResolution2", "1"}, {"isPrimarySdi1", "true"}, {"isPrimarySdi2", "true"},
      {"isSecondarySdi2", "false"}, {"isComposite", "true"}, {"hdmiMode", "0"}}},
    {"audio through the API", "/api/decoder/audio",
     "sdiHdmiOutput[0][1]=true&sdiHdmiOutput[3][2]=true&digitalOutput=0&aesOutput1[3]=true&"
     "aesOutput2[0]=true&analogOutput[2]=true&balancedMode=1&volumeUnbalanced=5&"
     "volumeBalanced=7",
     {},
     {{"sdiHdmiOutput", "[[false, true, false, false], [false, false, false, false], "
                        "[false, false, false, false], [false, false, true, false]]"},
      {"digitalOutput", "0"}, {"aesOutput1", "[false, false, false, true]"},
      {"aesOutput2", "[true, false, false, false]"},
      {"analogOutput", "[false, false, true, false]"},
      {"balancedMode", "1"}, {"volumeUnbalanced", "5"}, {"volumeBalanced", "7"}}},
    {"decoder configuration through the API", "/api/decoder/configuration",
     "clockSource=0&bufferMode=2&decoderBuffer=300&endToEndLatency=800&"
     "isEnhancedErrorConcealment=true&isStreamLossBanner=false&decoderStopImage=1",
     {},
     {{"bufferMode", "2"}, {"decoderBuffer", "300"}, {"endToEndLatency", "800"},
      {"isEnhancedErrorConcealment", "true"}, {"isStreamLossBanner", "false"},
      {"decoderStopImage", "1"}}},
    {"decoder configuration through the tool", "/api/decoder/configuration", "",
     {"set_dec_cfg", "buf_mode=manual", "buffer=450", "hide_err=off", "banner=on",
      "stop_img=default"},
     {{"bufferMode", "1"}, {"decoderBuffer", "450"}, {"isEnhancedErrorConcealment", "false"},
      {"isStreamLossBanner", "true"}, {"decoderStopImage", "0"}}},
    {"ancillary data through the API", "/api/decoder/vbianc",
     "closedCaptioning=2&timecode=3&afd=3&afdValue=10&lineInsertionAuto=false&"
     "lineInsertionVitc=14&lineInsertionCea708608=12&lineInsertionAfd=13",
     {},
     {{"closedCaptioning", "2"}, {"timecode", "3"}, {"afd", "3"}, {"afdValue", "10"},
      {"lineInsertionAuto", "false"}, {"lineInsertionVitc", "14"},
      {"lineInsertionCea708608", "12"}, {"lineInsertionAfd", "13"}}},
    {"ancillary data through the tool", "/api/decoder/vbianc", "",
     {"set_anc_data", "cc_mode=video_es", "tc_mode=off", "afd_mode=video_es"},
     {{"closedCaptioning", "1"}, {"timecode", "0"}, {"afd", "1"}}},
};

TEST(OperatorEndToEnd, DecoderSettingsReachTheBoardAndComeBack)
{
    withAppliance([](ApplianceNamespace& ns, ApplianceDecoder&, Api& api) {
        // Fresh: the service's block and the application's record agree on
        // the insertion lines (automatic, so none by hand).
        Reply const block = api.call("/api/decoder");
        Reply const ancillary = api.call("/api/decoder/vbianc");
        ASSERT_EQ(block.status, 200) << block.body;
        ASSERT_EQ(ancillary.status, 200) << ancillary.body;
        for (char const* key : {"lineInsertionAuto", "lineInsertionVitc",
                                "lineInsertionCea708608", "lineInsertionAfd"}) {
            EXPECT_FALSE(member(block.body, key).empty()) << key << " in " << block.body;
            EXPECT_EQ(member(ancillary.body, key), member(block.body, key)) << key;
        }
        for (SettingsCase const& c : kSettings) {
            SCOPED_TRACE(c.name);
            if (!c.form.empty()) {
                Reply const set = api.call(c.route, "-X PUT -d '" + c.form + "'");
                EXPECT_EQ(set.status, 204) << set.body;
            } else {
                Tool const set = sysmngctl(ns, c.tool);
                EXPECT_EQ(set.status, 0) << set.output;
            }
            Reply const got = api.call(c.route);
            ASSERT_EQ(got.status, 200) << got.body;
            for (auto const& [key, value] : c.expected)
                EXPECT_EQ(member(got.body, key), value) << key << " in " << got.body;
        }
        // The tool reads the same record the API does.
        Tool const report = sysmngctl(ns, {"get_dec_cfg"});
        EXPECT_EQ(report.status, 0) << report.output;
        EXPECT_NE(report.output.find("450"), std::string::npos) << report.output;
    });
}

// What ffmpeg sends: H.264 1280x720 at 25 pictures a second and MPEG audio
// in a transport stream over UDP to eth0.
std::vector<std::string> sender(int seconds)
{
    return {"ffmpeg", "-nostdin", "-loglevel", "error", "-re",
            "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
            "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
            "-t", std::to_string(seconds),
            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
            "-g", "12", "-b:v", "3M", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-b:a", "128k",
            "-f", "mpegts",
            "udp://" + std::string(ApplianceDecoder::kAddress[0]) + ":5000?pkt_size=1316"};
}

// Stores a UDP stream on eth0, port 5000, through the API, selects it with
// the tool and starts the channel through the API.
void playUdpStream(ApplianceNamespace const& ns, Api const& api)
{
    Reply const added = api.call(
        "/api/stream",
        "-d 'name=live&protocol=0&channelInput=0&ipAddress=" +
            std::string(ApplianceDecoder::kAddress[0]) +
            "&port=5000&programPid=0&videoPid=0&audio1Pid=0&audio2Pid=0&fecPort1=0&"
            "fecPort2=0&latency=0&forwardingTargetPort=0&forwardingMulticastInterface=0&"
            "forwardingUdpPacketSize=1316&forwardingTtl=1&status=1&aesEncryption=0'");
    ASSERT_EQ(added.status, 201) << added.body;
    std::string const id = member(added.body, "id");
    ASSERT_EQ(sysmngctl(ns, {"select", "id=" + id.substr(1, id.size() - 2)}).status, 0);
    // The service hands the selected stream on in its own time; the start
    // is refused until the application has it.
    ASSERT_TRUE(ApplianceService::eventuallyTrue(
        [&] { return api.call("/api/channel/start", "-X PUT").status == 204; }, 10000));
}

TEST(OperatorEndToEnd, ChannelInformationAndStatisticsWhilePlaying)
{
    withAppliance([](ApplianceNamespace& ns, ApplianceDecoder& appliance, Api& api) {
        playUdpStream(ns, api);
        if (HasFatalFailure())
            return;

        // Before the stream arrives the channel information is there, with
        // nothing decoded yet.
        Reply info = api.call("/api/channel/info");
        ASSERT_EQ(info.status, 200) << info.body;
        EXPECT_EQ(member(info.body, "endToEndLatency"), "\"N/A\"") << info.body;

        PeerProcess peer(sender(20), ns.peer(0));
        bool const playing = ApplianceService::eventuallyTrue(
            [&] {
                info = api.call("/api/channel/info");
                return member(info.body, "width") == "1280" &&
                       std::atof(member(info.body, "systemBitrate").c_str()) > 1.0;
            },
            15000);
        EXPECT_TRUE(playing) << info.body;
        EXPECT_EQ(member(info.body, "codec"), "1") << "H.264: " << info.body;
        EXPECT_EQ(member(info.body, "height"), "720") << info.body;
        EXPECT_EQ(member(info.body, "framerate"), "3") << "25 a second: " << info.body;
        EXPECT_EQ(member(info.body, "scanType"), "1") << "progressive: " << info.body;
        // The stream carries no time codes, so the board cannot measure
        // the latency.
        EXPECT_EQ(member(info.body, "endToEndLatency"), "\"N/A\"") << info.body;
        EXPECT_EQ(member(info.body, "errorCorrection"), "\"No\"") << "UDP: " << info.body;
        // The rate is measured over windows down to a tenth of a second, in
        // which a sender kept off its processor catches up in a burst; the
        // middle of a few readings is the stream's (3 Mbit/s of video and its audio).
        std::vector<double> rates;
        for (int i = 0; i < 5; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Reply const sample = api.call("/api/channel/info");
            rates.push_back(std::atof(member(sample.body, "systemBitrate").c_str()));
        }
        std::sort(rates.begin(), rates.end());
        double const systemRate = rates[rates.size() / 2];
        EXPECT_GT(systemRate, 1.0) << info.body;
        EXPECT_LT(systemRate, 10.0) << info.body;

        // The tool shows the same; statistics of the board are answered,
        // those of an input protocol that is not active are refused.
        Tool const tool = sysmngctl(ns, {"get_dec_info"});
        EXPECT_EQ(tool.status, 0) << tool.output;
        EXPECT_NE(tool.output.find("1280x720"), std::string::npos) << tool.output;
        Tool const buffers = sysmngctl(ns, {"get_buf_stats"});
        EXPECT_EQ(buffers.status, 0) << buffers.output;
        // Both clients answer a refusal without its text; the application's
        // trace names it.
        Reply const zixi = api.call("/api/zixiStats");
        EXPECT_EQ(zixi.status, 500) << zixi.body;
        Tool const srt = sysmngctl(ns, {"get_srt_info"});
        EXPECT_NE(srt.status, 0) << srt.output;
        EXPECT_NE(srt.output.find("returns error"), std::string::npos) << srt.output;
        EXPECT_TRUE(appliance.waitForOutput("Failed to get Zixi statistics"));
        EXPECT_TRUE(appliance.waitForOutput("Failed to get SRT statistics"));

        // While playing, an output switched on leaves decoding running; a new
        // output format restarts it.
        Reply const video = api.call("/api/decoder/video");
        ASSERT_EQ(video.status, 200) << video.body;
        bool const composite = member(video.body, "isComposite") == "true";
        long const before = appliance.board().pictures;
        ASSERT_EQ(api.call("/api/decoder/video",
                           "-X PUT -d '" +
                               formOf(video.body, {{"isComposite", composite ? "false" : "true"}}) +
                               "'")
                      .status,
                  204);
        EXPECT_FALSE(decodingRestartsWithin(appliance, 1500));
        EXPECT_GT(appliance.board().pictures, before);
        std::string const format = member(video.body, "outputResolution") == "14" ? "12" : "14";
        ASSERT_EQ(api.call("/api/decoder/video",
                           "-X PUT -d '" + formOf(video.body, {{"outputResolution", format}}) + "'")
                      .status,
                  204);
        EXPECT_TRUE(decodingRestartsWithin(appliance, 5000));
        EXPECT_TRUE(appliance.waitForBoard(
            [](bvtest::BoardState const& b) { return b.pictures > 25; }, 10000))
            << "decoding again after the restart";

        // After a stop the information is back to its reset values.
        ASSERT_EQ(api.call("/api/channel/stop", "-X PUT").status, 204);
        info = api.call("/api/channel/info");
        EXPECT_EQ(member(info.body, "codec"), "0") << info.body;
        EXPECT_EQ(member(info.body, "systemBitrate"), "0.0") << info.body;
    });
}

// A minimal RTSP client from eth0's peer: connected, it asks for the
// server's options and keeps the connection until it goes.
class RtspClient
{
public:
    RtspClient(ApplianceNamespace const& ns, unsigned short port)
    {
        ns.inPeer(0, [&] { m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, ApplianceDecoder::kAddress[0], &address.sin_addr);
        timeval const limit{5, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        std::string const request = "OPTIONS rtsp://" + std::string(ApplianceDecoder::kAddress[0]) +
                                    ":" + std::to_string(port) + "/ RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return;
        char reply[512];
        ssize_t const got = recv(m_fd, reply, sizeof reply, 0);
        m_answered = got > 0 ? std::string(reply, std::size_t(got)) : std::string();
    }
    ~RtspClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    RtspClient(RtspClient const&) = delete;
    RtspClient& operator=(RtspClient const&) = delete;

    std::string const& answer() const { return m_answered; }

private:
    int m_fd = -1;
    std::string m_answered;
};

// Talkback switched on through the tool: a client connecting to its RTSP
// server is pushed to the service as a connected talkback, its leaving as
// none, and both clients show it.
TEST(OperatorEndToEnd, TalkbackClientIsReportedWhileConnected)
{
    withAppliance([](ApplianceNamespace& ns, ApplianceDecoder&, Api& api) {
        unsigned short const port = 8555;
        Tool const set = sysmngctl(ns, {"set_tback", "mode=on", "port=" + std::to_string(port)});
        ASSERT_EQ(set.status, 0) << set.output;
        Reply const settings = api.call("/api/decoder/talkback");
        EXPECT_EQ(member(settings.body, "talkbackOption"), "1") << settings.body;
        EXPECT_EQ(member(settings.body, "serverPort"), std::to_string(port)) << settings.body;
        auto talkback = [&] { return member(api.call("/api/channel").body, "isTalkback"); };
        EXPECT_EQ(talkback(), "false");
        {
            RtspClient client(ns, port);
            EXPECT_EQ(client.answer().compare(0, 15, "RTSP/1.0 200 OK"), 0) << client.answer();
            EXPECT_TRUE(ApplianceService::eventuallyTrue([&] { return talkback() == "true"; },
                                                         10000));
            Tool const status = sysmngctl(ns, {"status"});
            EXPECT_NE(status.output.find(": Connected"), std::string::npos)
                << status.output;
        }
        EXPECT_TRUE(ApplianceService::eventuallyTrue([&] { return talkback() == "false"; }, 10000));
    });
}

// Captions in the video's SEI messages, taken from the video: the board
// receives the ancillary data the converter makes of them, which the
// channel information reports. The stream is made at test time by the
// converter's own script.
TEST(OperatorEndToEnd, CaptionsFromTheVideoReachTheBoard)
{
    withAppliance([](ApplianceNamespace& ns, ApplianceDecoder&, Api& api) {
        std::string const streams = ns.path("streams");
        int made = -1;
        std::string const output =
            runCommand("mkdir -p '" + streams + "' && bash '" BV_SEI_STREAMS_SCRIPT "' '" +
                           streams + "' 2>&1",
                       &made);
        ASSERT_EQ(made, 0) << output;
        playUdpStream(ns, api);
        if (HasFatalFailure())
            return;
        // Time code and AFD from the video as well, as the service starts:
        // only the captions' source changes below.
        auto ancillary = [&](int captions) {
            return api.call("/api/decoder/vbianc",
                            "-X PUT -d 'closedCaptioning=" + std::to_string(captions) +
                                "&timecode=1&afd=1&afdValue=8&lineInsertionAuto=true&"
                                "lineInsertionVitc=9&lineInsertionCea708608=9&"
                                "lineInsertionAfd=11'");
        };
        Reply const set = ancillary(1);
        ASSERT_EQ(set.status, 204) << set.body;

        // Captions and time codes both mark the board's ancillary data, which
        // is what the channel information reports for either.
        PeerProcess peer({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-stream_loop", "4",
                          "-i", streams + "/h264_captions.ts", "-c", "copy", "-f", "mpegts",
                          "udp://" + std::string(ApplianceDecoder::kAddress[0]) +
                              ":5000?pkt_size=1316"},
                         ns.peer(0));
        Reply info;
        EXPECT_TRUE(ApplianceService::eventuallyTrue(
            [&] {
                info = api.call("/api/channel/info");
                return member(info.body, "cc") == "\"Yes\"";
            },
            15000))
            << info.body;
        EXPECT_EQ(member(info.body, "vitc"), "\"Yes\"") << info.body;
        // Taken from the video no more, the captions are off.
        Reply const off = ancillary(0);
        ASSERT_EQ(off.status, 204) << off.body;
        EXPECT_EQ(member(api.call("/api/channel/info").body, "cc"), "\"Off\"");
    });
}

}  // namespace
