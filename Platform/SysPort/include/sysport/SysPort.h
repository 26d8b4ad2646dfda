#pragma once

// The system-call port: every device-facing piece of the appliance calls
// these functions instead of libc. By default each entry is plain libc; a
// simulator or a test installs its own table to stand in for devices that
// this machine does not have. The port also resolves the appliance's fixed
// absolute paths under one root prefix, so that programs and tests can run in
// a scratch folder.
//
// Standalone on purpose: code linked without the framework (the EEPROM access
// of the management service) uses it too.

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <string>

extern "C" {

struct SysPortTable {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd,
                  off_t offset);
    int (*munmap)(void* address, size_t length);
    int (*socket)(int domain, int type, int protocol);
    int (*bind)(int fd, const struct sockaddr* address, socklen_t length);
    int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
    ssize_t (*sendto)(int fd, const void* buffer, size_t count, int flags,
                      const struct sockaddr* to, socklen_t toLength);
    ssize_t (*sendmsg)(int fd, const struct msghdr* message, int flags);
    ssize_t (*recvfrom)(int fd, void* buffer, size_t count, int flags,
                        struct sockaddr* from, socklen_t* fromLength);
    ssize_t (*recvmsg)(int fd, struct msghdr* message, int flags);
    // poll(2): a simulator answers the readiness of its own descriptors.
    int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
    // clock_settime(2). Under a root prefix other than "/" the libc entry
    // never sets a clock: it appends the request to the clock record below,
    // so that no program run in a scratch root changes the host's time.
    int (*clock_settime)(clockid_t clock, const struct timespec* value);
};

// The table of plain libc entries.
const SysPortTable* sp_libc_table(void);

// Installs a table for the whole process and returns the one it replaces;
// null restores libc. A table must stay valid while installed. An entry left
// null in an installed table falls through to libc.
const SysPortTable* sp_install(const SysPortTable* table);

int sp_open(const char* path, int flags, ... /* mode_t mode */);
int sp_close(int fd);
ssize_t sp_read(int fd, void* buffer, size_t count);
ssize_t sp_write(int fd, const void* buffer, size_t count);
off_t sp_lseek(int fd, off_t offset, int whence);
ssize_t sp_pread(int fd, void* buffer, size_t count, off_t offset);
ssize_t sp_pwrite(int fd, const void* buffer, size_t count, off_t offset);
int sp_ioctl(int fd, unsigned long request, ... /* void* argument */);
void* sp_mmap(void* address, size_t length, int protection, int flags, int fd,
              off_t offset);
int sp_munmap(void* address, size_t length);
int sp_socket(int domain, int type, int protocol);
int sp_bind(int fd, const struct sockaddr* address, socklen_t length);
int sp_setsockopt(int fd, int level, int name, const void* value, socklen_t length);
ssize_t sp_sendto(int fd, const void* buffer, size_t count, int flags,
                  const struct sockaddr* to, socklen_t toLength);
ssize_t sp_sendmsg(int fd, const struct msghdr* message, int flags);
ssize_t sp_recvfrom(int fd, void* buffer, size_t count, int flags, struct sockaddr* from,
                    socklen_t* fromLength);
ssize_t sp_recvmsg(int fd, struct msghdr* message, int flags);
int sp_poll(struct pollfd* fds, nfds_t count, int timeoutMs);
int sp_clock_settime(clockid_t clock, const struct timespec* value);

// Root prefix of the appliance's fixed paths: "/" unless the environment
// variable BV_ROOT names another folder at start-up, or sp_set_root changes it.
const char* sp_root(void);
void sp_set_root(const char* root);

// Opens one of the appliance's fixed absolute paths under the root prefix.
int sp_open_fixed(const char* absolutePath, int flags, ... /* mode_t mode */);

}  // extern "C"

// Where the libc entry records clock settings under a root prefix (resolved
// under it): one line "<clock> <seconds>.<nanoseconds, 9 digits>" each.
inline constexpr const char* kSpClockRecord = "/var/lib/sysport/clock_settime";

// The appliance path under the root prefix: sp_path("/mnt/conf") is
// "/mnt/conf" with the default root and "<root>/mnt/conf" otherwise.
std::string sp_path(const char* absolutePath);
