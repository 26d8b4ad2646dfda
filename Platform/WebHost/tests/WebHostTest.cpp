// The host program against hostile clients: users of the machine other than
// the front's, clients without credentials that send bodies, and clients that
// send without end, slowly or not at all and hold connections open. A
// plug-in of the tests answers every API path with the request's number.

#include "WebHost.h"

#include "Md5.h"

#include "bvtest/ChildProgram.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TcpAccepts.h"
#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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
        ASSERT_TRUE(m_folder.valid());
        startHost({});
    }

    // The host behind a front (no arguments) or standalone.
    void startHost(std::vector<std::string> const& arguments)
    {
        m_host.reset();
        m_port = freePort(SOCK_STREAM);
        std::vector<std::string> all{"--module", TEST_MODULE_PATH, "--port",
                                     std::to_string(m_port)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        m_host = std::make_unique<ChildProgram>(WEBHOST_PATH, all, std::vector<std::string>{});
        ASSERT_TRUE(eventually([this] { return tcpAccepts(m_port); }, 10000));
    }

    // Standalone, the web user's password being "secret".
    void startStandalone()
    {
        std::string const text = "user:Yaro Lumo Dec:secret";
        char digest[33];
        md5_hex(text.data(), text.size(), digest, sizeof digest);
        std::ofstream(m_folder.path("users")) << "user:Yaro Lumo Dec:" << digest << "\n";
        startHost({"--digest-file", m_folder.path("users"), "--realm", "Yaro Lumo Dec"});
    }

    // The reply's body and status, "<body> <status>", as `prefix` runs curl.
    std::string curl(const std::string& path, const std::string& prefix = "",
                     const std::string& arguments = "")
    {
        return runCommand(prefix + "curl -s -w ' %{http_code}' -X PUT " + arguments +
                          " 'http://127.0.0.1:" + std::to_string(m_port) + path + "'");
    }

    TempDirectory m_folder;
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
    // Closed unread: curl gets no answer at all.
    EXPECT_EQ(curl("/api/channel/stop", "setpriv --reuid=65534 --regid=65534 --clear-groups "),
              " 000");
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

// A client that sends its head a byte at a time, fast enough for the idle
// time, is closed once the head could have been whole long since.
TEST_F(WebHostTest, SlowHeadsAreCutOff)
{
    RawClient client(m_port);
    ASSERT_TRUE(client.connected());
    std::string const head = "PUT /api/channel/stop HTTP/1.1\r\nHost: a\r\n" +
                             std::string(200, 'X');
    auto const start = std::chrono::steady_clock::now();
    auto const giveUp = start + std::chrono::seconds(kWebHostHeadSeconds + 10);
    bool closed = false;
    for (size_t i = 0; !closed && i < head.size() && std::chrono::steady_clock::now() < giveUp;
         ++i)
        closed = !client.send(head.substr(i, 1)) || client.closedWithin(2000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(curl("/api/general"), "1 0 200");
}

// More connections than the host serves at once: the oldest idle ones make
// room, and a client that comes now is served at once.
TEST_F(WebHostTest, HeldConnectionsMakeRoomForNewOnes)
{
    std::vector<std::unique_ptr<RawClient>> held;
    for (size_t i = 0; i < 2 * kWebHostMaxConnections; ++i) {
        held.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(held.back()->connected());
    }
    EXPECT_EQ(curl("/api/general"), "1 0 200");
    size_t closed = 0;
    for (size_t i = 0; i <= kWebHostMaxConnections; ++i)
        closed += held[i]->closedWithin(10000) ? 1 : 0;
    EXPECT_EQ(closed, kWebHostMaxConnections + 1);
}

// A body is read only from a client that has proven the login (standalone)
// and only within the limit: a refusal comes as soon as the head is there,
// and the connection closes without waiting for the body.
TEST_F(WebHostTest, BodiesWaitForTheirHeadToPass)
{
    struct Case {
        const char* name;
        bool standalone;
        std::string head;
        const char* status;
    } const cases[] = {
        {"beyond the limit", false,
         "PUT /api/firmware HTTP/1.1\r\nHost: a\r\nContent-Length: " +
             std::to_string(kWebHostBodyLimit + 1) + "\r\n\r\n",
         " 413 "},
        {"far beyond any number", false,
         "PUT /api/firmware HTTP/1.1\r\nHost: a\r\nContent-Length: "
         "99999999999999999999999999\r\n\r\n",
         " 413 "},
        {"no credentials", true,
         "PUT /api/firmware HTTP/1.1\r\nHost: a\r\nContent-Length: 62000000\r\n\r\n", " 401 "},
        {"no credentials, expecting to continue", true,
         "PUT /api/firmware HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
         "Content-Length: 62000000\r\n\r\n",
         " 401 "},
        {"wrong credentials", true,
         "PUT /api/firmware HTTP/1.1\r\nHost: a\r\nAuthorization: Digest username=\"user\", "
         "realm=\"Yaro Lumo Dec\", nonce=\"1:0\", uri=\"/api/firmware\", response=\"0\", "
         "qop=auth, nc=1, cnonce=\"x\"\r\nContent-Length: 62000000\r\n\r\n",
         " 401 "},
    };
    bool standalone = false;
    for (Case const& c : cases) {
        if (c.standalone && !standalone) {
            startStandalone();
            standalone = true;
        }
        RawClient client(m_port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.head));
        std::string reply;
        EXPECT_TRUE(client.closedWithin(10000, &reply)) << c.name;
        EXPECT_EQ(reply.compare(0, 8, "HTTP/1.1"), 0) << c.name << ": " << reply;
        EXPECT_EQ(reply.find(" 100 "), std::string::npos) << c.name << ": " << reply;
        EXPECT_NE(reply.find(c.status), std::string::npos) << c.name << ": " << reply;
    }
    // With the login the body is taken, curl sending it after the challenge.
    ASSERT_TRUE(standalone);
    std::string const body(300000, 'b');
    std::ofstream(m_folder.path("body")) << body;
    EXPECT_EQ(curl("/api/firmware", "",
                   "--digest -u user:secret --data-binary @" + m_folder.path("body")),
              "1 300000 200");
}

// Heads that two readers could split differently, so that the body of one
// request would be served as a request of its own: each is refused with 400
// and the connection closed, and neither it nor the request in its body
// reaches the module.
TEST_F(WebHostTest, HeadsReadTwoWaysAreRefused)
{
    std::string const hidden =
        "PUT /api/hidden HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    std::string const length = std::to_string(hidden.size());
    std::string const nul(1, '\0');
    // The head with the hidden request after it; true once the host has
    // closed, its replies in `reply`.
    auto exchange = [&](const std::string& head, std::string& reply) {
        RawClient client(m_port);
        return client.connected() && client.send(head + "\r\n\r\n" + hidden) &&
               client.closedWithin(10000, &reply);
    };
    // The hidden request shows when it is served: once as a request of its
    // own, once as a body.
    std::string reply;
    ASSERT_TRUE(exchange("PUT /api/a HTTP/1.1\r\nHost: a", reply));
    EXPECT_NE(reply.find("\r\n\r\n1 0"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\n\r\n2 0"), std::string::npos) << reply;
    reply.clear();
    ASSERT_TRUE(exchange("PUT /api/a HTTP/1.0\r\nContent-Length: " + length, reply));
    EXPECT_NE(reply.find("\r\n\r\n3 " + length), std::string::npos) << reply;
    int served = 3;

    struct Case {
        const char* name;
        std::string head;
    } const cases[] = {
        {"two lengths, the first zero",
         "PUT /api/a HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nContent-Length: " + length},
        {"two lengths, the first the body's",
         "PUT /api/a HTTP/1.1\r\nHost: a\r\nContent-Length: " + length + "\r\nContent-Length: 0"},
        {"the same length twice", "PUT /api/a HTTP/1.1\r\nHost: a\r\nContent-Length: " + length +
                                      "\r\nContent-Length: " + length},
        {"a bare LF in a header line",
         "PUT /api/a HTTP/1.1\r\nHost: a\r\nX-A: a\nContent-Length: " + length},
        {"a bare CR in a header line",
         "PUT /api/a HTTP/1.1\r\nHost: a\r\nX-A: a\rContent-Length: " + length},
        {"a NUL in a value", "PUT /api/a HTTP/1.1\r\nHost: a\r\nContent-Length: 0" + nul + " " +
                                 length},
        {"a NUL in a name",
         "PUT /api/a HTTP/1.1\r\nHost: a\r\nX-A" + nul + "Content-Length: " + length},
        {"a folded line",
         "PUT /api/a HTTP/1.1\r\nHost: a\r\nX-A: a\r\n Content-Length: " + length},
        {"a bare LF in the request line",
         "PUT /api/a\nContent-Length:" + length + " HTTP/1.1\r\nHost: a"},
        {"a bare CR in the request line", "PUT /api/a\rX HTTP/1.1\r\nHost: a"},
        {"a NUL in the request line", "PUT /api/a" + nul + " HTTP/1.1\r\nHost: a"},
        {"no Host in HTTP/1.1", "PUT /api/a HTTP/1.1\r\nX-A: a"},
        {"two Hosts", "PUT /api/a HTTP/1.1\r\nHost: a\r\nHost: b"},
        {"two Hosts in HTTP/1.0",
         "PUT /api/a HTTP/1.0\r\nHost: a\r\nHost: a\r\nConnection: keep-alive"},
    };
    for (Case const& c : cases) {
        reply.clear();
        EXPECT_TRUE(exchange(c.head, reply)) << c.name;
        EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 400"), 0) << c.name << ": " << reply;
        EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name << ": " << reply;
        // Only the request that follows reaches the module.
        std::string const next = curl("/api/general");
        EXPECT_EQ(next, std::to_string(served + 1) + " 0 200") << c.name;
        served = std::atoi(next.c_str());
    }
}

// The Digest answer of a request sent again, as by a client that saw it on
// its way, is refused; each challenge has a nonce of its own, and a client
// counting its nonce's uses on is served.
TEST_F(WebHostTest, ReplayedCredentialsAreRefused)
{
    startStandalone();
    auto challenge = [this] {
        RawClient client(m_port);
        std::string reply;
        EXPECT_TRUE(client.send("PUT /api/channel/stop HTTP/1.1\r\nHost: a\r\n"
                                "Connection: close\r\n\r\n") &&
                    client.closedWithin(10000, &reply));
        size_t const start = reply.find("nonce=\"");
        return start == std::string::npos
                   ? std::string()
                   : reply.substr(start + 7, reply.find('"', start + 7) - start - 7);
    };
    auto authorization = [](const std::string& nonce, const char* count) {
        auto md5 = [](const std::string& text) {
            char hex[33];
            md5_hex(text.data(), text.size(), hex, sizeof hex);
            return std::string(hex);
        };
        std::string const response =
            md5(md5("user:Yaro Lumo Dec:secret") + ":" + nonce + ":" + count +
                ":c0ffee:auth:" + md5("PUT:/api/channel/stop"));
        return "Digest username=\"user\", realm=\"Yaro Lumo Dec\", nonce=\"" + nonce +
               "\", uri=\"/api/channel/stop\", algorithm=MD5, response=\"" + response +
               "\", qop=auth, nc=" + count + ", cnonce=\"c0ffee\"";
    };
    auto send = [this](const std::string& authorization) {
        RawClient client(m_port);
        std::string reply;
        EXPECT_TRUE(client.send("PUT /api/channel/stop HTTP/1.1\r\nHost: a\r\nAuthorization: " +
                                authorization + "\r\nConnection: close\r\n\r\n") &&
                    client.closedWithin(10000, &reply));
        return reply;
    };
    std::string const first = challenge();
    std::string const second = challenge();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);

    std::string const once = authorization(first, "00000001");
    EXPECT_EQ(send(once).compare(0, 12, "HTTP/1.1 200"), 0);
    std::string const again = send(once);
    EXPECT_EQ(again.compare(0, 12, "HTTP/1.1 401"), 0) << again;
    EXPECT_NE(again.find("stale=true"), std::string::npos) << again;
    // The other client's first answer and the first client's next one pass.
    EXPECT_EQ(send(authorization(second, "00000001")).compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_EQ(send(authorization(first, "00000002")).compare(0, 12, "HTTP/1.1 200"), 0);
    // The replay never reached the module: three requests did.
    EXPECT_EQ(curl("/api/general", "", "--digest -u user:secret"), "4 0 200");
}

// curl's Digest login over a connection it keeps for several requests.
TEST_F(WebHostTest, CurlKeepsItsDigestLoginAcrossRequests)
{
    startStandalone();
    std::string const url = "'http://127.0.0.1:" + std::to_string(m_port) + "/api/general'";
    EXPECT_EQ(runCommand("curl -s --digest -u user:secret -w ' %{http_code}\\n' " + url + " " +
                         url + " " + url),
              "1 0 200\n2 0 200\n3 0 200\n");
}

}  // namespace
