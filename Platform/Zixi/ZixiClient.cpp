// Stand-in client: a UDP socket on the accepted port; each datagram is a
// frame.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ZixiSdk.h"

namespace {

// Holds the bound UDP socket. fd stays -1 until zixi_accept binds one, and zixi_get_descriptors
// and zixi_read refuse the handle while it is -1.
struct Connection {
    int fd = -1;
};

// Counts zixi_init calls not yet matched by zixi_destroy; connection handles are made only while
// the count is above zero.
std::atomic<int> g_initialised{0};

}  // namespace

extern "C" {

int zixi_client_configure_logging(int, zixi_log_func, void*, zixi_log_func)
{
    return 0;
}

int zixi_init()
{
    ++g_initialised;
    return 0;
}

int zixi_destroy()
{
    // Answers 0 when the count stood above zero before this decrement, 1 otherwise.
    return g_initialised.fetch_sub(1) > 0 ? 0 : 1;
}

int zixi_init_connection_handle(void** handle)
{
    if (!handle || g_initialised.load() <= 0)
        return 1;
    *handle = new Connection;
    return 0;
}

int zixi_configure_id(void* handle, char const* id, char const*)
{
    return handle && id ? 0 : 1;
}

// Binds a datagram socket on every local address at the given port. A second accept on the same
// handle answers 1, and a failed socket or bind answers 2.
int zixi_accept(void* handle, std::uint16_t port, void const*)
{
    auto* c = static_cast<Connection*>(handle);
    if (!c || c->fd >= 0)
        return 1;
    int const fd = socket(AF_INET6, SOCK_DGRAM, 0);
    int const no = 0;
    // Clearing IPV6_V6ONLY lets the IPv6 socket also take IPv4 datagrams, which arrive as
    // IPv4-mapped addresses.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return 2;
    }
    c->fd = fd;
    return 0;
}

int zixi_get_descriptors(void* handle, int* descriptor1, int* descriptor2)
{
    auto* c = static_cast<Connection*>(handle);
    if (!c || c->fd < 0 || !descriptor1 || !descriptor2)
        return 1;
    *descriptor1 = c->fd;
    *descriptor2 = -1;
    return 0;
}

int zixi_read(void* handle, char* buffer, unsigned int size, unsigned int* bytes, bool* discontinuity,
              bool* eof, int, int* bitrate)
{
    auto* c = static_cast<Connection*>(handle);
    if (!c || c->fd < 0 || !buffer || !bytes)
        return 1;
    // Nonblocking, one datagram per call; a datagram longer than size is cut to size and its rest
    // is discarded by the socket.
    ssize_t const got = recv(c->fd, buffer, size, MSG_DONTWAIT);
    *bytes = got > 0 ? static_cast<unsigned int>(got) : 0;
    if (discontinuity)
        *discontinuity = false;
    if (eof)
        *eof = false;
    if (bitrate)
        *bitrate = 0;
    // An empty queue (EAGAIN or EWOULDBLOCK) is a success with 0 bytes; any other receive error
    // answers 2.
    return got >= 0 || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : 2;
}

int zixi_disconnect(void* handle)
{
    // Closes the socket if one was bound and deletes the handle, so the handle must not be passed
    // to any call afterwards.
    auto* c = static_cast<Connection*>(handle);
    if (!c)
        return 1;
    if (c->fd >= 0)
        close(c->fd);
    delete c;
    return 0;
}

}
