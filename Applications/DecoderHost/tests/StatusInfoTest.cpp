// Channel information, statistics and status pushes of the application,
// with the real engine, the sample projects and the simulated board,
// driven by the scripted peer.

#include <chrono>
#include <cstring>
#include <functional>

#include "ChannelInfoExpectations.h"
#include "DecoderHostFixture.h"
#include "StreamRecordBuilder.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "simboard/SimFpga.h"
#include "sysmng/SysMngStreamRecords.h"

namespace {

using namespace decoderhosttest;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kInformationChanged = 0x100002;
constexpr uint32_t kNotification = 0x30002;

class StatusInfoTest : public DecoderHostTest
{
protected:
    // Starts the application like start(); prepare runs between Init and
    // the loop, when the test may still touch the application directly.
    void startWith(std::function<void(CDecoderHost&)> const& prepare, bool initialised = true)
    {
        m_Host = make(fullCommandLine());
        ASSERT_EQ(m_Host->Init(), initialised ? 0 : 1);
        prepare(*m_Host);
        m_Loop = std::thread([this] { m_RunResult = m_Host->Run(); });
        ASSERT_TRUE(m_Peer.accept());
    }
    // Sets a stream and starts its channel; the start's status push is taken.
    void play(stream_params_t const& stream)
    {
        ASSERT_EQ(request(CMD_STREAM_SET, &stream, sizeof stream), "");
        waitForHandlers();
        ASSERT_EQ(request(CMD_CHANNEL_START), "");
        ASSERT_EQ(m_Peer.receiveType(CMD_DECODER_STATUS).type, CMD_DECODER_STATUS);
    }
    void stopChannel()
    {
        ASSERT_EQ(request(CMD_CHANNEL_STOP), "");
        ASSERT_EQ(m_Peer.receiveType(CMD_DECODER_STATUS).type, CMD_DECODER_STATUS);
    }
    // What a component's thread does when its information changed.
    BVRESULT informationChanged(char const* component)
    {
        __BV_EVENT event{};
        event.identifier = kInformationChanged;
        std::snprintf(event.text, sizeof event.text, "%s", component);
        return m_Host->OnEngineEvent(&event);
    }
    // The messages of the types asked for that the application sends before
    // it answers a request made now and one made after it: the loop refreshes
    // and pushes in the pass of the first, at the latest.
    std::vector<PeerMessage> pushesWithinAPass(uint32_t type)
    {
        std::vector<PeerMessage> pushes;
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, ++m_RequestId));
            for (;;) {
                PeerMessage message = m_Peer.receive();
                if (message.type == type)
                    pushes.push_back(std::move(message));
                else if (message.type == CMD_FPGA_INFO || message.type == kNoMessage)
                    break;
            }
        }
        return pushes;
    }
    std::string counterPath(char const* interface) const
    {
        return m_Root.path(std::string("sys/class/net/") + interface + "/statistics/rx_bytes");
    }
    void writeCounter(char const* interface, uint64_t bytes)
    {
        std::string const path = counterPath(interface);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path + ".new") << bytes << "\n";
        std::filesystem::rename(path + ".new", path);
    }
};

TEST_F(StatusInfoTest, InformationWithNothingNewQueuesNoPush)
{
    start();
    play(Stream(0, "239.10.0.9", 5000, 12));
    // A board and an audio decoder with nothing new to tell (no stream
    // arrives), and a component whose information is not watched.
    EXPECT_EQ(informationChanged("Device"), BV_NOTFOUND);
    EXPECT_EQ(informationChanged("MPA Decoder"), BV_NOTFOUND);
    EXPECT_EQ(informationChanged("Stream Demuxer"), BV_NOTFOUND);
    EXPECT_TRUE(pushesWithinAPass(CMD_DECODER_STATUS).empty());
    EXPECT_EQ(m_Host->OnEngineEvent(nullptr), BV_FAIL);
}

