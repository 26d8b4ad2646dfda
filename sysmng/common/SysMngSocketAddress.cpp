/*
 * Maps a socket kind to its fixed path, passes that path through sp_path, and copies the result
 * into a zeroed Unix socket address. Failures are reported as text in the caller's error string.
 */
#include "sysmng/SysMngSocketAddress.h"

#include "sysmng/SysMngProtocol.h"
#include "sysport/SysPort.h"

#include <cstring>

namespace {

const char* const kSocketPaths[SYSMNG_SOCKET_KINDS] = {
    "/tmp/sysmng_decoder.socket",
    "/tmp/sysmng_web_plugin.socket",
    "/tmp/sysmng_cmd_client.socket",
};

}  // namespace

extern "C" const char* SysMngSocketPath(uint32_t kind)
{
    // Kinds at or past SYSMNG_SOCKET_KINDS give null instead of reading past the table.
    return kind < SYSMNG_SOCKET_KINDS ? kSocketPaths[kind] : nullptr;
}

bool SysMngSocketAddress(uint32_t kind, sockaddr_un& address, std::string& error)
{
    const char* fixed = SysMngSocketPath(kind);
    if (!fixed) {
        error = "unknown socket kind " + std::to_string(kind);
        return false;
    }
    std::string const path = sp_path(fixed);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave one byte of sun_path for the terminating zero, which the memset above
    // already wrote.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long (" + std::to_string(path.size()) + " bytes, at most " +
                std::to_string(sizeof address.sun_path - 1) + "): " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}
