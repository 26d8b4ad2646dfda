// Connections that stand still, and transfers that go on slowly: the first
// are closed after the idle time so that they cannot hold the console's
// descriptors for good, the second outlast it. Heads that never end: one
// sent fast is refused at its bound, one sent slowly is closed at its
// deadline.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "ConsoleFixture.h"
#include "bvtest/ProcessMemory.h"
#include "bvtest/RawClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An idle time short enough to wait for, and long beside a request on a
// loaded machine. The head deadline lies beyond it, so that a head cut short
// meets the idle time first, and short of the slow transfers below, so that
// a body coming slowly after its head outlasts it.
constexpr bvhttp::ServerTimes kTestTimes = {milliseconds(1000), milliseconds(250),
                                            milliseconds(1500)};
static_assert(kTestTimes.idle < kTestTimes.head && kTestTimes.head < kTestTimes.idle * 2);

// Far beyond the idle time, for what must end after it.
constexpr int kWaitMs = 15000;

milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The most the kernel holds of what a TCP socket sends.
size_t kernelSendBuffer()
{
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    size_t least = 0;
    size_t initial = 0;
    size_t most = 4 * 1024 * 1024;
    limits >> least >> initial >> most;
    return most;
}

// What a client sending without end achieved: the bytes the kernel took,
// the most the process's memory (the console's with it) grew meanwhile, and
// what came back when that was looked for.
struct Flood
{
    size_t sent = 0;
    size_t growth = 0;
    std::string reply;
};

// Sends `piece` over and over, each time as much as goes without waiting,
// until `total` bytes have gone or `time` has passed; when `untilAnswered`,
// also until anything comes back or the console closes.
Flood flood(bvtest::RawClient& client, std::string const& piece, size_t total, milliseconds time,
            bool untilAnswered)
{
    Flood result;
    size_t const before = bvtest::residentBytes(getpid());
    size_t most = before;
    auto const start = Clock::now();
    // Memory is looked at now and then: each look allocates, and a
    // sanitizer keeps what is freed for a while.
    auto looked = start;
    while (result.sent < total && since(start) < time) {
        size_t const at = result.sent % piece.size();
        ssize_t const done = send(client.fd(), piece.data() + at, piece.size() - at,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        result.sent += done > 0 ? static_cast<size_t>(done) : 0;
        if (since(looked) >= milliseconds(50)) {
            most = std::max(most, bvtest::residentBytes(getpid()));
            looked = Clock::now();
        }
        if (untilAnswered && (!client.takeSome(4096, &result.reply) || !result.reply.empty()))
            break;
        if (done <= 0)
            std::this_thread::sleep_for(milliseconds(1));
    }
    if (untilAnswered)
        client.readUntil("\r\n", 1000, result.reply);
    result.growth = std::max(most, bvtest::residentBytes(getpid())) - before;
    return result;
}

}  // namespace

class ConsoleConnectionsTest : public ConsoleTest
{
protected:
    std::unique_ptr<bvtest::RawClient> connect(int receiveBuffer = 0)
    {
        auto client =
            std::make_unique<bvtest::RawClient>(static_cast<unsigned short>(m_Port), receiveBuffer);
        EXPECT_TRUE(client->connected());
        return client;
    }

    // "/large.bin" of the console's web root: more than the kernel holds and
    // a client takes meanwhile, so that the console still has some of it to
    // write a while after the answer began. Its length.
    size_t writeLargeFile()
    {
        size_t const bytes = kernelSendBuffer() + 4 * 1024 * 1024;
        std::ofstream(m_Scratch.path("www/large.bin"), std::ios::binary)
            << std::string(bytes, 'f');
        return bytes;
    }
};

TEST_F(ConsoleConnectionsTest, ConnectionsThatStandStillAreClosedAfterTheIdleTime)
{
    startConsole(BVHTTP_SERVER_MODE_FULL, kTestTimes);
    struct Case
    {
        char const* what;
        std::string sent;
        char const* answer;  // how the answer begins, when one is due
    };
    Case const cases[] = {
        {"nothing sent", "", nullptr},
        {"kept open after an answer",
         "GET /api/getXMLFileName HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 "},
        {"a head cut short", "GET /api/getXMLFileName HTTP/1.1\r\nHo", nullptr},
        {"a body cut short",
         "POST /dump HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\nabc", nullptr},
    };
    // All stand still at once; none stands still before this.
    auto const start = Clock::now();
    std::vector<std::unique_ptr<bvtest::RawClient>> clients;
    for (Case const& c : cases) {
        clients.push_back(connect());
        ASSERT_TRUE(clients.back()->send(c.sent)) << c.what;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::string reply;
        int const left = kWaitMs - static_cast<int>(since(start).count());
        EXPECT_TRUE(clients[i]->closedWithin(std::max(left, 0), &reply));
        // The idle time, not something else, closed it.
        EXPECT_GE(since(start).count(), kTestTimes.idle.count() / 2);
        if (cases[i].answer)
            EXPECT_EQ(reply.rfind(cases[i].answer, 0), 0u) << reply;
        else
            EXPECT_EQ(reply, "");
    }
    // The console serves on.
    EXPECT_EQ(get("/api/getXMLFileName").status, 200);
}

