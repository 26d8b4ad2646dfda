#pragma once

// The user a local TCP peer runs as: on loopback the other end of a
// connection is a socket of this machine, and the kernel's socket tables
// ("/proc/net/tcp", "/proc/net/tcp6") name the user that made it. This is
// how the host behind the front lets only the front's user in.

#include <sys/socket.h>
#include <sys/types.h>

#include <istream>

// The user of the socket at the other end of the connected socket `fd`;
// -1 when it is not a local socket of this network namespace or cannot be
// found.
long loopbackPeerUser(int fd);

// The user of the live connection in one of the kernel's socket tables (the
// text of "/proc/net/tcp", or of "/proc/net/tcp6" when `ipv6Table`) whose own
// end is `local` and whose other end is `remote`: established, or half-closed
// by a process that still holds its socket; -1 when the table has none. An
// IPv4 address is looked for in the IPv6 table in its IPv4-mapped form, as a
// dual-stack socket that reached it shows it.
long liveUserInTable(std::istream& table, const sockaddr_storage& local,
                     const sockaddr_storage& remote, bool ipv6Table);
