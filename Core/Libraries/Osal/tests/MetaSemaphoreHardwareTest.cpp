/*
 * Checks CMetaSemaphore in its hardware mode: hwConnectCallback binds interrupt lines to slots,
 * and waits take slots from netlink datagrams. sp_install swaps the system-call table for one
 * routed to FakeNetlinkBus. The bus keeps an in-memory endpoint per netlink socket, records binds,
 * options and sent datagrams, and delivers queued datagrams to recvmsg under the socket's receive
 * timeout. raiseLine plays the driver by reaching every socket in a line's group, while sendToPort
 * and signal reach one port id. The tests cover slot choice, shared groups, port ids, the
 * self-wake, timeouts, error reports and closing sockets.
 */
#include "MetaSemaphore.h"

#include "bv/ITraceChannel.h"
#include "bvtest/RecordingTraceChannel.h"
#include "sysport/SysPort.h"

#include <linux/netlink.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kWaitForever = 0xFFFFFFFEu;
constexpr unsigned int kProtocol = 31;  // the driver of board 0
// Value that signal sends to the semaphore's own receive port to wake a wait; a datagram carrying
// it names no line.
constexpr std::uint32_t kSelfWake = 255;

using Datagram = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// Netlink datagram delivery in memory, standing in for the FPGA driver's
// protocol, which this machine does not have. Each socket gets a real
// descriptor number (an eventfd) so that it cannot collide with real files.
class FakeNetlinkBus
{
public:
    // Per-socket state: bind result, the options set, and datagrams queued for recvmsg.
    struct Endpoint {
        bool bound = false;
        std::uint32_t port = 0;
        std::uint32_t groups = 0;
        // Counts bind calls, so a test can see that each new binding binds again.
        int binds = 0;
        bool reuseAddress = false;
        timeval receiveTimeout{};
        std::deque<Datagram> queue;
    };

