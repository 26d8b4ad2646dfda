// A socket taken over once its answer is written: the client learns at once
// that nothing more comes, may go on sending for a while, and is cut off when
// it closes, or when the time or the amount of the limits runs out.

#include <gtest/gtest.h>
#include <event2/event.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LingeringClose.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class LingeringCloseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(m_Base, nullptr);
        reconnect();
    }

    void TearDown() override
    {
        closeEnds();
        for (int client : m_KeptClients)
            close(client);
        event_base_free(m_Base);
    }

    // A new connection in place of the last.
    void reconnect()
    {
        closeEnds();
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_Server = ends[0];
        m_Client = ends[1];
    }

    void closeEnds()
    {
        for (int* end : {&m_Server, &m_Client}) {
            if (*end >= 0)
                close(*end);
            *end = -1;
        }
    }

    // The server's end, for the object under test to close.
    int handOver()
    {
        int const server = m_Server;
        m_Server = -1;
        return server;
    }

    // Runs the loop, with the client's step before each pass, until the
    // socket is no longer lingering or `most` has passed; the time it took.
    milliseconds lingerWhile(bvhttp::LingeringClose& closing,
                             std::function<void()> const& clientStep,
                             milliseconds most = milliseconds(20000))
    {
        auto const start = Clock::now();
        while (closing.lingering() > 0 && Clock::now() - start < most) {
            clientStep();
            event_base_loop(m_Base, EVLOOP_NONBLOCK);
            std::this_thread::sleep_for(milliseconds(1));
        }
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }

    // Sends what fits of `bytes` without waiting; false once the server end
    // is closed.
    bool sendSome(size_t bytes, size_t& sent)
    {
        std::string const data(bytes, 'b');
        ssize_t const done = send(m_Client, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done > 0)
            sent += static_cast<size_t>(done);
        return done >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }

    // Hands the server end of a new connection over and keeps its client.
    void lingerAnother(bvhttp::LingeringClose& closing)
    {
        reconnect();
        closing.linger(handOver());
        m_KeptClients.push_back(m_Client);
        m_Client = -1;
    }

    event_base* m_Base = event_base_new();
    int m_Server = -1;
    int m_Client = -1;
    std::vector<int> m_KeptClients;
};

TEST_F(LingeringCloseTest, TheClientSeesTheEndAtOnceAndMayStillSend)
{
    bvhttp::LingeringClose closing(m_Base, {std::chrono::seconds(60), 1024 * 1024, 8});
    closing.linger(handOver());
    ASSERT_EQ(closing.lingering(), 1u);
    char byte;
    EXPECT_EQ(recv(m_Client, &byte, 1, MSG_DONTWAIT), 0);
    size_t sent = 0;
    EXPECT_TRUE(sendSome(1000, sent));
    EXPECT_EQ(sent, 1000u);
    event_base_loop(m_Base, EVLOOP_NONBLOCK);
    EXPECT_EQ(closing.lingering(), 1u);
}

TEST_F(LingeringCloseTest, EndsWhenTheClientCloses)
{
    bvhttp::LingeringClose closing(m_Base, {std::chrono::seconds(60), 1024 * 1024, 8});
    closing.linger(handOver());
    size_t sent = 0;
    ASSERT_TRUE(sendSome(1000, sent));
    closeEnds();
    // Long before the limit's minute.
    lingerWhile(closing, [] {});
    EXPECT_EQ(closing.lingering(), 0u);
}

// A client that never stops sending is cut off by whichever limit it meets
// first, and not before.
TEST_F(LingeringCloseTest, AClientThatSendsWithoutEndIsCutOffByTheLimits)
{
    struct Case
    {
        char const* what;
        bvhttp::LingerLimits limits;
        size_t sendEachPass;
        milliseconds leastTime;
        size_t leastSent;
        size_t mostSent;
    };
    size_t const kAmount = 256 * 1024;
    Case const cases[] = {
        {"sending fast: the amount", {std::chrono::seconds(60), kAmount, 8}, 16 * 1024,
         milliseconds(0), kAmount, kAmount + 2 * 1024 * 1024},
        {"sending a trickle: the time", {milliseconds(500), 1024 * 1024 * 1024, 8}, 1,
         milliseconds(450), 0, 1024 * 1024},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        reconnect();
        bvhttp::LingeringClose closing(m_Base, c.limits);
        closing.linger(handOver());
        size_t sent = 0;
        bool open = true;
        milliseconds const took = lingerWhile(closing, [&] {
            open = open && sendSome(c.sendEachPass, sent);
        });
        EXPECT_EQ(closing.lingering(), 0u);
        // The other limit, a minute or a gigabyte away, never comes into it.
        EXPECT_LT(took.count(), 20000);
        EXPECT_GE(took.count(), c.leastTime.count());
        EXPECT_GE(sent, c.leastSent);
        EXPECT_LE(sent, c.mostSent);
        // What it sends now meets a closed socket.
        EXPECT_FALSE(sendSome(1, sent));
    }
}

// As many sockets as the limit linger; each one beyond is closed at once, so
// that its client still sending learns it is cut off, and the others go on.
TEST_F(LingeringCloseTest, BeyondTheBoundASocketIsClosedAtOnce)
{
    size_t const kBound = 3;
    bvhttp::LingeringClose closing(m_Base, {std::chrono::seconds(60), 1024 * 1024, kBound});
    for (size_t i = 0; i < kBound; ++i)
        lingerAnother(closing);
    ASSERT_EQ(closing.lingering(), kBound);
    lingerAnother(closing);
    EXPECT_EQ(closing.lingering(), kBound);
    std::string const body(1000, 'b');
    auto takesMore = [&](int client) {
        if (send(client, body.data(), body.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(body.size()))
            return false;
        event_base_loop(m_Base, EVLOOP_NONBLOCK);
        return true;
    };
    EXPECT_FALSE(takesMore(m_KeptClients.back()));
    for (size_t i = 0; i < kBound; ++i)
        EXPECT_TRUE(takesMore(m_KeptClients[i])) << i;
    EXPECT_EQ(closing.lingering(), kBound);
}

}  // namespace
