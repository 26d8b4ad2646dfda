// Stream selection, channel control and the DVB-ASI program list of the
// application, with the real engine, the sample projects and the simulated
// board, driven by the scripted peer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "DecoderHostFixture.h"
#include "DvbProgramItems.h"
#include "StreamRecordBuilder.h"
#include "bv/IBranchStat.h"
#include "bvtest/RunCommand.h"
#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngStreamRecords.h"

namespace {

using namespace decoderhosttest;

class ChannelControlTest : public DecoderHostTest
{
protected:
    std::string setStream(stream_params_t const& record)
    {
        std::string const answer = request(CMD_STREAM_SET, &record, sizeof record);
        // The writes follow the acknowledgement.
        waitForHandlers();
        return answer;
    }
    std::string assembly(IAssemblyContainer* container = nullptr)
    {
        CMetaString name;
        (container ? container : m_Host->DecoderContainer())->get_Assembly(name);
        return name.charArray() ? name.charArray() : "";
    }
    // Without a source the RTP client refuses to start: an empty one breaks
    // one member of "Decode" behind the channel's back.
    bool setRtpSource(std::string const& source)
    {
        return m_Host->SetComponentParameterText(CMetaString("RTP Client"),
                                                 CMetaString("Receive RTP TS stream from"),
                                                 CMetaString(source.c_str()));
    }
    int branch(char const* name, IAssemblyContainer* container = nullptr)
    {
        int state = 0;
        (container ? container : m_Host->DecoderContainer())->get_BranchState(CMetaString(name),
                                                                              &state);
        return state;
    }
    // The parameter's value, or nullopt-like false when the selected
    // assembly has no such component or parameter.
    bool integer(std::string const& component, std::string const& parameter, int32_t* value)
    {
        return m_Host->GetComponentParameter(CMetaString(component.c_str()),
                                             CMetaString(parameter.c_str()), value);
    }
    bool text(std::string const& component, std::string const& parameter, std::string* value)
    {
        CMetaString read;
        if (!m_Host->GetComponentParameterText(CMetaString(component.c_str()),
                                               CMetaString(parameter.c_str()), read))
            return false;
        *value = read.charArray() ? read.charArray() : "";
        return true;
    }
    // The status pushed after a channel command.
    int32_t pushedStatus()
    {
        PeerMessage const push = m_Peer.receiveType(CMD_DECODER_STATUS, kAnswerWait);
        if (push.payload.size() != sizeof(decoder_status_t))
            return -1;
        decoder_status_t status;
        std::memcpy(&status, push.payload.data(), sizeof status);
        return int32_t(status.status);
    }
    // Every planned write of the record whose component the selected
    // assembly has reads back as written; answers how many were checked
    // per component.
    std::map<std::string, int> expectWritesReadBack(stream_params_t const& record,
                                                    std::string const& hostName,
                                                    std::string const& what)
    {
        std::map<std::string, int> checked;
        StreamProtocol const* entry = nullptr;
        CheckStreamRecord(record, &entry);
        if (!entry)
            return checked;
        for (ParameterWrite const& w : StreamWrites(record, *entry, hostName)) {
            std::string const where = what + ": " + w.component + " / " + w.parameter;
            if (w.kind == ParameterWrite::Text) {
                std::string value;
                if (!text(w.component, w.parameter, &value))
                    continue;
                EXPECT_EQ(value, w.text) << where;
            } else if (w.kind == ParameterWrite::Integer) {
                int32_t value = 0;
                if (!integer(w.component, w.parameter, &value))
                    continue;
                EXPECT_EQ(value, w.value) << where;
            } else {
                uint32_t interface = 0;
                // Only an interface this host has can have been selected.
                if (!m_Host->GetInterfaceParameter(CMetaString(w.component.c_str()),
                                                   CMetaString(w.parameter.c_str()), &interface))
                    continue;
                EXPECT_EQ(interface, uint32_t(w.value)) << where;
            }
            ++checked[w.component];
        }
        return checked;
    }
    bool projectHas(char const* assemblyName)
    {
        return ReadFile(project("decoder.xml")).find(std::string("Assembly Name=\"") +
                                                     assemblyName + "\"") != std::string::npos;
    }
};

template <class Change>
stream_params_t With(stream_params_t r, Change change)
{
    change(r);
    return r;
}

TEST_F(ChannelControlTest, ChannelStartsAndStopsTheDecodeBranch)
{
    start();
    EXPECT_EQ(request(CMD_CHANNEL_START), "[DEC] : Decoder is not configured");
    // Stopping is always acknowledged, also before any stream, and then
    // pushes nothing.
    EXPECT_EQ(request(CMD_CHANNEL_STOP), "");
    EXPECT_EQ(m_Peer.receive(200).type, kNoMessage);
    EXPECT_EQ(branch("Decode"), 1);

    ASSERT_EQ(setStream(Stream(0, "239.10.0.9", 5000, 12)), "");
    EXPECT_EQ(branch("Decode"), 1);
    EXPECT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    EXPECT_EQ(branch("Decode"), 2);
    // Starting a running channel leaves it running.
    EXPECT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    EXPECT_EQ(branch("Decode"), 2);

    EXPECT_EQ(request(CMD_CHANNEL_STOP), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStopped);
    EXPECT_EQ(branch("Decode"), 1);
    EXPECT_EQ(request(CMD_CHANNEL_STOP), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStopped);
}

// A member of "Decode" that cannot start leaves the others running: the
// start is answered with a failure and the channel reads the stream in
// error; the stop takes the running members down, and the next start plays.
TEST_F(ChannelControlTest, StopTakesDownAChannelWhoseStartFailedPartWay)
{
    start();
    ASSERT_EQ(setStream(Stream(1, "239.10.0.11", 5004, 12)), "");
    std::string source;
    ASSERT_TRUE(text("RTP Client", "Receive RTP TS stream from", &source));
    ASSERT_TRUE(setRtpSource(""));
    EXPECT_EQ(request(CMD_CHANNEL_START), "[DEC] : Failed to start channel");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kError);
    ASSERT_EQ(branch("Decode"), BV_BRANCH_PARTIAL);
    channel_params_t const failed = requestRecord<channel_params_t>(CMD_CHANNEL_GET);
    EXPECT_EQ(failed.stream.id, 12);
    EXPECT_EQ(failed.stream.status, uint32_t(CDecoderHost::kError));