    void reset(unsigned int refusedProtocol = 0)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_endpoints.clear();
        m_refusedProtocol = refusedProtocol;
        m_bindError = 0;
        m_sent.clear();
        // {-1, -1} marks that no SO_RCVTIMEO has been set since the reset.
        m_lastTimeout = timeval{-1, -1};
    }

    int socket(int domain, int type, int protocol)
    {
        // Other families go to the real call; a netlink socket gets an eventfd as its descriptor,
        // a unique number the bus keys on.
        if (domain != AF_NETLINK)
            return ::socket(domain, type, protocol);
        std::lock_guard<std::mutex> hold(m_lock);
        // Refusing one protocol reproduces a machine without the driver.
        if (static_cast<unsigned int>(protocol) == m_refusedProtocol) {
            errno = EPROTONOSUPPORT;
            return -1;
        }
        int const fd = eventfd(0, EFD_CLOEXEC);
        if (fd >= 0)
            m_endpoints[fd] = Endpoint{};
        return fd;
    }

    int close(int fd)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_endpoints.erase(fd);
        return ::close(fd);
    }

    // Netlink binds fail with this error from now on (0: they succeed).
    void refuseBinds(int error)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bindError = error;
    }

    int bind(int fd, sockaddr const* address, socklen_t length)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto endpoint = m_endpoints.find(fd);
        // Descriptors the bus did not create, or addresses too short for sockaddr_nl, fall through
        // to the real bind.
        if (endpoint == m_endpoints.end() || length < sizeof(sockaddr_nl))
            return ::bind(fd, address, length);
        if (m_bindError != 0) {
            errno = m_bindError;
            return -1;
        }
        auto const* netlink = reinterpret_cast<sockaddr_nl const*>(address);
        endpoint->second.bound = true;
        endpoint->second.port = netlink->nl_pid;
        endpoint->second.groups = netlink->nl_groups;
        ++endpoint->second.binds;
        return 0;
    }

    int setsockopt(int fd, int level, int name, void const* value, socklen_t length)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto endpoint = m_endpoints.find(fd);
        if (endpoint == m_endpoints.end())
            return ::setsockopt(fd, level, name, value, length);
        // Only the receive timeout and SO_REUSEADDR are recorded; other options on fake sockets
        // are accepted and ignored.
        if (level == SOL_SOCKET && name == SO_RCVTIMEO && length == sizeof(timeval)) {
            memcpy(&endpoint->second.receiveTimeout, value, sizeof(timeval));
            m_lastTimeout = endpoint->second.receiveTimeout;
        } else if (level == SOL_SOCKET && name == SO_REUSEADDR) {
            endpoint->second.reuseAddress = *static_cast<int const*>(value) != 0;
        }
        return 0;
    }

    // Unicast to the socket bound to the destination port id.
    ssize_t sendmsg(int fd, msghdr const* message, int flags)
    {
        // Gathers every iovec into one datagram and records it as sent, then queues it to the
        // first bound endpoint whose port id equals nl_pid; with no match the call fails with
        // ECONNREFUSED, though the datagram stays in m_sent.
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_endpoints.count(fd) == 0)
            return ::sendmsg(fd, message, flags);
        auto const* to = static_cast<sockaddr_nl const*>(message->msg_name);
        Datagram datagram;
        for (size_t i = 0; i < message->msg_iovlen; ++i) {
            auto const* bytes = static_cast<unsigned char const*>(message->msg_iov[i].iov_base);
            datagram.insert(datagram.end(), bytes, bytes + message->msg_iov[i].iov_len);
        }
        m_sent.push_back(datagram);
        for (auto& entry : m_endpoints) {
            if (entry.second.bound && entry.second.port == to->nl_pid) {
                entry.second.queue.push_back(datagram);
                m_arrived.notify_all();
                return static_cast<ssize_t>(datagram.size());
            }
        }
        errno = ECONNREFUSED;
        return -1;
    }

    ssize_t recvmsg(int fd, msghdr* message, int flags)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        auto endpoint = m_endpoints.find(fd);
        if (endpoint == m_endpoints.end())
            return ::recvmsg(fd, message, flags);
        Endpoint& self = endpoint->second;
        auto const hasData = [&self] { return !self.queue.empty(); };
        timeval const timeout = self.receiveTimeout;
        // A zero timeout waits without limit, as SO_RCVTIMEO does on a real socket; otherwise the
        // wait fails with EAGAIN at the limit.
        if (timeout.tv_sec == 0 && timeout.tv_usec == 0) {
            m_arrived.wait(hold, hasData);
        } else {
            auto const limit = std::chrono::seconds(timeout.tv_sec) +
                               std::chrono::microseconds(timeout.tv_usec);
            if (!m_arrived.wait_for(hold, limit, hasData)) {
                errno = EAGAIN;
                return -1;
            }
        }
        Datagram const datagram = self.queue.front();
        self.queue.pop_front();
        // Only the first iovec is filled; for example, a 30-byte datagram into a 20-byte buffer
        // copies 20 bytes and sets MSG_TRUNC.
        size_t const copied = std::min(datagram.size(), message->msg_iov[0].iov_len);
        memcpy(message->msg_iov[0].iov_base, datagram.data(), copied);
        message->msg_flags = copied < datagram.size() ? MSG_TRUNC : 0;
        return static_cast<ssize_t>(copied);
    }

    // The driver: a 16-byte header and the line value (padded to `bytes`) to
    // every socket that joined the line's group.
    void raiseLine(std::uint32_t line, size_t bytes = 20)
    {
        Datagram const datagram = driverMessage(line, bytes);
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& entry : m_endpoints) {
            if (entry.second.bound && (entry.second.groups & (1u << (line % 32))))
                entry.second.queue.push_back(datagram);
        }
        m_arrived.notify_all();
    }

    void sendToPort(std::uint32_t port, std::uint32_t value)
    {
        Datagram const datagram = driverMessage(value, 20);
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& entry : m_endpoints) {
            if (entry.second.bound && entry.second.port == port)
                entry.second.queue.push_back(datagram);
        }
        m_arrived.notify_all();
    }

    std::vector<Endpoint> boundEndpoints()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<Endpoint> bound;
        for (auto const& entry : m_endpoints)
            if (entry.second.bound)
                bound.push_back(entry.second);
        return bound;
    }

    size_t openSockets()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_endpoints.size();
    }

    std::vector<Datagram> sent()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_sent;
    }

    timeval lastTimeout()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lastTimeout;
    }

