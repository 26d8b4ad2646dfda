/*
 * Routes the sp_ system calls through a replaceable table of function pointers, so that a
 * simulation can take over file, ioctl, memory-map, socket, poll and clock calls while any entry
 * it leaves null falls back to libc. sp_install swaps the table atomically and returns the
 * previous one, and every sp_ call loads the current table and picks its function through entry().
 * Paths are mapped under a root prefix, which is read from BV_ROOT on first use or set by
 * sp_set_root, and sp_open_fixed applies that mapping before opening. When the root is not "/",
 * setting a clock appends a line to a record file under the root instead of changing the system
 * clock.
 */
#include "sysport/SysPort.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Gives open and ioctl, whose libc forms are variadic, fixed signatures so they fit the table's
// pointer types.
int libcOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int libcIoctl(int fd, unsigned long request, void* argument)
{
    return ::ioctl(fd, request, argument);
}

bool rootIsPrefixed() { return std::strcmp(sp_root(), "/") != 0; }

// Appends the request to the clock record under the root prefix.
int recordClockSetting(clockid_t clock, const struct timespec* value)
{
    std::string const path = sp_path(kSpClockRecord);
    std::string folder = path.substr(0, path.rfind('/'));
    // Creates each folder of the path one level at a time and then the last one. For "/a/b/c/rec"
    // the loop makes "/a" and "/a/b", and the next line makes "/a/b/c". mkdir errors such as an
    // existing folder are ignored, so a real failure only shows when open fails.
    for (std::size_t at = folder.find('/', 1); at != std::string::npos;
         at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    // O_APPEND keeps earlier records, so each call adds exactly one line.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    char line[64];
    // Writes the clock id, then seconds with nine digits of nanoseconds: clock 0 at 5 s and 20 ns
    // gives "0 5.000000020".
    int const length = std::snprintf(line, sizeof line, "%d %lld.%09ld\n", int(clock),
                                     static_cast<long long>(value->tv_sec), value->tv_nsec);
    // A short write counts as a failure.
    bool const written = ::write(fd, line, std::size_t(length)) == length;
    ::close(fd);
    return written ? 0 : -1;
}

int libcClockSettime(clockid_t clock, const struct timespec* value)
{
    // A null value fails with EFAULT before anything is recorded or set.
    if (!value) {
        errno = EFAULT;
        return -1;
    }
    // Under a prefixed root the system clock is left untouched and the request is only recorded.
    if (rootIsPrefixed())
        return recordClockSetting(clock, value);
    return ::clock_settime(clock, value);
}

// Holds libc's functions in the table's field order. Each of its entries is the fall-back for the
// same entry left null in an installed table.
const SysPortTable kLibc = {
    libcOpen,  ::close,   ::read,    ::write,      ::lseek,  ::pread,
    ::pwrite,  libcIoctl, ::mmap,    ::munmap,     ::socket, ::bind,
    ::setsockopt, ::sendto, ::sendmsg, ::recvfrom, ::recvmsg, ::poll,
    libcClockSettime,
};

// Atomic, so sp_install on one thread and calls on other threads always see a whole pointer. The
// acquire and release orderings make the table's contents visible together with the pointer.
std::atomic<const SysPortTable*> gTable{&kLibc};

// Picks the installed entry, or libc's when the installed table leaves it out.
template <typename Fn>
Fn entry(Fn SysPortTable::*member)
{
    const SysPortTable* table = gTable.load(std::memory_order_acquire);
    Fn fn = table->*member;
    // A table that fills only open and read still sends close to ::close.
    return fn ? fn : kLibc.*member;
}

// The root is set once at start-up (or by a test before it starts threads);
// readers get a pointer into this buffer.
std::mutex gRootMutex;
// "/" means no prefix. Copies write at most PATH_MAX - 1 bytes, so the last byte stays a
// terminator.
char gRoot[PATH_MAX] = "/";
std::once_flag gRootFromEnvironment;

void loadRootFromEnvironment()
{
    // Runs once through call_once. An unset or empty BV_ROOT keeps "/".
    const char* value = std::getenv("BV_ROOT");
    if (value && *value) {
        std::lock_guard<std::mutex> lock(gRootMutex);
        std::strncpy(gRoot, value, sizeof gRoot - 1);
    }
}

// Whether open() takes a mode argument, as glibc decides it: O_TMPFILE
// includes O_DIRECTORY, so a plain directory open must not read one.
bool needsMode(int flags)
{
    // O_RDONLY | O_DIRECTORY fails the second test because only some of O_TMPFILE's bits are set,
    // so no mode is read for it.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

extern "C" {

const SysPortTable* sp_libc_table(void) { return &kLibc; }

const SysPortTable* sp_install(const SysPortTable* table)
{
    // A null table restores libc. The previous table is returned so that a caller can put it back.
    return gTable.exchange(table ? table : &kLibc, std::memory_order_acq_rel);
}

int sp_open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    // The variadic mode is only read when the flags call for one, because reading an argument that
    // was never passed is undefined.
    if (needsMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return entry(&SysPortTable::open)(path, flags, mode);
}

int sp_close(int fd) { return entry(&SysPortTable::close)(fd); }

ssize_t sp_read(int fd, void* buffer, size_t count)
{
    return entry(&SysPortTable::read)(fd, buffer, count);
}

ssize_t sp_write(int fd, const void* buffer, size_t count)
{
    return entry(&SysPortTable::write)(fd, buffer, count);
}

off_t sp_lseek(int fd, off_t offset, int whence)
{
    return entry(&SysPortTable::lseek)(fd, offset, whence);
}

ssize_t sp_pread(int fd, void* buffer, size_t count, off_t offset)
{
    return entry(&SysPortTable::pread)(fd, buffer, count, offset);
}

ssize_t sp_pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    return entry(&SysPortTable::pwrite)(fd, buffer, count, offset);
}

int sp_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    // Reads exactly one pointer. Requests that take an integer pass it cast to a pointer, as the
    // I2C_SLAVE tests do.
    void* argument = va_arg(args, void*);
    va_end(args);
    return entry(&SysPortTable::ioctl)(fd, request, argument);
}

void* sp_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return entry(&SysPortTable::mmap)(address, length, protection, flags, fd, offset);
}

