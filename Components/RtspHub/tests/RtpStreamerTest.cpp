// The send engine on loopback: a transport stream with sender reports,
// NACK-driven resends from the cache (only from the receiver's address on
// unicast, from any member of a multicast group), shared connections, pause,
// audio cut into pieces, and the packets it refuses; a NACK round trip and a
// metadata stream with our receive engine; interleaved sending on an RTSP
// connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "CaptureSink.h"
#include "EngineOwner.h"
#include "LoopbackListener.h"
#include "MetaMutex.h"
#include "MetaSocket.h"
#include "MetaTime.h"
#include "RtpFormats.h"
#include "RtpParser.h"
#include "RtpReceiver.h"
#include "RtpRelay.h"
#include "RtpStreamer.h"
#include "StreamPacket.h"
#include "bvtest/Eventually.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A UDP socket on a loopback address, any port.
struct Udp {
    int fd = -1;
    std::uint16_t port = 0;
    // Binding to a zero port lets the kernel pick a free one, so getsockname afterwards is the
    // only way to learn the port the tests hand to the streamer; the default address is the
    // unicast destination the fixture uses.
    explicit Udp(char const* address = "127.0.0.1")
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Closes the socket the constructor opened; each Udp owns exactly one descriptor for its
    // lifetime.
    ~Udp() { close(fd); }
    // One datagram or empty after the wait.
    Bytes receive(int ms = 2000) const
    {
        pollfd p{fd, POLLIN, 0};
        // A timeout or poll error yields an empty vector, which the tests treat as "nothing
        // arrived", so an empty result is never a received datagram.
        if (poll(&p, 1, ms) <= 0)
            return {};
        // 4096 bytes is larger than any datagram these tests produce, since the streamer is
        // configured for 1472-byte datagrams.
        Bytes b(4096);
        ssize_t const n = recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return b;
    }
    void sendTo(std::uint16_t to, Bytes const& data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// A member of a multicast group on loopback: receives the group's
// datagrams on one port with the TTL they arrived with, and sends.
struct GroupMember {
    // The socket is opened in the member initializer, so it exists before the constructor sets
    // options on it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    GroupMember(char const* group, std::uint16_t port)
    {
        int const on = 1;
        // SO_REUSEADDR lets this socket share its port with other sockets bound to the same port
        // in the namespace.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // With IP_RECVTTL the kernel attaches each datagram's TTL as a control message, which
        // receive reads back below.
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        // The address is left zero (any), so datagrams sent to the group on this port are accepted
        // once the membership below is added.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ip_mreq join{};
        inet_pton(AF_INET, group, &join.imr_multiaddr);
        // Joins on the loopback interface, the same interface the multicast test gives the
        // streamer, so the group's traffic reaches this socket.
        join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    }
    ~GroupMember() { close(fd); }
    // One datagram or empty after the wait; its TTL in ttl.
    Bytes receive(int& ttl, int ms = 2000) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        Bytes b(4096);
        iovec part{b.data(), b.size()};
        // Aligned for cmsghdr so the CMSG macros can walk it; 64 bytes holds the single TTL
        // message expected here.
        alignas(cmsghdr) char control[64];
        msghdr m{};
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        // recvmsg rather than recv, because only recvmsg returns the control messages carrying the
        // TTL.
        ssize_t const n = recvmsg(fd, &m, 0);
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        // ttl becomes -1 when no TTL message came with a datagram; on a timeout the function
        // returns earlier and ttl keeps the caller's value.
        ttl = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            // The TTL requested with IP_RECVTTL arrives with cmsg_type IP_TTL.
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        }
        return b;
    }
    void sendTo(char const* group, std::uint16_t port, Bytes const& data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, group, &a.sin_addr);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// RTP sequence number from header bytes 2 and 3, big-endian: bytes 0x12 and 0x34 give 0x1234.
std::uint16_t seq(Bytes const& p) { return static_cast<std::uint16_t>(p[2] << 8 | p[3]); }

// Holds one reference to a stream packet and releases it on destruction, so a packet lives exactly
// as long as its PacketRef scope.
struct PacketRef {
    CStreamPacket* p;
    explicit PacketRef(Bytes const& data, int format, long long rate, long long pts = 0)
        : p(new CStreamPacket(static_cast<unsigned int>(data.size() ? data.size() : 1), nullptr, 0))
    {
        unsigned char* d = nullptr;
        // getPointer yields the packet's own buffer, which is filled directly and then given its
        // real length, format, clock rate and PTS.
        p->getPointer(&d);
        std::copy(data.begin(), data.end(), d);
        p->putActualDataLength(static_cast<unsigned int>(data.size()));
        p->putFormatID(format);
        p->putClockRate(rate);
        p->putPTS(pts);
    }
    ~PacketRef() { p->Release(); }
};

// Builds count 188-byte transport stream packets, each starting with the 0x47 sync byte; the rest
// follows seed + index, so different seeds give different payloads. For seed 3, byte 1 is 4 and
// byte 188 is 0x47.
Bytes tsPackets(unsigned int count, std::uint8_t seed)
{
    Bytes b(count * 188);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = i % 188 == 0 ? 0x47 : static_cast<std::uint8_t>(seed + i);
    return b;
}

// One generic NACK entry (first lost sequence plus a bitmask of the next sixteen); the buffer is
// sized for the largest NACK and shrunk to the length rtcp_write_nack reports.
Bytes nack(std::uint16_t pid, std::uint16_t blp)
{
    rtp_nack_entry const entry{pid, blp};
    Bytes out(kRtcpNackMaxBytes);
    out.resize(rtcp_write_nack(1, 2, &entry, 1, out.data()));
    return out;
}

// Each test gets a fresh streamer sending to two local sockets, one for RTP and one for RTCP, so
// sequence numbers and reports never leak between tests.
class RtpStreamerOnLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The trace channel records every log line, which the tests search to see how the engine
        // handled a packet.
        streamer = std::make_unique<rtp_streamer>(&trace);
        // 1472 is the datagram size; the metadata test derives the payload room as 1472 minus the
        // 12-byte RTP header.
        streamer->configure(1472, {}, false);
        connection_parameters to;
        to.address = "127.0.0.1";
        to.rtp_port = media.port;
        to.rtcp_port = rtcp.port;
        // Null means the destination was refused; the assertion stops the test before any packet
        // is sent.
        connection = streamer->add_connection(to);
        ASSERT_NE(nullptr, connection);
        // Packets are only sent after resume; the pause test shows perform_packet returning 0 once
        // paused.
        streamer->resume();
    }

    // Each call carries 7 TS packets, 1316 bytes, which with the 12-byte header fits one 1472-byte
    // datagram, so one datagram is expected per call. PTS advances 27000 ticks on the 27 MHz
    // clock, one millisecond per packet; a missing datagram leaves an empty entry after the
    // two-second wait.
    std::vector<Bytes> sendTs(unsigned int datagrams)
    {
        std::vector<Bytes> got;
        for (unsigned int i = 0; i < datagrams; ++i) {
            PacketRef packet(tsPackets(7, static_cast<std::uint8_t>(i)), FID_TS_188, 27000000, i * 27000);
            EXPECT_NE(0, streamer->perform_packet(packet.p));
            got.push_back(media.receive());
        }
        return got;
    }

    // Members are destroyed in reverse order, so the streamer goes first, before the sockets it
    // sends to and the trace it logs into.
    RecordingTraceChannel trace;
    Udp media;
    Udp rtcp;
    std::unique_ptr<rtp_streamer> streamer;
    streamer_connection* connection = nullptr;
};

