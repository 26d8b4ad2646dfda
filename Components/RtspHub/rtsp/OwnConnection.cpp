/*
 * Decides whether an accepted TCP connection comes from this process. It finds the peer end's
 * socket in the kernel's TCP table by its address pair and takes that socket's inode. It then
 * searches this process's descriptors for a socket with the same inode. Each step yields false or
 * 0 on failure, so any missing file or row means the connection is not its own.
 */
#include "OwnConnection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The kernel's text of an address and port in /proc/net/tcp[6].
std::string procAddress(sockaddr_storage const& address)
{
    char text[64] = {};
    if (address.ss_family == AF_INET) {
        auto const& in = reinterpret_cast<sockaddr_in const&>(address);
        std::snprintf(text, sizeof text, "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
    } else {
        auto const& in6 = reinterpret_cast<sockaddr_in6 const&>(address);
        std::uint32_t words[4];
        std::memcpy(words, &in6.sin6_addr, sizeof words);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                      ntohs(in6.sin6_port));
    }
    return text;
}

// The inode of the socket whose local end is local and remote end remote.
unsigned long findInode(char const* table, std::string const& local, std::string const& remote)
{
    FILE* file = std::fopen(table, "r");
    if (!file)
        return 0;
    char line[512];
    unsigned long inode = 0;
    while (!inode && std::fgets(line, sizeof line, file)) {
        char l[64] = {}, r[64] = {};
        unsigned long node = 0;
        // The pattern skips the slot, state, queues, timers, retransmits, uid and timeout, and
        // reads the inode. The header line fails the first %u and is passed over.
        if (std::sscanf(line, "%*u: %63s %63s %*x %*x:%*x %*x:%*x %*x %*u %*u %lu", l, r, &node) == 3 &&
            local == l && remote == r)
            inode = node;
    }
    std::fclose(file);
    return inode;
}

bool ownsInode(unsigned long inode)
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    // The links of socket descriptors read "socket:[inode]".
    std::string const wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        char link[64] = {};
        std::string const path = std::string("/proc/self/fd/") + entry->d_name;
        // Entries that are not links, such as ".", give a negative length and are passed over.
        ssize_t const length = readlink(path.c_str(), link, sizeof link - 1);
        if (length > 0 && wanted == std::string(link, static_cast<std::size_t>(length))) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

bool is_own_connection(int fd)
{
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    // The peer's socket is listed with the peer as its local end.
    char const* const table = peer.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
    unsigned long const inode = findInode(table, procAddress(peer), procAddress(local));
    // Inode 0 means no matching row was found, so the connection counts as foreign.
    return inode != 0 && ownsInode(inode);
}
