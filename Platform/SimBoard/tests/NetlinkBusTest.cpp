// The in-memory netlink bus of the FPGA driver's interrupt protocol.

#include "simboard/SimBoard.h"
#include "sysport/SysPort.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using simboard::SimBoard;

// Owns one netlink socket opened through the system-call port. It closes the socket on destruction
// unless release() has handed the descriptor over.
class Socket
{
public:
    explicit Socket(int protocol) : m_fd(sp_socket(AF_NETLINK, SOCK_RAW, protocol)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            sp_close(m_fd);
    }
    int fd() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    int bind(uint32_t port, uint32_t groups)
    {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_pid = port;
        address.nl_groups = groups;
        return sp_bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    int setTimeout(long ms)
    {
        // Splits milliseconds into whole seconds and microseconds, so 30 ms becomes {0, 30000}.
        timeval timeout{ms / 1000, (ms % 1000) * 1000};
        return sp_setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    ssize_t receive(std::vector<uint8_t>& bytes, sockaddr_nl* from = nullptr, int flags = 0)
    {
        // The buffer is reset to 80 bytes before each receive and then cut to the returned length,
        // so a longer datagram yields at most 80 bytes.
        bytes.assign(80, 0);
        iovec part{bytes.data(), bytes.size()};
        sockaddr_nl source{};
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof source;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t n = sp_recvmsg(m_fd, &message, flags);
        if (n >= 0)
            bytes.resize(size_t(n));
        // The source address is copied out whether or not the receive succeeded.
        if (from)
            *from = source;
        return n;
    }

    ssize_t sendTo(uint32_t port, const std::vector<uint8_t>& bytes)
    {
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_pid = port;
        // Sends never wait. A port that no socket is bound to fails at once with ECONNREFUSED.
        return sp_sendto(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int m_fd;
};

// Reads the interrupt line from the 4 bytes right after the 16-byte netlink header, which is why
// interrupt messages are 20 bytes long.
uint32_t lineOf(const std::vector<uint8_t>& message)
{
    uint32_t line = 0;
    std::memcpy(&line, message.data() + sizeof(nlmsghdr), sizeof line);
    return line;
}

class NetlinkBusTest : public ::testing::Test
{
protected:
    // Board index 1 gives netlink protocol 30, which is 31 minus the index.
    NetlinkBusTest() : m_board(boardOne()) {}
    void SetUp() override { ASSERT_TRUE(m_board.install()); }

    static simboard::SimBoardConfig boardOne()
    {
        simboard::SimBoardConfig config;
        config.boardIndex = 1;
        return config;
    }

    SimBoard m_board;
};

TEST_F(NetlinkBusTest, TheProtocolIs31MinusTheBoardIndex)
{
    EXPECT_EQ(m_board.netlinkProtocol(), 30);
    Socket socket(30);
    EXPECT_GE(socket.fd(), 0);
}

TEST_F(NetlinkBusTest, InterruptsReachTheSocketsOfTheirGroupOnly)
{
    Socket low(30), high(30), other(30);
    // Groups are bit masks: 1u << 3 joins group 3 and 1u << 4 joins group 4. The third socket
    // joins no group.
    ASSERT_EQ(low.bind(0x10001, 1u << 3), 0);
    ASSERT_EQ(high.bind(0x10002, 1u << 4), 0);
    ASSERT_EQ(other.bind(0x10003, 0), 0);
    // A 1 ms time-out lets the socket with no group fail quickly with EAGAIN.
    for (Socket* s : {&low, &high, &other})
        ASSERT_EQ(s->setTimeout(1), 0);

    // Line 35 shares group 3 with line 3.
    EXPECT_EQ(m_board.raiseInterrupt(35), 1);
    EXPECT_EQ(m_board.raiseInterrupt(4), 1);
    std::vector<uint8_t> message;
    sockaddr_nl from{};
    ASSERT_EQ(low.receive(message, &from), 20);
    EXPECT_EQ(lineOf(message), 35u);
    // Messages raised by the board arrive from port 0 with the group's bit in nl_groups.
    EXPECT_EQ(from.nl_pid, 0u);
    EXPECT_EQ(from.nl_groups, 1u << 3);
    ASSERT_EQ(high.receive(message), 20);
    EXPECT_EQ(lineOf(message), 4u);
    EXPECT_EQ(other.receive(message), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(NetlinkBusTest, DatagramsGoToTheSocketBoundWithThePortId)
{
    Socket receiver(30), sender(30);
    ASSERT_EQ(receiver.bind(0x20005, 0), 0);
    const std::vector<uint8_t> payload(20, 0x7E);
    EXPECT_EQ(sender.sendTo(0x20005, payload), 20);
    EXPECT_EQ(sender.sendTo(0x20006, payload), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    std::vector<uint8_t> message;
    sockaddr_nl from{};
    ASSERT_EQ(receiver.receive(message, &from, MSG_DONTWAIT), 20);
    EXPECT_EQ(message, payload);
    EXPECT_NE(from.nl_pid, 0u);  // the sender was bound on its first send
}

TEST_F(NetlinkBusTest, BindingRules)
{
    Socket first(30), second(30);
    ASSERT_EQ(first.bind(0x30001, 1), 0);
    EXPECT_EQ(second.bind(0x30001, 1), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    // Rebinding with the same port is accepted and widens the groups. Changing a port that is
    // already bound gives EINVAL, and a port taken by another socket gives EADDRINUSE.
    EXPECT_EQ(first.bind(0x30001, 3), 0);  // rejoining with more groups
    EXPECT_EQ(first.bind(0x30002, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(m_board.raiseInterrupt(1), 1);
}

TEST_F(NetlinkBusTest, ReceiveTimesOutWithEagain)
{
    Socket socket(30);
    ASSERT_EQ(socket.bind(0x40001, 1), 0);
    ASSERT_EQ(socket.setTimeout(30), 0);
    std::vector<uint8_t> message;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.receive(message), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

TEST_F(NetlinkBusTest, BlockedReceiveIsWokenByAnInterruptWhileTheBoardStaysUsable)
{
    Socket socket(30);
    ASSERT_EQ(socket.bind(0x50001, 1u << 7), 0);
    std::atomic<ssize_t> received{0};
    std::vector<uint8_t> message;
    std::thread receiver([&] { received = socket.receive(message); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The blocked receive holds no board lock.
    EXPECT_EQ(m_board.gpio(32), 0);
    EXPECT_EQ(m_board.raiseInterrupt(7), 1);
    receiver.join();
    EXPECT_EQ(received, 20);
    EXPECT_EQ(lineOf(message), 7u);
}

TEST_F(NetlinkBusTest, ClosingWakesABlockedReceiver)
{
    Socket socket(30);
    ASSERT_EQ(socket.bind(0x60001, 1), 0);
    std::atomic<ssize_t> received{0};
    std::atomic<int> error{0};
    std::vector<uint8_t> message;
    // The receiver reads the socket's number, so it is only given up once
    // the receiver is done.
    const int fd = socket.fd();
    std::thread receiver([&] {
        received = socket.receive(message);
        error = errno;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Closing the descriptor from this thread wakes the blocked receive with EBADF. release()
    // afterwards keeps the destructor from closing the number a second time.
    EXPECT_EQ(sp_close(fd), 0);
    receiver.join();
    socket.release();
    EXPECT_EQ(received, -1);
    EXPECT_EQ(error, EBADF);
}

TEST_F(NetlinkBusTest, LongDatagramsAreTruncatedToTheBuffer)
{
    Socket socket(30);
    ASSERT_EQ(socket.bind(0x70001, 1), 0);
    // sendNetlinkMulticast returns the number of sockets reached. The 100-byte datagram then meets
    // a 24-byte buffer.
    ASSERT_EQ(m_board.sendNetlinkMulticast(1, std::vector<uint8_t>(100, 1)), 1);
    uint8_t buffer[24];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // MSG_PEEK with MSG_TRUNC reports the full 100 bytes and leaves the datagram queued. The real
    // read then returns 24 bytes and sets MSG_TRUNC in msg_flags.
    EXPECT_EQ(sp_recvmsg(socket.fd(), &message, MSG_PEEK | MSG_TRUNC), 100);
    EXPECT_EQ(sp_recvmsg(socket.fd(), &message, 0), 24);
    EXPECT_TRUE(message.msg_flags & MSG_TRUNC);
}

TEST_F(NetlinkBusTest, OtherSocketsAreLeftToTheSystem)
{
    // A socket that is not netlink passes through to the system. Binding to port 0 on loopback
    // gets a port, getsockname reads it back, and the socket sends to itself.
    const int udp = sp_socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(sp_bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const char sent[] = "loop";
    EXPECT_EQ(sp_sendto(udp, sent, sizeof sent, 0, reinterpret_cast<sockaddr*>(&address),
                        sizeof address),
              ssize_t(sizeof sent));
    char received[8] = {};
    EXPECT_EQ(sp_recvfrom(udp, received, sizeof received, 0, nullptr, nullptr),
              ssize_t(sizeof sent));
    EXPECT_STREQ(received, "loop");
    sp_close(udp);
}

}  // namespace