// Our send engine, started, with one loopback destination.
streamer_connection* sendTo(rtp_streamer& streamer, std::uint16_t rtpPort, std::uint16_t rtcpPort)
{
    streamer.configure(1472, {}, false);
    connection_parameters to;
    to.address = "127.0.0.1";
    to.rtp_port = rtpPort;
    to.rtcp_port = rtcpPort;
    streamer_connection* connection = streamer.add_connection(to);
    streamer.resume();
    return connection;
}

// Our receive engine on one slot of a loopback port, delivering to a
// capture sink through the component that owns it.
struct OwnReceiveEngine {
    RecordingTraceChannel trace;
    EngineOwner* owner = new EngineOwner(&trace);
    CaptureSink* sink = new CaptureSink();
    std::unique_ptr<media_session> session = std::make_unique<media_session>();
    rtp_receiver_settings settings;
    std::unique_ptr<rtp_receiver> receiver;

    // Only slot 0 is used; start sets the session's slot count to 1.
    media_entity& slot() { return session->slots[0]; }

    // A stream on the 90 kHz clock.
    void describe(char const* name, std::uint32_t format, int payloadType)
    {
        // snprintf truncates a name longer than the slot's field and always terminates it.
        std::snprintf(slot().name, sizeof slot().name, "%s", name);
        slot().format_id = format;
        slot().payload_type = payloadType;
        slot().clock_rate = 90000;
    }

