// The server's deadlines for a body coming in and an answer going out: the
// idle time and the transfer's length at the least rate. A transfer that
// takes longer than the idle time but moves faster than the least rate is
// whole; one slower than the least rate is cut, though never idle, once its
// share of time is spent. The server runs on a loop of its own with limits
// small enough to show this in seconds.

#include "HttpServer.h"
#include "bvtest/RawClient.h"

#include <gtest/gtest.h>

#include <event2/buffer.h>
#include <event2/event.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdleSeconds = 1;
constexpr uint64_t kLeastRate = 64 * 1024;
// Kernel buffers this small keep most of an answer in the server, where its
// deadline sees whether the client takes it, and let a slow reader's window
// open a little at a time, well within the idle time, not half a buffer at
// once.
constexpr int kSocketBuffer = 4 * 1024;

// The server on its own loop thread. Bodies are answered with the length
// that arrived; "GET /<n>" with n bytes.
class ServerOnLoop
{
public:
    ServerOnLoop()
    {
        HttpLimits limits{};
        limits.maxHeaderBytes = 8 * 1024;
        limits.maxBodyBytes = 16 << 20;
        limits.memoryBodyBytes = 16 << 20;
        limits.idleSeconds = kIdleSeconds;
        limits.headSeconds = 5;
        limits.minBytesPerSecond = kLeastRate;
        limits.maxConnections = 8;
        m_base = event_base_new();
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            if (fd >= 0)
                close(fd);
            return;
        }
        m_port = ntohs(address.sin_port);
        m_server = std::make_unique<HttpServer>(
            m_base, limits,
            [](evutil_socket_t client) {
                setsockopt(client, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
                return true;
            },
            [](HttpRequest const&, HttpResponse&) { return true; }, &ServerOnLoop::serve);
        m_server->listen(fd);
        // The loop looks at the flag now and then: stopping needs no
        // locking in libevent.
        m_watch = event_new(m_base, -1, EV_PERSIST, &ServerOnLoop::watch, this);
        timeval const often{0, 50 * 1000};
        evtimer_add(m_watch, &often);
        m_loop = std::thread([this] { event_base_dispatch(m_base); });
    }
    ~ServerOnLoop()
    {
        m_stop = true;
        if (m_loop.joinable())
            m_loop.join();
        m_server.reset();
        if (m_watch)
            event_free(m_watch);
        event_base_free(m_base);
    }
    ServerOnLoop(ServerOnLoop const&) = delete;
    ServerOnLoop& operator=(ServerOnLoop const&) = delete;

    unsigned short port() const { return m_port; }

private:
    static void serve(HttpRequest& request, HttpResponse& response)
    {
        if (request.method == "GET")
            response.body.assign(std::stoull(request.target.substr(1)), 'd');
        else
            response.body = std::to_string(evbuffer_get_length(request.body));
    }
    static void watch(evutil_socket_t, short, void* self)
    {
        auto* server = static_cast<ServerOnLoop*>(self);
        if (server->m_stop)
            event_base_loopbreak(server->m_base);
    }

