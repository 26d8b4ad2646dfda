// Which user the host takes for the other end of a loopback connection: the
// row reader given the kernel's socket tables as text, and the whole check
// on real connections of this process.

#include "PeerUser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An address given as its bytes in network order (hex), as this machine's
// kernel prints it in its tables: each 32-bit word read in the machine's
// byte order.
std::string kernelWords(std::string const& bytes)
{
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        std::string word = bytes.substr(at, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = word.substr(6, 2) + word.substr(4, 2) + word.substr(2, 2) + word.substr(0, 2);
#endif
        text += word;
    }
    return text;
}

std::string end(std::string const& bytes, unsigned port)
{
    char text[8];
    std::snprintf(text, sizeof text, ":%04X", port);
    return kernelWords(bytes) + text;
}

sockaddr_storage socketAddress(const char* address, unsigned short port)
{
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    }
    return storage;
}

constexpr const char* kEstablished = "01";
constexpr const char* kFinWait1 = "04";
constexpr const char* kFinWait2 = "05";
constexpr const char* kTimeWait = "06";
constexpr const char* kCloseWait = "08";
constexpr const char* kLastAck = "09";
constexpr const char* kListen = "0A";
constexpr const char* kClosing = "0B";

struct Row {
    std::string own;
    std::string other;
    const char* state;
    long user;
    // A socket no process holds any more: the kernel prints inode 0.
    bool orphaned = false;
};

std::string table(std::vector<Row> const& rows)
{
    std::string text = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                       "retrnsmt   uid  timeout inode\n";
    int slot = 0;
    for (Row const& row : rows) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "%4d: %s %s %s 00000000:00000000 00:00000000 00000000 %5ld        0 %d 1 "
                      "0000000000000000 20 4 30 10 -1\n",
                      slot, row.own.c_str(), row.other.c_str(), row.state, row.user,
                      row.orphaned ? 0 : 20000 + slot);
        text += line;
        ++slot;
    }
    return text;
}

// The peer 127.0.0.1:40000 (or ::1 port 40000) reached the host at port
// 8080; the peer's row has its own end first. A live row is established, or
// half-closed by a client that sent its request and shut its sending side,
// while its process still holds the socket.
TEST(PeerUserTable, OnlyALiveRowOfThePeersEndNamesItsUser)
{
    std::string const v4 = "7F000001";
    std::string const mapped = "00000000000000000000FFFF7F000001";
    std::string const v6 = "00000000000000000000000000000001";
    std::string const none4 = "00000000";
    std::string const none6 = "00000000000000000000000000000000";
    struct Case {
        const char* what;
        bool ipv6Table;
        const char* address;
        std::vector<Row> rows;
        long user;
    } const cases[] = {
        {"IPv4: an earlier connection's TIME_WAIT row of user 0 comes first", false, "127.0.0.1",
         {{end(v4, 40000), end(v4, 8080), kTimeWait, 0},
          {end(v4, 8080), end(none4, 0), kListen, 0},
          {end(v4, 8080), end(v4, 40000), kEstablished, 0},
          {end(v4, 40000), end(v4, 8080), kEstablished, 1000}},
         1000},
        {"IPv4: only the host's own end is established", false, "127.0.0.1",
         {{end(v4, 8080), end(v4, 40000), kEstablished, 0}}, -1},
        {"IPv4: the peer's addresses only in TIME_WAIT and LISTEN rows", false, "127.0.0.1",
         {{end(v4, 40000), end(v4, 8080), kTimeWait, 0},
          {end(v4, 40000), end(v4, 8080), kListen, 7}},
         -1},
        {"IPv4: established rows of other ports", false, "127.0.0.1",
         {{end(v4, 40001), end(v4, 8080), kEstablished, 5},
          {end(v4, 40000), end(v4, 8081), kEstablished, 6}},
         -1},
        {"IPv4 peer of a dual-stack socket: mapped in the IPv6 table", true, "127.0.0.1",
         {{end(mapped, 40000), end(mapped, 8080), kTimeWait, 0},
          {end(v4 + v4 + v4 + v4, 40000), end(v4 + v4 + v4 + v4, 8080), kEstablished, 9},
          {end(mapped, 40000), end(mapped, 8080), kEstablished, 1000}},
         1000},
        {"IPv6 peer", true, "::1",
         {{end(v6, 40000), end(v6, 8080), kTimeWait, 0},
          {end(v6, 8080), end(none6, 0), kListen, 0},
          {end(v6, 40000), end(v6, 8080), kEstablished, 1001}},
         1001},
        {"IPv6 peer: not in the IPv4 table", false, "::1",
         {{end(v4, 40000), end(v4, 8080), kEstablished, 1002}}, -1},
        {"IPv4: the peer shut its sending side, not yet acknowledged", false, "127.0.0.1",
         {{end(v4, 40000), end(v4, 8080), kTimeWait, 0},
          {end(v4, 8080), end(v4, 40000), kCloseWait, 0},
          {end(v4, 40000), end(v4, 8080), kFinWait1, 1000}},
         1000},
        {"IPv4: the peer shut its sending side, acknowledged", false, "127.0.0.1",
         {{end(v4, 8080), end(v4, 40000), kCloseWait, 0},
          {end(v4, 40000), end(v4, 8080), kFinWait2, 1000}},
         1000},
        {"IPv4 peer of a dual-stack socket, half-closed", true, "127.0.0.1",
         {{end(mapped, 40000), end(mapped, 8080), kFinWait2, 1000}}, 1000},
        {"IPv6 peer, half-closed", true, "::1",
         {{end(v6, 40000), end(v6, 8080), kFinWait1, 1001}}, 1001},
        {"IPv4: the peer closed its socket, no process holds its row", false, "127.0.0.1",
         {{end(v4, 40000), end(v4, 8080), kFinWait2, 0, true},
          {end(v4, 40000), end(v4, 8080), kFinWait1, 0, true}},
         -1},
        {"IPv4: the peer's addresses only in closing states", false, "127.0.0.1",
         {{end(v4, 40000), end(v4, 8080), kCloseWait, 3},
          {end(v4, 40000), end(v4, 8080), kLastAck, 4},
          {end(v4, 40000), end(v4, 8080), kClosing, 5}},
         -1},
    };
    for (Case const& c : cases) {
        std::istringstream text(table(c.rows));
        EXPECT_EQ(liveUserInTable(text, socketAddress(c.address, 40000),
                                  socketAddress(c.address, 8080), c.ipv6Table),
                  c.user)
            << c.what << "\n"
            << table(c.rows);
    }
}