    // The owner's pin 100 is connected to the sink's pin 1 and both are started before the
    // receiver exists, and the slot's output_pin is set to the same 100, so delivered packets
    // reach the sink. The sink starts before the owner, so it is running when the owner starts.
    void start(std::uint16_t port, std::uint16_t senderRtcpPort)
    {
        CMetaString const branch("Decode");
        owner->put_Branch(branch);
        sink->put_Branch(branch);
        CMetaString out("out");
        CMetaString in("in");
        ASSERT_EQ(BV_OK, owner->Connect(100, out, sink, 1, in));
        ASSERT_EQ(BV_OK, sink->Start(0, branch));
        ASSERT_EQ(BV_OK, owner->Start(0, branch));
        slot().output_pin = 100;
        slot().address = "127.0.0.1";
        slot().rtp_port = port;
        slot().rtcp_port = static_cast<std::uint16_t>(port + 1);
        // other_rtcp_port is the sender's RTCP port, where this receiver's reports and NACKs go.
        slot().other_rtcp_port = senderRtcpPort;
        session->slot_count = 1;
        settings.ts_count = 64;
        // ts_size also sets the output packet size the tests compute: 8192 / 188 * 188 = 8084
        // bytes.
        settings.ts_size = 8192;
        settings.session = session.get();
        settings.owner = owner;
        settings.trace = &trace;
        receiver = std::make_unique<rtp_receiver>(settings);
        receiver->start();
        // The receiver binds its sockets asynchronously, so the test waits for at least two bind
        // messages before anything is sent; datagrams sent earlier would be lost.
        ASSERT_TRUE(eventually([&] { return trace.countContaining("bound receiver to :") >= 2; }));
    }

    // The receiver is destroyed first so nothing is delivered while the owner is disconnected and
    // released.
    ~OwnReceiveEngine()
    {
        receiver.reset();
        owner->DisconnectAll();
        owner->Release();
        sink->Release();
    }
};

}  // namespace

TEST_F(RtpStreamerOnLoopback, SendsTheStreamWithASenderReportOurReceiverReads)
{
    std::vector<Bytes> const got = sendTs(3);
    for (unsigned int i = 0; i < 3; ++i) {
        ASSERT_EQ(12u + 7 * 188, got[i].size());
        // 33 is the static RTP payload type for MPEG-2 transport streams; the mask drops the
        // marker bit.
        EXPECT_EQ(33, got[i][1] & 0x7F);
        EXPECT_EQ(tsPackets(7, static_cast<std::uint8_t>(i)), Bytes(got[i].begin() + 12, got[i].end()));
        if (i) {
            // Consecutive datagrams carry consecutive sequence numbers, compared as 16-bit so a
            // wrap from 65535 to 0 still passes.
            EXPECT_EQ(static_cast<std::uint16_t>(seq(got[i - 1]) + 1), seq(got[i]));
        }
    }
    Bytes const report = rtcp.receive();
    ASSERT_FALSE(report.empty());
    rtcp_report parsed;
    rtcp_parse(report.data(), report.size(), parsed);
    ASSERT_TRUE(parsed.hasSenderReport);
    // The report's SSRC and RTP time equal the first datagram's SSRC (bytes 8–11) and timestamp
    // (bytes 4–7), so the first report goes out with the first packet.
    EXPECT_EQ(std::uint32_t(got[0][8]) << 24 | got[0][9] << 16 | got[0][10] << 8 | got[0][11], parsed.srSsrc);
    EXPECT_EQ(std::uint32_t(got[0][4]) << 24 | got[0][5] << 16 | got[0][6] << 8 | got[0][7], parsed.rtpTime);
    // NTP counts seconds from 1900, 2208988800 seconds before the Unix epoch of 1970; a
    // five-second tolerance allows for clock reading differences.
    std::uint64_t const now = metaTimeMicroseconds() / 1000000 + 2208988800ull;
    EXPECT_NEAR(static_cast<double>(now), parsed.ntpSeconds, 5.0) << "wall clock";
    EXPECT_TRUE(rtcp.receive(100).empty()) << "the next report is due in 5 s";
    std::uint16_t next = 0;
    std::uint32_t time = 0;
    EXPECT_EQ(1, streamer->get_rtp_info(&next, &time));
    // get_rtp_info returns 1 and reports the sequence number the next packet will take, one past
    // the last sent.
    EXPECT_EQ(static_cast<std::uint16_t>(seq(got[2]) + 1), next);
}

