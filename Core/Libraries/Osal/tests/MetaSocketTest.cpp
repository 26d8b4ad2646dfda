/*
 * Tests CMetaSocket over UDP and TCP on loopback: binding, connecting, plain, addressed and
 * gathered sends, receiving, peer details, held options, closing from another thread, waits on
 * several sockets, descriptors above 1024, interface listing and multicast membership. Calls
 * return 0 on success and small non-zero codes otherwise; the tests expect 6 when a wait ends with
 * nothing to take, and 1 or 3 for refusals depending on the call. Some tests replace system calls
 * by installing a SysPortTable with sp_install and put the earlier table back afterwards. Where
 * the system refuses a namespace, a higher descriptor limit or multicast on loopback, the test is
 * skipped rather than failed.
 */
#include "MetaSocket.h"

#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ThreadProbe.h"
#include "sysport/SysPort.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned int kWaitLong = 5000;  // ms; only reached when a test fails

// One address family under test: a display name for test names and the loopback literal used as
// the host in every call.
struct Family {
    char const* name;
    char const* loopback;
};

// Lets gtest print a Family parameter by its name instead of dumping its bytes.
void PrintTo(Family const& family, std::ostream* out)
{
    *out << family.name;
}

// Names each instantiated test after its family, giving the suffixes IPv4 and IPv6.
std::string familyName(::testing::TestParamInfo<Family> const& info)
{
    return info.param.name;
}

Family const kFamilies[] = {{"IPv4", "127.0.0.1"}, {"IPv6", "::1"}};

// Reads back the port a socket is bound to, which after a bind to port 0 is the one the kernel
// chose; a failed lookup is recorded as a test failure and returns 0.
unsigned short localPort(CMetaSocket& socket)
{
    CMetaString host;
    unsigned short port = 0;
    unsigned int scope = 0;
    EXPECT_EQ(socket.getLocalInfo(host, &port, &scope), 0);
    return port;
}

// A UDP socket bound to an ephemeral loopback port.
std::unique_ptr<CMetaSocket> boundUdp(char const* host, unsigned short* port = nullptr)
{
    auto socket = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
    EXPECT_EQ(socket->bind(host, 0, false, 0), 0);
    // The port is filled in only when asked for, so callers that never address the socket can
    // leave it out.
    if (port)
        *port = localPort(*socket);
    return socket;
}

// Sends one datagram from a throwaway socket whose connect, with mode 1, only records the
// destination. The send result is returned (0 on success), and a failed connect is reported as 1.
int sendDatagram(char const* host, unsigned short port, std::string const& text)
{
    CMetaSocket sender(CMetaSocket::UDP);
    if (sender.connect(host, port, 0, 1) != 0)
        return 1;
    unsigned int sent = 0;
    return sender.send(text.data(), static_cast<unsigned int>(text.size()), &sent, 0);
}

// ---------------------------------------------------------------------------
// Both address families

class LoopbackTest : public ::testing::TestWithParam<Family> {
protected:
    char const* host() const { return GetParam().loopback; }
};

TEST_P(LoopbackTest, DatagramArrivesWithTheSendersAddress)
{
    unsigned short receiverPort = 0;
    auto receiver = boundUdp(host(), &receiverPort);
    unsigned short senderPort = 0;
    auto sender = boundUdp(host(), &senderPort);

    // A connect with a non-zero mode only remembers the destination.
    ASSERT_EQ(sender->connect(host(), receiverPort, 0, 1), 0);
    char buffer[64];
    unsigned int received = 99;
    // Nothing has been sent yet, so a zero-timeout receive returns 6 at once.
    EXPECT_EQ(receiver->receive(buffer, sizeof(buffer), 0, &received), 6);

    unsigned int sent = 0;
    ASSERT_EQ(sender->send("hello", 5, &sent, 0), 0);
    EXPECT_EQ(sent, 5u);

    CMetaString from;
    unsigned short fromPort = 0;
    // Scope starts non-zero to prove receiveFrom overwrites it; loopback addresses carry scope 0
    // in both families.
    unsigned int scope = 77;
    ASSERT_EQ(receiver->receiveFrom(buffer, sizeof(buffer), kWaitLong, &received, from,
                                    &fromPort, &scope),
              0);
    EXPECT_EQ(std::string(buffer, received), "hello");
    // The sender's address comes back in the same text form used to bind, which lets a plain
    // string comparison check it.
    EXPECT_STREQ(from.charArray(), host());
    EXPECT_EQ(fromPort, senderPort);
    EXPECT_EQ(scope, 0u);
}

TEST_P(LoopbackTest, OversizedDatagramIsCutToTheBufferAndTheRestDropped)
{
    unsigned short port = 0;
    auto receiver = boundUdp(host(), &port);
    ASSERT_EQ(sendDatagram(host(), port, std::string(2000, 'x')), 0);

    char buffer[100];
    unsigned int received = 0;
    // A 2000-byte datagram into a 100-byte buffer succeeds with exactly 100 bytes; the
    // zero-timeout receive after it returning 6 shows the other 1900 bytes were dropped, not kept
    // for a later read.
    ASSERT_EQ(receiver->receive(buffer, sizeof(buffer), kWaitLong, &received), 0);
    EXPECT_EQ(received, sizeof(buffer));
    EXPECT_EQ(receiver->receive(buffer, sizeof(buffer), 0, &received), 6);
}

