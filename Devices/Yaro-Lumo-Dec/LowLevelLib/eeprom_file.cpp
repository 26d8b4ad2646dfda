// Byte access to the EEPROM's sysfs file.

#include "at24_eeprom.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>

// Handle that the caller owns from eeprom_open until eeprom_close. path holds the formatted sysfs
// path, and fd stays -1 until the open succeeds.
struct eeprom_ctx {
    char path[4096];
    int fd;
};

namespace {

// Shared check for eeprom_read and eeprom_write. Any rejection sets errno to EINVAL and returns
// false, so the caller returns -1 without moving any bytes.
bool usable(const eeprom_ctx* handle, const void* buf, unsigned len, unsigned offset)
{
    if (!handle || handle->fd < 0 || !buf || len == 0 || offset > unsigned(INT_MAX)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool seekTo(const eeprom_ctx* handle, unsigned offset)
{
    const off_t reached = sp_lseek(handle->fd, off_t(offset), SEEK_SET);
    // Succeeds only when the file reports exactly the requested position; asking for offset 64
    // must report 64.
    return reached >= 0 && reached == off_t(offset) && reached <= off_t(INT_MAX);
}

// The file may hand out fewer bytes per call than asked; only the end of the
// file or an error stops the transfer short.
template <typename Step>
bool transferAll(unsigned len, Step step)
{
    // done counts the bytes moved so far. Each step is handed the next unmoved address and what is
    // left; for len 10, steps of 6 and then 4 finish with done == 10.
    size_t done = 0;
    while (done < len) {
        const ssize_t moved = step(done, len - done);
        if (moved < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure, so a transfer that runs past the end of the file
        // returns false.
        if (moved <= 0)
            return false;
        done += size_t(moved);
    }
    return true;
}

}  // namespace

extern "C" {

eeprom_ctx* eeprom_open(void)
{
    // The unique_ptr frees the handle on every early return below.
    std::unique_ptr<eeprom_ctx> handle(new (std::nothrow) eeprom_ctx);
    if (!handle)
        return nullptr;
    handle->fd = -1;
    // For bus 1 and address 0x54, "%u-%04x" gives "1-0054".
    std::snprintf(handle->path, sizeof handle->path, AT24_EEPROM_PATH_FORMAT,
                  unsigned(AT24_EEPROM_BUS), unsigned(AT24_EEPROM_ADDRESS));
    handle->fd = sp_open_fixed(handle->path, O_RDWR | O_CLOEXEC);
    if (handle->fd < 0)
        return nullptr;
    return handle.release();
}

int eeprom_close(eeprom_ctx* handle)
{
    // Owning the handle frees it on every path, even when closing the descriptor fails.
    const std::unique_ptr<eeprom_ctx> owned(handle);
    if (!owned || owned->fd < 0)
        return 0;
    return sp_close(owned->fd) == 0 ? 0 : -1;
}

int eeprom_read(eeprom_ctx* handle, unsigned offset, void* buf, unsigned len)
{
    if (!usable(handle, buf, len, offset) || !seekTo(handle, offset))
        return -1;
    auto* bytes = static_cast<unsigned char*>(buf);
    const bool complete = transferAll(len, [&](size_t done, size_t left) {
        return sp_read(handle->fd, bytes + done, left);
    });
    return complete ? 0 : -1;
}

int eeprom_write(eeprom_ctx* handle, unsigned offset, const void* buf, unsigned len)
{
    if (!usable(handle, buf, len, offset) || !seekTo(handle, offset))
        return -1;
    const auto* bytes = static_cast<const unsigned char*>(buf);
    const bool complete = transferAll(len, [&](size_t done, size_t left) {
        return sp_write(handle->fd, bytes + done, left);
    });
    return complete ? 0 : -1;
}

}  // extern "C"
