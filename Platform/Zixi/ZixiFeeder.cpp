// Stand-in feeder: each frame leaves as one UDP datagram to the first host.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ZixiSdk.h"

namespace {

// Owns a UDP socket already connected to the receiver, so each frame is sent without an address.
struct Stream {
    int fd = -1;
};

}  // namespace

extern "C" {

int zixi_configure_logging(int, zixi_log_func, void*, zixi_log_func)
{
    return 0;
}

// Uses only the first host and the first port; the other config fields are not read.
int zixi_open_stream(zixi_stream_config config, void*, void** stream)
{
    if (!stream || config.host_count < 1 || !config.hosts || !config.hosts[0] || !config.ports)
        return 1;
    // Without host_lengths, the host name is read up to its terminating zero.
    std::string const host(config.hosts[0], config.host_lengths ? config.host_lengths[0]
                                                                : std::strlen(config.hosts[0]));
    addrinfo hints{};
    // ai_family is left 0, so getaddrinfo may answer IPv4 or IPv6; only the first result is tried.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::string const port = std::to_string(config.ports[0]);
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return 2;
    int const fd = socket(found->ai_family, SOCK_DGRAM, 0);
    // Error 2 above is a failed lookup; 3 here is a failed socket or connect. The lookup result is
    // freed on both paths.
    int const result = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : 3;
    freeaddrinfo(found);
    if (result) {
        if (fd >= 0)
            close(fd);
        return result;
    }
    auto* s = new Stream;
    s->fd = fd;
    *stream = s;
    return 0;
}

int zixi_send_frame(void* stream, char const* data, unsigned int size, std::uint64_t)
{
    auto* s = static_cast<Stream*>(stream);
    if (!s || !data)
        return 1;
    // MSG_NOSIGNAL keeps a send on a broken connection from raising SIGPIPE. A short send also
    // counts as failure 2.
    return send(s->fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) ? 0 : 2;
}

int zixi_close_stream(void* stream)
{
    auto* s = static_cast<Stream*>(stream);
    if (!s)
        return 1;
    close(s->fd);
    delete s;
    return 0;
}

}