private:
    // Lays out a netlink message: the total length in the header's first four bytes, the value
    // right after the 16-byte header, and zeros elsewhere.
    static Datagram driverMessage(std::uint32_t value, size_t bytes)
    {
        Datagram datagram(bytes, 0);
        std::uint32_t const length = static_cast<std::uint32_t>(bytes);
        memcpy(datagram.data(), &length, sizeof length);
        memcpy(datagram.data() + 16, &value, sizeof value);
        return datagram;
    }

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::map<int, Endpoint> m_endpoints;
    unsigned int m_refusedProtocol = 0;
    int m_bindError = 0;
    std::vector<Datagram> m_sent;
    timeval m_lastTimeout{};
};

FakeNetlinkBus& bus()
{
    // A single bus shared by the table's lambdas, which capture nothing and reach it only through
    // this function.
    static FakeNetlinkBus instance;
    return instance;
}

SysPortTable const kFakeTable = [] {
    SysPortTable table{};
    table.socket = [](int domain, int type, int protocol) {
        return bus().socket(domain, type, protocol);
    };
    table.close = [](int fd) { return bus().close(fd); };
    table.bind = [](int fd, sockaddr const* address, socklen_t length) {
        return bus().bind(fd, address, length);
    };
    table.setsockopt = [](int fd, int level, int name, void const* value, socklen_t length) {
        return bus().setsockopt(fd, level, name, value, length);
    };
    table.sendmsg = [](int fd, msghdr const* message, int flags) {
        return bus().sendmsg(fd, message, flags);
    };
    table.recvmsg = [](int fd, msghdr* message, int flags) {
        return bus().recvmsg(fd, message, flags);
    };
    return table;
}();

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class HardwareSemaphoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset drops endpoints left by an earlier test; TearDown reinstalls the table that
        // was active before.
        bus().reset();
        m_previous = sp_install(&kFakeTable);
    }
    void TearDown() override { sp_install(m_previous); }

    static void bindLine(CMetaSemaphore& semaphore, unsigned int line, unsigned int slot)
    {
        BV_HW_SEM_BINDING binding{line, slot, kProtocol};
        semaphore.hwConnectCallback(&binding);
    }

    // The receive socket is the only one a semaphore binds.
    static FakeNetlinkBus::Endpoint receiver()
    {
        // After the check fails, an empty Endpoint is returned, so the caller reads zeros instead
        // of indexing an empty vector.
        std::vector<FakeNetlinkBus::Endpoint> const bound = bus().boundEndpoints();
        EXPECT_EQ(bound.size(), 1u);
        return bound.empty() ? FakeNetlinkBus::Endpoint{} : bound.front();
    }

private:
    SysPortTable const* m_previous = nullptr;
};

TEST_F(HardwareSemaphoreTest, InterruptLineWakesTheSlotBoundToIt)
{
    CMetaSemaphore semaphore(255, 25, "Board", nullptr);
    bindLine(semaphore, 4, 4);
    bindLine(semaphore, 9, 7);
    bus().raiseLine(9);
    EXPECT_EQ(semaphore.wait(1000), 7);
    EXPECT_EQ(semaphore.wait(0), -1);
    bus().raiseLine(4);
    EXPECT_EQ(semaphore.wait(1000), 4);
}