TEST_F(RtpStreamerOnLoopback, NackIsAnsweredFromTheCacheWithTheSamePackets)
{
    std::vector<Bytes> const got = sendTs(6);
    std::uint16_t const pid = seq(got[1]);
    Udp receiver;
    // Bitmask 0x0005 sets bits 0 and 2, asking for pid+1 and pid+3 besides pid, so datagrams 1, 2
    // and 4 must come back byte for byte in that order.
    receiver.sendTo(connection->params.other_rtcp_port, nack(pid, 0x0005));
    for (int k : {1, 2, 4}) {
        Bytes const again = media.receive();
        ASSERT_FALSE(again.empty()) << "resend of packet " << k;
        EXPECT_EQ(got[static_cast<std::size_t>(k)], again);
    }
    EXPECT_TRUE(trace.logged(2, "RTSP HUB: retranslated RTP packet " + std::to_string(pid)));
    // Only six packets were sent, so pid+100 is not in the cache; the lookup is logged once and
    // nothing is resent.
    receiver.sendTo(connection->params.other_rtcp_port, nack(static_cast<std::uint16_t>(pid + 100), 0));
    EXPECT_TRUE(eventually([&] { return trace.countContaining("returns NULL, nHeadSN") == 1; }));
}

TEST_F(RtpStreamerOnLoopback, NackFromAnotherAddressIsIgnoredOnUnicast)
{
    std::vector<Bytes> const got = sendTs(2);
    Udp stranger("127.0.0.2");
    stranger.sendTo(connection->params.other_rtcp_port, nack(seq(got[0]), 0));
    EXPECT_TRUE(eventually([&] { return trace.countContaining("ignored, the destination is 127.0.0.1") == 1; }));
    EXPECT_TRUE(media.receive(100).empty());
}

TEST_F(RtpStreamerOnLoopback, SameDestinationIsSharedAndPausedStreamerSendsNothing)
{
    connection_parameters again;
    again.address = "127.0.0.1";
    again.rtp_port = media.port;
    again.rtcp_port = rtcp.port;
    // The same address and ports return the existing connection with its reference count raised to
    // 2; deleting once leaves it alive at 1.
    EXPECT_EQ(connection, streamer->add_connection(again));
    EXPECT_TRUE(trace.logged(2, "RTSP HUB: RTP: increased ref_counter = 2"));
    streamer->del_connection(connection);
    EXPECT_TRUE(trace.logged(2, "RTSP HUB: RTP: decreased ref_counter = 1"));

    streamer->pause();
    PacketRef packet(tsPackets(1, 0), FID_TS_188, 90000);
    // While paused, perform_packet returns 0 and nothing reaches the socket.
    EXPECT_EQ(0, streamer->perform_packet(packet.p));
    EXPECT_TRUE(media.receive(50).empty());
}

TEST_F(RtpStreamerOnLoopback, MalformedAndUnsupportedPacketsAreSkipped)
{
    // A clock rate of 0 makes the packet unusable; it is skipped with a single log line.
    PacketRef noClock(tsPackets(1, 0), FID_TS_188, 0);
    EXPECT_EQ(0, streamer->perform_packet(noClock.p));
    EXPECT_EQ(1, trace.countContaining("RTSP HUB: Skipped media packet"));

    PacketRef pcm16(Bytes(960), FID_PCM_DECODED, 48000);
    // This block differs from the accepted L24 block in the audio test only in its third and
    // fourth words, and the engine refuses it.
    std::uint32_t block[7] = {48000, 0, 16, 4, 2, 0, 0};
    pcm16.p->putFormat(reinterpret_cast<unsigned char*>(block), sizeof block);
    EXPECT_EQ(0, streamer->perform_packet(pcm16.p));
    EXPECT_TRUE(trace.logged(3, "RTSP HUB: Only BE 24/24 supported"));

    // A G.711 packet without an audio information block is refused for its format size.
    PacketRef noBlock(Bytes(160), FID_G711_ULAW, 8000);
    EXPECT_EQ(0, streamer->perform_packet(noBlock.p));
    EXPECT_TRUE(trace.logged(3, "RTSP HUB: Audio format doesn't have appropriate size"));
    EXPECT_TRUE(media.receive(50).empty());
}

