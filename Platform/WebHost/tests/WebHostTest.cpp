// The host program against hostile clients: users of the machine other than
// the front's, and clients that send without end or hold connections open.
// A plug-in of the tests answers every API path with the request's number.

#include "bvtest/ChildProgram.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TcpAccepts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using bvtest::ChildProgram;
using bvtest::freePort;
using bvtest::tcpAccepts;

// A client connection on loopback, closed with the object.
class RawClient
{
public:
    explicit RawClient(unsigned short port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends all of `bytes`; false once the host has closed its end.
    bool send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += static_cast<size_t>(sent);
        }
        return true;
    }

    // Reads until the host closes the connection; false when it is still
    // open after `ms`. What arrived is in `reply`.
    bool closedWithin(int ms, std::string* reply = nullptr)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char bytes[4096];
            ssize_t const got = recv(m_fd, bytes, sizeof bytes, 0);
            if (got <= 0)
                return true;
            if (reply)
                reply->append(bytes, static_cast<size_t>(got));
        }
    }

private:
    int m_fd = -1;
};

class WebHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(haveProgram("curl"));
        m_port = freePort(SOCK_STREAM);
        m_host = std::make_unique<ChildProgram>(
            WEBHOST_PATH,
            std::vector<std::string>{"--module", TEST_MODULE_PATH, "--port", std::to_string(m_port)},
            std::vector<std::string>{});
        ASSERT_TRUE(eventually([this] { return tcpAccepts(m_port); }, 10000));
    }

    // The reply's body and status, "<body> <status>", as `prefix` runs curl.
    std::string curl(const std::string& path, const std::string& prefix = "")
    {
        return runCommand(prefix + "curl -s -w ' %{http_code}' -X PUT 'http://127.0.0.1:" +
                          std::to_string(m_port) + path + "'");
    }

    unsigned short m_port = 0;
    std::unique_ptr<ChildProgram> m_host;
};

// Behind the front the host takes the front's login for granted: another
// user of the machine must not reach the module through the loopback port.
TEST_F(WebHostTest, TrustingHostServesOnlyItsOwnUser)
{
    if (geteuid() != 0 || !haveProgram("setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    EXPECT_EQ(curl("/api/channel/stop"), "1 0 200");
    EXPECT_EQ(curl("/api/channel/stop", "setpriv --reuid=65534 --regid=65534 --clear-groups "),
              " 403");
    // The refused request never reached the module.
    EXPECT_EQ(curl("/api/channel/stop"), "2 0 200");
}

// Header bytes without end, on one line or many: the host stops reading and
// closes at its limit instead of keeping them, and serves the next client.
TEST_F(WebHostTest, EndlessHeadersAreCutOff)
{
    std::string const megabyte(1024 * 1024, 'a');
    std::string lines;
    while (lines.size() < megabyte.size())
        lines += "X-Filler: " + std::string(100, 'b') + "\r\n";
    struct Case {
        const char* name;
        std::string start;
        std::string repeated;
    } const cases[] = {
        {"request line", "GET /api/", megabyte},
        {"one header line", "GET /api/general HTTP/1.1\r\nHost: a\r\nX-Long: ", megabyte},
        {"many header lines", "GET /api/general HTTP/1.1\r\nHost: a\r\n", lines},
    };
    for (Case const& c : cases) {
        RawClient client(m_port);
        ASSERT_TRUE(client.connected());
        bool open = client.send(c.start);
        for (int i = 0; open && i < 16; ++i)
            open = client.send(c.repeated);
        EXPECT_TRUE(!open || client.closedWithin(10000)) << c.name;
    }
    EXPECT_EQ(curl("/api/general"), "1 0 200");
}

// Connections that send nothing, or stop half-way through a request, are
// closed after the idle time; a client that comes meanwhile is served.
TEST_F(WebHostTest, IdleConnectionsAreClosed)
{
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(idle.back()->connected());
        if (i % 2)
            idle.back()->send("PUT /api/channel/stop HTTP/1.1\r\nHost: a\r\n");
    }
    EXPECT_EQ(curl("/api/general"), "1 0 200");
    for (auto& client : idle)
        ASSERT_TRUE(client->closedWithin(30000));
}

}  // namespace