TEST_F(HardwareSemaphoreTest, LinesSharingAGroupAreToldApartByTheirValue)
{
    CMetaSemaphore semaphore(255, 25, "Board", nullptr);
    bindLine(semaphore, 3, 1);
    bindLine(semaphore, 35, 2);

    FakeNetlinkBus::Endpoint const bound = receiver();
    EXPECT_EQ(bound.groups, 1u << 3);
    EXPECT_EQ(bound.binds, 2);  // every binding re-binds with all groups so far
    EXPECT_TRUE(bound.reuseAddress);

    bus().raiseLine(35);
    EXPECT_EQ(semaphore.wait(1000), 2);
    EXPECT_EQ(semaphore.wait(0), -1);
    bus().raiseLine(3);
    EXPECT_EQ(semaphore.wait(1000), 1);
}

TEST_F(HardwareSemaphoreTest, BindingsOutsideTheSlotCountAreIgnored)
{
    // With 4 slots, slot 4 is out of range, so the binding opens no socket; a null binding is
    // ignored too.
    CMetaSemaphore semaphore(255, 4, "Board", nullptr);
    bindLine(semaphore, 4, 4);
    semaphore.hwConnectCallback(nullptr);
    EXPECT_EQ(bus().openSockets(), 0u);
    EXPECT_EQ(semaphore.signal(1), 1);  // still software mode
    EXPECT_EQ(semaphore.wait(0), 1);
}

TEST_F(HardwareSemaphoreTest, SignalSendsTheSelfWakeToTheSemaphoresOwnPort)
{
    CMetaSemaphore first(255, 8, "First", nullptr);
    bindLine(first, 2, 2);
    std::uint32_t const firstPort = receiver().port;
    CMetaSemaphore second(255, 8, "Second", nullptr);
    bindLine(second, 2, 2);
    std::uint32_t secondPort = 0;
    for (FakeNetlinkBus::Endpoint const& bound : bus().boundEndpoints())
        if (bound.port != firstPort)
            secondPort = bound.port;

    // The process id keeps processes apart, the low bits semaphores.
    std::uint32_t const processBits = static_cast<std::uint32_t>(getpid()) << 16;
    // Port ids hold the process id in the high 16 bits and a non-zero number in the low 16 bits
    // that differs per semaphore.
    EXPECT_NE(firstPort, secondPort);
    EXPECT_EQ(firstPort & 0xFFFF0000u, processBits & 0xFFFF0000u);
    EXPECT_NE(firstPort & 0xFFFFu, 0u);

    EXPECT_EQ(second.signal(6), 1);
    ASSERT_EQ(bus().sent().size(), 1u);
    Datagram const message = bus().sent().front();
    // The expected datagram is 20 bytes with a zero length field, the receiving port id at offset
    // 12 (the header's nlmsg_pid) and kSelfWake at offset 16.
    Datagram expected(20, 0);
    memcpy(expected.data() + 12, &secondPort, 4);
    memcpy(expected.data() + 16, &kSelfWake, 4);
    EXPECT_EQ(message, expected);
    // The self-wake went only to the second semaphore, so it gets slot 6 and the first finds
    // nothing.
    EXPECT_EQ(second.wait(1000), 6);
    EXPECT_EQ(first.wait(0), -1);
}

// A long-running process makes a software semaphore for every thread start;
// they must not use up the port ids that bound semaphores need.
TEST_F(HardwareSemaphoreTest, SoftwareSemaphoresTakeNoPortId)
{
    CMetaSemaphore first(255, 8, "First", nullptr);
    bindLine(first, 2, 2);
    std::uint32_t const firstPort = receiver().port;
    for (int i = 0; i < 1000; ++i)
        CMetaSemaphore(255, 8, "Software", nullptr);
    CMetaSemaphore second(255, 8, "Second", nullptr);
    bindLine(second, 3, 3);
    std::uint32_t secondPort = 0;
    for (FakeNetlinkBus::Endpoint const& bound : bus().boundEndpoints())
        if (bound.port != firstPort)
            secondPort = bound.port;
    // The 1000 software semaphores took no port ids, so the next bound one gets the port right
    // after the first.
    EXPECT_EQ(secondPort, firstPort + 1);
}

