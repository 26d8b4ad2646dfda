// The receive engine on loopback: latency floor, interleaved exchange
// frames that are too long or cut short, NACK feedback on the wire and a
// change of source.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "BvParameters.h"
#include "CaptureSink.h"
#include "EngineOwner.h"
#include "LoopbackListener.h"
#include "RtpFormats.h"
#include "RtpReceiver.h"
#include "RtpRelay.h"
#include "RtpTestPackets.h"
#include "bvtest/Eventually.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

// The one branch name used for the owner, the sink and their Start calls.
CMetaString const kBranch("Decode");

// Binds a UDP socket on loopback; port 0 lets the system choose one. Errors are not checked.
int udpSocket(std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void sendTo(int fd, std::uint16_t port, rtp_packet_buffer const& packet)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, packet.data, packet.length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Repeats write until all bytes are out, and stops silently on an error or a zero return.
void writeAll(int fd, void const* data, std::size_t length)
{
    auto const* p = static_cast<std::uint8_t const*>(data);
    while (length) {
        ssize_t const n = write(fd, p, length);
        if (n <= 0)
            return;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
}

// An RTSP interleaved frame: '$', the channel, the big-endian 16-bit length, then the packet.
void writeFrame(int fd, std::uint8_t channel, rtp_packet_buffer const& packet)
{
    std::uint8_t const header[4] = {'$', channel, static_cast<std::uint8_t>(packet.length >> 8),
                                    static_cast<std::uint8_t>(packet.length)};
    writeAll(fd, header, 4);
    writeAll(fd, packet.data, packet.length);
}

class ReceiveEngine : public ::testing::Test
{
protected:
    // Connects the owner's pin 100 to the sink's pin 1 and starts both before any engine exists.
    // Slot 0 is set up as an RTP-TS stream whose output_pin matches that connection; tests change
    // fields of the slot before startEngine.
    void SetUp() override
    {
        owner->put_Branch(kBranch);
        sink->put_Branch(kBranch);
        CMetaString out("out");
        CMetaString in("in");
        ASSERT_EQ(owner->Connect(100, out, sink, 1, in), BV_OK);
        ASSERT_EQ(sink->Start(0, kBranch), BV_OK);
        ASSERT_EQ(owner->Start(0, kBranch), BV_OK);
        media_entity& slot = session.slots[0];
        std::snprintf(slot.name, sizeof slot.name, "RTP-TS");
        slot.format_id = FID_RTP_TS;
        slot.payload_type = 33;
        slot.clock_rate = 90000;
        slot.output_pin = 100;
        slot.address = "127.0.0.1";
        session.slot_count = 1;
    }
    void TearDown() override
    {
        // The engine is given the owner in its settings, so it is destroyed before the owner is
        // disconnected and released.
        engine.reset();
        owner->DisconnectAll();
        owner->Release();
        sink->Release();
        for (int fd : fds)
            close(fd);
    }
    void startEngine()
    {
        rtp_receiver_settings settings;
        settings.ts_count = 16;
        settings.ts_size = 8192;
        settings.video_count = 4;
        settings.video_size = 65536;
        settings.session = &session;
        settings.owner = owner;
        settings.trace = &trace;
        engine = std::make_unique<rtp_receiver>(settings);
        engine->start();
    }
    RtpBufferRef ts(std::uint16_t seq, std::uint32_t ssrc = 0x1234)
    {
        return rtptest::media(pool, seq, 188, ssrc);
    }

    RecordingTraceChannel trace;
    // Raw pointers released through Release in TearDown rather than deleted.
    EngineOwner* owner = new EngineOwner(&trace);
    CaptureSink* sink = new CaptureSink();
    media_session session;
    RtpBufferPool pool{64};
    std::unique_ptr<rtp_receiver> engine;
    std::vector<int> fds;
};

}  // namespace

TEST_F(ReceiveEngine, LatencyBelowTheFloorIsRaisedAndWrittenBack)
{
    owner->required.put_Value(50);
    startEngine();
    int value = 0;
    owner->required.get_Value(&value);
    // A requested latency of 50 is raised to 100 and written back into the same parameter.
    EXPECT_EQ(value, 100);
}

TEST_F(ReceiveEngine, NackAsksForTheGapOnTheWireAndAgainWhileItStaysOpen)
{
    std::uint16_t const base = rtptest::RtpRelay::freeTriple();
    std::uint16_t const feedback = rtptest::RtpRelay::freeTriple();
    int const sender = udpSocket(0);
    // The listener sits on the port the engine is told to send RTCP to, so it receives the NACKs.
    int const listener = udpSocket(feedback);
    fds = {sender, listener};
    media_entity& slot = session.slots[0];
    slot.rtp_port = base;
    slot.rtcp_port = static_cast<std::uint16_t>(base + 1);
    slot.other_rtcp_port = feedback;
    slot.nack_enabled = 1;
    startEngine();
    // Two binds are expected, one for RTP and one for RTCP, before packets are sent.
    ASSERT_TRUE(eventually([&] { return trace.countContaining("bound receiver to :") >= 2; }));
    sendTo(sender, base, *ts(10));
    // 10 then 14 leaves 11, 12 and 13 missing.
    sendTo(sender, base, *ts(14));
    int asked = 0;
    std::uint8_t reply[256];
    for (int round = 0; round < 2; ++round) {
        pollfd p{listener, POLLIN, 0};
        // Two NACKs within 2 s each show the request is repeated while the gap stays open.
        ASSERT_EQ(poll(&p, 1, 2000), 1) << "round " << round;
        ssize_t const n = recv(listener, reply, sizeof reply, 0);
        // 16 bytes: the RTCP header, two SSRCs and one generic NACK item. 0x81 is version 2 with
        // format 1, and 205 is the transport feedback type.
        ASSERT_EQ(n, 16);
        EXPECT_EQ(reply[0], 0x81);
        EXPECT_EQ(reply[1], 205);
        EXPECT_EQ(reply[12] << 8 | reply[13], 11) << "PID: the first missing number";
        EXPECT_EQ(reply[14] << 8 | reply[15], 0x0003) << "BLP: 12 and 13";
        ++asked;
    }
    EXPECT_EQ(asked, 2);
    // The trace prints BLP in binary; bits 0 and 1 stand for 12 and 13.
    EXPECT_GE(trace.count("RTSP HUB: RTP-TS: generated RTCP NACK, PID = 11, BLP = 0000000000000011"), 2);
}

TEST_F(ReceiveEngine, NewSourceFlushesTheQueueWithTheLossMark)
{
    std::uint16_t const base = rtptest::RtpRelay::freeTriple();
    int const sender = udpSocket(0);
    fds = {sender};
    session.slots[0].rtp_port = base;
    // With latency at 5000, packets are held until something else releases them.
    owner->required.put_Value(5000);  // nothing leaves by time
    startEngine();
    ASSERT_TRUE(eventually([&] { return trace.countContaining("bound receiver to :") >= 1; }));
    for (std::uint16_t seq : {1, 2, 3})
        sendTo(sender, base, *ts(seq, 0xAAAA));
    sendTo(sender, base, *ts(500, 0xBBBB));
    // 43690 and 48059 are 0xAAAA and 0xBBBB in decimal.
    ASSERT_TRUE(eventually([&] { return trace.countContaining("SSRC was changed from 43690 to 48059") == 1; }));
    // Stopped before reading the sink, so no delivery races with the checks.
    engine->stop();
    std::vector<CaptureSink::Packet> const packets = sink->packets();
    ASSERT_FALSE(packets.empty());
    EXPECT_NE(packets.front().flags & BV_SPF_CORRUPTED, 0);
    // All four payloads arrive: the flushed three and the new source's packet.
    EXPECT_EQ(sink->bytes().size(), 4u * 188);
}

TEST_F(ReceiveEngine, H264AccessUnitLeavesAtTheMarkerOnTheVideoPool)
{
    std::uint16_t const base = rtptest::RtpRelay::freeTriple();
    int const sender = udpSocket(0);
    fds = {sender};
    media_entity& slot = session.slots[0];
    slot.rtp_port = base;
    slot.format_id = FID_RTP_H264;
    slot.payload_type = 96;
    slot.parameter_sets_pending = 1;
    slot.sps_length = 3;
    std::memcpy(slot.sps, "\x67\x42\x1e", 3);
    slot.pps_length = 2;
    std::memcpy(slot.pps, "\x68\xce", 2);
    owner->required.put_Value(0);
    startEngine();
    ASSERT_TRUE(eventually([&] { return trace.countContaining("bound receiver to :") >= 1; }));
    // The queue keeps its newest packet back: the start of the next access
    // unit lets the first one go.
    std::vector<std::vector<std::uint8_t>> const payloads = {
        {0x7C, 0x85, 1, 2}, {0x7C, 0x45, 3}, {0x41, 9}, {0x41, 8}};
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        RtpBufferRef b = pool.take();
        rtptest::writeHeader(b->data, static_cast<std::uint16_t>(10 + i), 9000, 0x1234, 96, i == 2);
        std::memcpy(b->data + kRtpFixedHeader, payloads[i].data(), payloads[i].size());
        b->length = static_cast<std::uint32_t>(kRtpFixedHeader + payloads[i].size());
        sendTo(sender, base, *b);
    }
    ASSERT_TRUE(eventually([&] { return sink->packets().size() == 1; }));
    CaptureSink::Packet const packet = sink->packets().front();
    EXPECT_EQ(packet.format, int(FID_H264));
    EXPECT_EQ(packet.clockRate, 90000);
    EXPECT_NE(packet.flags & BV_SPF_RTP_RECEIVED, 0);
    // The pending SPS and PPS come first, each behind a four-byte start code; the fourth packet is
    // not in this unit.
    std::vector<std::uint8_t> const expected = {0, 0, 0, 1, 0x67, 0x42, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1,
                                                0x65, 1,    2,    3,    0,    0, 0, 1, 0x41, 9};
    EXPECT_EQ(sink->bytes(), expected);
}

