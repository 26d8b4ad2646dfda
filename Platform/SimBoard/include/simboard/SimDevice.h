#pragma once

// How device models plug into the simulated board. A model (a SimDevice)
// claims a path or a folder of the appliance's file system; each open of a
// path below it gives a SimFile, which stands behind one real descriptor
// number for as long as the program keeps it open.
//
// Operations return their result, or a negative errno as the kernel's file
// operations do; the system-call port turns that into -1 and errno. They are
// called without any lock of the simulator held, and on the program's own
// threads: a model locks its own state.

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <string>

namespace simboard {

class SimFile
{
public:
    virtual ~SimFile() = default;

    virtual ssize_t read(void* /*buffer*/, size_t /*count*/) { return -EINVAL; }
    virtual ssize_t write(const void* /*buffer*/, size_t /*count*/) { return -EINVAL; }
    virtual off_t lseek(off_t /*offset*/, int /*whence*/) { return -ESPIPE; }
    virtual ssize_t pread(void* /*buffer*/, size_t /*count*/, off_t /*offset*/)
    {
        return -ESPIPE;
    }
    virtual ssize_t pwrite(const void* /*buffer*/, size_t /*count*/, off_t /*offset*/)
    {
        return -ESPIPE;
    }
    virtual int ioctl(unsigned long /*request*/, void* /*argument*/) { return -ENOTTY; }
    // Sets *error and returns MAP_FAILED when the file cannot be mapped.
    virtual void* mmap(void* /*address*/, size_t /*length*/, int /*protection*/, int /*flags*/,
                       off_t /*offset*/, int* error)
    {
        *error = ENODEV;
        return MAP_FAILED;
    }

    // The poll(2) events of `events` that are ready now, never waiting. A
    // file that does not say is always ready, as sysfs attributes are.
    virtual short poll(short events)
    {
        return short(events & (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM));
    }

    // Socket operations; plain files refuse them.
    virtual int bind(const sockaddr* /*address*/, socklen_t /*length*/) { return -ENOTSOCK; }
    virtual int setsockopt(int /*level*/, int /*name*/, const void* /*value*/,
                           socklen_t /*length*/)
    {
        return -ENOTSOCK;
    }
    virtual ssize_t sendmsg(const msghdr* /*message*/, int /*flags*/) { return -ENOTSOCK; }
    virtual ssize_t recvmsg(msghdr* /*message*/, int /*flags*/) { return -ENOTSOCK; }

    // The descriptor is being closed (or the simulator removed): wake anything
    // blocked on it. The object itself goes when its last user lets go.
    virtual void close() {}
};

class SimDevice
{
public:
    virtual ~SimDevice() = default;

    // Opens `path` (the appliance's absolute path, without the root prefix)
    // with open(2)'s `flags`; null with a positive errno in `error` when the
    // path does not exist or may not be opened so.
    virtual std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) = 0;
};

}  // namespace simboard