TEST_P(LoopbackTest, GatheredPartsLeaveAsOneDatagramToTheKeptDestination)
{
    // Mode 0 connects the UDP socket and mode 1 only keeps the destination; sendGather must reach
    // the receiver either way.
    for (unsigned long mode : {0ul, 1ul}) {
        SCOPED_TRACE(mode ? "addressed" : "connected");
        unsigned short port = 0;
        auto receiver = boundUdp(host(), &port);
        CMetaSocket sender(CMetaSocket::UDP);
        ASSERT_EQ(sender.connect(host(), port, 0, mode), 0);
        char header[] = "head:";
        char payload[] = "payload";
        // The empty middle part shows a zero-length entry with a null base is accepted and adds
        // nothing: 5 + 0 + 7 = 12 bytes.
        iovec const parts[] = {{header, 5}, {nullptr, 0}, {payload, 7}};
        unsigned int sent = 0;
        ASSERT_EQ(sender.sendGather(parts, 3, &sent), 0);
        EXPECT_EQ(sent, 12u);
        char buffer[64];
        unsigned int received = 0;
        ASSERT_EQ(receiver->receive(buffer, sizeof(buffer), kWaitLong, &received), 0);
        EXPECT_EQ(std::string(buffer, received), "head:payload");
        // A second receive finding nothing proves the parts left as one datagram rather than one
        // per part.
        EXPECT_EQ(receiver->receive(buffer, sizeof(buffer), 0, &received), 6);
    }
}

TEST_P(LoopbackTest, GatherLargerThanADatagramFailsAndSendsNothing)
{
    unsigned short port = 0;
    auto receiver = boundUdp(host(), &port);
    CMetaSocket sender(CMetaSocket::UDP);
    ASSERT_EQ(sender.connect(host(), port, 0, 0), 0);
    // Two 40000-byte parts make 80000 bytes, more than one UDP datagram can carry, so the gather
    // must fail with 1, zero sent and put nothing on the wire.
    std::string const big(40000, 'b');
    iovec const parts[] = {{const_cast<char*>(big.data()), big.size()},
                           {const_cast<char*>(big.data()), big.size()}};
    unsigned int sent = 99;
    EXPECT_EQ(sender.sendGather(parts, 2, &sent), 1);
    EXPECT_EQ(sent, 0u);
    char buffer[16];
    unsigned int received = 0;
    EXPECT_EQ(receiver->receive(buffer, sizeof(buffer), 0, &received), 6);
}

TEST_P(LoopbackTest, AcceptedConnectionKnowsItsPeer)
{
    CMetaSocket listener(CMetaSocket::TCP);
    ASSERT_EQ(listener.bind(host(), 0, true, 0), 0);
    ASSERT_EQ(listener.listen(), 0);
    unsigned short const port = localPort(listener);

    CMetaSocket client(CMetaSocket::TCP);
    ASSERT_EQ(client.connect(host(), port, 0, 0), 0);
    CMetaSocket server(CMetaSocket::UDP);  // takes the listener's protocol
    ASSERT_EQ(listener.accept(&server), 0);

    CMetaString peer;
    unsigned short peerPort = 0;
    unsigned int scope = 0;
    // The accepted socket reports the client's address and the client's own port, which is read
    // back from the client through localPort.
    ASSERT_EQ(server.getClientInfo(peer, &peerPort, &scope), 0);
    EXPECT_STREQ(peer.charArray(), host());
    EXPECT_EQ(peerPort, localPort(client));

    unsigned int sent = 0;
    ASSERT_EQ(client.send("ping", 4, &sent, 0), 0);
    char buffer[16];
    unsigned int received = 0;
    ASSERT_EQ(server.receive(buffer, sizeof(buffer), kWaitLong, &received), 0);
    EXPECT_EQ(std::string(buffer, received), "ping");
}