    EXPECT_EQ(request(CMD_CHANNEL_STOP), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStopped);
    EXPECT_EQ(branch("Decode"), BV_BRANCH_STOPPED);

    ASSERT_TRUE(setRtpSource(source));
    EXPECT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    EXPECT_EQ(branch("Decode"), BV_BRANCH_RUNNING);
}

// Started again, a channel whose start failed part way is taken down and
// started whole: still a failure while the member cannot start, running
// once it can, without a stop in between. The members that did start are
// stopped first (the branch reads stopped before it starts again), not left
// running with only the broken one started beside them.
TEST_F(ChannelControlTest, StartAgainRestartsAChannelWhoseStartFailedPartWay)
{
    start();
    EventLog events;
    subscribe(m_Host->DecoderContainer(), &events);
    ASSERT_EQ(setStream(Stream(1, "239.10.0.11", 5004, 12)), "");
    std::string source;
    ASSERT_TRUE(text("RTP Client", "Receive RTP TS stream from", &source));
    ASSERT_TRUE(setRtpSource(""));
    // The first start begins from a stopped branch; the second from a
    // part-started one.
    std::vector<unsigned int> const takenDown[] = {{}, {BV_EVENT_BRANCH_STOPPED}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        events.clear();
        EXPECT_EQ(request(CMD_CHANNEL_START), "[DEC] : Failed to start channel");
        EXPECT_EQ(pushedStatus(), CDecoderHost::kError);
        EXPECT_EQ(branch("Decode"), BV_BRANCH_PARTIAL);
        EXPECT_EQ(events.withText("Decode"), takenDown[attempt]);
    }

    ASSERT_TRUE(setRtpSource(source));
    events.clear();
    EXPECT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    EXPECT_EQ(branch("Decode"), BV_BRANCH_RUNNING);
    EXPECT_EQ(events.withText("Decode"),
              (std::vector<unsigned int>{BV_EVENT_BRANCH_STOPPED, BV_EVENT_BRANCH_RUNNING}));
}