// Four seconds of 1080i50 H.264 (fields coded in frames) with MPEG-1 Layer II
// audio, made by ffmpeg and fed into the board's DVB-ASI input: the board's
// and the audio decoder's events fill the channel information, which a stop
// clears and which stays clear while stopped.
TEST_F(StatusInfoTest, PlayedStreamIsReportedUntilTheChannelStops)
{
    std::string const file = m_Root.path("tmp/1080i50.ts");
    int code = -1;
    std::string const output = runCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1920x1080:rate=25"
        " -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 4"
        " -vf setfield=tff,format=yuv420p -flags +ildct+ilme -c:v libx264 -preset ultrafast"
        " -bf 0 -x264-params keyint=10:tff=1 -c:a mp2 -b:a 128k -ac 2 -f mpegts '" + file +
            "' 2>&1",
        &code);
    ASSERT_EQ(code, 0) << output;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> const stream{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
    ASSERT_GT(stream.size(), 188u * 100);

    startWith([](CDecoderHost& host) {
        // Closed captions from RDD 11, time code from the clock.
        host.m_ClosedCaptionMode = 2;
        host.m_TimeCodeMode = 2;
        host.ResetChannelInfo();
        for (char const* output : {"HD-SDI Output", "SD-SDI Output", "HDMI Output",
                                   "Composite Output"})
            ASSERT_TRUE(host.SetComponentParameter(CMetaString("Device"), CMetaString(output), 1));
    });
    ExpectResetRecord(requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET), "No", "Yes");
    stream_params_t dvb = Stream(0, "", 0, 12);
    dvb.channelInput = kDvbAsiChannelInput;
    play(dvb);
    m_Board.fpga().feedDvbAsi(stream);

    // A DVB-ASI signal notification pushes the port state: every output on,
    // and the DVB-ASI input and output once the stream is seen.
    __BV_EVENT signal{};
    signal.identifier = kNotification;
    signal.data[0] = 20;
    uint32_t mask = 0;
    auto const end = Clock::now() + std::chrono::seconds(10);
    while (mask != 0x7F && Clock::now() < end) {
        m_Host->OnEngineEvent(&signal);
        PeerMessage const push = m_Peer.receiveType(CMD_PORTS_STATE, 1000);
        if (push.payload.size() == sizeof mask)
            std::memcpy(&mask, push.payload.data(), sizeof mask);
    }
    EXPECT_EQ(mask, 0x7Fu);

    // The first pictures turn the pushed status to playing.
    uint32_t status = CDecoderHost::kStarted;
    while (status != CDecoderHost::kPlaying && Clock::now() < end + std::chrono::seconds(10)) {
        PeerMessage const push = m_Peer.receiveType(CMD_DECODER_STATUS, 1000);
        decoder_status_t record{};
        if (push.payload.size() == sizeof record) {
            std::memcpy(&record, push.payload.data(), sizeof record);
            status = record.status;
        }
    }
    ASSERT_EQ(status, uint32_t(CDecoderHost::kPlaying));
    // The interfaces' counters grow, but a DVB-ASI stream has no network
    // input.
    uint64_t count = 1000000;
    channel_info_t info{};
    EXPECT_TRUE(eventually(
        [&] {
            writeCounter("eth0", count += 1000000);
            writeCounter("eth1", count);
            info = requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET);
            EXPECT_EQ(info.systemBitrate, 0.0f);
            return info.audioCodec != 0 && info.videoFramerate != 0;
        },
        10000));
    // The board counts the lines of a field.
    EXPECT_EQ(info.videoCodec, 1);
    EXPECT_EQ(info.videoWidth, 1920);
    EXPECT_EQ(info.videoHeight, 1080);
    EXPECT_EQ(info.videoScanType, 2);
    EXPECT_EQ(info.videoFramerate, 6);
    EXPECT_EQ(info.videoChromaSampling, 2);
    EXPECT_GT(info.videoInputBitrate, 0.0f);
    EXPECT_EQ(info.audioCodec, 3);
    EXPECT_EQ(info.audioSamplingFrequency, 48000);
    EXPECT_EQ(info.audioChannels, 2);
    EXPECT_STREQ(info.errorCorrection, "No");
    EXPECT_STREQ(info.encryption, "No");
    EXPECT_STREQ(info.cc, "No");
    EXPECT_STREQ(info.vitc, "Yes");
    // Power, decoding and a high-definition picture.
    EXPECT_EQ(requestRecord<hw_leds_t>(CMD_HW_LEDS_GET).bits,
              HW_LED_POWER_ON | HW_LED_DECODE_ON | HW_LED_HD_ON);

    stopChannel();
    ExpectResetRecord(requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET), "No", "Yes");
    // The board still shows the stream, but nothing is refreshed while stopped.
    for (char const* component : {"Device", "MPA Decoder", "AAC Decoder"})
        EXPECT_EQ(informationChanged(component), BV_NOTFOUND);
    EXPECT_TRUE(pushesWithinAPass(CMD_DECODER_STATUS).empty());
    ExpectResetRecord(requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET), "No", "Yes");
}