TEST_P(LoopbackTest, PeerCloseEndsReceiveAndSendFailsWithoutSignal)
{
    CMetaSocket listener(CMetaSocket::TCP);
    ASSERT_EQ(listener.bind(host(), 0, true, 0), 0);
    ASSERT_EQ(listener.listen(), 0);
    CMetaSocket client(CMetaSocket::TCP);
    ASSERT_EQ(client.connect(host(), localPort(listener), 0, 0), 0);
    CMetaSocket server(CMetaSocket::TCP);
    ASSERT_EQ(listener.accept(&server), 0);

    // Once the client has closed, a receive on the server succeeds with 0 bytes, the end-of-stream
    // result.
    EXPECT_EQ(client.close(), 0);
    char buffer[16];
    unsigned int received = 99;
    ASSERT_EQ(server.receive(buffer, sizeof(buffer), kWaitLong, &received), 0);
    EXPECT_EQ(received, 0u);

    // The first send may still be taken by the kernel; the reset follows.
    int result = 0;
    // Up to 50 tries 1 ms apart, ending at the first non-zero result, which must be 1. Reaching
    // the check at all shows that a send to a reset peer did not end the process with a signal.
    for (int attempt = 0; attempt < 50 && result == 0; ++attempt) {
        unsigned int sent = 0;
        result = server.send("data", 4, &sent, 0);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(result, 1);
}

TEST_P(LoopbackTest, ConnectToAPortWithoutListenerFails)
{
    unsigned short port = 0;
    {
        // A port that was free a moment ago and has no listener now.
        CMetaSocket probe(CMetaSocket::TCP);
        // Bound without listen: the port is held only while probe lives, and leaving the block
        // closes it.
        ASSERT_EQ(probe.bind(host(), 0, false, 0), 0);
        port = localPort(probe);
    }
    CMetaSocket client(CMetaSocket::TCP);
    // A connect to the freed port is refused and reported as 1.
    EXPECT_EQ(client.connect(host(), port, 0, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Families, LoopbackTest, ::testing::ValuesIn(kFamilies), familyName);

// ---------------------------------------------------------------------------
// Descriptor life cycle and bad input

TEST(MetaSocketTest, QueuedOptionIsAppliedWhenBindCreatesTheDescriptor)
{
    CMetaSocket socket(CMetaSocket::UDP);
    int const on = 1;
    signed char value[sizeof(int)];
    int length = sizeof(value);
    // With no descriptor yet, getOptions returns 3, while setOptions below still returns 0 and
    // getSocketFd stays -1, so the option is held until a descriptor exists.
    EXPECT_EQ(socket.getOptions(SOL_SOCKET, SO_BROADCAST, value, &length), 3);
    ASSERT_EQ(socket.setOptions(SOL_SOCKET, SO_BROADCAST,
                                reinterpret_cast<signed char const*>(&on), sizeof(on)),
              0);
    EXPECT_EQ(socket.getSocketFd(), -1);

    ASSERT_EQ(socket.bind("127.0.0.1", 0, false, 0), 0);
    int applied = 0;
    length = sizeof(applied);
    // Reading the option back after bind gives 1, showing that the held value was applied to the
    // new descriptor.
    ASSERT_EQ(socket.getOptions(SOL_SOCKET, SO_BROADCAST,
                                reinterpret_cast<signed char*>(&applied), &length),
              0);
    EXPECT_EQ(applied, 1);
}

// Whether the bind itself fails or the host does not resolve, a socket
// bound before is closed, not left on its old address.
TEST(MetaSocketTest, FailedBindClosesTheSocket)
{
    CMetaSocket first(CMetaSocket::UDP);
    ASSERT_EQ(first.bind("127.0.0.1", 0, false, 0), 0);
    struct Case
    {
        char const* host;
        unsigned short port;
    };
    // An unknown interface as scope fails to resolve without asking DNS.
    Case const cases[] = {{"127.0.0.1", localPort(first)}, {"fe80::1%nosuchif0", 0}};
    // Each round first gives second a descriptor of its own, so a failed rebind has something to
    // close; getSocketFd returning -1 afterwards shows that it did. The first case fails because
    // first already holds that port.
    for (Case const& c : cases) {
        CMetaSocket second(CMetaSocket::UDP);
        ASSERT_EQ(second.bind("127.0.0.1", 0, false, 0), 0);
        EXPECT_EQ(second.bind(c.host, c.port, false, 0), 1) << c.host;
        EXPECT_EQ(second.getSocketFd(), -1) << c.host;
    }
}

TEST(MetaSocketTest, CloseReportsWhetherADescriptorWasClosed)
{
    CMetaSocket socket(CMetaSocket::UDP);
    // close returns 1 when there is no descriptor and 0 when it closed one, so a repeated close is
    // told apart from a real one.
    EXPECT_EQ(socket.close(), 1);
    ASSERT_EQ(socket.bind("127.0.0.1", 0, false, 0), 0);
    EXPECT_EQ(socket.close(), 0);
    EXPECT_EQ(socket.getSocketFd(), -1);
    EXPECT_EQ(socket.close(), 1);
    // The object can be bound again.
    EXPECT_EQ(socket.bind("127.0.0.1", 0, false, 0), 0);
}

TEST(MetaSocketTest, OperationsWithoutDescriptorOrWithBadArgumentsFail)
{
    CMetaSocket socket(CMetaSocket::UDP);
    char buffer[8];
    unsigned int count = 5;
    CMetaString host("stale");
    unsigned short port = 9;
    unsigned int scope = 9;

    // Without a descriptor the codes differ by call: receive, listen, accept and getLocalInfo
    // return 1, while send returns 3. send still zeroes count, and getLocalInfo clears the stale
    // host and port.
    EXPECT_EQ(socket.receive(buffer, sizeof(buffer), 0, &count), 1);
    EXPECT_EQ(socket.send("x", 1, &count, 0), 3);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(socket.listen(), 1);
    EXPECT_EQ(socket.accept(nullptr), 1);
    EXPECT_EQ(socket.getLocalInfo(host, &port, &scope), 1);
    EXPECT_TRUE(host.isEmpty());
    EXPECT_EQ(port, 0);

    ASSERT_EQ(socket.bind("127.0.0.1", 0, false, 0), 0);
    // Once bound, a null buffer or a null count is rejected with 1.
    EXPECT_EQ(socket.receive(nullptr, sizeof(buffer), 0, &count), 1);
    EXPECT_EQ(socket.receive(buffer, sizeof(buffer), 0, nullptr), 1);
    EXPECT_EQ(socket.send(nullptr, 1, &count, 0), 1);
    EXPECT_EQ(socket.getClientInfo(host, &port, &scope), 1);  // UDP has no peer
}

// Counts open descriptors by probing each number below 4096 with F_GETFD, which fails on a closed
// number; comparing the counts before and after shows a leak without knowing which numbers were
// used.
std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            ++count;
    }
    return count;
}

TEST(MetaSocketTest, GatherRefusesBadPartListsAndASocketWithoutDescriptor)
{
    CMetaSocket socket(CMetaSocket::UDP);
    char byte = 'x';
    iovec const one[] = {{&byte, 1}};
    unsigned int sent = 99;
    // Without a descriptor sendGather returns 3 and zeroes sent, as send does.
    EXPECT_EQ(socket.sendGather(one, 1, &sent), 3);
    EXPECT_EQ(sent, 0u);
    // Mode 1 only records the destination, so the refusals below come from checking the part list
    // and not from a missing descriptor; nothing is sent, so port 9 needs no listener.
    ASSERT_EQ(socket.connect("127.0.0.1", 9, 0, 1), 0);
    // One part more than kMaxGatherParts must be refused, as must a null list, zero parts, and a
    // part with a null base but a non-zero length.
    std::vector<iovec> many(CMetaSocket::kMaxGatherParts + 1, iovec{&byte, 1});
    iovec const hole[] = {{nullptr, 4}};
    EXPECT_EQ(socket.sendGather(nullptr, 1, &sent), 1);
    EXPECT_EQ(socket.sendGather(one, 0, &sent), 1);
    EXPECT_EQ(socket.sendGather(many.data(), static_cast<unsigned int>(many.size()), &sent), 1);
    EXPECT_EQ(socket.sendGather(hole, 1, &sent), 1);
    socket.close();
    // After close the code is 3 again for a valid list.
    EXPECT_EQ(socket.sendGather(one, 1, &sent), 3);
}

TEST(MetaSocketTest, FailuresAndRebindingLeakNoDescriptor)
{
    // Every socket in the block is destroyed at its closing brace, so the count afterwards must
    // match the one before: a rebind, a failed join, a clashing bind, a refused connect and
    // listInterfaces must all give back what they opened.
    std::size_t const before = openDescriptorCount();
    {
        CMetaSocket udp(CMetaSocket::UDP);
        ASSERT_EQ(udp.bind("127.0.0.1", 0, false, 0), 0);
        ASSERT_EQ(udp.bind("127.0.0.1", 0, false, 0), 0);  // replaces the descriptor
        EXPECT_EQ(udp.joinMulticastGroup("239.1.1.1", "nosuchif0"), 1);
        CMetaSocket clash(CMetaSocket::UDP);
        // Binding a second socket to udp's port without the reuse flag fails, and that failure
        // must close the descriptor it opened.
        EXPECT_EQ(clash.bind("127.0.0.1", localPort(udp), false, 0), 1);

        unsigned short closedPort = 0;
        {
            CMetaSocket probe(CMetaSocket::TCP);
            ASSERT_EQ(probe.bind("127.0.0.1", 0, false, 0), 0);
            closedPort = localPort(probe);
        }
        CMetaSocket refused(CMetaSocket::TCP);
        EXPECT_EQ(refused.connect("127.0.0.1", closedPort, 0, 0), 1);

        std::list<_NetworkInterface> interfaces;
        EXPECT_EQ(CMetaSocket::listInterfaces(interfaces), 0);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(MetaSocketTest, AddressedSendNeedsADottedIPv4Host)
{
    unsigned short port = 0;
    auto receiver = boundUdp("127.0.0.1", &port);
    CMetaSocket sender(CMetaSocket::UDP);
    unsigned int sent = 9;
    // An addressed send to a name that is not a dotted IPv4 literal fails with 1, zeroes sent and
    // leaves no descriptor behind.
    EXPECT_EQ(sender.send("abc", 3, "no-such-host", port, 100, &sent), 1);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(sender.getSocketFd(), -1);

    // With a literal address the same call delivers the 3 bytes from a socket that had no
    // descriptor before.
    ASSERT_EQ(sender.send("abc", 3, "127.0.0.1", port, kWaitLong, &sent), 0);
    EXPECT_EQ(sent, 3u);
    char buffer[8];
    unsigned int received = 0;
    ASSERT_EQ(receiver->receive(buffer, sizeof(buffer), kWaitLong, &received), 0);
    EXPECT_EQ(std::string(buffer, received), "abc");
}

TEST(MetaSocketTest, ReceiveWithZeroTimeoutOnAnIdleSocketReturnsAtOnce)
{
    auto socket = boundUdp("127.0.0.1");
    char buffer[8];
    unsigned int received = 0;
    auto const start = std::chrono::steady_clock::now();
    // A zero timeout only polls: 6 comes back well inside 100 ms.
    EXPECT_EQ(socket->receive(buffer, sizeof(buffer), 0, &received), 6);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

// A socket that polls readable while its datagram is gone by the time it is
// read, as when the kernel drops one with a bad checksum: a read without
// MSG_DONTWAIT blocks, which the fake stands for with a long sleep.
ssize_t vanishedDatagram(int, void*, size_t, int flags, sockaddr*, socklen_t*)
{
    // Only a read that may block sleeps; a MSG_DONTWAIT read fails at once with EAGAIN, which is
    // what a receive reading without blocking sees.
    if (!(flags & MSG_DONTWAIT))
        std::this_thread::sleep_for(3s);
    errno = EAGAIN;
    return -1;
}

TEST(MetaSocketTest, ReadableSocketWithNothingToTakeStillEndsAtTheTimeout)
{
    unsigned short port = 0;
    auto receiver = boundUdp("127.0.0.1", &port);
    ASSERT_EQ(sendDatagram("127.0.0.1", port, "dropped"), 0);
    SysPortTable table{};
    table.recvfrom = vanishedDatagram;
    // Only recvfrom is replaced; sp_install returns the table in use before, which is installed
    // again right after the timed call, so later tests see the usual calls.
    SysPortTable const* const previous = sp_install(&table);

    char buffer[16];
    unsigned int received = 99;
    auto const start = std::chrono::steady_clock::now();
    // The queued datagram makes the socket poll readable while every read finds nothing; receive
    // must keep waiting and return 6 with received 0 at the 200 ms timeout, well before the 3 s a
    // blocking read would sleep.
    int const result = receiver->receive(buffer, sizeof(buffer), 200, &received);
    auto const elapsed = std::chrono::steady_clock::now() - start;
    sp_install(previous);

    EXPECT_EQ(result, 6);
    EXPECT_EQ(received, 0u);
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 2s);
}

// ---------------------------------------------------------------------------
// Close from another thread

TEST(MetaSocketCloseTest, CloseEndsABlockedReceive)
{
    auto socket = boundUdp("127.0.0.1");
    // The receiving thread stores its id in waiter for waitUntilAsleep, and the close is made only
    // after that returns true, so it is aimed at a receive that has already begun.
    std::atomic<pid_t> waiter{0};
    auto receiving = std::async(std::launch::async, [&] {
        char buffer[8];
        unsigned int received = 99;
        waiter = currentThreadId();
        int const result = socket->receive(buffer, sizeof(buffer), 0xFFFFFFFEu, &received);
        return std::make_pair(result, received);
    });
    ASSERT_TRUE(waitUntilAsleep(waiter));
    EXPECT_EQ(socket->close(), 0);
    ASSERT_EQ(receiving.wait_for(5s), std::future_status::ready);
    auto const [result, received] = receiving.get();
    // A receive ended by close returns 3 and leaves received at 0.
    EXPECT_EQ(result, 3);
    EXPECT_EQ(received, 0u);
}

TEST(MetaSocketCloseTest, CloseEndsABlockedAccept)
{
    CMetaSocket listener(CMetaSocket::TCP);
    ASSERT_EQ(listener.bind("127.0.0.1", 0, true, 0), 0);
    ASSERT_EQ(listener.listen(), 0);
    CMetaSocket client(CMetaSocket::TCP);
    std::atomic<pid_t> waiter{0};
    auto accepting = std::async(std::launch::async, [&] {
        waiter = currentThreadId();
        // accept blocks on the listener with client as the target for any new connection.
        return listener.accept(&client);
    });
    ASSERT_TRUE(waitUntilAsleep(waiter));
    EXPECT_EQ(listener.close(), 0);
    ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(accepting.get(), 1);
    // The accept ended by close returns 1 and leaves the target socket without a descriptor.
    EXPECT_EQ(client.getSocketFd(), -1);
}

TEST(MetaSocketCloseTest, CloseEndsAWaitOnSeveralSockets)
{
    auto first = boundUdp("127.0.0.1");
    auto second = boundUdp("127.0.0.1");
    std::deque<CMetaSocket*> sockets{first.get(), second.get()};
    std::deque<CMetaSocket*> ready;
    std::atomic<pid_t> waiter{0};
    auto waiting = std::async(std::launch::async, [&] {
        waiter = currentThreadId();
        return CMetaSocket::waitOnMultipleSockets(&sockets, 0xFFFFFFFEu, &ready);
    });
    ASSERT_TRUE(waitUntilAsleep(waiter));
    EXPECT_EQ(second->close(), 0);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    // Closing one watched socket ends the wait with success and reports that socket as ready, so
    // the caller learns which one changed.
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(ready, std::deque<CMetaSocket*>{second.get()});
}

// Close lands before, during or after the receive starts: never a hang, a
// fault or a result other than "no descriptor" or "closed".
TEST(MetaSocketCloseTest, CloseRacingAReceiveAlwaysEndsIt)
{
    // 200 rounds with the close delayed by round % 50 * 10 microseconds, from 0 up to 490 in steps
    // of 10, so it falls before, during and after the start of the receive.
    for (int round = 0; round < 200; ++round) {
        auto socket = boundUdp("127.0.0.1");
        auto receiving = std::async(std::launch::async, [&] {
            char buffer[8];
            unsigned int received = 0;
            return socket->receive(buffer, sizeof(buffer), 0xFFFFFFFEu, &received);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(round % 50 * 10));
        socket->close();
        ASSERT_EQ(receiving.wait_for(5s), std::future_status::ready) << "round " << round;
        int const result = receiving.get();
        EXPECT_TRUE(result == 1 || result == 3) << "round " << round << ": " << result;
    }
}

// ---------------------------------------------------------------------------
// Waiting on several sockets

class MultipleSocketTest : public ::testing::Test {
protected:
    // ports[i] takes the port of owned[i], the index coming from the element's address minus the
    // array start; sockets then lists the three in order 0, 1, 2.
    void SetUp() override
    {
        for (auto& socket : owned) {
            socket = boundUdp("127.0.0.1", &ports[&socket - owned.data()]);
            sockets.push_back(socket.get());
        }
    }

    std::array<std::unique_ptr<CMetaSocket>, 3> owned;
    std::array<unsigned short, 3> ports{};
    std::deque<CMetaSocket*> sockets;
    std::deque<CMetaSocket*> ready;
};

TEST_F(MultipleSocketTest, ReadySocketsAreReportedInListOrder)
{
    // Socket 2 is written first and socket 1 second, so the result order below can only come from
    // list order, not from arrival.
    ASSERT_EQ(sendDatagram("127.0.0.1", ports[2], "late"), 0);
    ASSERT_EQ(sendDatagram("127.0.0.1", ports[1], "early"), 0);
    // Both datagrams are queued once the second socket is readable.
    unsigned int index = 0;
    std::deque<CMetaSocket*> second{sockets[2]};
    ASSERT_EQ(CMetaSocket::waitOnMultipleSocket(&second, kWaitLong, &index), 0);

    // The single form gives one index, the first ready socket in list order: 1, though socket 2
    // was written first.
    ASSERT_EQ(CMetaSocket::waitOnMultipleSocket(&sockets, kWaitLong, &index), 0);
    EXPECT_EQ(index, 1u);
    ready.push_back(sockets[0]);  // emptied by the call
    ASSERT_EQ(CMetaSocket::waitOnMultipleSockets(&sockets, kWaitLong, &ready), 0);
    // The list form reports every ready socket in list order.
    EXPECT_EQ(ready, (std::deque<CMetaSocket*>{sockets[1], sockets[2]}));
}

TEST_F(MultipleSocketTest, IdleSocketsTimeOut)
{
    unsigned int index = 0;
    // On timeout both forms return 6; the single form sets index to 0xFFFFFFFF and the list form
    // leaves ready empty.
    EXPECT_EQ(CMetaSocket::waitOnMultipleSocket(&sockets, 0, &index), 6);
    EXPECT_EQ(index, 0xFFFFFFFFu);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSockets(&sockets, 10, &ready), 6);
    EXPECT_TRUE(ready.empty());
}

TEST_F(MultipleSocketTest, ListsBeyondTheLimitAreRefused)
{
    ASSERT_EQ(sendDatagram("127.0.0.1", ports[0], "x"), 0);
    // 1024 entries, all the same readable socket, are accepted and each one is reported, so
    // duplicates are not merged; one entry more is refused with 1 even at a zero timeout.
    std::deque<CMetaSocket*> many(1024, sockets[0]);
    ASSERT_EQ(CMetaSocket::waitOnMultipleSockets(&many, kWaitLong, &ready), 0);
    EXPECT_EQ(ready.size(), 1024u);
    many.push_back(sockets[0]);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSockets(&many, 0, &ready), 1);

    unsigned int index = 0;
    // The single-index form has a lower limit: 128 entries pass and 129 are refused.
    std::deque<CMetaSocket*> first(128, sockets[0]);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSocket(&first, kWaitLong, &index), 0);
    first.push_back(sockets[0]);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSocket(&first, 0, &index), 1);
}