// A new address on the interface the playing stream comes in on restarts
// decoding; any other change, or a channel that does not run, is only
// logged. The notification asks for no answer: the restart sends its status
// pushes but no acknowledgement, which the service would take for the
// answer to the push it waits for.
TEST_F(ChannelControlTest, NewAddressOnTheStreamsInterfaceRestartsDecoding)
{
    struct Case
    {
        char const* what;
        uint32_t input;  // the stream's channelInput
        uint32_t mask;   // interfaces whose address changed
        bool running;
        bool restarts;
    };
    Case const cases[] = {
        {"eth0 changed under a stream on eth0", 0, 1, true, true},
        {"both changed under a stream on eth1", 1, 3, true, true},
        {"eth1 changed under a stream on eth0", 0, 2, true, false},
        {"eth0 changed under a stream on eth1", 1, 1, true, false},
        {"eth0 changed while the channel is stopped", 0, 1, false, false},
    };
    start();
    int32_t const notification = -1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        stream_params_t record = Stream(0, "239.10.0.9", 5000, 12);
        record.channelInput = c.input;
        ASSERT_EQ(setStream(record), "");
        if (c.running) {
            ASSERT_EQ(request(CMD_CHANNEL_START), "");
            EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
        }
        ASSERT_TRUE(m_Peer.send(CMD_IP_ADDR_UPDATED, notification, &c.mask, sizeof c.mask));
        // Handled in order: everything the notification brought about comes
        // before the version.
        ASSERT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, ++m_RequestId));
        int acknowledgements = 0;
        std::vector<int32_t> statuses;
        for (;;) {
            PeerMessage const message = m_Peer.receive(kAnswerWait);
            ASSERT_NE(message.type, kNoMessage) << "the version never came";
            if (message.type == CMD_FPGA_INFO)
                break;
            if (message.type == CMD_ACKNOWLEDGE)
                ++acknowledgements;
            decoder_status_t status{};
            if (message.type == CMD_DECODER_STATUS && message.payload.size() == sizeof status) {
                std::memcpy(&status, message.payload.data(), sizeof status);
                statuses.push_back(int32_t(status.status));
            }
        }
        EXPECT_EQ(acknowledgements, 0);
        auto const stopped = std::find(statuses.begin(), statuses.end(), CDecoderHost::kStopped);
        bool const restarted =
            stopped != statuses.end() &&
            std::find(stopped, statuses.end(), CDecoderHost::kStarted) != statuses.end();
        EXPECT_EQ(restarted, c.restarts) << ::testing::PrintToString(statuses);
        EXPECT_EQ(branch("Decode"), c.running ? BV_BRANCH_RUNNING : BV_BRANCH_STOPPED);
    }
}

