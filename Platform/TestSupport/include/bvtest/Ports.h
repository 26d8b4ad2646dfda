#pragma once

// Loopback ports for tests and benchmarks: one the system chooses, and
// whether a UDP socket holds one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bvtest {

// A port of the loopback address no socket of the type uses now: the
// system's choice, let go at once.
inline unsigned short freePort(int type = SOCK_DGRAM, bool v6 = false)
{
    int const fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    }
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    ::close(fd);
    return port;
}

// Whether a UDP socket of the calling thread's network namespace is bound to
// the port. The kernel's socket tables are read rather than a probe bound: a
// probe holding the port for an instant could make the owner's own bind
// fail.
inline bool udpPortBound(unsigned short port)
{
    for (char const* table : {"/proc/thread-self/net/udp", "/proc/thread-self/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;  // "0100007F:1F90"
            std::size_t const colon = local.rfind(':');
            if (colon != std::string::npos &&
                std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
                return true;
        }
    }
    return false;
}

} // namespace bvtest
