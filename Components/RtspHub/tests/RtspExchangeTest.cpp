/*
 * Drives rtsp_exchange over a real loopback TCP connection. The fixture gives one end to the
 * exchange as both its input and output socket, and the test plays the peer on the other end with
 * peerSend and peerReceive. Output collects through append, add_status_line, add_header and the
 * response helpers in a buffer. That buffer is sent by flush or by an overflowing append,
 * base64-encoded when encode_output is set. read_message returns input one message at a time into
 * the caller's buffer, either a text head or a '$' interleaved frame. It decodes base64 when
 * decode_input is set and is ended by a deadline, the stop flag or the peer closing.
 * build_rtp_info is tested last with a stub streamer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "IStreamer.h"
#include "MetaSocket.h"
#include "MetaString.h"
#include "RtpInfo.h"
#include "RtspExchange.h"

namespace {

// Milliseconds peerReceive waits for the first chunk; later chunks get 100 ms, so a reply is
// collected without waiting kWait after its end.
constexpr unsigned int kWait = 2000;

// An exchange on one end of a loopback TCP connection; the test plays the
// peer on the other.
class ExchangeTest : public ::testing::Test
{
protected:
    // Binding to port 0 lets the system pick a free port, which getLocalInfo reads back. connect
    // succeeds before accept because the listener is already listening. The listener is destroyed
    // when SetUp returns, and only the two connected sockets remain.
    void SetUp() override
    {
        CMetaSocket listener(CMetaSocket::TCP);
        ASSERT_EQ(listener.bind(CMetaString("127.0.0.1"), 0, true, 0), 0);
        ASSERT_EQ(listener.listen(), 0);
        CMetaString host;
        unsigned short port = 0;
        unsigned int scope = 0;
        ASSERT_EQ(listener.getLocalInfo(host, &port, &scope), 0);
        ASSERT_EQ(m_peer.connect(CMetaString("127.0.0.1"), port, 0, 0), 0);
        ASSERT_EQ(listener.accept(&m_side), 0);
        m_exchange.output_socket = &m_side;
        m_exchange.input_socket = &m_side;
    }

    void peerSend(std::string const& bytes)
    {
        unsigned int sent = 0;
        ASSERT_EQ(m_peer.send(bytes.data(), static_cast<unsigned int>(bytes.size()), &sent, 0), 0);
    }

    // Everything the peer can read until nothing arrives for a moment.
    std::string peerReceive()
    {
        std::string got;
        char chunk[8192];
        unsigned int received = 0;
        // Ends on a receive error or a zero-byte receive; if nothing arrives within kWait, the
        // result is empty.
        while (m_peer.receive(chunk, sizeof chunk, got.empty() ? kWait : 100, &received) == 0 &&
               received)
            got.append(chunk, received);
        return got;
    }

    rtsp_message read(std::vector<char>& buffer, int expectedResult = 0)
    {
        // Prefilled with 'x', so the string checks pass only if read_message wrote a terminating
        // NUL.
        buffer.assign(rtsp_exchange::kMessageBufferSize, 'x');
        rtsp_message message;
        EXPECT_EQ(m_exchange.read_message(buffer.data(), m_stop, message), expectedResult);
        return message;
    }

    CMetaSocket m_peer{CMetaSocket::TCP};
    CMetaSocket m_side{CMetaSocket::TCP};
    rtsp_exchange m_exchange;
    // Passed to every read_message; setting it ends a read that is waiting.
    std::atomic<bool> m_stop{false};
};

}  // namespace

// The cases fit a 4096-byte output buffer. When buffered plus appended exceeds 4096, the buffered
// bytes go out, then the appended bytes in 4096-byte pieces while more than 4096 remain, and the
// rest is kept. For 3000 + 9000, the 3000 are sent and the 9000 leave 4904, then 808, so 3000 +
// 8192 are sent and 808 are kept. 0 + 4096 fits exactly and sends nothing.
TEST_F(ExchangeTest, AppendSendsWholePiecesOnceTheBufferWouldOverflow)
{
    struct Case {
        std::size_t buffered;
        std::size_t appended;
        std::size_t sent;
        unsigned int kept;
    };
    Case const cases[] = {
        {0, 10000, 8192, 1808}, {0, 4096, 0, 4096},  {1, 4096, 1, 4096},
        {0, 4097, 4096, 1},     {100, 4000, 100, 4000}, {4096, 1, 4096, 1},
        {3000, 9000, 3000 + 8192, 808},
    };
    for (Case const& c : cases) {
        std::string const first(c.buffered, 'a');
        std::string second(c.appended, 'b');
        for (std::size_t i = 0; i < second.size(); ++i)
            second[i] = static_cast<char>('A' + i % 26);
        ASSERT_EQ(m_exchange.append(first.data(), first.size()), 0);
        ASSERT_EQ(m_exchange.append(second.data(), second.size()), 0);
        EXPECT_EQ(m_exchange.output_length(), c.kept) << c.buffered << "+" << c.appended;
        // No receive when nothing is expected; it would otherwise cost kWait.
        std::string const sent = c.sent ? peerReceive() : std::string();
        EXPECT_EQ(sent.size(), c.sent) << c.buffered << "+" << c.appended;
        // Flushing the rest and comparing the concatenation proves the order is kept. It also
        // empties the buffer for the next case on the same exchange.
        ASSERT_EQ(m_exchange.flush(), 0);
        EXPECT_EQ(sent + peerReceive(), first + second);
        EXPECT_EQ(m_exchange.output_length(), 0u);
    }
}

// Every status line gets its own Server header. An unknown code such as 299 returns 1 and adds
// nothing, and neither call adds the blank line that ends a head.
TEST_F(ExchangeTest, StatusLinesCarryTheServerHeader)
{
    ASSERT_EQ(m_exchange.add_status_line("RTSP/1.0", 200), 0);
    ASSERT_EQ(m_exchange.add_status_line("RTSP/1.0", 408), 0);
    ASSERT_EQ(m_exchange.add_status_line("HTTP/1.0", 406), 0);
    EXPECT_EQ(m_exchange.add_status_line("RTSP/1.0", 299), 1);
    ASSERT_EQ(m_exchange.add_header("Public", "OPTIONS"), 0);
    ASSERT_EQ(m_exchange.flush(), 0);
    EXPECT_EQ(peerReceive(),
              "RTSP/1.0 200 OK\r\nServer: RTSP HUB svn-93885\r\n"
              "RTSP/1.0 408 Request Time - out\r\nServer: RTSP HUB svn-93885\r\n"
              "HTTP/1.0 406 Not Acceptable\r\nServer: RTSP HUB svn-93885\r\n"
              "Public: OPTIONS\r\n");
}

// With an empty head, only the status line, Server and the blank line go out. A CSeq is echoed
// byte for byte, blanks included, and the session id gets ";timeout=" with the given value.
TEST_F(ExchangeTest, ResponseHeadEchoesCSeqAndNamesTheSession)
{
    response_head head;
    ASSERT_EQ(m_exchange.send_plain_response(501, head), 0);
    EXPECT_EQ(peerReceive(), "RTSP/1.0 501 Not Implemented\r\nServer: RTSP HUB svn-93885\r\n\r\n");

    head.cseq = "  7 ";
    head.session_id = "AbC-_.+0123456z";
    head.timeout = "60";
    ASSERT_EQ(m_exchange.send_plain_response(454, head), 0);
    EXPECT_EQ(peerReceive(),
              "RTSP/1.0 454 Session Not Found\r\nServer: RTSP HUB svn-93885\r\nCSeq:   7 \r\n"
              "Session: AbC-_.+0123456z;timeout=60\r\n\r\n");
}

// Options are split at commas and blanks, and only "backchannel" is accepted, including repeats
// and an empty list; acceptance writes nothing. A refusal sends a complete 551 response at once,
// naming only the first unsupported option: play.basic, not onvif-replay.
TEST_F(ExchangeTest, RequireAcceptsOnlyTheBackchannelOption)
{
    response_head head;
    head.cseq = "4";
    for (char const* accepted : {"backchannel", " backchannel , backchannel", ""})
        EXPECT_TRUE(m_exchange.check_require(accepted, head)) << accepted;
    EXPECT_EQ(m_exchange.output_length(), 0u);

    EXPECT_FALSE(m_exchange.check_require("backchannel, play.basic onvif-replay", head));
    EXPECT_EQ(peerReceive(),
              "RTSP/1.0 551 Option not supported\r\nServer: RTSP HUB svn-93885\r\nCSeq: 4\r\n"
              "Unsupported: play.basic\r\n\r\n");
}

TEST_F(ExchangeTest, EncodedOutputLeavesAsBase64)
{
    m_exchange.encode_output = 1;
    std::string const request = "OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    ASSERT_EQ(m_exchange.append(request.c_str()), 0);
    ASSERT_EQ(m_exchange.flush(), 0);
    std::string const text = peerReceive();
    // base64_encoded_size leaves room for the NUL that base64_encode writes, which the comparison
    // with a C string needs.
    std::vector<char> expected(base64_encoded_size(request.size()));
    base64_encode(request.data(), request.size(), expected.data());
    EXPECT_EQ(text, expected.data());

    // A full buffer still fits its base64 form behind it.
    std::string const big(9000, 'z');
    ASSERT_EQ(m_exchange.append(big.data(), big.size()), 0);
    ASSERT_EQ(m_exchange.flush(), 0);
    std::string const encoded = peerReceive();
    // Decoded output is shorter than its text, so encoded.size() bytes are enough.
    std::vector<std::uint8_t> decoded(encoded.size());
    std::size_t produced = 0;
    ASSERT_TRUE(base64_decode(encoded.data(), encoded.size(), decoded.data(), nullptr, &produced));
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + produced), big);
}

TEST_F(ExchangeTest, HeadsAreReadOneMessageAtATime)
{
    // Both requests arrive in one write. The first read must stop at the blank line and keep the
    // second request for the next call.
    std::string const first = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    std::string const second = "DESCRIBE rtsp://h/live RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    peerSend(first + second);
    std::vector<char> buffer;
    rtsp_message message = read(buffer);
    EXPECT_EQ(message.kind, rtsp_message::HEAD);
    EXPECT_EQ(std::string(buffer.data()), first);
    // length counts the head up to and including its final CRLF CRLF.
    EXPECT_EQ(message.length, first.size());
    message = read(buffer);
    EXPECT_EQ(std::string(buffer.data()), second);
}

TEST_F(ExchangeTest, OverlongHeadIsCutAtTheBuffer)
{
    // The head has no end and 6000 value bytes, more than the buffer holds.
    peerSend("SET_PARAMETER rtsp://h/x RTSP/1.0\r\nX: " + std::string(6000, 'v'));
    std::vector<char> buffer;
    rtsp_message const message = read(buffer);
    EXPECT_EQ(message.kind, rtsp_message::HEAD);
    // The head is handed over cut at kMaxFramePayload bytes and NUL-terminated there.
    EXPECT_EQ(message.length, rtsp_exchange::kMaxFramePayload);
    EXPECT_EQ(std::strlen(buffer.data()), rtsp_exchange::kMaxFramePayload);
}

// A frame is '$', a channel byte and a big-endian 16-bit length. Payload beyond 4092 bytes is read
// and dropped, and the length bytes in the buffer are rewritten to the kept count. Announcing 5000
// gives a length of 4 + 4092 = 4096, with bytes 2 and 3 reading 4092.
TEST_F(ExchangeTest, InterleavedFramesAreCutToTheBuffer)
{
    struct Case {
        unsigned int announced;
        unsigned int kept;
    };
    Case const cases[] = {{10, 10}, {0, 0}, {4092, 4092}, {5000, 4092}, {65535, 4092}};
    for (Case const& c : cases) {
        std::string frame = {'$', 1, static_cast<char>(c.announced >> 8),
                             static_cast<char>(c.announced & 0xFF)};
        for (unsigned int i = 0; i < c.announced; ++i)
            frame += static_cast<char>(i * 7);
        std::string const next = "PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 5\r\n\r\n";
        // Sent from a thread because a 65535-byte frame can fill the socket buffers, and the send
        // would then wait for this thread to read.
        std::thread writer([&] { peerSend(frame + next); });
        std::vector<char> buffer;
        rtsp_message message = read(buffer);
        ASSERT_EQ(message.kind, rtsp_message::FRAME) << c.announced;
        EXPECT_EQ(message.length, 4 + c.kept);
        EXPECT_EQ(buffer[1], 1);
        EXPECT_EQ((static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]),
                  static_cast<int>(c.kept));
        EXPECT_EQ(std::memcmp(buffer.data() + 4, frame.data() + 4, c.kept), 0);
        // The surplus is gone: the next message is the request behind it.
        message = read(buffer);
        writer.join();
        EXPECT_EQ(message.kind, rtsp_message::HEAD) << c.announced;
        EXPECT_EQ(std::string(buffer.data()), next) << c.announced;
    }
}

// Each message is encoded on its own, padding included. read_message must decode the stream and
// still return the two heads one at a time.
TEST_F(ExchangeTest, TunnelledInputIsDecodedWhileTheHeadIsRead)
{
    m_exchange.decode_input = 1;
    std::string const request = "SETUP rtsp://h/live/track1 RTSP/1.0\r\nCSeq: 3\r\n\r\n";
    std::string const second = "PLAY rtsp://h/live RTSP/1.0\r\nCSeq: 4\r\n\r\n";
    for (std::string const* message : {&request, &second}) {
        std::vector<char> encoded(base64_encoded_size(message->size()));
        base64_encode(message->data(), message->size(), encoded.data());
        peerSend(encoded.data());
    }
    std::vector<char> buffer;
    rtsp_message message = read(buffer);
    EXPECT_EQ(message.kind, rtsp_message::HEAD);
    EXPECT_EQ(std::string(buffer.data(), message.length), request);
    message = read(buffer);
    EXPECT_EQ(std::string(buffer.data(), message.length), second);
}

// Once a message has begun it must end within the deadline, head or frame;
// waiting for a message to begin has no limit.
TEST_F(ExchangeTest, ABegunMessageMustEndWithinTheDeadline)
{
    // A begun message that is not completed within 100 ms must fail with kDeadlinePassed.
    m_exchange.message_deadline_ms = 100;
    std::vector<char> buffer;
    // Without the deadline the read would wait for ever: the stop flag ends
    // it after a while, and the result shows the fault.
    std::atomic<bool> done{false};
    // Gives the reads 300 × 10 ms = 3 s. It sets m_stop only if they are not done by then, so a
    // working deadline leaves m_stop false for the later read.
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_stop = !done;
    });
    // A head missing its final empty line, and a frame announcing 0x0010 = 16 payload bytes of
    // which only 3 are sent.
    std::string const cut[] = {"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n", std::string("$\1\0\x10" "abc", 7)};
    for (std::string const& begun : cut) {
        peerSend(begun);
        EXPECT_EQ(read(buffer, rtsp_exchange::kDeadlinePassed).kind, rtsp_message::NONE) << begun;
    }
    done = true;
    watchdog.join();
    // 300 ms of silence before a message begins, three times the deadline, must not count against
    // it.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peerSend("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    });
    EXPECT_EQ(read(buffer).kind, rtsp_message::HEAD) << "a silent start is no message yet";
    late.join();
}

// A stop flag that is already set ends the read at once with result 0 and no message. A peer that
// closes after part of a head gives result 3, and an exchange with no sockets gives 1.
TEST_F(ExchangeTest, PeerCloseAndStopEndTheRead)
{
    std::vector<char> buffer;
    m_stop = true;
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(buffer, 0).kind, rtsp_message::NONE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    m_stop = false;

    peerSend("OPTIONS * RTS");
    ASSERT_EQ(m_peer.close(), 0);
    EXPECT_EQ(read(buffer, 3).kind, rtsp_message::NONE);

    rtsp_exchange unbound;
    rtsp_message message;
    EXPECT_EQ(unbound.read_message(buffer.data(), m_stop, message), 1);
}

namespace {

// Stub streamer. get_rtp_info reports the fixed sequence and time and returns m_rtp, where nonzero
// means the track sends RTP; every other call does nothing.
class FakeStreamer : public IStreamer
{
public:
    FakeStreamer(int rtp, std::uint16_t sequence, std::uint32_t time)
        : m_rtp(rtp), m_sequence(sequence), m_time(time)
    {
    }
    streamer_connection* add_connection(connection_parameters const&) override { return nullptr; }
    void del_connection(streamer_connection*) override {}
    int perform_packet(IStreamPacket*) override { return 0; }
    int get_rtp_info(std::uint16_t* sequence, std::uint32_t* rtpTime) override
    {
        *sequence = m_sequence;
        *rtpTime = m_time;
        return m_rtp;
    }
    void resume() override {}
    void pause() override {}

private:
    int m_rtp;
    std::uint16_t m_sequence;
    std::uint32_t m_time;
};

}  // namespace

// Only tracks whose streamer returns nonzero from get_rtp_info get an entry
// "url=<base>/track<index>;seq=..;rtptime=..". Entries are joined by ", " and the header ends in
// CRLF. The result is its length, or 0 with an empty string when no track qualifies or nothing
// fits. 65535 and 4294967295 print as unsigned.
TEST(RtpInfo, ListsTheTracksThatSendRtp)
{
    FakeStreamer video(1, 65535, 4294967295u);
    FakeStreamer zixi(0, 1, 1);
    FakeStreamer audio(1, 7, 90000);
    std::vector<rtp_info_track> const tracks = {
        {0, &video}, {1, &zixi}, {2, nullptr}, {3, &audio}};
    char buffer[512];
    std::size_t length = build_rtp_info("rtsp://h/live", tracks, buffer, sizeof buffer);
    std::string const expected =
        "RTP-Info: url=rtsp://h/live/track0;seq=65535;rtptime=4294967295, "
        "url=rtsp://h/live/track3;seq=7;rtptime=90000\r\n";
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(length, expected.size());

    // A base ending in '/' gets no second slash.
    length = build_rtp_info("rtsp://h/live/", {{5, &audio}}, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length), "RTP-Info: url=rtsp://h/live/track5;seq=7;rtptime=90000\r\n");

    EXPECT_EQ(build_rtp_info("rtsp://h/live", {{1, &zixi}}, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");

    // Entries stop while fewer than 127 bytes stay free.
    std::vector<rtp_info_track> many(20, rtp_info_track{1, &audio});
    // With 200 bytes, the list stops early but stays a complete header: CRLF at the end and a NUL
    // right after.
    length = build_rtp_info("rtsp://h/live", many, buffer, 200);
    EXPECT_LT(length, 200u);
    EXPECT_EQ(std::string(buffer + length - 2), "\r\n");
    EXPECT_EQ(std::strlen(buffer), length);

    std::string const longUri = "rtsp://h/" + std::string(300, 'u');
    // A URI longer than the buffer yields no header at all.
    EXPECT_EQ(build_rtp_info(longUri.c_str(), {{1, &audio}}, buffer, 200), 0u);
    EXPECT_STREQ(buffer, "");
}