TEST_F(ChannelControlTest, EachProtocolSelectsItsAssemblyAndReadsBackWhatWasSet)
{
    auto forwarding = [](stream_params_t& r) {
        r.isStreamForwarding = 1;
        Put(r.forwardingTargetAddress, "10.0.0.9");
        r.forwardingTargetPort = 6000;
        r.forwardingUdpPacketSize = 1316;
        r.forwardingTtl = 16;
    };
    auto pids = [](stream_params_t& r) {
        r.programPid = 0x1000;
        r.videoPid = 0x100;
        r.audio1Pid = 0x101;
        r.audio2Pid = 0x102;
    };
    auto channel = [](char const* password) {
        return [password](stream_params_t& r) {
            Put(r.channelName, "live/one");
            Put(r.channelUserName, "viewer");
            Put(r.channelPassword, password);
            r.latency = 400;
        };
    };
    struct Case
    {
        char const* what;
        stream_params_t record;
        char const* assembly;
        char const* input;
    };
    Case const cases[] = {
        {"UDP, ultra low latency, PIDs, forwarding",
         With(With(Stream(0, "239.10.0.9", 5000, 12), pids), [&](stream_params_t& r) {
             forwarding(r);
             r.isUll = 1;
             r.isSap = 1;
             r.aesEncryption = 2;
             Put(r.aesKey, "00112233445566778899aabbccddeeff");
         }),
         "Decoder: UDP", "UDP Receiver"},
        {"UDP over IPv6", Stream(0, "ff0e::9", 5002, 13), "Decoder: UDP", "UDP Receiver"},
        {"RTP over IPv6, program PID only",
         With(Stream(1, "ff0e::2", 5004, 14), [](stream_params_t& r) { r.programPid = 0x20; }),
         "Decoder: RTP", "RTP Client"},
        {"RTP with FEC, forwarding",
         With(Stream(5, "239.10.0.10", 5006, 15),
              [&](stream_params_t& r) {
                  r.fecPort1 = 5008;
                  r.fecPort2 = 5010;
                  forwarding(r);
              }),
         "Decoder: RTP", "RTP Client"},
        {"RTSP with a password, forwarding",
         With(With(Stream(2, "127.0.0.1", 8554, 16), channel("pw")), forwarding),
         "Decoder: RTSP", "RTSP Client"},
        {"RTSP over IPv6 without a password", With(Stream(2, "::1", 8554, 17), channel("")),
         "Decoder: RTSP", "RTSP Client"},
        {"DVB-ASI whatever the protocol says, forwarding",
         With(With(Stream(7, "", 0, 18), pids), [&](stream_params_t& r) {
             forwarding(r);
             r.channelInput = kDvbAsiChannelInput;
             Put(r.aesKey, "never written");
         }),
         "Decoder: DVB-ASI", "DVB-ASI Receiver"},
        {"Zixi through a broadcaster", With(Stream(3, "127.0.0.1", 2077, 19), channel("pw")),
         "Decoder: Zixi", "Zixi Receiver"},
        {"Zixi peer to peer", With(Stream(4, "127.0.0.1", 2088, 20), channel("")),
         "Decoder: Zixi", "Zixi Receiver"},
        {"SRT listener", With(Stream(7, "0.0.0.0", 9001, 21), channel("")), "Decoder: SRT",
         "SRT Receiver"},
        {"SRT rendezvous over IPv6", With(Stream(8, "::1", 9002, 22), channel("")),
         "Decoder: SRT", "SRT Receiver"},
    };
    start();
    // A Zixi broadcaster knows this receiver by the host name.
    hostname_set_t host{};
    Put(host.hostname, "dec-7");
    ASSERT_TRUE(m_Peer.send(CMD_HOSTNAME_SET, -1, &host, sizeof host));
    for (Case c : cases) {
        // Values every component takes, so that each reads back as sent.
        if (!c.record.isStreamForwarding) {
            Put(c.record.forwardingTargetAddress, "10.0.0.8");
            c.record.forwardingTargetPort = 7000;
            c.record.forwardingUdpPacketSize = 1316;
            c.record.forwardingTtl = 4;
        }
        if (!projectHas(c.assembly)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": no \"" << c.assembly
                      << "\" in the sample project yet\n";
            continue;
        }
        stream_params_t const& r = c.record;
        ASSERT_EQ(setStream(r), "") << c.what;
        EXPECT_EQ(assembly(), c.assembly) << c.what;
        EXPECT_EQ(branch("Decode"), 1) << c.what;
        bool const dvb = r.channelInput == kDvbAsiChannelInput;
        // The scanner gives the DVB-ASI input to the decoder assembly, or
        // scans it in the background while a network stream plays.
        IAssemblyContainer* const scanner = m_Host->GetDvbAsiContainer();
        ASSERT_NE(scanner, nullptr) << c.what;
        if (dvb) {
            EXPECT_EQ(scanner, m_Host->DecoderContainer()) << c.what;
            EXPECT_EQ(branch("Scanner"), 2) << c.what;
        } else {
            EXPECT_EQ(assembly(scanner), "Scanner: DVB-ASI") << c.what;
            EXPECT_EQ(branch("Scanner", scanner), 2) << c.what;
        }

        std::map<std::string, int> const checked = expectWritesReadBack(r, "dec-7", c.what);
        EXPECT_GE(checked.count(c.input) ? checked.at(c.input) : 0, 2) << c.what;
        EXPECT_EQ(checked.count("Video Stream 1"), 1u) << c.what << ": the demultiplexer's PIDs";
        EXPECT_EQ(checked.count("Device"), 1u) << c.what;

        std::vector<uint8_t> bytes;
        ASSERT_EQ(request(CMD_CHANNEL_GET, nullptr, 0, &bytes), "") << c.what;
        ASSERT_EQ(bytes.size(), sizeof(channel_params_t)) << c.what;
        channel_params_t got;
        std::memcpy(&got, bytes.data(), sizeof got);
        stream_params_t const& g = got.stream;
        EXPECT_EQ(+g.id, +r.id) << c.what;
        EXPECT_EQ(RecordText(g.name), "News") << c.what;
        EXPECT_EQ(+g.isSap, +r.isSap) << c.what;
        EXPECT_EQ(+g.isUll, +r.isUll) << c.what;
        EXPECT_EQ(+g.status, uint32_t(CDecoderHost::kStopped)) << c.what;
        EXPECT_EQ(RecordText(got.resolution), "None") << c.what;
        EXPECT_EQ(+g.programPid, +r.programPid) << c.what;
        bool const byPid = r.programPid || r.videoPid || r.audio1Pid || r.audio2Pid;
        EXPECT_EQ(+g.videoPid, byPid ? r.videoPid : 0) << c.what;
        EXPECT_EQ(+g.audio1Pid, byPid ? r.audio1Pid : 0) << c.what;
        EXPECT_EQ(+g.audio2Pid, byPid ? r.audio2Pid : 0) << c.what;
        // Every input can be forwarded.
        EXPECT_EQ(checked.count("Streamer"), 1u) << c.what;
        EXPECT_EQ(+g.isStreamForwarding, +r.isStreamForwarding) << c.what;
        EXPECT_EQ(RecordText(g.forwardingTargetAddress), RecordText(r.forwardingTargetAddress))
            << c.what;
        EXPECT_EQ(+g.forwardingTargetPort, +r.forwardingTargetPort) << c.what;
        EXPECT_EQ(+g.forwardingUdpPacketSize, +r.forwardingUdpPacketSize) << c.what;
        EXPECT_EQ(+g.forwardingTtl, +r.forwardingTtl) << c.what;
        if (dvb) {
            EXPECT_EQ(+g.channelInput, kDvbAsiChannelInput) << c.what;
            EXPECT_EQ(RecordText(g.ipAddress), "0.0.0.0") << c.what;
            EXPECT_EQ(+g.protocol, 0u) << c.what;
            EXPECT_EQ(+g.port, 0u) << c.what;
            EXPECT_EQ(+g.aesEncryption, 0u) << c.what;
            EXPECT_EQ(RecordText(g.aesKey), "") << c.what;
            continue;
        }
        EXPECT_EQ(+g.protocol, +r.protocol) << c.what;
        EXPECT_EQ(RecordText(g.ipAddress), RecordText(r.ipAddress)) << c.what;
        EXPECT_EQ(+g.port, +r.port) << c.what;
        EXPECT_EQ(+g.fecPort1, +r.fecPort1) << c.what;
        EXPECT_EQ(+g.fecPort2, +r.fecPort2) << c.what;
        bool const named = r.protocol >= 2 && r.protocol <= 4;
        EXPECT_EQ(RecordText(g.channelName), named ? RecordText(r.channelName) : "") << c.what;
        EXPECT_EQ(RecordText(g.channelUserName),
                  r.protocol == 2 ? RecordText(r.channelUserName) : "")
            << c.what;
        // Secrets never travel back, only whether one is set.
        EXPECT_EQ(RecordText(g.channelPassword),
                  named && r.channelPassword[0] ? "********" : "") << c.what;
        EXPECT_EQ(+g.latency, r.protocol >= 3 && r.protocol != 5 ? r.latency : 0) << c.what;
        EXPECT_EQ(+g.zixiUseBroadcaster, r.protocol == 3 ? 1 : 0) << c.what;
        int32_t value = 0;
        if (integer("Decryptor", "Mode", &value)) {
            EXPECT_EQ(+g.aesEncryption, +r.aesEncryption) << c.what;
            EXPECT_EQ(RecordText(g.aesKey), r.aesKey[0] ? "********" : "") << c.what;
        }
    }
}

