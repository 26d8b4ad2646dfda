#include "PeerUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// An address and port as the kernel's tables print them: the address words
// in the machine's byte order, the port as a number, both in upper-case hex.
std::string tableText(const sockaddr_storage& address, bool asIpv6)
{
    char text[64] = {};
    if (address.ss_family == AF_INET) {
        auto const& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (asIpv6)  // an IPv6 socket reaching an IPv4 address sees it mapped
            std::snprintf(text, sizeof text, "0000000000000000FFFF0000%08X:%04X",
                          v4.sin_addr.s_addr, ntohs(v4.sin_port));
        else
            std::snprintf(text, sizeof text, "%08X:%04X", v4.sin_addr.s_addr,
                          ntohs(v4.sin_port));
    } else if (address.ss_family == AF_INET6 && asIpv6) {
        auto const& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        uint32_t words[4];
        std::memcpy(words, &v6.sin6_addr, sizeof words);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2],
                      words[3], ntohs(v6.sin6_port));
    }
    return text;
}

// Searches one table for the socket bound to `local` and connected to
// `remote`; its user, or -1.
long userInTable(const char* table, const std::string& local, const std::string& remote)
{
    if (local.empty() || remote.empty())
        return -1;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues, timer, retransmits;
        long user = -1;
        if (fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> user &&
            from == local && to == remote)
            return user;
    }
    return -1;
}

}  // namespace

long loopbackPeerUser(int fd)
{
    sockaddr_storage ours{}, theirs{};
    socklen_t oursLength = sizeof ours, theirsLength = sizeof theirs;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
        return -1;
    // The peer's entry has its own address first and ours second.
    long user = userInTable("/proc/net/tcp", tableText(theirs, false), tableText(ours, false));
    if (user < 0)
        user = userInTable("/proc/net/tcp6", tableText(theirs, true), tableText(ours, true));
    return user;
}