// Bodies that keep coming, a byte at a time, one of them after a go-ahead,
// and an answer that its client keeps taking slowly while it sends nothing,
// side by side for twice the idle time, beyond the head deadline.
TEST_F(ConsoleConnectionsTest, TransfersThatKeepGoingOutlastTheIdleTime)
{
    size_t const fileBytes = writeLargeFile();
    startConsole(BVHTTP_SERVER_MODE_FULL, kTestTimes);
    std::string const body = "01234567";
    milliseconds const step = kTestTimes.idle * 2 / static_cast<int>(body.size());

    // The go-ahead is an answer that goes out before the body: the request
    // goes on.
    char const* const expectations[] = {"", "Expect: 100-continue\r\n"};
    std::vector<std::unique_ptr<bvtest::RawClient>> uploads;
    for (char const* expect : expectations) {
        uploads.push_back(connect());
        ASSERT_TRUE(uploads.back()->send("POST /dump HTTP/1.1\r\nHost: a\r\n" +
                                         std::string(expect) + "Content-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n"));
    }
    std::unique_ptr<bvtest::RawClient> download = connect(16 * 1024);
    ASSERT_TRUE(download->send("GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto const start = Clock::now();
    std::string downloaded;
    auto bodyBytes = [&downloaded] {
        std::string::size_type const head = downloaded.find("\r\n\r\n");
        return head == std::string::npos ? 0 : downloaded.size() - head - 4;
    };
    // A byte of the body every step, at most 16 KiB of the answer every
    // 10 ms.
    size_t sent = 0;
    bool open = true;
    while (sent < body.size()) {
        if (since(start) >= step * static_cast<int>(sent + 1)) {
            for (size_t i = 0; i < uploads.size(); ++i)
                ASSERT_TRUE(uploads[i]->send(body.substr(sent, 1))) << i << ": " << sent;
            ++sent;
        }
        open = open && download->takeSome(16 * 1024, &downloaded);
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_LT(bodyBytes(), fileBytes);

    for (size_t i = 0; i < uploads.size(); ++i) {
        std::string uploaded;
        while (uploads[i]->readUntil("\r\n\r\n", kWaitMs, uploaded) &&
               uploaded.rfind("HTTP/1.1 100 ", 0) == 0)
            uploaded.erase(0, uploaded.find("\r\n\r\n") + 4);
        EXPECT_EQ(uploaded.rfind("HTTP/1.1 200 ", 0), 0u) << i << ": " << uploaded;
    }
    while (open && bodyBytes() < fileBytes && since(start).count() < kWaitMs) {
        open = download->takeSome(1024 * 1024, &downloaded);
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(downloaded.rfind("HTTP/1.1 200 ", 0), 0u) << downloaded.substr(0, 200);
    EXPECT_EQ(bodyBytes(), fileBytes);
}

// Heads without end, sent as fast as the console takes them: each is refused
// once it passes the bound, long before its client has sent it all, and the
// console's memory stays where it was.
TEST_F(ConsoleConnectionsTest, HeadsWithoutEndAreRefusedAtTheBound)
{
    startConsole(BVHTTP_SERVER_MODE_FULL, kTestTimes);
    struct Case
    {
        char const* what;
        std::string begins;
        std::string repeats;
    };
    Case const cases[] = {
        {"header lines", "GET /api/getXMLFileName HTTP/1.1\r\nHost: a\r\n",
         "X-Filler: " + std::string(52, 'f') + "\r\n"},
        {"one header line", "GET /api/getXMLFileName HTTP/1.1\r\nHost: a\r\nX-Filler: ",
         std::string(64, 'f')},
        {"the request line", "GET /", std::string(64, 'f')},
    };
    size_t const kHeadBytes = 64 * 1024 * 1024;
    // What the kernel may hold of a head sent before the console has read
    // its bound, and what the console may have read when it refuses it,
    // are both far below these.
    size_t const kMostSent = kHeadBytes / 4;
    size_t const kMostGrowth = 4 * 1024 * 1024;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string piece;
        while (piece.size() < 64 * 1024)
            piece += c.repeats;
        std::unique_ptr<bvtest::RawClient> client = connect();
        ASSERT_TRUE(client->send(c.begins));
        Flood const head = flood(*client, piece, kHeadBytes, milliseconds(kWaitMs), true);
        EXPECT_EQ(head.reply.rfind("HTTP/1.1 400 ", 0), 0u) << head.reply.substr(0, 200);
        EXPECT_LT(head.sent, kMostSent);
        EXPECT_LT(head.growth, kMostGrowth);
    }
    EXPECT_EQ(get("/api/getXMLFileName").status, 200);
}

// Times under which a client sending a byte a second stays within the idle
// time, and meets the head deadline after a few bytes.
constexpr bvhttp::ServerTimes kSlowHeadTimes = {milliseconds(3000), milliseconds(250),
                                                milliseconds(1500)};
constexpr milliseconds kByteStep(1000);
static_assert(kByteStep < kSlowHeadTimes.head && kSlowHeadTimes.head < kSlowHeadTimes.idle);

// Heads that come a byte a second, each from its first byte on, are closed
// at the deadline, though every byte comes well within the idle time. A
// connection waiting between requests is not in a head: only the idle time
// counts for it.
TEST_F(ConsoleConnectionsTest, HeadsSentByteByByteAreClosedAtTheDeadline)
{
    startConsole(BVHTTP_SERVER_MODE_FULL, kSlowHeadTimes);
    struct Case
    {
        char const* what;
        bool answeredBefore;
        milliseconds wait;  // from the start, or the answer, to the first byte
    };
    Case const cases[] = {
        {"a new connection", false, milliseconds(0)},
        {"a connection kept after an answer", true,
         kSlowHeadTimes.head + (kSlowHeadTimes.idle - kSlowHeadTimes.head) / 2},
    };
    std::string const head =
        "GET /api/getXMLFileName HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(64, 'f');

    struct Client
    {
        std::unique_ptr<bvtest::RawClient> socket;
        Clock::time_point due;  // of the first byte
        Clock::time_point first;
        size_t sent = 0;
        bool open = true;
        // From the first byte; none when closed before it.
        std::optional<milliseconds> closedAfter;
    };
    std::vector<Client> clients;
    for (Case const& c : cases) {
        Client client;
        client.socket = connect();
        client.due = Clock::now();
        if (c.answeredBefore) {
            std::string answer;
            ASSERT_TRUE(
                client.socket->send("GET /api/getXMLFileName HTTP/1.1\r\nHost: a\r\n\r\n"));
            ASSERT_TRUE(client.socket->readUntil("\r\n\r\n", kWaitMs, answer)) << c.what;
            ASSERT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << c.what << ": " << answer;
            client.due = Clock::now();
        }
        client.due += c.wait;
        clients.push_back(std::move(client));
    }
    auto const start = Clock::now();
    auto const anyOpen = [&clients] {
        return std::any_of(clients.begin(), clients.end(), [](Client const& c) { return c.open; });
    };
    while (anyOpen() && since(start).count() < kWaitMs) {
        for (Client& client : clients) {
            if (!client.open)
                continue;
            auto const now = Clock::now();
            if (client.sent < head.size() &&
                now >= client.due + kByteStep * static_cast<int>(client.sent)) {
                if (client.sent == 0)
                    client.first = now;
                client.open = client.socket->send(head.substr(client.sent++, 1));
            }
            client.open = client.open && client.socket->takeSome(4096);
            if (!client.open && client.sent > 0)
                client.closedAfter = std::chrono::duration_cast<milliseconds>(now - client.first);
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_FALSE(clients[i].open);
        // Counted from the first byte, and not from an answer before it.
        long long const after = clients[i].closedAfter.value_or(milliseconds(-1)).count();
        EXPECT_GE(after, kSlowHeadTimes.head.count() - 50);
        EXPECT_LE(after, kSlowHeadTimes.head.count() + 1000);
    }
    EXPECT_EQ(get("/api/getXMLFileName").status, 200);
}

// A client that sends without end while its answer goes out, a download it
// does not take: the console reads no more of it than a request could need
// until the answer is out, and its memory stays where it was.
TEST_F(ConsoleConnectionsTest, BytesSentDuringAnAnswerWaitForIt)
{
    writeLargeFile();
    // An idle time longer than the sending below: the answer stands still.
    startConsole(BVHTTP_SERVER_MODE_FULL, kSlowHeadTimes);
    std::unique_ptr<bvtest::RawClient> client = connect(16 * 1024);
    ASSERT_TRUE(client->send("GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
    std::string reply;
    ASSERT_TRUE(client->readUntil("\r\n\r\n", kWaitMs, reply));
    ASSERT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply.substr(0, 200);
    // The answer has filled what the kernel holds of it.
    std::this_thread::sleep_for(milliseconds(200));

    size_t const kMostSent = 16 * 1024 * 1024;
    size_t const kMostGrowth = 4 * 1024 * 1024;
    Flood const sent = flood(*client, std::string(64 * 1024, 'x'), 4 * kMostSent,
                             kSlowHeadTimes.idle / 2, false);
    EXPECT_LT(sent.sent, kMostSent);
    EXPECT_LT(sent.growth, kMostGrowth);
    EXPECT_EQ(get("/api/getXMLFileName").status, 200);
}