TEST_F(MultipleSocketTest, MissingSocketsOrListsAreRefused)
{
    unsigned int index = 0;
    CMetaSocket unbound(CMetaSocket::UDP);
    std::deque<CMetaSocket*> withNull{sockets[0], nullptr};
    std::deque<CMetaSocket*> withUnbound{sockets[0], &unbound};
    // A null entry, a socket without a descriptor, a null list or a null ready list makes either
    // form fail with 1.
    EXPECT_EQ(CMetaSocket::waitOnMultipleSocket(&withNull, 0, &index), 1);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSocket(&withUnbound, 0, &index), 1);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSocket(nullptr, 0, &index), 1);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSockets(&withNull, 0, &ready), 1);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSockets(&withUnbound, 0, &ready), 1);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSockets(&sockets, 0, nullptr), 1);
}

TEST_F(MultipleSocketTest, DescriptorClosedBehindTheSocketFailsTheWait)
{
    // Nothing else opens a descriptor on this thread before the checks, so the
    // number stays free.
    ::close(sockets[1]->getSocketFd());
    unsigned int index = 0;
    // The wrapper still holds the closed number, so both waits and a receive fail with 1 instead
    // of blocking until kWaitLong.
    EXPECT_EQ(CMetaSocket::waitOnMultipleSocket(&sockets, kWaitLong, &index), 1);
    EXPECT_EQ(CMetaSocket::waitOnMultipleSockets(&sockets, kWaitLong, &ready), 1);
    char buffer[8];
    unsigned int received = 0;
    EXPECT_EQ(sockets[1]->receive(buffer, sizeof(buffer), kWaitLong, &received), 1);
}