// An audio packet longer than a datagram goes out in pieces of whole sample
// frames (for G.726 whole groups of eight code words), each stamped with
// the samples sent before it.
TEST_F(RtpStreamerOnLoopback, AudioPiecesAreStampedBySamplesSentBefore)
{
    struct Case {
        char const* name;
        int format;
        std::uint32_t block[7];  // the audio information block
        std::size_t size;
        std::size_t samples;  // per `bytes` bytes
        std::size_t bytes;
    } const cases[] = {
        {"G.711", FID_G711_ULAW, {8000, 0, 8, 1, 1, 0, 64000}, 3000, 1, 1},
        {"L24 stereo", FID_PCM_DECODED, {48000, 0, 24, 6, 2, 0, 0}, 4000, 1, 6},
        {"G.726-24", FID_G726, {8000, 0, 3, 0, 1, 0, 24000}, 3000, 8, 3},
        {"G.726-40", FID_G726, {8000, 0, 5, 0, 1, 0, 40000}, 3000, 8, 5},
    };
    for (Case const& c : cases) {
        PacketRef packet(Bytes(c.size, 0x55), c.format, c.block[0], 0);
        // putFormat takes a non-const pointer, so the const case's block is cast for the call.
        packet.p->putFormat(reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(c.block)), sizeof c.block);
        ASSERT_NE(0, streamer->perform_packet(packet.p)) << c.name;
        std::size_t sent = 0;
        std::uint32_t first = 0;
        // Reads datagrams until the payloads add up to the packet size. Each timestamp must be
        // first + sent / bytes * samples: for G.726-24 after 1458 bytes that is 1458 / 3 * 8 =
        // 3888 samples, for L24 stereo after 1458 bytes 1458 / 6 = 243.
        while (sent < c.size) {
            Bytes const got = media.receive();
            ASSERT_GT(got.size(), 12u) << c.name << " after " << sent << " bytes";
            std::uint32_t const time = std::uint32_t(got[4]) << 24 | got[5] << 16 | got[6] << 8 | got[7];
            if (sent == 0)
                first = time;
            EXPECT_EQ(first + sent / c.bytes * c.samples, time) << c.name << " after " << sent << " bytes";
            std::size_t const payload = got.size() - 12;
            sent += payload;
            // Only pieces before the last must hold whole frames; the last takes whatever remains.
            if (sent < c.size) {
                EXPECT_EQ(0u, payload % c.bytes) << c.name << ": whole frames";
            }
        }
        EXPECT_EQ(c.size, sent) << c.name;
    }
}

// Our receive engine asks for the packet the relay dropped; the send engine
// answers from its cache and the stream arrives whole.
TEST(RtpEngines, LostPacketIsAskedForAndResentBetweenOurEngines)
{
    constexpr std::size_t kDropped = 5;
    // The relay drops the datagram at index 5, the sixth, and passes every other one.
    rtptest::RtpRelay relay([](std::size_t i) { return i == kDropped ? rtptest::RelayAction::Drop
                                                                      : rtptest::RelayAction::Pass; });
    std::uint16_t const relayPort = relay.listen();
    std::uint16_t const receiverPort = rtptest::RtpRelay::freeTriple();
    ASSERT_NE(0, relayPort);

    RecordingTraceChannel sendTrace;
    rtp_streamer streamer(&sendTrace);
    // Reports go straight to the receiver.
    streamer_connection* connection =
        sendTo(streamer, relayPort, static_cast<std::uint16_t>(receiverPort + 1));
    ASSERT_NE(nullptr, connection);

    OwnReceiveEngine own;
    own.describe("RTP-TS", FID_RTP_TS, kRtpTsPayloadType);
    own.slot().nack_enabled = 1;
    own.start(receiverPort, connection->params.other_rtcp_port);
    // A failed ASSERT inside start only returns from that helper, so the test checks for it here.
    if (HasFatalFailure())
        return;
    relay.start(receiverPort);

    Bytes sent;
    std::uint16_t first = 0;
    // The first sequence number is read before sending, so the dropped one is first + 5, cast to
    // 16 bits for the wrap.
    streamer.get_rtp_info(&first, nullptr);
    for (unsigned int i = 0; i < 20; ++i) {
        Bytes const ts = tsPackets(7, static_cast<std::uint8_t>(i));
        PacketRef packet(ts, FID_TS_188, 90000, i * 3000);
        ASSERT_NE(0, streamer.perform_packet(packet.p));
        sent.insert(sent.end(), ts.begin(), ts.end());
        usleep(2000);
    }
    // Whole output packets leave as they fill; the rest is flushed, marked, at the stop.
    std::size_t const output = own.settings.ts_size / 188 * 188;
    std::size_t const whole = sent.size() / output * output;
    EXPECT_TRUE(eventually([&] { return own.sink->bytes().size() >= whole; }));
    // Taken before the receiver is reset, because the stop flushes the remainder as a marked
    // packet, which the flag check at the end must not see.
    std::vector<CaptureSink::Packet> const beforeStop = own.sink->packets();
    own.receiver.reset();
    relay.stop();
    std::set<std::uint32_t> const dropped = relay.droppedSequences();
    ASSERT_EQ(1u, dropped.size());
    // The receiver asks again for a gap still open after its NACK interval,
    // so on a slow machine the lost packet may come more than once; nothing
    // else is ever sent twice.
    std::vector<std::uint32_t> const arrivals = relay.arrivals();
    std::map<std::uint32_t, std::size_t> times;
    for (std::uint32_t const seq : arrivals)
        ++times[seq];
    // All 20 sequence numbers, the dropped one included, passed through the relay.
    EXPECT_EQ(20u, times.size());
    for (auto const& [seq, count] : times) {
        if (seq == *dropped.begin())
            EXPECT_LE(2u, count) << "the lost packet, resent";
        else
            EXPECT_EQ(1u, count) << "sequence " << seq;
    }
    EXPECT_TRUE(sendTrace.logged(2, "RTSP HUB: retranslated RTP packet " +
                                        std::to_string(static_cast<std::uint16_t>(first + kDropped))));
    // After the stop flush the sink holds every byte sent, in order, the resent packet in its
    // place.
    EXPECT_TRUE(own.sink->bytes() == sent);
    EXPECT_NE(0u, own.slot().timestamp_shift) << "our sender report, read by the receiver";
    ASSERT_FALSE(beforeStop.empty());
    for (CaptureSink::Packet const& p : beforeStop)
        EXPECT_EQ(0, p.flags & BV_SPF_CORRUPTED);
}

