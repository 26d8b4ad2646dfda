#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace rtptest {

// A TCP socket listening on 127.0.0.1, any port, as the far end of an RTSP
// connection's interleaved data; fd -1 when none could be made.
struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};

inline LoopbackListener loopbackListener()
{
    LoopbackListener l;
    l.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (l.fd < 0 || bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l.fd, 1) != 0 ||
        getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (l.fd >= 0)
            close(l.fd);
        return {};
    }
    l.port = ntohs(a.sin_port);
    return l;
}

}  // namespace rtptest