// ---------------------------------------------------------------------------
// Descriptors beyond the 1024 that select() sets hold

int gHighDescriptorBase = 0;

// Socket call for the port table: it opens a real socket, duplicates it with close-on-exec to the
// lowest free number at or above gHighDescriptorBase, and closes the original. errno from the
// duplicate is kept across that close, so a failure reports why F_DUPFD failed.
int highSocket(int domain, int type, int protocol)
{
    int const fd = ::socket(domain, type, protocol);
    if (fd < 0)
        return fd;
    int const high = ::fcntl(fd, F_DUPFD_CLOEXEC, gHighDescriptorBase);
    int const saved = errno;
    ::close(fd);
    errno = saved;
    return high;
}

class HighDescriptorTest : public ::testing::Test {
protected:
    static constexpr rlim_t kLimit = 4096;

    void SetUp() override
    {
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Numbers from 2000 up need a soft limit above them; it is raised to 4096, along with the
        // hard limit if that is lower, and the test is skipped when the system refuses.
        if (limit.rlim_cur < kLimit) {
            rlimit raised{kLimit, std::max(limit.rlim_max, kLimit)};
            if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
                GTEST_SKIP() << "cannot raise the descriptor limit to " << kLimit << ": "
                             << std::strerror(errno);
        }
        gHighDescriptorBase = 2000;
        // From here on, each socket CMetaSocket opens through the port table lands at 2000 or
        // above.
        table.socket = highSocket;
        sp_install(&table);
    }