// Metadata has no format of its own on the RTP side: our send engine sends it
// on its payload type, split to fit the datagram, and our receive engine,
// knowing no such format, hands the payloads on through its transport
// stream path, joined and in order.
TEST(RtpEngines, MetadataArrivesWholeAndInOrderBetweenOurEngines)
{
    std::uint16_t const receiverPort = rtptest::RtpRelay::freeTriple();
    RecordingTraceChannel sendTrace;
    rtp_streamer streamer(&sendTrace);
    streamer_connection* connection =
        sendTo(streamer, receiverPort, static_cast<std::uint16_t>(receiverPort + 1));
    ASSERT_NE(nullptr, connection);

    OwnReceiveEngine own;
    // The format is what the SDP reader makes of an encoding it does not know.
    own.describe("RTP-Metadata", 0xFFFFFFFFu, kRtpMetadataPayloadType);
    own.start(receiverPort, connection->params.other_rtcp_port);
    if (HasFatalFailure())
        return;

    // Small documents, one exactly a datagram's room and one over it; the
    // last one, longer than an output packet, pushes everything before it out.
    std::size_t const room = 1472 - 12;
    std::vector<std::size_t> const sizes = {1, 37, 500, room, room + 1, 3 * room + 17, 900,
                                            2 * own.settings.ts_size};
    Bytes sent;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Bytes document(sizes[i]);
        for (std::size_t k = 0; k < document.size(); ++k)
            document[k] = static_cast<std::uint8_t>(i * 31 + k);
        PacketRef packet(document, FID_METADATA, 90000, static_cast<long long>(i) * 3000);
        ASSERT_NE(0, streamer.perform_packet(packet.p)) << "document " << i;
        sent.insert(sent.end(), document.begin(), document.end());
        usleep(2000);
    }
    std::size_t const beforeLast = sent.size() - sizes.back();
    ASSERT_TRUE(eventually([&] { return own.sink->bytes().size() >= beforeLast; }));
    Bytes const got = own.sink->bytes();
    // Part of the last document may still be held back, so the check is that what arrived is an
    // exact prefix of what was sent.
    ASSERT_LE(got.size(), sent.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "the bytes as sent, in order";
    for (CaptureSink::Packet const& p : own.sink->packets()) {
        EXPECT_EQ(0, p.flags & BV_SPF_CORRUPTED);
        EXPECT_EQ(int(FID_TS_188), p.format);
    }
    // Any datagram on another payload type would log "got payload"; none should.
    EXPECT_EQ(0, own.trace.countContaining("got payload")) << "every datagram on the metadata payload type";
}

