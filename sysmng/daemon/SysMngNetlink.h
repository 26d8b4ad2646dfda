#pragma once

// The service's rtnetlink socket: notifications of links and IPv4 and IPv6
// addresses, and dumps of the links or addresses. Only messages the kernel
// sent (sender port 0) reach a handler; anything else on the socket is
// dropped unread by the handlers.

#include "SysMngNetworkModel.h"

#include <linux/netlink.h>

#include <functional>
#include <vector>

// The groups the monitor listens to: links, IPv4 and IPv6 addresses.
inline constexpr unsigned kSysMngNetlinkGroups = 0x111;

// A non-blocking NETLINK_ROUTE socket bound to the given groups, with a
// port the kernel chooses; -2, -3 or -4 when the socket, the non-blocking
// mode or the bind fails.
int netlink_open_socket(unsigned groups = kSysMngNetlinkGroups);
void netlink_close_socket(int socket);

using SysMngNetlinkHandler = std::function<int(nlmsghdr const* message)>;

// With a request (RTM_GETLINK or RTM_GETADDR) sends a dump request of that
// type and reads until the dump is done; without one reads what is queued.
// Every message of a type above 15 goes to the handler. 0 when everything
// was read, -5 when the request could not be sent, -6 when the socket
// failed, -7 when a handler failed, an error message's error number minus
// 1000.
int netlink_get_info(int socket, int request, SysMngNetlinkHandler const& handler,
                     std::vector<char>& buffer);

// One-off dumps on a socket of their own, so that no notification waiting on
// the monitor's socket is read away: every link, or the addresses of one
// link. 0 or the codes above.
int netlink_dump_links(std::vector<SysMngLinkReport>& links);
int netlink_dump_addresses(int index, std::vector<SysMngAddress>& ipv4,
                           std::vector<SysMngAddress>& ipv6);