TEST_F(ChannelControlTest, RefusedStreamSetStopsAndChangesNothing)
{
    start();
    stream_params_t const playing = Stream(0, "239.10.0.9", 5000, 12);
    ASSERT_EQ(setStream(playing), "");
    ASSERT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    IAssemblyContainer* const scanner = m_Host->GetDvbAsiContainer();

    struct Case
    {
        stream_params_t record;
        uint32_t length;
        char const* text;
    };
    auto input = [](uint32_t channelInput) {
        return [channelInput](stream_params_t& r) { r.channelInput = channelInput; };
    };
    Case const cases[] = {
        {Stream(0, "239.1.1.1", 6000), sizeof(stream_params_t) - 1,
         "[DEC] : Failed to set stream settings"},
        {Stream(0, "239.1.1.1", 6000), 0, "[DEC] : Failed to set stream settings"},
        {Stream(9, "239.1.1.1", 6000), sizeof(stream_params_t),
         "[DEC] : Invalid parameters: protocol = 9"},
        {Stream(0xFFFFFFFFu, "239.1.1.1", 6000), sizeof(stream_params_t),
         "[DEC] : Invalid parameters: protocol = -1"},
        {Stream(1, "", 6000), sizeof(stream_params_t),
         "[DEC] : Invalid parameters: empty IP address"},
        {With(Stream(0, "239.1.1.1", 0), input(1)), sizeof(stream_params_t),
         "[DEC] : Invalid parameters: port = 0"},
        {Stream(0, "239.1.1.1", 0xFFFFFFFFu), sizeof(stream_params_t),
         "[DEC] : Invalid parameters: port = -1"},
        {Stream(2, "127.0.0.1", 8554), sizeof(stream_params_t),
         "[DEC] : Invalid parameters: empty channel name"},
        {Stream(3, "127.0.0.1", 2077), sizeof(stream_params_t),
         "[DEC] : Invalid parameters: empty channel name"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(request(CMD_STREAM_SET, &c.record, c.length), c.text);
        waitForHandlers();
        EXPECT_EQ(assembly(), "Decoder: UDP") << c.text;
        EXPECT_EQ(branch("Decode"), 2) << c.text;
        EXPECT_EQ(branch("Scanner", scanner), 2) << c.text;
        EXPECT_EQ(assembly(scanner), "Scanner: DVB-ASI") << c.text;
        int32_t port = 0;
        EXPECT_TRUE(integer("UDP Receiver", "UDP Port", &port));
        EXPECT_EQ(port, 5000) << c.text;
    }
    // The channel read-back still describes the stream that plays.
    channel_params_t const got = requestRecord<channel_params_t>(CMD_CHANNEL_GET);
    EXPECT_EQ(+got.stream.id, 12);
    EXPECT_EQ(+got.stream.port, 5000u);
    EXPECT_EQ(+got.stream.status, uint32_t(CDecoderHost::kStarted));
}

TEST_F(ChannelControlTest, AssemblyTheProjectLacksFailsAfterStoppingTheBranches)
{
    // A project without the RTSP assembly cannot take an RTSP stream.
    std::string xml = ReadFile(project("decoder.xml"));
    size_t const begin = xml.find("<Assembly Name=\"Decoder: RTSP\">");
    size_t const end = xml.find("</Assembly>", begin);
    ASSERT_NE(begin, std::string::npos);
    xml.erase(begin, end + std::strlen("</Assembly>") - begin);
    std::ofstream(project("decoder.xml"), std::ios::trunc) << xml;
    start();
    ASSERT_EQ(setStream(Stream(0, "239.10.0.9", 5000, 12)), "");
    ASSERT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);

    stream_params_t rtsp = Stream(2, "127.0.0.1", 8554, 13);
    Put(rtsp.channelName, "live");
    EXPECT_EQ(setStream(rtsp), "[DEC] : Failed to init stream");
    EXPECT_EQ(assembly(), "Decoder: UDP");
    EXPECT_EQ(branch("Decode"), 1);
    EXPECT_EQ(branch("Scanner", m_Host->GetDvbAsiContainer()), 1);
    // The stream before stays the configured one and starts again.
    channel_params_t const got = requestRecord<channel_params_t>(CMD_CHANNEL_GET);
    EXPECT_EQ(+got.stream.id, 12);
    EXPECT_EQ(+got.stream.protocol, 0u);
    EXPECT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    EXPECT_EQ(branch("Decode"), 2);
}