TEST_F(StatusInfoTest, SystemBitrateFollowsTheReceiveCounterOfTheStreamInput)
{
    start();
    uint64_t count = 1000000;
    writeCounter("eth0", count);
    EXPECT_EQ(requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET).systemBitrate, 0.0f);
    play(Stream(0, "239.10.0.9", 5000, 12));

    // The first request after the start makes the base. The application
    // reads its clock between the send of a request and its answer, so the
    // times around the two requests bound the rate it can answer.
    auto const beforeBase = Clock::now();
    EXPECT_EQ(requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET).systemBitrate, 0.0f);
    auto const afterBase = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t const grown = 625000;  // 10 Mbit in bytes over half a second
    count += grown;
    writeCounter("eth0", count);
    auto const beforeRate = Clock::now();
    float const rate = requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET).systemBitrate;
    auto const afterRate = Clock::now();
    // The coarse clock may be a tick behind on either sample.
    auto const tick = std::chrono::milliseconds(10);
    double const longest = std::chrono::duration<double, std::micro>(afterRate - beforeBase + tick).count();
    double const shortest = std::chrono::duration<double, std::micro>(beforeRate - afterBase - tick).count();
    EXPECT_GE(rate, grown * 8 / longest);
    EXPECT_LE(rate, grown * 8 / shortest);
    EXPECT_NEAR(rate, 10.0, 1.5);

    // A stop clears the base: the first request after the next start
    // answers 0.0 however far the counter went meanwhile.
    stopChannel();
    writeCounter("eth0", count += 5000000);
    EXPECT_EQ(requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET).systemBitrate, 0.0f);
    ASSERT_EQ(request(CMD_CHANNEL_START), "");
    writeCounter("eth0", count += 5000000);
    EXPECT_EQ(requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET).systemBitrate, 0.0f);
    stopChannel();
}

TEST_F(StatusInfoTest, LedStateAndBufferStatisticsAreTheBoardsFigures)
{
    start();
    hw_leds_t const leds = requestRecord<hw_leds_t>(CMD_HW_LEDS_GET);
    EXPECT_EQ(leds.bits, HW_LED_POWER_ON);
    buffer_stats_t const stats = requestRecord<buffer_stats_t>(CMD_BUFFER_STATS_GET);
    buffer_stat_t const expected[] = {{0, 16}, {0, 128}, {0, 128}, {0, 128}, {0, 1024}};
    buffer_stat_t const* const answered = &stats.frameBuffer;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(answered[i].current, expected[i].current) << i;
        EXPECT_EQ(answered[i].maximum, expected[i].maximum) << i;
    }
}

TEST_F(StatusInfoTest, PortStateIsPushedForEachDvbAsiSignalNotification)
{
    startWith([](CDecoderHost& host) {
        for (char const* output : {"HD-SDI Output", "HDMI Output"})
            ASSERT_TRUE(host.SetComponentParameter(CMetaString("Device"), CMetaString(output), 1));
    });
    __BV_EVENT event{};
    event.identifier = kNotification;
    event.data[0] = 20;
    EXPECT_EQ(m_Host->OnEngineEvent(&event), BV_NOTFOUND);
    EXPECT_EQ(m_Host->OnEngineEvent(&event), BV_NOTFOUND);
    std::vector<PeerMessage> pushes = pushesWithinAPass(CMD_PORTS_STATE);
    if (pushes.size() < 2) {
        std::vector<PeerMessage> more = pushesWithinAPass(CMD_PORTS_STATE);
        pushes.insert(pushes.end(), more.begin(), more.end());
    }
    ASSERT_EQ(pushes.size(), 2u);
    for (PeerMessage const& push : pushes) {
        uint32_t mask = 0;
        ASSERT_EQ(push.payload.size(), sizeof mask);
        std::memcpy(&mask, push.payload.data(), sizeof mask);
        // No DVB-ASI signal while the scanner selects nothing.
        EXPECT_EQ(mask, uint32_t(PORT_BIT_SDI1 | PORT_BIT_HDMI | PORT_BIT_SERIAL_AUDIO_GENLOCK));
    }
}