TEST_F(HardwareSemaphoreTest, SelfWakeWithNothingPendingEndsTheWaitWithoutASlot)
{
    CMetaSemaphore semaphore(255, 8, "Board", nullptr);
    bindLine(semaphore, 5, 5);
    bus().sendToPort(receiver().port, kSelfWake);
    auto const start = Clock::now();
    EXPECT_EQ(semaphore.wait(5000), -1);
    // The self-wake ends the wait with -1 in well under its 5 seconds.
    EXPECT_LT(millisecondsSince(start), 1000);  // woken, not timed out
}

TEST_F(HardwareSemaphoreTest, MessageOfAnotherSizeFailsTheWaitAndIsReported)
{
    RecordingTraceChannel channel;
    {
        CMetaSemaphore semaphore(255, 8, "Board", &channel);
        // The channel's count rises while the semaphore holds it and falls back to 1 once the
        // semaphore is destroyed.
        EXPECT_EQ(channel.references(), 2u);  // held for the semaphore's life
        bindLine(semaphore, 5, 5);
        // A 24-byte message instead of the 20-byte size fails the wait and is reported on stderr
        // and through the channel at error level.
        bus().raiseLine(5, 24);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(semaphore.wait(1000), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "HWSEM: recvmsg invalid message size 24\n");
        EXPECT_EQ(semaphore.wait(0), -1);  // the line was not counted
    }
    auto const records = channel.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, BV_TRACE_ERROR);
    EXPECT_EQ(records[0].text, "Name = Board: recvmsg invalid message size 24");
    EXPECT_EQ(channel.references(), 1u);
}

TEST_F(HardwareSemaphoreTest, SignalsAreTakenLowestSlotFirst)
{
    CMetaSemaphore semaphore(255, 8, "Board", nullptr);
    bindLine(semaphore, 1, 1);
    // With a receive socket bound, each signal also sends a self-wake; a wait takes the lowest
    // slot counted, not the first signalled.
    EXPECT_EQ(semaphore.signal(5), 1);
    EXPECT_EQ(semaphore.signal(2), 1);
    EXPECT_EQ(semaphore.wait(1000), 2);
    EXPECT_EQ(semaphore.wait(1000), 5);
    // Two signals and one re-arm after the first wait: one wake-up is left,
    // and it finds nothing.
    EXPECT_EQ(bus().sent().size(), 3u);
    EXPECT_EQ(semaphore.wait(0), -1);
    EXPECT_EQ(semaphore.wait(0), -1);
}

TEST_F(HardwareSemaphoreTest, CountsLeftAfterOneInterruptAreReArmed)
{
    CMetaSemaphore semaphore(255, 8, "Board", nullptr);
    // Counted before the binding: no datagram stands for them.
    semaphore.signal(5);
    semaphore.signal(2);
    bindLine(semaphore, 1, 1);
    EXPECT_EQ(semaphore.wait(0), -1);

    bus().raiseLine(1);
    EXPECT_EQ(semaphore.wait(0), 1);
    EXPECT_EQ(semaphore.wait(0), 2);
    EXPECT_EQ(semaphore.wait(0), 5);
    EXPECT_EQ(semaphore.wait(0), -1);
}

TEST_F(HardwareSemaphoreTest, ReceiveTimeoutFollowsTheWaitTime)
{
    struct Case {
        unsigned int ms;
        long seconds;
        long microseconds;
    };
    // Milliseconds are split into seconds and microseconds, so 1500 gives 1 s and 500000 µs;
    // waiting without limit sets zero, the socket's setting for no timeout.
    Case const cases[] = {
        {0, 0, 1},  // zero would mean no timeout
        {250, 0, 250000},
        {1500, 1, 500000},
        {kWaitForever, 0, 0},
    };
    CMetaSemaphore semaphore(255, 8, "Board", nullptr);
    bindLine(semaphore, 5, 5);
    std::uint32_t const port = receiver().port;
    for (Case const& c : cases) {
        bus().sendToPort(port, kSelfWake);  // so that no wait has to time out
        EXPECT_EQ(semaphore.wait(c.ms), -1);
        timeval const timeout = bus().lastTimeout();
        EXPECT_EQ(timeout.tv_sec, c.seconds) << c.ms;
        EXPECT_EQ(timeout.tv_usec, c.microseconds) << c.ms;
    }
}

