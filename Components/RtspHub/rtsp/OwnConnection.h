#pragma once

// Whether the TCP connection accepted on fd was opened by this process:
// its peer end must be a socket among this process's own descriptors.
// Linux only (reads /proc/net/tcp, /proc/net/tcp6 and /proc/self/fd).
bool is_own_connection(int fd);