TEST_F(RtpStreamerOnLoopback, AccessUnitChildrenGoAsNalUnitsWithTheMarkerOnTheLast)
{
    // The parent's own bytes are never sent; only its H.264 children go out, one datagram each.
    PacketRef unit(Bytes(8, 0), FID_H264, 90000, 9000);
    std::vector<Bytes> const nals = {{0x67, 1, 2}, {0x68, 3}, {0x65, 4, 5, 6}};
    for (Bytes const& nal : nals) {
        PacketRef child(nal, FID_H264_ULL, 90000, 9000);
        ASSERT_EQ(BV_OK, unit.p->addChild(child.p));
    }
    // Its format differs from both H.264 formats, so the streamer must leave this child out.
    PacketRef other(Bytes(4, 9), FID_TS_188 + 0x1000, 90000);  // a child of no format sent here
    unit.p->addChild(other.p);
    EXPECT_NE(0, streamer->perform_packet(unit.p));
    for (std::size_t i = 0; i < nals.size(); ++i) {
        Bytes const got = media.receive();
        ASSERT_EQ(12 + nals[i].size(), got.size());
        EXPECT_EQ(97, got[1] & 0x7F);
        // The marker bit is set only on the last NAL unit of the access unit.
        EXPECT_EQ(i + 1 == nals.size(), (got[1] & 0x80) != 0) << "marker on the last unit only";
        EXPECT_EQ(nals[i], Bytes(got.begin() + 12, got.end()));
    }
    EXPECT_TRUE(media.receive(50).empty()) << "neither the parent nor the foreign child";
}

// Feedback on a multicast destination: the engine joins the group's RTCP
// port, takes a member's receiver report and NACK and resends to the group
// with the TTL (and on the interface) the stream goes out with.
TEST(RtpStreamerMulticast, NackFromAGroupMemberIsResentToTheGroup)
{
    // The test runs in its own network namespace so the multicast group on loopback stays
    // isolated; without one it is skipped.
    bvtest::NetworkNamespace ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.reason();
    char const* const group = "239.255.10.1";
    ASSERT_TRUE(ns.run([&] {
        GroupMember member(group, 5004);
        RecordingTraceChannel trace;
        rtp_streamer streamer(&trace);
        streamer.configure(1472, {}, false);
        connection_parameters to;
        to.address = group;
        to.rtp_port = 5004;
        to.rtcp_port = 5005;
        // The streamer must send with TTL 7 through lo; the member checks the TTL on every
        // datagram, resends included.
        to.ttl = 7;
        to.network_interface.name = "lo";
        to.network_interface.address = "127.0.0.1";
        ASSERT_NE(nullptr, streamer.add_connection(to));
        streamer.resume();
        // The engine joins the group on its RTCP port to hear feedback; nothing is sent until it
        // logs the join.
        ASSERT_TRUE(eventually([&] { return trace.logged(2, "RTSP HUB: joined 239.255.10.1 at lo"); }))
            << "the feedback receiver in the group";

        std::vector<Bytes> got;
        for (unsigned int i = 0; i < 4; ++i) {
            PacketRef packet(tsPackets(7, static_cast<std::uint8_t>(i)), FID_TS_188, 90000, i * 3000);
            ASSERT_NE(0, streamer.perform_packet(packet.p));
            int ttl = 0;
            got.push_back(member.receive(ttl));
            ASSERT_EQ(12u + 7 * 188, got.back().size()) << "packet " << i;
            EXPECT_EQ(7, ttl);
        }
        // As a member sends it: a receiver report, then the NACK.
        Bytes feedback = {0x81, 201, 0, 7, 0, 0, 0, 2};
        feedback.resize(32);
        // Bitmask 0x0002 sets bit 1, asking for pid+2 besides pid, so datagrams 1 and 3 come back.
        Bytes const ask = nack(seq(got[1]), 0x0002);
        feedback.insert(feedback.end(), ask.begin(), ask.end());
        member.sendTo(group, 5005, feedback);
        for (std::size_t k : {1, 3}) {
            int ttl = 0;
            Bytes const again = member.receive(ttl);
            ASSERT_FALSE(again.empty()) << "resend of packet " << k;
            EXPECT_EQ(got[k], again);
            EXPECT_EQ(7, ttl) << "resend of packet " << k;
        }
        EXPECT_TRUE(trace.logged(2, "RTSP HUB: retranslated RTP packet " + std::to_string(seq(got[3]))));
        // Feedback from any group member is accepted, so the unicast address check is never
        // logged.
        EXPECT_EQ(0, trace.countContaining("ignored, the destination is"));
    }));
}

// The frames of an RTSP connection's interleaved data: channel and body.
struct Interleaved {
    std::uint8_t channel;
    Bytes body;
};

