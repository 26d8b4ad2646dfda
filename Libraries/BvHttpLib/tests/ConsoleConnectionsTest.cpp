// Connections that stand still, and transfers that go on slowly: the first
// are closed after the idle time so that they cannot hold the console's
// descriptors for good, the second outlast it.

#include <algorithm>
#include <memory>

#include "ConsoleFixture.h"
#include "bvtest/RawClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An idle time short enough to wait for, and long beside a request on a
// loaded machine.
constexpr bvhttp::ServerTimes kTestTimes = {milliseconds(1000), milliseconds(250)};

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

// A body that keeps coming, a byte at a time, and an answer that its client
// keeps taking slowly while it sends nothing, side by side for twice the
// idle time.
TEST_F(ConsoleConnectionsTest, TransfersThatKeepGoingOutlastTheIdleTime)
{
    // More than the kernel holds and the client takes meanwhile: the
    // console still has some of it to write when the time has passed.
    size_t const fileBytes = kernelSendBuffer() + 4 * 1024 * 1024;
    std::ofstream(m_Scratch.path("www/large.bin"), std::ios::binary)
        << std::string(fileBytes, 'f');
    startConsole(BVHTTP_SERVER_MODE_FULL, kTestTimes);
    std::string const body = "01234567";
    milliseconds const step = kTestTimes.idle * 2 / static_cast<int>(body.size());

    std::unique_ptr<bvtest::RawClient> upload = connect();
    std::unique_ptr<bvtest::RawClient> download = connect(16 * 1024);
    ASSERT_TRUE(upload->send("POST /dump HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n"));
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
            ASSERT_TRUE(upload->send(body.substr(sent, 1))) << sent;
            ++sent;
        }
        open = open && download->takeSome(16 * 1024, &downloaded);
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_LT(bodyBytes(), fileBytes);

    std::string uploaded;
    EXPECT_TRUE(upload->readUntil("\r\n\r\n", kWaitMs, uploaded));
    EXPECT_EQ(uploaded.rfind("HTTP/1.1 200 ", 0), 0u) << uploaded;
    while (open && bodyBytes() < fileBytes && since(start).count() < kWaitMs) {
        open = download->takeSome(1024 * 1024, &downloaded);
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(downloaded.rfind("HTTP/1.1 200 ", 0), 0u) << downloaded.substr(0, 200);
    EXPECT_EQ(bodyBytes(), fileBytes);
}