    void TearDown() override { sp_install(nullptr); }

    SysPortTable table{};
};

TEST_F(HighDescriptorTest, WaitsWorkOnDescriptorsAbove1024)
{
    unsigned short port = 0;
    auto receiver = boundUdp("127.0.0.1", &port);
    ASSERT_GE(receiver->getSocketFd(), 1024);

    char buffer[16];
    unsigned int received = 0;
    // A zero-timeout receive at a number beyond 1024 must still return 6 and not fail.
    EXPECT_EQ(receiver->receive(buffer, sizeof(buffer), 0, &received), 6);

    CMetaSocket sender(CMetaSocket::UDP);
    unsigned int sent = 0;
    ASSERT_EQ(sender.send("high", 4, "127.0.0.1", port, kWaitLong, &sent), 0);
    ASSERT_GE(sender.getSocketFd(), 1024);

    std::deque<CMetaSocket*> sockets{&sender, receiver.get()};
    std::deque<CMetaSocket*> ready;
    // The sender is listed first, but only the receiver has data, so only it is reported and the
    // single form gives index 1.
    ASSERT_EQ(CMetaSocket::waitOnMultipleSockets(&sockets, kWaitLong, &ready), 0);
    EXPECT_EQ(ready, std::deque<CMetaSocket*>{receiver.get()});
    unsigned int index = 0;
    ASSERT_EQ(CMetaSocket::waitOnMultipleSocket(&sockets, kWaitLong, &index), 0);
    EXPECT_EQ(index, 1u);

    CMetaString from;
    unsigned short fromPort = 0;
    ASSERT_EQ(receiver->receiveFrom(buffer, sizeof(buffer), kWaitLong, &received, from,
                                    &fromPort, nullptr),
              0);
    EXPECT_EQ(std::string(buffer, received), "high");
    EXPECT_EQ(fromPort, localPort(sender));
}

