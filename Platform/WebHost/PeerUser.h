#pragma once

// The user a local TCP peer runs as: on loopback the other end of a
// connection is a socket of this machine, and the kernel names the user that
// made it. The kernel's socket diagnostics are asked for that one socket by
// its addresses and ports, so that the check costs the same however many
// sockets the machine holds. This is how the host behind the front lets only
// the front's user in.

#include <sys/socket.h>

// The user of the socket at the other end of the connected socket `fd`;
// -1 when it is not a live local socket of this network namespace or cannot be
// found.
long loopbackPeerUser(int fd);

// The user of the live TCP socket of this network namespace whose own end is
// `own` and whose other end is `other`; -1 when there is none. Both ends
// IPv4, plain or in the IPv4-mapped form a dual-stack socket shows, or both
// IPv6.
long liveSocketUser(const sockaddr_storage& own, const sockaddr_storage& other);

// Whether a TCP socket the kernel reports in `state` (its state number) with
// `inode` (0 once no process holds it) still belongs to the process that
// made it: established, or half-closed by a client that sent its request and
// shut its sending side, while the client still holds it.
bool liveSocket(int state, unsigned inode);