TEST_F(HardwareSemaphoreTest, TimedWaitWithoutMessageTimesOut)
{
    CMetaSemaphore semaphore(255, 8, "Board", nullptr);
    bindLine(semaphore, 5, 5);
    auto const start = Clock::now();
    EXPECT_EQ(semaphore.wait(100), -1);
    // With no datagram, the wait lasts at least its 100 ms before returning -1.
    EXPECT_GE(millisecondsSince(start), 100);
}

TEST_F(HardwareSemaphoreTest, WaitWithoutLimitIsWokenBySignalFromAnotherThread)
{
    CMetaSemaphore semaphore(255, 8, "Board", nullptr);
    bindLine(semaphore, 5, 5);
    std::thread signaller([&semaphore] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        semaphore.signal(3);
    });
    // The signal's self-wake ends the unlimited wait, which returns the signalled slot 3.
    EXPECT_EQ(semaphore.wait(kWaitForever), 3);
    signaller.join();
}

TEST_F(HardwareSemaphoreTest, WithoutTheDriverProtocolWaitsFailAndSignalsOnlyCount)
{
    bus().reset(kProtocol);
    CMetaSemaphore semaphore(255, 8, "Board", nullptr);
    ::testing::internal::CaptureStderr();
    // Both socket creations fail with the refused protocol, and each is reported on stderr.
    bindLine(semaphore, 5, 5);
    std::string const errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Receive socket"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Signal socket"), std::string::npos) << errors;
    // signal returns the running count, 1 then 2, yet the wait fails at once despite kWaitForever,
    // because no receive socket exists.
    EXPECT_EQ(semaphore.signal(1), 1);
    EXPECT_EQ(semaphore.signal(1), 2);
    EXPECT_EQ(semaphore.wait(kWaitForever), -1);
}

// The port id may be taken by another socket: the semaphore is then left
// without its receive socket, as it is without the driver's protocol, and a
// later binding tries again.
TEST_F(HardwareSemaphoreTest, AFailedBindLeavesNoReceiveSocketUntilABindSucceeds)
{
    bus().refuseBinds(EADDRINUSE);
    CMetaSemaphore semaphore(255, 8, "Board", nullptr);
    ::testing::internal::CaptureStderr();
    bindLine(semaphore, 5, 5);
    std::string const errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("bind"), std::string::npos) << errors;
    // After the refused bind only the signal socket remains open.
    EXPECT_EQ(bus().openSockets(), 1u);  // the signal socket only

    EXPECT_EQ(semaphore.signal(1), 1);
    // With no bound port, signal only counts and sends nothing, and the wait returns -1 in well
    // under its 2 seconds.
    EXPECT_TRUE(bus().sent().empty());  // no self-wake to whoever holds the port id
    Clock::time_point const start = Clock::now();
    EXPECT_EQ(semaphore.wait(2000), -1);
    EXPECT_LT(millisecondsSince(start), 1000);

    bus().refuseBinds(0);
    bindLine(semaphore, 6, 6);
    // The next binding creates and binds a receive socket with the groups of both lines bound so
    // far.
    EXPECT_EQ(receiver().groups, (1u << 5) | (1u << 6));
    bus().raiseLine(6);
    EXPECT_EQ(semaphore.wait(kWaitForever), 1);  // the count signalled before
    EXPECT_EQ(semaphore.wait(kWaitForever), 6);
}

TEST_F(HardwareSemaphoreTest, SocketsCloseWithTheSemaphore)
{
    {
        CMetaSemaphore semaphore(255, 8, "Board", nullptr);
        bindLine(semaphore, 5, 5);
        bindLine(semaphore, 6, 6);
        // A bound semaphore holds two sockets, and destroying it must close both.
        EXPECT_EQ(bus().openSockets(), 2u);  // one to receive, one to signal
    }
    EXPECT_EQ(bus().openSockets(), 0u);
}

}  // namespace