// Reads one '$' frame from a stream socket; channel 0xFF when none came.
Interleaved readFrame(int fd, int ms = 2000)
{
    // A stream socket may split a frame across reads, so this loops until exactly n bytes arrived,
    // each read given the same wait.
    auto exactly = [&](std::uint8_t* to, std::size_t n) {
        for (std::size_t got = 0; got < n;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return false;
            ssize_t const r = recv(fd, to + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    std::uint8_t header[4];
    if (!exactly(header, 4) || header[0] != '$')
        return {0xFF, {}};
    // The body length is the 16-bit big-endian value after the '$' and channel bytes.
    Bytes body(std::size_t(header[2]) << 8 | header[3]);
    if (!exactly(body.data(), body.size()))
        return {0xFF, {}};
    return {header[1], body};
}

// Interleaved on an RTSP connection: every RTP packet and sender report goes
// as one '$' frame on the connection's channels, written only while the
// connection's exchange mutex is free, with the connection's own address
// as the report's CNAME.
TEST(RtpStreamerInterleaved, PacketsAndReportsGoAsFramesOnTheConnection)
{
    rtptest::LoopbackListener const listener = rtptest::loopbackListener();
    ASSERT_GE(listener.fd, 0);
    CMetaSocket connection(CMetaSocket::TCP);
    ASSERT_EQ(0, connection.connect(CMetaString("127.0.0.1"), listener.port, 0, 0));
    int const server = accept(listener.fd, nullptr, nullptr);
    // Only one connection is needed, so the listening socket is closed once it has been accepted.
    close(listener.fd);
    ASSERT_GE(server, 0);

    CMetaMutex exchange;
    RecordingTraceChannel trace;
    rtp_streamer streamer(&trace);
    streamer.configure(1472, {}, false);
    connection_parameters to;
    to.exchange_socket = &connection;
    to.exchange_mutex = &exchange;
    // On an interleaved connection these port numbers serve as the channel numbers of the '$'
    // frames.
    to.rtp_port = 2;
    to.rtcp_port = 3;
    ASSERT_NE(nullptr, streamer.add_connection(to));
    streamer.resume();

    for (unsigned int i = 0; i < 2; ++i) {
        PacketRef packet(tsPackets(7, static_cast<std::uint8_t>(i)), FID_TS_188, 90000, i * 3000);
        ASSERT_NE(0, streamer.perform_packet(packet.p));
    }
    Interleaved const first = readFrame(server);
    ASSERT_EQ(2, first.channel);
    ASSERT_EQ(12u + 7 * 188, first.body.size());
    EXPECT_EQ(tsPackets(7, 0), Bytes(first.body.begin() + 12, first.body.end()));
    Interleaved const report = readFrame(server);
    // The report arrives between the two RTP frames because the first report goes out with the
    // first packet.
    ASSERT_EQ(3, report.channel) << "the first report is due at once";
    rtcp_report parsed;
    rtcp_parse(report.body.data(), report.body.size(), parsed);
    ASSERT_TRUE(parsed.hasSenderReport);
    ASSERT_TRUE(parsed.hasSdes);
    ASSERT_GE(parsed.sdesCount, 1u);
    // SDES item type 1 is CNAME; its text is read from the report at the parsed offset and length.
    EXPECT_EQ(1, parsed.sdes[0].type);
    EXPECT_EQ("127.0.0.1", std::string(reinterpret_cast<char const*>(report.body.data()) + parsed.sdes[0].offset,
                                       parsed.sdes[0].length));
    Interleaved const second = readFrame(server);
    ASSERT_EQ(2, second.channel);
    EXPECT_EQ(static_cast<std::uint16_t>(seq(first.body) + 1), seq(second.body));

    // While the session writes on the connection, the streamer waits.
    ASSERT_EQ(0, exchange.lock());
    std::thread sender([&] {
        PacketRef packet(tsPackets(7, 2), FID_TS_188, 90000, 6000);
        EXPECT_NE(0, streamer.perform_packet(packet.p));
    });
    pollfd idle{server, POLLIN, 0};
    // Nothing may arrive within 100 ms while the mutex is held; after the unlock the thread
    // finishes and the frame follows.
    EXPECT_EQ(0, poll(&idle, 1, 100)) << "nothing written under another writer's lock";
    exchange.unLock();
    sender.join();
    Interleaved const third = readFrame(server);
    ASSERT_EQ(2, third.channel);
    EXPECT_EQ(static_cast<std::uint16_t>(seq(second.body) + 1), seq(third.body));
    close(server);
}