TEST_F(ChannelControlTest, ChannelReadBackNeedsAConfiguredStreamOfTheTable)
{
    start();
    EXPECT_EQ(request(CMD_CHANNEL_GET), "[DEC] : Decoder is not configured");
    ASSERT_EQ(setStream(Stream(0, "239.10.0.9", 5000, 12)), "");
    EXPECT_EQ(request(CMD_CHANNEL_GET), "");
    // The DVB-ASI assembly chosen behind the application's back has no
    // stream record behind it.
    m_Host->DecoderContainer()->put_Assembly(CMetaString("Decoder: DVB-ASI"));
    EXPECT_EQ(request(CMD_CHANNEL_GET), "[DEC] : Failed to get stream settings");
}

// A transport stream of two programs as ffmpeg multiplexes it: program 3
// "News" (PMT 0x1000: H.264 0x100, MPEG audio 0x101 "eng") and program 9
// "Sport" (PMT 0x1001: H.264 0x102).
std::vector<uint8_t> TwoProgramStream(std::string const& path)
{
    int code = -1;
    runCommand("ffmpeg -hide_banner -loglevel error -y"
               " -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000"
               " -t 0.5 -map 0:v -map 1:a -map 0:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p"
               " -c:a mp2"
               " -metadata:s:a:0 language=eng"
               " -program program_num=3:title=News:st=0:st=1"
               " -program program_num=9:title=Sport:st=2"
               " -mpegts_pmt_start_pid 0x1000 -mpegts_start_pid 0x100 -f mpegts " + path,
               &code);
    EXPECT_EQ(code, 0) << "ffmpeg";
    std::string const bytes = ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Feeds a stream to the simulated board's DVB-ASI input again and again
// while it lives, so that the input never falls silent.
class DvbAsiFeeder
{
public:
    DvbAsiFeeder(simboard::SimBoard& board, std::vector<uint8_t> stream)
        : m_Thread([this, &board, stream] {
              while (m_Feeding) {
                  board.fpga().feedDvbAsi(stream);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~DvbAsiFeeder()
    {
        m_Feeding = false;
        m_Thread.join();
    }

private:
    std::atomic<bool> m_Feeding{true};
    std::thread m_Thread;
};

TEST_F(ChannelControlTest, ChannelReadBackShowsWhatTheBoardDecodesUntilStopped)
{
    std::vector<uint8_t> const ts = TwoProgramStream(m_Root.path("tmp/two.ts"));
    ASSERT_FALSE(ts.empty());
    start();
    stream_params_t record = Stream(0, "", 0, 12);
    record.channelInput = kDvbAsiChannelInput;
    record.programPid = 0x1000;
    record.videoPid = 0x100;
    record.audio1Pid = 0x101;
    ASSERT_EQ(setStream(record), "");
    DvbAsiFeeder feeder(m_Board, ts);
    ASSERT_EQ(request(CMD_CHANNEL_START), "");
    channel_params_t got{};
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        got = requestRecord<channel_params_t>(CMD_CHANNEL_GET);
        if (RecordText(got.resolution) != "None")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(RecordText(got.resolution), "160x120p");
    EXPECT_NE(+got.videoCodec, 0);
    EXPECT_EQ(+got.stream.channelInput, kDvbAsiChannelInput);
    EXPECT_EQ(+got.stream.videoPid, 0x100u);

    // A stop forgets what was decoded.
    ASSERT_EQ(request(CMD_CHANNEL_STOP), "");
    got = requestRecord<channel_params_t>(CMD_CHANNEL_GET);
    EXPECT_EQ(RecordText(got.resolution), "None");
    EXPECT_EQ(+got.videoCodec, 0);
    EXPECT_EQ(+got.stream.status, uint32_t(CDecoderHost::kStopped));
    channel_info_t const info = requestRecord<channel_info_t>(CMD_CHANNEL_INFO_GET);
    EXPECT_EQ(+info.videoCodec, 0);
    EXPECT_EQ(+info.videoWidth, 0);
    // The DVB-ASI receiver went on running for the program list.
    EXPECT_EQ(branch("Scanner"), 2);
    EXPECT_EQ(branch("Decode"), 1);
}

TEST_F(ChannelControlTest, ProgramListAndSelectionFromTheDvbAsiInput)
{
    std::vector<uint8_t> const ts = TwoProgramStream(m_Root.path("tmp/two.ts"));
    ASSERT_FALSE(ts.empty());
    start();
    // Before a stream the scanner's receiver is not even in its assembly:
    // an empty list, and a selection that finds nothing, still succeed.
    std::vector<uint8_t> before{1};
    EXPECT_EQ(request(CMD_DVB_INFO_GET, nullptr, 0, &before), "");
    EXPECT_TRUE(before.empty());
    dvb_program_t const none{3, 0};
    EXPECT_EQ(request(CMD_DVB_PROGRAM_SET, &none, sizeof none), "");

    auto feeder = std::make_unique<DvbAsiFeeder>(m_Board, ts);
    struct Case
    {
        char const* what;
        uint32_t channelInput;
    };
    // The decoder assembly's receiver while the stream is DVB-ASI, the
    // scanner's while it plays a network stream.
    Case const cases[] = {{"network stream", 0}, {"DVB-ASI stream", kDvbAsiChannelInput}};
    std::vector<DvbItem> const expected = {
        {0, 0x1000, "Program 3 \"News\""}, {1, 0x100, "---"}, {4, 0x101, "eng"},
        {0, 0x1001, "Program 9 \"Sport\""}, {1, 0x102, "---"}};
    for (Case const& c : cases) {
        stream_params_t record = Stream(0, "239.10.0.9", 5000, 12);
        record.channelInput = c.channelInput;
        ASSERT_EQ(setStream(record), "") << c.what;
        IAssemblyContainer* const container = m_Host->GetDvbAsiContainer();
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container == m_Host->DecoderContainer(), c.channelInput == kDvbAsiChannelInput);

        // The program names come with the service description, which may
        // arrive after the programs and their streams: wait for the whole
        // list, not just its length.
        std::vector<DvbItem> items;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (items != expected && std::chrono::steady_clock::now() < deadline) {
            std::vector<uint8_t> bytes;
            ASSERT_EQ(request(CMD_DVB_INFO_GET, nullptr, 0, &bytes), "") << c.what;
            ASSERT_EQ(bytes.size() % sizeof(dvb_stream_item_t), 0u) << c.what;
            items = DvbItems(bytes.data(), bytes.size());
            if (items != expected)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(items, expected) << c.what;

        struct Selection
        {
            dvb_program_t program;
            int32_t programPid;
        };
        Selection const selections[] = {
            {{9, 0}, 0x1001}, {{0, 0x1000}, 0x1000}, {{5, 0x1FFF}, 0x1000}, {{0, 0}, 0x1000}};
        for (Selection const& s : selections) {
            EXPECT_EQ(request(CMD_DVB_PROGRAM_SET, &s.program, sizeof s.program), "") << c.what;
            int32_t filter = -1, programPid = -1;
            container->get_ComponentParameter(CMetaString("DVB-ASI Receiver"),
                                              CMetaString("PID Filter"), &filter);
            container->get_ComponentParameter(CMetaString("DVB-ASI Receiver"),
                                              CMetaString("Program 1 PID"), &programPid);
            EXPECT_EQ(filter, 1) << c.what;
            EXPECT_EQ(programPid, s.programPid)
                << c.what << ": program " << s.program.p_num << " PID " << s.program.p_pid;
        }
        EXPECT_EQ(request(CMD_DVB_PROGRAM_SET, &none, sizeof none - 1),
                  "[DEC] : Failed to select the program");
    }

    // Once the input falls silent, what the demultiplexer saw last no
    // longer counts: an empty list, and a selection that changes nothing.
    feeder.reset();
    std::vector<uint8_t> bytes{1};
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(request(CMD_DVB_INFO_GET, nullptr, 0, &bytes), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(bytes.empty());
    dvb_program_t const sport{9, 0};
    EXPECT_EQ(request(CMD_DVB_PROGRAM_SET, &sport, sizeof sport), "");
    int32_t programPid = -1;
    EXPECT_TRUE(integer("DVB-ASI Receiver", "Program 1 PID", &programPid));
    EXPECT_EQ(programPid, 0x1000);
}

TEST_F(ChannelControlTest, StreamChangesWhileTheDvbAsiInputPlaysAndBack)
{
    std::vector<uint8_t> const ts = TwoProgramStream(m_Root.path("tmp/two.ts"));
    ASSERT_FALSE(ts.empty());
    start();
    DvbAsiFeeder feeder(m_Board, ts);
    stream_params_t dvb = Stream(0, "", 0, 12);
    dvb.channelInput = kDvbAsiChannelInput;
    dvb.videoPid = 0x100;
    // Nobody answers on this port: the client keeps trying while it runs.
    stream_params_t rtsp = Stream(2, "127.0.0.1", 8554, 13);
    Put(rtsp.channelName, "live");
    auto play = [&](stream_params_t const& record) {
        ASSERT_EQ(setStream(record), "");
        ASSERT_EQ(request(CMD_CHANNEL_START), "");
        EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
        EXPECT_EQ(branch("Decode"), 2);
    };
    // The channel stops; the DVB-ASI receiver runs on in the decoder's
    // assembly when the stream comes from it, else in the scanner's.
    auto switchTo = [&](stream_params_t const& record, char const* name) {
        ASSERT_EQ(setStream(record), "");
        EXPECT_EQ(assembly(), name);
        EXPECT_EQ(branch("Decode"), 1);
        IAssemblyContainer* const receiver = m_Host->GetDvbAsiContainer();
        EXPECT_EQ(receiver == m_Host->DecoderContainer(),
                  record.channelInput == kDvbAsiChannelInput);
        EXPECT_EQ(branch("Scanner", receiver), 2);
    };

    // Away from the DVB-ASI input while it decodes.
    play(dvb);
    switchTo(rtsp, "Decoder: RTSP");

    // A client that never reached its server stops like any other.
    ASSERT_EQ(request(CMD_CHANNEL_START), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStarted);
    ASSERT_EQ(request(CMD_CHANNEL_STOP), "");
    EXPECT_EQ(pushedStatus(), CDecoderHost::kStopped);
    EXPECT_EQ(branch("Decode"), 1);

    // And back while that client runs.
    play(rtsp);
    switchTo(dvb, "Decoder: DVB-ASI");
}

}  // namespace
