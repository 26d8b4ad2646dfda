#pragma once

// The user a local TCP peer runs as: on loopback the other end of a
// connection is a socket of this machine, and the kernel's socket tables
// ("/proc/net/tcp", "/proc/net/tcp6") name the user that made it. This is
// how the host behind the front lets only the front's user in.

#include <sys/types.h>

// The user of the socket at the other end of the connected socket `fd`;
// -1 when it is not a local socket of this network namespace or cannot be
// found.
long loopbackPeerUser(int fd);