int sp_munmap(void* address, size_t length)
{
    return entry(&SysPortTable::munmap)(address, length);
}

int sp_socket(int domain, int type, int protocol)
{
    return entry(&SysPortTable::socket)(domain, type, protocol);
}

int sp_bind(int fd, const struct sockaddr* address, socklen_t length)
{
    return entry(&SysPortTable::bind)(fd, address, length);
}

int sp_setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    return entry(&SysPortTable::setsockopt)(fd, level, name, value, length);
}

ssize_t sp_sendto(int fd, const void* buffer, size_t count, int flags,
                  const struct sockaddr* to, socklen_t toLength)
{
    return entry(&SysPortTable::sendto)(fd, buffer, count, flags, to, toLength);
}

ssize_t sp_sendmsg(int fd, const struct msghdr* message, int flags)
{
    return entry(&SysPortTable::sendmsg)(fd, message, flags);
}

ssize_t sp_recvfrom(int fd, void* buffer, size_t count, int flags, struct sockaddr* from,
                    socklen_t* fromLength)
{
    return entry(&SysPortTable::recvfrom)(fd, buffer, count, flags, from, fromLength);
}

ssize_t sp_recvmsg(int fd, struct msghdr* message, int flags)
{
    return entry(&SysPortTable::recvmsg)(fd, message, flags);
}

int sp_poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    return entry(&SysPortTable::poll)(fds, count, timeoutMs);
}

int sp_clock_settime(clockid_t clock, const struct timespec* value)
{
    return entry(&SysPortTable::clock_settime)(clock, value);
}

const char* sp_root(void)
{
    // The first call loads BV_ROOT. Every call returns the same buffer, whose contents a later
    // sp_set_root changes in place.
    std::call_once(gRootFromEnvironment, loadRootFromEnvironment);
    return gRoot;
}

void sp_set_root(const char* root)
{
    // Running call_once first means a later first sp_root cannot overwrite the root set here with
    // BV_ROOT.
    std::call_once(gRootFromEnvironment, loadRootFromEnvironment);
    std::lock_guard<std::mutex> lock(gRootMutex);
    // A null or empty root restores "/".
    std::strncpy(gRoot, (root && *root) ? root : "/", sizeof gRoot - 1);
    gRoot[sizeof gRoot - 1] = '\0';
}

int sp_open_fixed(const char* absolutePath, int flags, ...)
{
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // Unlike sp_open, this maps the path under the root first: with root "/tmp/sim", "/dev/i2c-0"
    // opens "/tmp/sim/dev/i2c-0".
    return entry(&SysPortTable::open)(sp_path(absolutePath).c_str(), flags, mode);
}

}  // extern "C"

// Drops trailing slashes from the root and adds a missing leading slash to the path, so root "/r/"
// with "dev/x" gives "/r/dev/x". Root "/" returns the path unchanged. A null path becomes "" under
// "/" and the root plus "/" otherwise.
std::string sp_path(const char* absolutePath)
{
    std::string root = sp_root();
    std::string path = absolutePath ? absolutePath : "";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root == "/")
        return path;
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    return root + path;
}