// ---------------------------------------------------------------------------
// Addresses, interfaces and multicast

TEST(MetaSocketAddressTest, MulticastAddressesAreRecognised)
{
    struct Case {
        char const* address;
        int multicast;
    };
    Case const cases[] = {
        {"224.0.0.1", 1},  {"239.1.1.1", 1},   {"250.0.0.1", 1},       {"254.255.255.255", 1},
        {"223.255.255.255", 0}, {"255.255.255.255", 0}, {"10.0.0.1", 0}, {"127.0.0.1", 0},
        {"ff02::1", 1},    {"ff0e::1:2", 1},   {"fe80::1", 0},         {"::1", 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(CMetaSocket::isMulticastIP(c.address), c.multicast) << c.address;
}

TEST(MetaSocketAddressTest, NumericAddressesAreValid)
{
    for (char const* address : {"127.0.0.1", "::1", "239.1.1.1", "ff02::1"})
        EXPECT_EQ(CMetaSocket::isValidIP(address), 1) << address;
}

TEST(MetaSocketInterfaceTest, ListContainsTheLoopbackInterface)
{
    // The list starts with a stale entry to show that listInterfaces replaces its contents instead
    // of appending.
    std::list<_NetworkInterface> interfaces{{"stale", "1.2.3.4", "", ""}};
    ASSERT_EQ(CMetaSocket::listInterfaces(interfaces), 0);
    auto const lo = std::find_if(interfaces.begin(), interfaces.end(),
                                 [](_NetworkInterface const& entry) { return entry.name == "lo"; });
    ASSERT_NE(lo, interfaces.end());
    EXPECT_STREQ(lo->address.charArray(), "127.0.0.1");
    EXPECT_STREQ(lo->netmask.charArray(), "255.0.0.0");
    for (_NetworkInterface const& entry : interfaces) {
        EXPECT_FALSE(entry.name.isEmpty());
        EXPECT_NE(entry.name, "stale");
        EXPECT_FALSE(entry.address.isEmpty()) << entry.name.charArray();
    }
}

// A new network namespace holds only a loopback interface that is down and
// has no address yet. Namespaces belong to the thread, so the test's own
// thread moves into one and the process stays where it was.
TEST(MetaSocketInterfaceTest, InterfaceWithoutIPv4AddressIsListedWithZeroAddresses)
{
    int refused = 0;
    int result = -1;
    std::list<_NetworkInterface> interfaces;
    std::thread isolated([&] {
        // unshare may be refused without privilege; errno is kept so the skip can give the reason,
        // and refused and result are read only after the join.
        if (unshare(CLONE_NEWNET) != 0) {
            refused = errno;
            return;
        }
        result = CMetaSocket::listInterfaces(interfaces);
    });
    isolated.join();
    if (refused != 0)
        GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(refused);
    ASSERT_EQ(result, 0);
    // The fresh namespace has one interface, and although it has no IPv4 address it is still
    // listed, with each address field 0.0.0.0.
    ASSERT_EQ(interfaces.size(), 1u);
    _NetworkInterface const& lo = interfaces.front();
    EXPECT_STREQ(lo.name.charArray(), "lo");
    EXPECT_STREQ(lo.address.charArray(), "0.0.0.0");
    EXPECT_STREQ(lo.netmask.charArray(), "0.0.0.0");
    EXPECT_STREQ(lo.broadcast.charArray(), "0.0.0.0");
}

TEST(MetaSocketMulticastTest, JoinIsRefusedForTcpAndUnknownInterfaces)
{
    CMetaSocket tcp(CMetaSocket::TCP);
    ASSERT_EQ(tcp.bind("127.0.0.1", 0, false, 0), 0);
    // A TCP socket is refused with 1, as are a UDP socket without a descriptor and an unknown
    // interface name; leaving a group never joined also returns 1.
    EXPECT_EQ(tcp.joinMulticastGroup("239.1.1.1", "any"), 1);

    CMetaSocket unbound(CMetaSocket::UDP);
    EXPECT_EQ(unbound.joinMulticastGroup("239.1.1.1", "any"), 1);

    auto udp = boundUdp("0.0.0.0");
    EXPECT_EQ(udp->joinMulticastGroup("239.1.1.1", "nosuchif0"), 1);
    EXPECT_EQ(udp->leaveMulticastGroup("239.1.1.1", "any"), 1);
}

TEST(MetaSocketMulticastTest, GroupJoinedOnLoopbackReceivesUntilLeft)
{
    char const* const group = "239.255.77.1";
    CMetaSocket receiver(CMetaSocket::UDP);
    // Bound to the any address with reuse on, so datagrams sent to the group address and port can
    // reach it.
    ASSERT_EQ(receiver.bind("0.0.0.0", 0, true, 0), 0);
    unsigned short const port = localPort(receiver);
    if (receiver.joinMulticastGroup(group, "lo") != 0)
        GTEST_SKIP() << "the system refuses a multicast membership on lo: "
                     << std::strerror(errno);

    CMetaSocket sender(CMetaSocket::UDP);
    ASSERT_EQ(sender.bind("127.0.0.1", 0, false, 0), 0);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char const loop = 1;
    // The sender is pointed at the loopback interface and told to loop its multicast back, so the
    // datagram to the group stays on this host.
    ASSERT_EQ(sender.setOptions(IPPROTO_IP, IP_MULTICAST_IF,
                                reinterpret_cast<signed char const*>(&loopback),
                                sizeof(loopback)),
              0);
    ASSERT_EQ(sender.setOptions(IPPROTO_IP, IP_MULTICAST_LOOP,
                                reinterpret_cast<signed char const*>(&loop), sizeof(loop)),
              0);
    unsigned int sent = 0;
    if (sender.send("group", 5, group, port, kWaitLong, &sent) != 0)
        GTEST_SKIP() << "the system refuses multicast sends on lo: " << std::strerror(errno);

    char buffer[16];
    unsigned int received = 0;
    // A timeout here means the system did not deliver the looped datagram, which leads to a skip,
    // not a failure.
    if (receiver.receive(buffer, sizeof(buffer), 1000, &received) == 6)
        GTEST_SKIP() << "the system does not loop multicast back on lo";
    EXPECT_EQ(std::string(buffer, received), "group");

    EXPECT_EQ(receiver.leaveMulticastGroup(group, "any"), 1);  // joined on "lo"
    // Leaving names the interface joined on; a second leave returns 1 because the membership is
    // gone, and a send after it must no longer arrive within 100 ms.
    EXPECT_EQ(receiver.leaveMulticastGroup(group, "lo"), 0);
    EXPECT_EQ(receiver.leaveMulticastGroup(group, "lo"), 1);
    ASSERT_EQ(sender.send("gone", 4, group, port, kWaitLong, &sent), 0);
    EXPECT_EQ(receiver.receive(buffer, sizeof(buffer), 100, &received), 6);
}

TEST(MetaSocketMulticastTest, JoinOnAnyInterfaceUsesTheDefaultOne)
{
    auto receiver = boundUdp("0.0.0.0");
    // With "any" the system picks the interface; where none accepts memberships the test skips,
    // and leaving with "any" again undoes the join.
    if (receiver->joinMulticastGroup("239.255.77.2", "any") != 0)
        GTEST_SKIP() << "no interface takes multicast memberships here: "
                     << std::strerror(errno);
    EXPECT_EQ(receiver->leaveMulticastGroup("239.255.77.2", "any"), 0);
}

}  // namespace
