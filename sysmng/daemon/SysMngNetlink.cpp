/*
 * Talks to the kernel's rtnetlink. It opens non-blocking route sockets and sends dump requests. It
 * splits each received datagram into messages and passes the route-family ones to a caller's
 * handler. netlink_get_info serves both the monitor's notification socket (no request: read until
 * the queue is empty) and one-off dumps (request: read until the kernel's done message). The dump
 * helpers each open a socket without groups, so only their dump's replies arrive, and close it
 * again. Negative results are distinct codes, so the caller can tell socket, send, handler and
 * kernel failures apart.
 */
#include "SysMngNetlink.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One recvfrom reads at most this much; the rest of a longer datagram is lost.
constexpr std::size_t kReceiveSize = 8192;
// A dump the kernel has not finished within this time is given up.
constexpr int kDumpWaitMs = 1000;

// Builds a header plus an rtgenmsg and sends it to the kernel's address (port 0, no groups).
// Returns -5 unless the whole request went out.
int sendDumpRequest(int socket, int type)
{
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = uint16_t(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A fixed sequence number; replies are not matched against it.
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = AF_PACKET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t const sent = sp_sendto(socket, &request, request.header.nlmsg_len, 0,
                                   reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    return sent == ssize_t(request.header.nlmsg_len) ? 0 : -5;
}

// Hands one datagram's messages to the handler; 1 when the done message
// came, 0 to read on, or a failure code.
int handleDatagram(char const* data, std::size_t length, SysMngNetlinkHandler const& handler)
{
    int result = 0;
    auto const* message = reinterpret_cast<nlmsghdr const*>(data);
    for (auto left = static_cast<unsigned>(length); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        // A pending handler failure (-7) outlives the done message.
        if (message->nlmsg_type == NLMSG_DONE)
            return result ? result : 1;
        if (message->nlmsg_type == NLMSG_ERROR) {
            // An error message too short to carry nlmsgerr is skipped. An error of 0 is an
            // acknowledgement and is also skipped.
            if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                int const error = static_cast<nlmsgerr const*>(NLMSG_DATA(message))->error;
                // The kernel's error is a negative errno, so -1 becomes -1001 and -13 becomes
                // -1013.
                if (error != 0)
                    return error - 1000;
            }
            continue;
        }
        // Types below 16 are netlink's own control messages. A failing handler marks -7 but the
        // remaining messages are still handed on.
        if (message->nlmsg_type > 15 && handler && handler(message) != 0)
            result = -7;
    }
    return result;
}

}  // namespace

int netlink_open_socket(unsigned groups)
{
    int const fd = sp_socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -2;
    // Non-blocking so that a read of an empty queue returns EAGAIN instead of waiting, which ends
    // a read without a request.
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        sp_close(fd);
        return -3;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (sp_bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        sp_close(fd);
        return -4;
    }
    return fd;
}

void netlink_close_socket(int socket)
{
    if (socket >= 0)
        sp_close(socket);
}

int netlink_get_info(int socket, int request, SysMngNetlinkHandler const& handler,
                     std::vector<char>& buffer)
{
    if (request) {
        int const sent = sendDumpRequest(socket, request);
        if (sent != 0)
            return sent;
    }
    // The caller's buffer is reused across calls and sized here, not by the caller.
    buffer.resize(kReceiveSize);
    int result = 0;
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        ssize_t const got = sp_recvfrom(socket, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0) {
            // An interrupted read is simply retried.
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -6;
            // Without a request an empty queue means everything pending was read.
            if (!request)
                return result;
            pollfd ready{socket, POLLIN, 0};
            // During a dump, waiting longer than kDumpWaitMs or a poll failure ends the read with
            // -6.
            if (sp_poll(&ready, 1, kDumpWaitMs) <= 0)
                return -6;
            continue;
        }
        if (got == 0)
            return result;
        // Another process may send to our port; only the kernel is believed.
        if (senderLength < sizeof sender || sender.nl_pid != 0)
            continue;
        int const handled = handleDatagram(buffer.data(), std::size_t(got), handler);
        // Kernel error codes and other failures end the read at once; a handler failure is
        // remembered and reading goes on.
        if (handled < 0 && handled != -7)
            return handled;
        if (handled == -7)
            result = -7;
        // A done message ends only a dump; in notification reading it is passed over and reading
        // continues.
        if (handled == 1 && request)
            return result;
    }
}

int netlink_dump_links(std::vector<SysMngLinkReport>& links)
{
    int const socket = netlink_open_socket(0);
    // Any open failure (-2, -3 or -4) is reported as -6 here.
    if (socket < 0)
        return -6;
    std::vector<char> buffer;
    // The handler always returns 0, so a message that does not parse is just left out, never a
    // failure.
    int const result = netlink_get_info(socket, RTM_GETLINK, [&](nlmsghdr const* message) {
        SysMngLinkReport link;
        if (message->nlmsg_type == RTM_NEWLINK && sysmng_parse_link(message, link))
            links.push_back(link);
        return 0;
    }, buffer);
    netlink_close_socket(socket);
    return result;
}

int netlink_dump_addresses(int index, std::vector<SysMngAddress>& ipv4,
                           std::vector<SysMngAddress>& ipv6)
{
    int const socket = netlink_open_socket(0);
    if (socket < 0)
        return -6;
    std::vector<char> buffer;
    // The dump covers every interface; only addresses of the given index are kept, split by
    // family.
    int const result = netlink_get_info(socket, RTM_GETADDR, [&](nlmsghdr const* message) {
        int at = -1;
        bool isIPv6 = false;
        SysMngAddress address;
        if (message->nlmsg_type == RTM_NEWADDR &&
            sysmng_parse_address(message, at, isIPv6, address) && at == index)
            (isIPv6 ? ipv6 : ipv4).push_back(address);
        return 0;
    }, buffer);
    netlink_close_socket(socket);
    return result;
}
