#pragma once

// The socket address of a socket kind, resolved under the root prefix. Both
// ends build it here so that they can never disagree about the path.

#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

// Fills `address` (family, path, zero bytes after it) for the kind. False for
// an unknown kind or a resolved path that does not fit into sun_path with its
// terminating zero; `error` then says why (it names the path), and nothing is
// ever cut short.
bool SysMngSocketAddress(uint32_t kind, sockaddr_un& address, std::string& error);

// The address length given to bind and connect: the whole structure.
constexpr socklen_t kSysMngAddressLength = sizeof(sockaddr_un);
static_assert(kSysMngAddressLength == 110, "the socket address is 110 bytes");