TEST_F(StatusInfoTest, WideParameterReadsReachBeyond32Bits)
{
    m_Host = make(fullCommandLine());
    ASSERT_EQ(m_Host->Init(), 0);
    CMetaString const device("Device");
    int64_t value = -5, initial = -5, minimum = -5, maximum = -5;
    ASSERT_TRUE(m_Host->GetComponentParameter64(device, CMetaString("Stats: Frame Buffer Slots (max)"),
                                                &value, &initial, &minimum, &maximum));
    EXPECT_EQ(value, 16);
    EXPECT_EQ(initial, 16);
    EXPECT_EQ(minimum, 16);
    EXPECT_EQ(maximum, INT64_MAX);
    // Only the value is asked for.
    value = -5;
    EXPECT_TRUE(m_Host->GetComponentParameter64(device, CMetaString("Dec: Bitrate"), &value));
    EXPECT_EQ(value, 0);

    struct Case
    {
        char const* component;
        char const* parameter;
        bool withValue;
    } const refused[] = {
        {"Device", "Dec: Version", true},         // a text
        {"Device", "Dec: No Such Figure", true},  // not there
        {"No Such Component", "Dec: Bitrate", true},
        {"Device", "Dec: Bitrate", false},
    };
    for (Case const& c : refused) {
        value = -5;
        EXPECT_FALSE(m_Host->GetComponentParameter64(CMetaString(c.component),
                                                     CMetaString(c.parameter),
                                                     c.withValue ? &value : nullptr))
            << c.component << " / " << c.parameter;
        EXPECT_EQ(value, -5);
    }
}

// The receivers only call a peer on loopback that does not answer, so
// their counters stay at zero; what matters is which request is answered.
TEST_F(StatusInfoTest, TransportStatisticsAreAnsweredOnlyForTheirProtocol)
{
    start();
    std::string const zixiRefusal = "[DEC] : Failed to get Zixi statistics";
    std::string const srtRefusal = "[DEC] : Failed to get SRT statistics";
    EXPECT_EQ(request(CMD_ZIXI_STATS_GET), zixiRefusal) << "before any stream";
    EXPECT_EQ(request(CMD_SRT_STATS_GET), srtRefusal) << "before any stream";
    play(Stream(0, "239.10.0.9", 5000, 12));
    EXPECT_EQ(request(CMD_ZIXI_STATS_GET), zixiRefusal) << "while UDP plays";
    EXPECT_EQ(request(CMD_SRT_STATS_GET), srtRefusal) << "while UDP plays";

    play(Stream(6, "127.0.0.1", bvtest::freePort(), 12));
    EXPECT_EQ(request(CMD_ZIXI_STATS_GET), zixiRefusal) << "while SRT plays";
    srt_stats_t const srt = requestRecord<srt_stats_t>(CMD_SRT_STATS_GET);
    EXPECT_EQ(+srt.totalPackets, 0u);
    EXPECT_EQ(+srt.droppedPackets, 0u);
    EXPECT_EQ(+srt.recoveredPackets, 0u);
    EXPECT_EQ(+srt.packetLoss, 0);

    stream_params_t zixi = Stream(3, "127.0.0.1", bvtest::freePort(), 12);
    Put(zixi.channelName, "live");
    play(zixi);
    EXPECT_EQ(request(CMD_SRT_STATS_GET), srtRefusal) << "while Zixi plays";
    zixi_stats_t const stats = requestRecord<zixi_stats_t>(CMD_ZIXI_STATS_GET);
    EXPECT_EQ(+stats.totalPackets, 0u);
    EXPECT_EQ(+stats.droppedPackets, 0u);
    EXPECT_EQ(+stats.recoveredPackets, 0u);
    EXPECT_EQ(+stats.nonRecoveredPackets, 0u);
}

TEST_F(StatusInfoTest, BoardQueriesWithoutTheDecoderProjectAreRefused)
{
    std::filesystem::remove(project("decoder.xml"));
    startWith([](CDecoderHost&) {}, false);
    EXPECT_EQ(request(CMD_HW_LEDS_GET), "[DEC] : Failed to get the state of LEDs");
    EXPECT_EQ(request(CMD_BUFFER_STATS_GET), "[DEC] : Failed to get device statistics");
    // The channel information is never refused.
    ExpectResetRecord(requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET), "Off", "Off");
    EXPECT_EQ(informationChanged("Device"), BV_FAIL);
}

}  // namespace