TEST_F(ReceiveEngine, ExchangeFramesTooLongOrCutShortAreSkippedAndReadingGoesOn)
{
    rtptest::LoopbackListener const listener = rtptest::loopbackListener();
    ASSERT_GE(listener.fd, 0);
    int const server = listener.fd;
    fds = {server};
    media_entity& slot = session.slots[0];
    slot.exchange_port = listener.port;
    // With an exchange port set, these are interleaved channel numbers rather than UDP ports.
    slot.rtp_port = 0;  // interleaved channel 0
    slot.rtcp_port = 1;
    startEngine();
    pollfd p{server, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    int const peer = accept(server, nullptr, nullptr);
    fds.push_back(peer);

    // 3000 announced bytes exceed the 2048-byte buffer named in the trace, so the frame is skipped
    // whole.
    std::vector<std::uint8_t> oversize(4 + 3000, 0x55);
    oversize[0] = '$';
    oversize[2] = 3000 >> 8;
    oversize[3] = 3000 & 0xFF;
    writeAll(peer, oversize.data(), oversize.size());
    writeFrame(peer, 0, *ts(1));
    // 0x03E8 announces 1000 bytes, but only 3 follow; the sleep past kExchangeDeadlineMs lets the
    // engine give up on this frame before 2 and 3 are sent.
    std::uint8_t const cut[] = {'$', 0, 0x03, 0xE8, 1, 2, 3};  // 1000 announced, 3 sent
    writeAll(peer, cut, sizeof cut);
    std::this_thread::sleep_for(std::chrono::milliseconds(rtp_receiver::kExchangeDeadlineMs + 200));
    writeFrame(peer, 0, *ts(2));
    writeFrame(peer, 0, *ts(3));
    ASSERT_TRUE(eventually([&] { return trace.countContaining("RTP packet size 3000 more than buffer 2048") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    engine->stop();
    std::vector<std::uint8_t> expected;
    for (std::uint16_t seq : {1, 2, 3}) {
        std::vector<std::uint8_t> const payload = rtptest::payloadFor(seq, 188);
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    // Exactly packets 1, 2 and 3 arrive, in order; nothing from the oversize or cut frames gets
    // through.
    EXPECT_EQ(sink->bytes(), expected);
    EXPECT_GE(trace.count("RTSP HUB: error while receiving data"), 1);
}
