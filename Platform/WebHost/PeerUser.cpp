#include "PeerUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The kernel's state numbers of a peer's end that still belongs to its
// process, as its tables print them: established, or half-closed by a client
// that sent its request and shut its sending side to say so (FIN_WAIT1 until
// the host's kernel acknowledges, FIN_WAIT2 after). A closed connection of
// the same addresses lingers in TIME_WAIT, or in FIN_WAIT2 once its socket
// is closed, as a row of user 0 and no inode: no process holds it, so its
// user says nothing. A listening socket is no peer.
constexpr const char* kEstablished = "01";
constexpr const char* kHalfClosed[] = {"04", "05"};

bool isLive(const std::string& state, const std::string& inode)
{
    if (state == kEstablished)
        return true;
    for (const char* halfClosed : kHalfClosed)
        if (state == halfClosed)
            return inode != "0";
    return false;
}

// An address and port as the kernel's tables print them: the address as
// 32-bit words, each read in the machine's byte order and printed as one
// number, then the port as a number, all in upper-case hex.
std::string tableText(const unsigned char* address, std::size_t length, uint16_t port)
{
    std::string text;
    char word[16];
    for (std::size_t at = 0; at + 4 <= length; at += 4) {
        uint32_t value;
        std::memcpy(&value, address + at, sizeof value);
        std::snprintf(word, sizeof word, "%08X", value);
        text += word;
    }
    std::snprintf(word, sizeof word, ":%04X", port);
    return text + word;
}

// How `address` shows in the IPv4 table, or in the IPv6 table; empty when
// it cannot show there.
std::string tableText(const sockaddr_storage& address, bool ipv6Table)
{
    if (address.ss_family == AF_INET) {
        auto const& v4 = reinterpret_cast<const sockaddr_in&>(address);
        auto const* bytes = reinterpret_cast<const unsigned char*>(&v4.sin_addr);
        if (!ipv6Table)
            return tableText(bytes, sizeof v4.sin_addr, ntohs(v4.sin_port));
        // An IPv6 socket reaching an IPv4 address sees it mapped:
        // ::ffff:a.b.c.d, made from its bytes as the kernel holds them.
        unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        std::memcpy(mapped + 12, bytes, 4);
        return tableText(mapped, sizeof mapped, ntohs(v4.sin_port));
    }
    if (address.ss_family == AF_INET6 && ipv6Table) {
        auto const& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return tableText(reinterpret_cast<const unsigned char*>(&v6.sin6_addr),
                         sizeof v6.sin6_addr, ntohs(v6.sin6_port));
    }
    return {};
}

long userInTable(const char* table, const sockaddr_storage& local,
                 const sockaddr_storage& remote, bool ipv6Table)
{
    std::ifstream in(table);
    return liveUserInTable(in, local, remote, ipv6Table);
}

}  // namespace

long liveUserInTable(std::istream& table, const sockaddr_storage& local,
                     const sockaddr_storage& remote, bool ipv6Table)
{
    std::string const from = tableText(local, ipv6Table);
    std::string const to = tableText(remote, ipv6Table);
    if (from.empty() || to.empty())
        return -1;
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, ownEnd, otherEnd, state, queues, timer, retransmits, timeout, inode;
        long user = -1;
        if (fields >> slot >> ownEnd >> otherEnd >> state >> queues >> timer >> retransmits >>
                user >> timeout >> inode &&
            ownEnd == from && otherEnd == to && isLive(state, inode))
            return user;
    }
    return -1;
}

long loopbackPeerUser(int fd)
{
    sockaddr_storage ours{}, theirs{};
    socklen_t oursLength = sizeof ours, theirsLength = sizeof theirs;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
        return -1;
    // The peer's entry has its own address first and ours second.
    long user = userInTable("/proc/net/tcp", theirs, ours, false);
    if (user < 0)
        user = userInTable("/proc/net/tcp6", theirs, ours, true);
    return user;
}
