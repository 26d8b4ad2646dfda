// The host program against hostile clients: users of the machine other than
// the front's, clients without credentials that send bodies, and clients that
// send without end, slowly or not at all and hold connections open. A
// plug-in of the tests answers every API path with the request's number.

#include "WebHost.h"

#include "Md5.h"

#include "bvtest/ChildProgram.h"
#include "bvtest/Eventually.h"
#include "bvtest/Ports.h"
#include "bvtest/ProcessMemory.h"
#include "bvtest/RawClient.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TcpAccepts.h"
#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bvtest::ChildProgram;
using bvtest::RawClient;
using bvtest::freePort;
using bvtest::tcpAccepts;

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The MD5 digest of `text` in hexadecimal, as Digest answers write it.
std::string md5Text(const std::string& text)
{
    char digest[33];
    md5_hex(text.data(), text.size(), digest, sizeof digest);
    return digest;
}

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
        std::ofstream(m_folder.path("users"))
            << "user:Yaro Lumo Dec:" << md5Text("user:Yaro Lumo Dec:secret") << "\n";
        startHost({"--digest-file", m_folder.path("users"), "--realm", "Yaro Lumo Dec"});
    }

    // The nonce of a challenge of its own; empty when none came.
    std::string challengeNonce()
    {
        RawClient client(m_port);
        std::string reply;
        if (!client.send("GET /api/general HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n") ||
            !client.closedWithin(10000, &reply))
            return {};
        size_t const at = reply.find("nonce=\"");
        if (at == std::string::npos)
            return {};
        return reply.substr(at + 7, reply.find('"', at + 7) - at - 7);
    }

    // The web user's Digest answer for one request under `nonce`, its use
    // counted `count` (eight hexadecimal digits).
    static std::string digestAnswer(const std::string& method, const std::string& uri,
                                    const std::string& nonce, const std::string& count,
                                    const std::string& cnonce,
                                    const std::string& password = "secret")
    {
        std::string const response =
            md5Text(md5Text("user:Yaro Lumo Dec:" + password) + ":" + nonce + ":" + count + ":" +
                    cnonce + ":auth:" + md5Text(method + ":" + uri));
        return "Digest username=\"user\", realm=\"Yaro Lumo Dec\", nonce=\"" + nonce +
               "\", uri=\"" + uri + "\", algorithm=MD5, response=\"" + response +
               "\", qop=auth, nc=" + count + ", cnonce=\"" + cnonce + "\"";
    }

    // An Authorization header of the web user for one request, answering a
    // challenge of its own.
    std::string digestAuthorization(const std::string& method, const std::string& uri,
                                    const std::string& cnonce)
    {
        std::string const nonce = challengeNonce();
        if (nonce.empty())
            return {};
        return "Authorization: " + digestAnswer(method, uri, nonce, "00000001", cnonce) + "\r\n";
    }

    // Whether a client with the login is served within a few seconds.
    bool servedWithLogin()
    {
        std::string const reply = curl("/api/general", "", "--digest -u user:secret -m 5");
        return reply.size() > 4 && reply.compare(reply.size() - 4, 4, " 200") == 0;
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

// A client of the host's own user that sends its request and then shuts its
// sending side, to say that nothing more comes, is served: its end is
// half-closed, no longer established, when the host looks it up. One that
// closed its socket whole is no process's any more and is closed unread.
// The host is held stopped meanwhile, so that it looks only once both
// clients have ended their sending.
TEST_F(WebHostTest, HalfClosedClientsOfItsOwnUserAreServed)
{
    std::string const request = "PUT /api/channel/stop HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_TRUE(m_host->sendSignal(SIGSTOP));
    RawClient halfClosed(m_port);
    auto closed = std::make_unique<RawClient>(m_port);
    bool const sent = halfClosed.connected() && halfClosed.send(request) &&
                      shutdown(halfClosed.fd(), SHUT_WR) == 0 && closed->connected() &&
                      closed->send(request);
    closed.reset();
    ASSERT_TRUE(m_host->sendSignal(SIGCONT));
    ASSERT_TRUE(sent);
    std::string reply;
    EXPECT_TRUE(halfClosed.closedWithin(10000, &reply));
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 200"), 0) << reply;
    EXPECT_NE(reply.find("\r\n\r\n1 0"), std::string::npos) << reply;
    // The closed client's request never reached the module.
    EXPECT_EQ(curl("/api/general"), "2 0 200");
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
// room at once, long before the idle time would close them, and a client
// that comes now is served at once; the newest stay.
TEST_F(WebHostTest, HeldConnectionsMakeRoomForNewOnes)
{
    std::vector<std::unique_ptr<RawClient>> held;
    auto const start = Clock::now();
    for (size_t i = 0; i < 2 * kWebHostMaxConnections; ++i) {
        held.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(held.back()->connected());
    }
    EXPECT_EQ(curl("/api/general"), "1 0 200");
    int const soon = kWebHostIdleSeconds * 1000 / 2;
    size_t closed = 0;
    for (size_t i = 0; i <= kWebHostMaxConnections; ++i) {
        auto const left = std::max<long long>(1, soon - millisecondsSince(start));
        closed += held[i]->closedWithin(static_cast<int>(left)) ? 1 : 0;
    }
    EXPECT_EQ(closed, kWebHostMaxConnections + 1);
    ASSERT_LT(millisecondsSince(start), soon) << "too slow a machine to tell eviction from idling";
    for (size_t i = kWebHostMaxConnections + 1; i < held.size(); ++i)
        EXPECT_FALSE(held[i]->closedWithin(1)) << "connection " << i;
}

// Clients without credentials that pipeline requests and take their answers
// a trickle at a time: each gets one refusal and loses its connection within
// a bounded time, and a client with the login is served throughout.
TEST_F(WebHostTest, ClientsWithoutLoginHoldNoConnections)
{
    startStandalone();
    std::string requests;
    for (int i = 0; i < 2000; ++i)
        requests += "GET /api/general HTTP/1.1\r\nHost: a\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> attackers;
    for (size_t i = 0; i < kWebHostMaxConnections; ++i) {
        attackers.push_back(std::make_unique<RawClient>(m_port, 2048));
        ASSERT_TRUE(attackers.back()->connected());
        ASSERT_TRUE(attackers.back()->sendWhatFits(requests));
    }
    auto const start = Clock::now();
    std::vector<bool> open(attackers.size(), true);
    size_t stillOpen = attackers.size();
    for (int round = 0; round < 6; ++round) {
        auto const roundStart = Clock::now();
        for (size_t i = 0; i < attackers.size(); ++i)
            if (open[i] && !attackers[i]->takeSome(1024)) {
                open[i] = false;
                --stillOpen;
            }
        EXPECT_TRUE(servedWithLogin()) << "round " << round << ", after "
                                       << millisecondsSince(start) << " ms";
        std::this_thread::sleep_until(roundStart + std::chrono::seconds(4));
    }
    // Each had a refusal to take, a linger and the time to take it.
    EXPECT_EQ(stillOpen, 0u) << "still held after " << millisecondsSince(start) << " ms";
}

// Bodies dribbled in a byte at a time, each after a head with valid
// credentials: they make room for a new client, and each is cut off once
// its length could have come at the least rate.
TEST_F(WebHostTest, SlowBodiesMakeRoomAndAreCutOff)
{
    startStandalone();
    std::vector<std::unique_ptr<RawClient>> senders;
    for (size_t i = 0; i < kWebHostMaxConnections; ++i) {
        std::string const authorization =
            digestAuthorization("PUT", "/api/channel/stop", "c" + std::to_string(i));
        ASSERT_FALSE(authorization.empty());
        senders.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(senders.back()->connected());
        ASSERT_TRUE(senders.back()->send("PUT /api/channel/stop HTTP/1.1\r\nHost: a\r\n" +
                                         authorization + "Content-Length: 1000\r\n\r\nb"));
    }
    auto const start = Clock::now();
    // The deadline of a 1000-byte body, and time to see it kept.
    auto const bound =
        std::chrono::seconds(kWebHostIdleSeconds + 1000 / kWebHostMinBytesPerSecond + 10);
    std::vector<bool> open(senders.size(), true);
    size_t stillOpen = senders.size();
    for (int round = 0; stillOpen > 0 && Clock::now() < start + bound; ++round) {
        auto const roundStart = Clock::now();
        for (size_t i = 0; i < senders.size(); ++i)
            if (open[i] && (!senders[i]->takeSome(1) || !senders[i]->sendWhatFits("b"))) {
                open[i] = false;
                --stillOpen;
            }
        if (round < 3) {
            EXPECT_TRUE(servedWithLogin()) << "round " << round;
        }
        std::this_thread::sleep_until(roundStart + std::chrono::seconds(5));
    }
    EXPECT_EQ(stillOpen, 0u);
    // None of the bodies was served.
    EXPECT_EQ(curl("/api/general", "", "--digest -u user:secret -m 5"), "4 0 200");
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

// Header values with control bytes other than the tab, and a Host that is
// empty, holds blanks, user information or a path, are refused with 400 and
// a close and never reach the module; tabs inside a value, bytes above ASCII
// and hosts with their port pass.
TEST_F(WebHostTest, HeadsWithControlBytesOrAStrangeHostAreRefused)
{
    struct Case {
        const char* name;
        std::string headers;
        const char* status;
    } const cases[] = {
        {"a start-of-heading byte", "Host: a\r\nX-A: a\x01" "b\r\n", "400"},
        {"a delete byte", "Host: a\r\nX-A: a\x7f" "b\r\n", "400"},
        {"an escape sequence", "Host: a\r\nX-A: \x1b[31mred\r\n", "400"},
        {"a vertical tab", "Host: a\r\nX-A: a\x0b" "b\r\n", "400"},
        {"a control byte at a value's end", "Host: a\r\nX-A: a\x0c\r\n", "400"},
        {"a control byte in the Host", "Host: a\x01\r\n", "400"},
        {"an empty Host", "Host:\r\n", "400"},
        {"a Host of blanks", "Host: \t \r\n", "400"},
        {"a space in the Host", "Host: a b\r\n", "400"},
        {"a tab in the Host", "Host: a\tb\r\n", "400"},
        {"user information in the Host", "Host: u:p@a\r\n", "400"},
        {"a path in the Host", "Host: a/b\r\n", "400"},
        {"a tab inside a value", "Host: a\r\nX-A: a\tb\r\n", "200"},
        {"bytes above ASCII in a value", "Host: a\r\nX-A: caf\xc3\xa9\r\n", "200"},
        {"a Host with a port and blanks around", "Host: \t127.0.0.1:8080 \r\n", "200"},
        {"an IPv6 Host with a port", "Host: [::1]:8080\r\n", "200"},
    };
    int served = 0;
    for (Case const& c : cases) {
        RawClient client(m_port);
        std::string reply;
        EXPECT_TRUE(client.send("GET /api/general HTTP/1.1\r\n" + c.headers +
                                "Connection: close\r\n\r\n") &&
                    client.closedWithin(10000, &reply))
            << c.name;
        EXPECT_EQ(reply.compare(0, 13, "HTTP/1.1 " + std::string(c.status) + " "), 0)
            << c.name << ": " << reply;
        if (std::string(c.status) == "200") {
            ++served;
            EXPECT_NE(reply.find("\r\n\r\n" + std::to_string(served) + " 0"), std::string::npos)
                << c.name << ": " << reply;
        }
    }
    EXPECT_EQ(curl("/api/general"), std::to_string(served + 1) + " 0 200");
}

// The Digest answer of a request sent again, as by a client that saw it on
// its way, is refused; each challenge has a nonce of its own, and a client
// counting its nonce's uses on is served.
TEST_F(WebHostTest, ReplayedCredentialsAreRefused)
{
    startStandalone();
    auto authorization = [](const std::string& nonce, const char* count) {
        return digestAnswer("PUT", "/api/channel/stop", nonce, count, "c0ffee");
    };
    auto send = [this](const std::string& authorization) {
        RawClient client(m_port);
        std::string reply;
        EXPECT_TRUE(client.send("PUT /api/channel/stop HTTP/1.1\r\nHost: a\r\nAuthorization: " +
                                authorization + "\r\nConnection: close\r\n\r\n") &&
                    client.closedWithin(10000, &reply));
        return reply;
    };
    std::string const first = challengeNonce();
    std::string const second = challengeNonce();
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

// The host restarted, as after an upgrade, while a browser held a nonce of
// its run before: the right answer to it gets a stale challenge, so that the
// browser retries with the new nonce instead of asking its user to log in; a
// wrong one gets a plain challenge. Neither reaches the module.
TEST_F(WebHostTest, RightAnswersToANonceOfTheRunBeforeAreStale)
{
    startStandalone();
    std::string const before = challengeNonce();
    ASSERT_FALSE(before.empty());
    startStandalone();
    auto challengeFor = [this](const std::string& authorization) {
        RawClient client(m_port);
        std::string reply;
        EXPECT_TRUE(client.send("PUT /api/channel/stop HTTP/1.1\r\nHost: a\r\nAuthorization: " +
                                authorization + "\r\n\r\n") &&
                    client.closedWithin(10000, &reply));
        EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 401"), 0) << reply;
        size_t const at = reply.find("WWW-Authenticate: ");
        return at == std::string::npos ? std::string()
                                       : reply.substr(at, reply.find("\r\n", at) - at);
    };
    std::string const right =
        challengeFor(digestAnswer("PUT", "/api/channel/stop", before, "00000001", "c0ffee"));
    EXPECT_NE(right.find("stale=true"), std::string::npos) << right;
    std::string const wrong = challengeFor(
        digestAnswer("PUT", "/api/channel/stop", before, "00000002", "c0ffee", "wrong"));
    EXPECT_NE(wrong.find("nonce="), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("stale"), std::string::npos) << wrong;
    EXPECT_EQ(curl("/api/general", "", "--digest -u user:secret"), "1 0 200");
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

// Heads as clients split them into reads, and heads with bare LF line ends:
// the split ones are served however they are cut (the end of the head found
// across reads), the others refused at once, long before the idle time,
// without reaching the module.
TEST_F(WebHostTest, HeadsAreFoundAcrossReadsAndBareLineFeedsRefused)
{
    std::string const head = "GET /api/general HTTP/1.1\r\nHost: a\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        const char* status;
    } const cases[] = {
        {"whole", {head}, " 200 "},
        {"end split after CR LF CR", {head.substr(0, head.size() - 1), "\n"}, " 200 "},
        {"end split after CR LF", {head.substr(0, head.size() - 2), "\r\n"}, " 200 "},
        {"end split after CR", {head.substr(0, head.size() - 3), "\n\r\n"}, " 200 "},
        {"empty line before, split", {"\r", "\n" + head}, " 200 "},
        {"bare LF only", {"GET /api/general HTTP/1.1\nHost: a\n\n"}, " 400 "},
        {"bare LF only, in pieces", {"GET /api/general HTTP/1.1\n", "Host: a\n", "\n"}, " 400 "},
        {"bare LF ending one header", {"GET /api/general HTTP/1.1\r\nHost: a\nX-A: b\r\n\r\n"},
         " 400 "},
        {"bare LF after the empty line's CR", {"GET /api/general HTTP/1.1\r\nHost: a\r\n\n"},
         " 400 "},
    };
    int served = 0;
    for (Case const& c : cases) {
        RawClient client(m_port);
        ASSERT_TRUE(client.connected());
        auto const start = Clock::now();
        for (auto const& piece : c.pieces) {
            ASSERT_TRUE(client.send(piece)) << c.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string reply;
        bool const whole = std::string(c.status) == " 200 "
                               ? client.readUntil(std::to_string(served + 1) + " 0", 5000, reply)
                               : client.closedWithin(5000, &reply);
        EXPECT_TRUE(whole) << c.name << ": " << reply;
        EXPECT_LT(millisecondsSince(start), kWebHostIdleSeconds * 1000 / 2) << c.name;
        EXPECT_EQ(reply.find("HTTP/1.1" + std::string(c.status)), 0u) << c.name << ": " << reply;
        if (std::string(c.status) == " 200 ")
            ++served;
    }
    // Only the served ones reached the module.
    EXPECT_EQ(curl("/api/general"), std::to_string(served + 1) + " 0 200");
}

// The processor time the process has used, user and system, in clock ticks.
long long processorTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t const end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long long ticks = 0;
    // From the state (the third field) on: user time is the 14th, system
    // time the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stoll(field);
    return ticks;
}

// A head trickled a few bytes at a time costs the host the same whatever
// the bytes are: each byte is looked at once, not every byte again at every
// read, which carriage returns (each a possible start of the head's end)
// made dear. The head is as long as the host takes, so that looking again
// at what came before costs many times what the reads themselves do; the
// letters' cost, measured in the same run, is the yardstick.
TEST_F(WebHostTest, TrickledHeadCostsTheSameWhateverItsBytes)
{
    std::string const start = "GET /api/general HTTP/1.1\r\nHost: a\r\nX-Fill: ";
    size_t const fill = kWebHostMaxHeaderBytes - start.size() - 64;
    auto costOf = [&](char filler) {
        RawClient client(m_port);
        EXPECT_TRUE(client.connected());
        int const on = 1;
        setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        long long const before = processorTicks(m_host->pid());
        EXPECT_TRUE(client.send(start));
        // Paced so that the host reads a few bytes at a time.
        std::string const piece(4, filler);
        for (size_t sent = 0; sent < fill; sent += piece.size()) {
            EXPECT_TRUE(client.send(piece));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The answer to the whole head comes once every byte is taken.
        std::string reply;
        EXPECT_TRUE(client.send("\r\n\r\n"));
        EXPECT_TRUE(client.readUntil("\r\n\r\n", 30000, reply));
        // Taken whole, not refused part way for its length.
        EXPECT_EQ(reply.find(" 431 "), std::string::npos) << reply;
        return processorTicks(m_host->pid()) - before;
    };
    long long const letters = costOf('a');
    long long const returns = costOf('\r');
    long long const tick = sysconf(_SC_CLK_TCK);
    EXPECT_LT(returns, letters * 2 + tick / 10)
        << "carriage returns " << returns << " ticks, letters " << letters;
}

// After a refusal the host reads and drops what the client still sends
// for a while, so that the refusal is not lost, but only for a while: a
// client sending a byte now and then does not keep the connection.
TEST_F(WebHostTest, LingerAfterRefusalHasADeadline)
{
    RawClient client(m_port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("PUT /api/firmware HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                            std::to_string(kWebHostBodyLimit + 1) + "\r\n\r\n"));
    std::string reply;
    ASSERT_TRUE(client.readUntil("\r\n\r\n", 5000, reply));
    EXPECT_EQ(reply.find("HTTP/1.1 413 "), 0u) << reply;
    auto const start = Clock::now();
    bool closed = false;
    while (!closed && millisecondsSince(start) < 12000) {
        closed = !client.send("b");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        closed = closed || client.resetByHost();
        if (!closed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    }
    EXPECT_TRUE(closed);
    // The linger's two seconds, a byte to meet the closed socket, and time
    // to spare.
    EXPECT_LT(millisecondsSince(start), 7000);
}

// A body announced with "Expect: 100-continue" is asked for with an interim
// answer in HTTP/1.1 only; HTTP/1.0 knows none.
TEST_F(WebHostTest, ContinueIsSentToHttp11ClientsOnly)
{
    struct Case {
        const char* version;
        bool continues;
    } const cases[] = {{"HTTP/1.1", true}, {"HTTP/1.0", false}};
    int served = 0;
    for (Case const& c : cases) {
        RawClient client(m_port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(std::string("PUT /api/channel/stop ") + c.version +
                                "\r\nHost: a\r\nConnection: close\r\nExpect: 100-continue\r\n"
                                "Content-Length: 5\r\n\r\n"));
        std::string reply;
        // Given the time to arrive before the body goes.
        EXPECT_EQ(client.readUntil("\r\n\r\n", 1000, reply), c.continues) << c.version;
        ASSERT_TRUE(client.send("bbbbb"));
        ASSERT_TRUE(client.closedWithin(5000, &reply)) << c.version;
        EXPECT_EQ(reply.find("HTTP/1.1 100 Continue\r\n\r\n") == 0, c.continues)
            << c.version << ": " << reply;
        EXPECT_EQ(reply.find(" 100 ", c.continues ? 25 : 0), std::string::npos)
            << c.version << ": " << reply;
        ++served;
        EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << c.version << ": " << reply;
        EXPECT_EQ(reply.substr(reply.size() - 3), std::to_string(served) + " 5") << reply;
    }
}

// Files of the document root as a client sees them, whole, by length and in
// answer to HEAD; answers nobody takes cost the host no copies of their file.
TEST_F(WebHostTest, DocumentRootFilesAreSentFromTheirFiles)
{
    std::filesystem::create_directories(m_folder.path("www/sub"));
    std::string data(16u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(m_folder.path("www/sub/big.bin"), std::ios::binary) << data;
    std::ofstream(m_folder.path("www/index.html")) << "<html>home</html>";
    std::ofstream(m_folder.path("www/empty.txt"));
    startHost({"--root", m_folder.path("www")});
    std::string const url = "'http://127.0.0.1:" + std::to_string(m_port);
    struct Case {
        const char* path;
        const char* arguments;
        std::string expected;  // the status and the length of the body taken
    } const cases[] = {
        {"/sub/big.bin", "", "200 " + std::to_string(data.size())},
        {"/sub/big.bin", "-I", "200 0"},
        {"/", "", "200 17"},
        {"/empty.txt", "", "200 0"},
        {"/missing.bin", "", "404 "},
    };
    for (Case const& c : cases) {
        std::string const reply =
            runCommand(std::string("curl -s -o /dev/null -w '%{http_code} %{size_download}' ") +
                       c.arguments + " " + url + c.path + "'");
        EXPECT_EQ(reply.compare(0, c.expected.size(), c.expected), 0) << c.path << ": " << reply;
    }
    EXPECT_TRUE(runCommand("curl -s " + url + "/sub/big.bin' | cmp - " +
                           m_folder.path("www/sub/big.bin") + " && echo same") == "same\n");
    std::string const head = runCommand("curl -s -I " + url + "/sub/big.bin'");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(data.size())), std::string::npos)
        << head;
    EXPECT_NE(head.find("Content-Type: application/octet-stream"), std::string::npos) << head;

    // Ten answers of the file queued and left untaken.
    size_t const before = bvtest::residentBytes(m_host->pid());
    ASSERT_GT(before, 0u);
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 10; ++i) {
        readers.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(readers.back()->connected());
        ASSERT_TRUE(readers.back()->send("GET /sub/big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
        std::string reply;
        ASSERT_TRUE(readers.back()->readUntil("\r\n\r\n", 5000, reply));
    }
    size_t const growth = bvtest::residentBytes(m_host->pid()) - before;
    EXPECT_LT(growth, 3 * data.size()) << "the host grew by " << (growth >> 20) << " MiB";
}

// Only regular files of the document root are served: a FIFO there is
// answered at once as missing, and the host goes on serving (it never waits
// for a writer). A target whose path decodes to a NUL is refused, and one
// that does not start at the root's top is not looked for beside the root.
TEST_F(WebHostTest, DocumentRootServesRegularFilesOnly)
{
    std::filesystem::create_directories(m_folder.path("www/folder"));
    std::ofstream(m_folder.path("www/index.html")) << "<html>home</html>";
    std::ofstream(m_folder.path("www-secret.txt")) << "not served";
    ASSERT_EQ(mkfifo(m_folder.path("www/pipe").c_str(), 0600), 0);
    startHost({"--root", m_folder.path("www")});
    struct Case {
        const char* target;
        const char* status;
    } const cases[] = {
        {"/pipe", "404"},
        {"/", "200"},
        {"/folder", "404"},
        {"/%00", "400"},
        {"%00", "400"},
        {"/index.html%00.txt", "400"},
        {"-secret.txt", "404"},
        {"/index.html", "200"},
    };
    for (Case const& c : cases) {
        RawClient client(m_port);
        std::string reply;
        EXPECT_TRUE(client.send(std::string("GET ") + c.target +
                                " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n") &&
                    client.closedWithin(5000, &reply))
            << c.target;
        EXPECT_EQ(reply.compare(0, 13, "HTTP/1.1 " + std::string(c.status) + " "), 0)
            << c.target << ": " << reply;
        EXPECT_EQ(reply.find("not served"), std::string::npos) << c.target;
    }
    // Bounded: a host that waits in an open would hold it for good.
    EXPECT_EQ(curl("/api/general", "", "-m 5"), "1 0 200");
}

}  // namespace

namespace {

// An answer the host has queued is the client's: newcomers at the cap make
// room among the connections with nothing left to write, never by dropping
// it, even when the connection closes after it (Connection: close, every
// request of a front). Here a client with the login waits on the module
// while the idle connections of clients without it fill the cap and one
// more comes.
TEST_F(WebHostTest, QueuedAnswerBeforeACloseOutlivesNewcomersAtTheCap)
{
    startStandalone();
    std::string const authorization = digestAuthorization("GET", "/api/sleep/3000", "c0ffee");
    ASSERT_FALSE(authorization.empty());
    std::vector<std::unique_ptr<RawClient>> idle;
    for (size_t i = 0; i < kWebHostMaxConnections; ++i) {
        idle.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(idle.back()->connected());
    }
    RawClient client(m_port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET /api/sleep/3000 HTTP/1.1\r\nHost: a\r\n" + authorization +
                            "Connection: close\r\n\r\n"));
    // Comes while the module holds the host, and is taken when its answer
    // has just been queued.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    RawClient newcomer(m_port);
    ASSERT_TRUE(newcomer.connected());
    std::string reply;
    EXPECT_TRUE(client.closedWithin(20000, &reply));
    EXPECT_EQ(reply.find("HTTP/1.1 200 "), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\n1 0"), std::string::npos) << reply;
}

// A large file of the document root, taken slowly by a client that closes
// after it, arrives whole while idle connections pile up beyond the cap.
TEST_F(WebHostTest, FileAnswerBeforeACloseOutlivesNewcomersAtTheCap)
{
    std::filesystem::create_directories(m_folder.path("www"));
    std::string data(16u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(m_folder.path("www/big.bin"), std::ios::binary) << data;
    startHost({"--root", m_folder.path("www")});
    RawClient reader(m_port, 64 * 1024);
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.send("GET /big.bin HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    std::string reply;
    ASSERT_TRUE(reader.readUntil("\r\n\r\n", 5000, reply));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (size_t i = 0; i < 2 * kWebHostMaxConnections; ++i) {
        idle.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Every newcomer has been taken once the oldest idle ones have made room.
    for (size_t i = 0; i + 1 < kWebHostMaxConnections; ++i)
        ASSERT_TRUE(idle[i]->closedWithin(10000)) << "connection " << i;
    EXPECT_TRUE(reader.closedWithin(60000, &reply));
    size_t const head = reply.find("\r\n\r\n") + 4;
    EXPECT_EQ(reply.find("HTTP/1.1 200 "), 0u) << reply.substr(0, 200);
    EXPECT_EQ(reply.size() - head, data.size());
    EXPECT_TRUE(reply.compare(head, std::string::npos, data) == 0);
}

// While the module holds the host on one request, other clients go on
// sending: a keep-alive connection its next request, an upload its body at
// a pace well within its limits. The time the host spent away is not
// theirs: once it is back both are read and served, not closed unread.
TEST_F(WebHostTest, RequestsSentWhileTheHostServesAnotherAreServed)
{
    RawClient keptAlive(m_port);
    ASSERT_TRUE(keptAlive.connected());
    std::string first;
    ASSERT_TRUE(keptAlive.send("GET /api/general HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(keptAlive.readUntil("\r\n\r\n1 0", 5000, first)) << first;

    // 100 KiB at 20 KiB/s, from before the long request to well within it.
    constexpr size_t kBody = 100 * 1024;
    RawClient upload(m_port);
    ASSERT_TRUE(upload.connected());
    ASSERT_TRUE(upload.send("PUT /api/upload HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                            std::to_string(kBody) + "\r\n\r\n"));
    bool uploaded = false;
    std::thread uploader([&] {
        auto const start = Clock::now();
        bool open = true;
        for (size_t sent = 0; open && sent < kBody; sent += 2048) {
            open = upload.send(std::string(2048, 'b'));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(sent * 1000 / 20480));
        }
        uploaded = open;
    });

    // Longer than the idle time: the others' time runs out while it lasts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int const holdMs = kWebHostIdleSeconds * 1000 + 1000;
    RawClient holder(m_port);
    ASSERT_TRUE(holder.connected());
    ASSERT_TRUE(holder.send("GET /api/sleep/" + std::to_string(holdMs) +
                            " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(keptAlive.send("GET /api/general HTTP/1.1\r\nHost: a\r\n\r\n"));
    uploader.join();
    EXPECT_TRUE(uploaded);

    std::string held;
    EXPECT_TRUE(holder.closedWithin(holdMs + 20000, &held));
    EXPECT_EQ(held.find("HTTP/1.1 200 "), 0u) << held;
    std::string next;
    EXPECT_TRUE(keptAlive.readUntil(" 0", 20000, next)) << next;
    EXPECT_EQ(next.find("HTTP/1.1 200 "), 0u) << next;
    std::string stored;
    EXPECT_TRUE(upload.readUntil(" " + std::to_string(kBody), 20000, stored)) << stored;
    EXPECT_EQ(stored.find("HTTP/1.1 200 "), 0u) << stored;
}

// At the cap a body stands from the end of its head, not from when its
// connection began to wait: an upload on a connection that idled first
// stays, and a connection that came meanwhile and sent nothing makes room.
TEST_F(WebHostTest, BodyStandsFromTheEndOfItsHeadAtTheCap)
{
    RawClient upload(m_port);
    ASSERT_TRUE(upload.connected());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<std::unique_ptr<RawClient>> fresh;
    for (size_t i = 0; i + 1 < kWebHostMaxConnections; ++i) {
        fresh.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(fresh.back()->connected());
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The interim answer shows the head read and the body awaited.
    ASSERT_TRUE(upload.send("PUT /api/upload HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
                            "Content-Length: 1000\r\n\r\n"));
    std::string reply;
    ASSERT_TRUE(upload.readUntil("HTTP/1.1 100 Continue\r\n\r\n", 5000, reply)) << reply;
    RawClient newcomer(m_port);
    ASSERT_TRUE(newcomer.connected());
    EXPECT_TRUE(fresh.front()->closedWithin(5000));
    ASSERT_TRUE(upload.send(std::string(1000, 'b')));
    EXPECT_TRUE(upload.readUntil(" 1000", 5000, reply)) << reply;
    EXPECT_NE(reply.find("HTTP/1.1 200 "), std::string::npos) << reply;
}

// A module's answer header that would not stand as one header line: a name
// that is no token, a value with CR, LF or another control byte (a NUL
// too). Written as it is, a client's text in it writes header lines of the
// client's choosing (a cookie) and even answers of its own; the host answers
// 500 in its place, without the module's headers and body, and says so once
// in its log, in a line of its own. Tabs and bytes above ASCII in a value
// are written.
TEST_F(WebHostTest, ModuleHeadersThatWouldSplitTheAnswerAreRefused)
{
    startHost({"--log", m_folder.path("log")});
    struct Case {
        const char* kind;  // of the test module's table
        const char* written;  // the header line as written; null: refused
    } const cases[] = {
        {"crlf", nullptr},         {"lf", nullptr},           {"cr", nullptr},
        {"escape", nullptr},       {"delete", nullptr},       {"nul", nullptr},
        {"name-crlf", nullptr},    {"name-control", nullptr}, {"name-blank", nullptr},
        {"name-colon", nullptr},   {"name-empty", nullptr},   {"tab", "X-Text: a\tb\r\n"},
        {"above-ascii", "X-Text: caf\xc3\xa9\r\n"},
    };
    size_t refused = 0;
    int served = 0;
    for (Case const& c : cases) {
        RawClient client(m_port);
        std::string reply;
        EXPECT_TRUE(client.send(std::string("GET /api/header/") + c.kind +
                                " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n") &&
                    client.closedWithin(10000, &reply))
            << c.kind;
        // Every request reached the module: the answers are counted.
        std::string const body = std::to_string(++served) + " 0";
        if (c.written) {
            EXPECT_EQ(reply.compare(0, 13, "HTTP/1.1 200 "), 0) << c.kind << ": " << reply;
            EXPECT_NE(reply.find("\r\n" + std::string(c.written)), std::string::npos)
                << c.kind << ": " << reply;
            EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), body) << c.kind;
            continue;
        }
        ++refused;
        // The host's own head alone.
        EXPECT_EQ(reply.compare(0, 13, "HTTP/1.1 500 "), 0) << c.kind;
        EXPECT_EQ(reply.substr(reply.find("\r\n") + 2),
                  "Content-Length: 0\r\nConnection: close\r\n\r\n")
            << c.kind;
    }
    std::ifstream in(m_folder.path("log"), std::ios::binary);
    std::string const log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), refused) << log;
    EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                             [](char b) { return (b >= 0 && b < 0x20 && b != '\n') || b == 0x7f; }))
        << log;
}

// A Digest answer is checked for every method the host serves, those it
// does not know by name (OPTIONS, PATCH) too: right, it reaches the module;
// wrong or computed for another method, it is refused. A scheme written in
// lower case is the same scheme.
TEST_F(WebHostTest, DigestAnswersAreCheckedOnEveryMethodServed)
{
    startStandalone();
    struct Case {
        const char* method;
        const char* answeredFor;  // the method the answer was computed for
        const char* password;
        const char* scheme;
        const char* status;
    } const cases[] = {
        {"OPTIONS", "OPTIONS", "secret", "Digest", "200"},
        {"PATCH", "PATCH", "secret", "Digest", "200"},
        {"PATCH", "PATCH", "secret", "digest", "200"},
        {"GET", "GET", "secret", "digest", "200"},
        {"OPTIONS", "OPTIONS", "wrong", "Digest", "401"},
        {"PATCH", "PATCH", "wrong", "digest", "401"},
        {"PATCH", "GET", "secret", "Digest", "401"},
    };
    int served = 0;
    for (Case const& c : cases) {
        std::string const name = std::string(c.method) + " answered for " + c.answeredFor +
                                 " with " + c.password + ", scheme " + c.scheme;
        std::string const nonce = challengeNonce();
        ASSERT_FALSE(nonce.empty());
        std::string const answer = std::string(c.scheme) +
                                   digestAnswer(c.answeredFor, "/api/general", nonce, "00000001",
                                                "c0ffee", c.password)
                                       .substr(6);
        RawClient client(m_port);
        std::string reply;
        EXPECT_TRUE(client.send(std::string(c.method) +
                                " /api/general HTTP/1.1\r\nHost: a\r\nAuthorization: " + answer +
                                "\r\nConnection: close\r\n\r\n") &&
                    client.closedWithin(10000, &reply))
            << name;
        EXPECT_EQ(reply.compare(0, 13, "HTTP/1.1 " + std::string(c.status) + " "), 0)
            << name << ": " << reply;
        if (std::string(c.status) == "200") {
            EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), std::to_string(++served) + " 0")
                << name;
        }
    }
    // Only the right answers reached the module.
    EXPECT_EQ(curl("/api/general", "", "--digest -u user:secret"),
              std::to_string(served + 1) + " 0 200");
}

// Requests that arrive while the module holds the host are read before
// anyone makes room at the cap for the connections that came meanwhile and
// sent nothing: those go, and no request is dropped unread for them, whether
// it comes on a connection kept alive from before the hold or on one opened
// among them. The cap is full when the hold begins, so that every newcomer
// after it needs a place.
TEST_F(WebHostTest, RequestsSentDuringAHoldAreReadBeforeEviction)
{
    constexpr size_t kRequests = 5;
    struct Case {
        const char* name;
        bool keptAlive;     // the requests' connections each served one before the hold
        size_t emptyFirst;  // connections opened during the hold before the requests are sent
        size_t emptyLast;   // and after
    } const cases[] = {
        {"connections kept alive from before the hold", true, kWebHostMaxConnections, 0},
        {"connections opened among empty ones", false, kWebHostMaxConnections / 2,
         kWebHostMaxConnections},
    };
    using Clients = std::vector<std::unique_ptr<RawClient>>;
    auto open = [this](Clients& clients, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<RawClient>(m_port));
            ASSERT_TRUE(clients.back()->connected());
        }
    };
    std::string const request = "GET /api/general HTTP/1.1\r\nHost: a\r\n\r\n";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Clients requesters;
        Clients idle;
        Clients empty;
        if (c.keptAlive) {
            open(requesters, kRequests);
            for (auto const& requester : requesters) {
                std::string reply;
                ASSERT_TRUE(requester->send(request));
                ASSERT_TRUE(requester->readUntil("\r\n\r\n", 5000, reply)) << reply;
            }
        }
        open(idle, kWebHostMaxConnections - 1 - requesters.size());
        // Taken in by the host before its loop is held.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        RawClient holder(m_port);
        ASSERT_TRUE(holder.connected());
        ASSERT_TRUE(holder.send("GET /api/sleep/3000 HTTP/1.1\r\nHost: a\r\n"
                                "Connection: close\r\n\r\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        open(empty, c.emptyFirst);
        if (!c.keptAlive)
            open(requesters, kRequests);
        for (auto const& requester : requesters)
            ASSERT_TRUE(requester->send(request));
        open(empty, c.emptyLast);

        std::string held;
        EXPECT_TRUE(holder.closedWithin(20000, &held));
        EXPECT_EQ(held.find("HTTP/1.1 200 "), 0u) << held;
        for (size_t i = 0; i < requesters.size(); ++i) {
            std::string reply;
            EXPECT_TRUE(requesters[i]->readUntil("\r\n\r\n", 10000, reply)) << "request " << i;
            EXPECT_EQ(reply.find("HTTP/1.1 200 "), 0u) << "request " << i << ": " << reply;
        }
        // The room was made by those that sent nothing, the oldest first.
        EXPECT_TRUE(idle.front()->closedWithin(5000));
    }
}

// At the cap the connections that have never asked for anything make room
// before one kept open after its answer, which its client may be about to
// use again: a flood of empty connections turns over among itself.
TEST_F(WebHostTest, ConnectionKeptOpenAfterItsAnswerOutlastsUnusedOnesAtTheCap)
{
    std::string const request = "GET /api/general HTTP/1.1\r\nHost: a\r\n\r\n";
    RawClient kept(m_port);
    std::string reply;
    ASSERT_TRUE(kept.send(request));
    ASSERT_TRUE(kept.readUntil("\r\n\r\n1 0", 5000, reply)) << reply;
    std::vector<std::unique_ptr<RawClient>> unused;
    for (size_t i = 0; i < kWebHostMaxConnections; ++i) {
        unused.push_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(unused.back()->connected());
    }
    EXPECT_TRUE(unused.front()->closedWithin(5000));
    reply.clear();
    ASSERT_TRUE(kept.send(request));
    EXPECT_TRUE(kept.readUntil("\r\n\r\n2 0", 5000, reply)) << reply;
}

// Clients that fill the cap with heads they never finish, each sending one
// more byte a second and opening a new connection for each one closed: they
// make room for every newcomer, whether its request has arrived when it is
// taken or comes a moment later, and a client with the login is served.
TEST_F(WebHostTest, HeadsThatNeverEndMakeRoomForNewcomers)
{
    startStandalone();
    std::string const nonce = challengeNonce();
    ASSERT_FALSE(nonce.empty());
    int count = 0;
    auto request = [&] {
        char number[9];
        snprintf(number, sizeof number, "%08x", ++count);
        return "GET /api/general HTTP/1.1\r\nHost: a\r\nAuthorization: " +
               digestAnswer("GET", "/api/general", nonce, number, "d00d") +
               "\r\nConnection: close\r\n\r\n";
    };

    std::string const start = "GET /api/general HTTP/1.1\r\nHo";
    std::string const dribble = "st: a\r\nX-Slow: " + std::string(100, 'a');
    struct Case {
        const char* name;
        int pauseMs;  // between connecting and sending the request
    } const cases[] = {{"sent at once", 0}, {"sent a moment after connecting", 50}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawClient>> heads;
        for (size_t i = 0; i < kWebHostMaxConnections; ++i) {
            heads.push_back(std::make_unique<RawClient>(m_port));
            ASSERT_TRUE(heads.back()->connected());
            ASSERT_TRUE(heads.back()->send(start));
        }
        std::atomic<bool> stop{false};
        std::atomic<size_t> replaced{0};
        std::thread dribbler([&] {
            for (size_t second = 0; !stop; ++second) {
                auto const next = Clock::now() + std::chrono::seconds(1);
                for (auto& head : heads)
                    if (!head->takeSome(1) ||
                        !head->sendWhatFits(dribble.substr(second % dribble.size(), 1))) {
                        head = std::make_unique<RawClient>(m_port);
                        head->sendWhatFits(start);
                        ++replaced;
                    }
                while (!stop && Clock::now() < next)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // Every head has come and been read before the first newcomer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (int i = 0; i < 6; ++i) {
            auto const next = Clock::now() + std::chrono::seconds(1);
            RawClient client(m_port);
            EXPECT_TRUE(client.connected());
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            std::string reply;
            auto const sent = Clock::now();
            EXPECT_TRUE(client.send(request()) && client.readUntil("\r\n\r\n", 2000, reply))
                << "request " << i << " after " << millisecondsSince(sent) << " ms";
            EXPECT_EQ(reply.find("HTTP/1.1 200 "), 0u) << "request " << i << ": " << reply;
            std::this_thread::sleep_until(next);
        }
        // Room was made among the unfinished heads, as the dribbler finds
        // at its next round.
        EXPECT_TRUE(eventually([&] { return replaced >= 6; }, 3000)) << replaced;
        stop = true;
        dribbler.join();
    }
}

// Another user of the machine opening connections to `port` and closing
// them as fast as it can, from a child process, until the object goes.
class ConnectionFloodOfAnotherUser
{
public:
    ConnectionFloodOfAnotherUser(unsigned short port, uid_t user)
    {
        void* const shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        m_made = new (shared) std::atomic<long>(0);
        pid_t const parent = getpid();
        m_pid = fork();
        if (m_pid == 0)
            flood(port, user, parent);
    }
    ~ConnectionFloodOfAnotherUser()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_made)
            munmap(m_made, sizeof *m_made);
    }
    ConnectionFloodOfAnotherUser(ConnectionFloodOfAnotherUser const&) = delete;
    ConnectionFloodOfAnotherUser& operator=(ConnectionFloodOfAnotherUser const&) = delete;

    bool started() const { return m_pid > 0; }
    // The connections made so far.
    long made() const { return m_made ? m_made->load() : 0; }

private:
    // Only system calls in the child: the test may have had threads.
    [[noreturn]] void flood(unsigned short port, uid_t user, pid_t parent)
    {
        // The death signal is set after the change of user, which clears it.
        if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
            setresuid(user, user, user) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
            getppid() != parent)
            _exit(1);
        sockaddr_in host{};
        host.sin_family = AF_INET;
        host.sin_port = htons(port);
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (;;) {
            int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host) == 0)
                ++*m_made;
            if (fd >= 0)
                close(fd);
        }
    }

    std::atomic<long>* m_made = nullptr;
    pid_t m_pid = -1;
};

// Behind the front, another user opening connections as fast as it can,
// each refused unread, does not shut the front out: every request of the
// host's own user is answered, and soon: at worst after one connection
// attempt the host had no room for is tried again a second later.
TEST_F(WebHostTest, FloodOfRefusedConnectionsLeavesItsOwnUserServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ConnectionFloodOfAnotherUser const flood(m_port, 65534);
    ASSERT_TRUE(flood.started());
    // Under way for a while, so that what each refusal leaves behind piles up.
    ASSERT_TRUE(eventually([&flood] { return flood.made() > 0; }, 10000));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long const before = flood.made();
    for (int request = 1; request <= 20; ++request) {
        auto const start = Clock::now();
        EXPECT_EQ(curl("/api/channel/stop", "", "-m 10"), std::to_string(request) + " 0 200")
            << "request " << request << " of the host's own user";
        long long const took = millisecondsSince(start);
        ASSERT_LT(took, 2000) << "request " << request << " of the host's own user";
    }
    // The flood went on meanwhile (its own attempts the host had no room for
    // wait a second or more before they are tried again).
    EXPECT_TRUE(eventually([&flood, before] { return flood.made() > before; }, 10000));
}

}  // namespace