class Socket
{
public:
    explicit Socket(int fd = -1) : fd(fd) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    int fd;
};

socklen_t lengthOf(sockaddr_storage const& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The kernel's own tables: the host's end of a connection of this process
// finds this process's user at the other, also when an IPv6 socket reached
// an IPv4 listener through the mapped address, and still once the client has
// shut its sending side after its request; not once it has closed its socket,
// whose row then belongs to no process (and, run as root, shows user 0 like
// the host's own).
TEST(PeerUserTable, RealConnectionsNameThisProcesssUser)
{
    struct Case {
        const char* listenOn;
        int clientFamily;
        const char* connectTo;
    } const cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
        {"::1", AF_INET6, "::1"},
    };
    for (Case const& c : cases) {
        sockaddr_storage address = socketAddress(c.listenOn, 0);
        Socket listener(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        socklen_t length = lengthOf(address);
        ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length), 0)
            << c.listenOn;
        ASSERT_EQ(listen(listener.fd, 4), 0);
        ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        unsigned short const port = ntohs(address.ss_family == AF_INET6
                                              ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(address).sin_port);
        Socket client(socket(c.clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage target = socketAddress(c.connectTo, port);
        ASSERT_EQ(target.ss_family, c.clientFamily);
        ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&target), lengthOf(target)), 0)
            << c.connectTo;
        Socket accepted(accept(listener.fd, nullptr, nullptr));
        ASSERT_GE(accepted.fd, 0);
        EXPECT_EQ(loopbackPeerUser(accepted.fd), long(geteuid())) << c.connectTo;

        ASSERT_EQ(shutdown(client.fd, SHUT_WR), 0);
        // The end of the stream has reached the host's end: the client's end
        // has left the established state.
        char byte;
        ASSERT_EQ(recv(accepted.fd, &byte, 1, 0), 0) << c.connectTo;
        EXPECT_EQ(loopbackPeerUser(accepted.fd), long(geteuid())) << c.connectTo << ", half-closed";

        close(client.fd);
        client.fd = -1;
        EXPECT_EQ(loopbackPeerUser(accepted.fd), -1) << c.connectTo << ", closed";
    }
}

}  // namespace