    event_base* m_base = nullptr;
    std::unique_ptr<HttpServer> m_server;
    event* m_watch = nullptr;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

// How a transfer went: whether it was whole, and how many of its bytes had
// moved when it ended.
struct Transfer {
    bool whole = false;
    uint64_t moved = 0;
};

// The bytes a transfer at `rate` is due to have moved by now, at most `total`;
// a pacer that fell behind catches up.
uint64_t dueBy(Clock::time_point start, uint64_t rate, uint64_t total)
{
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return std::min<uint64_t>(total, static_cast<uint64_t>(seconds * static_cast<double>(rate)));
}

constexpr auto kPace = std::chrono::milliseconds(20);
constexpr auto kGiveUp = std::chrono::seconds(60);

// A body of `total` bytes sent at `rate`, then its answer read.
Transfer upload(unsigned short port, uint64_t total, uint64_t rate)
{
    Transfer transfer;
    bvtest::RawClient client(port, kSocketBuffer);
    if (!client.connected())
        return transfer;
    std::string const head = "PUT /body HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                             std::to_string(total) + "\r\n\r\n";
    std::string const body(total, 'u');
    bool open = client.send(head);
    auto const start = Clock::now();
    while (open && transfer.moved < total && Clock::now() - start < kGiveUp) {
        std::this_thread::sleep_for(kPace);
        uint64_t const due = dueBy(start, rate, total);
        open = client.send(body.substr(transfer.moved, due - transfer.moved));
        if (open)
            transfer.moved = due;
    }
    // Whole when the answer names every byte.
    std::string reply;
    std::string const whole = "\r\n\r\n" + std::to_string(total);
    transfer.whole = open && client.readUntil(whole, 10000, reply) &&
                     reply.find("HTTP/1.1 200 ") == 0;
    return transfer;
}

// An answer of `total` bytes taken at `rate`.
Transfer download(unsigned short port, uint64_t total, uint64_t rate)
{
    Transfer transfer;
    bvtest::RawClient client(port, kSocketBuffer);
    if (!client.connected())
        return transfer;
    int const fd = client.fd();
    std::string const request = "GET /" + std::to_string(total) + " HTTP/1.1\r\nHost: a\r\n\r\n";
    bool open = client.send(request);
    // The head, taken whole at once.
    std::string head;
    char byte;
    pollfd ready{fd, POLLIN, 0};
    while (open && head.find("\r\n\r\n") == std::string::npos) {
        open = poll(&ready, 1, 10000) > 0 && recv(fd, &byte, 1, 0) == 1;
        if (open)
            head += byte;
    }
    std::string bytes(64 * 1024, '\0');
    auto const start = Clock::now();
    while (open && transfer.moved < total && Clock::now() - start < kGiveUp) {
        std::this_thread::sleep_for(kPace);
        uint64_t const due = dueBy(start, rate, total);
        while (open && transfer.moved < due) {
            size_t const most = static_cast<size_t>(std::min<uint64_t>(due - transfer.moved,
                                                                       bytes.size()));
            ssize_t const got = recv(fd, &bytes[0], most, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            open = got > 0;
            if (open)
                transfer.moved += static_cast<uint64_t>(got);
        }
    }
    transfer.whole = head.find("HTTP/1.1 200 ") == 0 && transfer.moved == total;
    return transfer;
}

// Uploads and downloads alike: faster than the least rate but longer than
// the idle time, whole; slower than the least rate, cut once the idle time
// and the length's share have passed, not at the idle time.
TEST(TransferDeadlineTest, TransferIsTimedByItsLengthAtTheLeastRate)
{
    ServerOnLoop server;
    ASSERT_NE(server.port(), 0);
    struct Case {
        const char* name;
        Transfer (*transfer)(unsigned short, uint64_t, uint64_t);
        uint64_t rate;
        bool whole;
    } const cases[] = {
        {"upload at twice the least rate", upload, 2 * kLeastRate, true},
        {"download at twice the least rate", download, 2 * kLeastRate, true},
        {"upload at half the least rate", upload, kLeastRate / 2, false},
        {"download at half the least rate", download, kLeastRate / 2, false},
    };
    // Two seconds at twice the least rate, twice the idle time; the
    // deadline lies two seconds beyond that.
    uint64_t const total = 4 * kLeastRate;
    uint64_t const deadlineSeconds = kIdleSeconds + total / kLeastRate;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer const transfer = c.transfer(server.port(), total, c.rate);
        EXPECT_EQ(transfer.whole, c.whole) << transfer.moved << " of " << total << " bytes";
        if (c.whole)
            continue;
        // Cut by the deadline, not by the idle time: what moved by then,
        // less a quarter for a slow pacer (a download has the kernel's
        // buffers on top).
        EXPECT_LT(transfer.moved, total);
        EXPECT_GE(transfer.moved, c.rate * deadlineSeconds * 3 / 4);
    }
}

// A transfer that stops, a download its client no longer takes or an upload
// its client no longer sends, is closed about its idle time after it stops,
// long before its deadline, while another client's requests keep coming:
// serving them moves the others' idle time on only by the time it took.
TEST(TransferDeadlineTest, StalledTransferIsClosedAtItsIdleTimeWhileOthersAreServed)
{
    ServerOnLoop server;
    ASSERT_NE(server.port(), 0);
    // A minute's deadline at the least rate.
    uint64_t const total = 4 << 20;
    struct Case {
        const char* name;
        std::string start;
        const char* awaited;  // what the client reads before it stops, if anything
    } const cases[] = {
        {"download no longer taken",
         "GET /" + std::to_string(total) + " HTTP/1.1\r\nHost: a\r\n\r\n", "\r\n\r\n"},
        {"upload no longer sent",
         "PUT /body HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(total) +
             "\r\n\r\n" + std::string(64 * 1024, 'u'),
         nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        bvtest::RawClient stalled(server.port(), kSocketBuffer);
        ASSERT_TRUE(stalled.connected());
        ASSERT_TRUE(stalled.send(c.start));
        std::string taken;
        if (c.awaited) {
            ASSERT_TRUE(stalled.readUntil(c.awaited, 5000, taken));
            EXPECT_EQ(taken.find("HTTP/1.1 200 "), 0u) << taken.substr(0, 200);
        }
        // Another client asks every 300 ms, three times within each idle
        // time, until the stalled one is seen closed.
        std::atomic<bool> polling{true};
        std::atomic<int> answered{0};
        std::thread poller([&] {
            bvtest::RawClient client(server.port());
            std::string reply;
            while (polling && client.send("GET /0 HTTP/1.1\r\nHost: a\r\n\r\n") &&
                   client.readUntil("Content-Length: 0\r\n\r\n", 5000, reply)) {
                reply.clear();
                ++answered;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3 * kIdleSeconds));
        // Closed by now: what the kernel's buffers held comes, then the end.
        EXPECT_TRUE(stalled.closedWithin(1000, &taken));
        EXPECT_LT(taken.size(), total / 2);
        polling = false;
        poller.join();
        EXPECT_GE(answered, 6);
    }
}
}  // namespace
