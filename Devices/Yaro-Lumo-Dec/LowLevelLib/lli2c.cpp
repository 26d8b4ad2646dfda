// Raw I2C register access over i2c-dev.

#include "lli2c.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// Owned by the caller from lli2c_open until lli2c_close. functionality holds the adapter's
// I2C_FUNCS bits, which lli2c_write checks.
struct lli2c_ctx {
    int fd;
    unsigned long functionality;
};

namespace {

constexpr unsigned kMaxBytewise = 255;      // the register counter is 8 bits wide
constexpr unsigned kMaxMessage = 0xFFFF;    // i2c_msg::len is 16 bits

// Sets errno and returns -1, the failure value of every entry point here.
int fail(int error)
{
    errno = error;
    return -1;
}

// A zero length is allowed with a null buffer.
bool argumentsOk(const lli2c_ctx* handle, unsigned len, const void* buf)
{
    return handle && (len == 0 || buf);
}

int transfer(const lli2c_ctx* handle, i2c_msg* messages, unsigned count)
{
    i2c_rdwr_ioctl_data data{messages, count};
    return sp_ioctl(handle->fd, I2C_RDWR, &data) < 0 ? -1 : 0;
}

i2c_msg message(unsigned addr, unsigned flags, unsigned len, void* buf)
{
    i2c_msg msg{};
    msg.addr = static_cast<uint16_t>(addr);
    msg.flags = static_cast<uint16_t>(flags);
    msg.len = static_cast<uint16_t>(len);
    msg.buf = static_cast<uint8_t*>(buf);
    return msg;
}

// One single-register transfer per byte, the register wrapping after 255.
template <typename Transfer>
int bytewise(unsigned reg, unsigned len, Transfer oneByte)
{
    // For example, reg 0xFE with len 3 touches 0xFE, 0xFF and 0x00. The first failed byte returns
    // -1, and bytes before it have already been transferred. Success returns len.
    if (len > kMaxBytewise)
        return fail(EINVAL);
    for (unsigned i = 0; i < len; ++i) {
        if (oneByte((reg + i) & 0xFFu, i) < 0)
            return -1;
    }
    return int(len);
}

}  // namespace

extern "C" {

// An absolute path is opened through sp_open_fixed, any other through sp_open. The unique_ptr
// frees the handle on every failure path, and the errno of a failed I2C_FUNCS query is saved
// across the close.
lli2c_ctx* lli2c_open(const char* path)
{
    if (!path) {
        errno = EFAULT;
        return nullptr;
    }
    std::unique_ptr<lli2c_ctx> handle(new (std::nothrow) lli2c_ctx());
    if (!handle) {
        errno = ENOMEM;
        return nullptr;
    }
    handle->fd = path[0] == '/' ? sp_open_fixed(path, O_RDWR | O_CLOEXEC)
                                : sp_open(path, O_RDWR | O_CLOEXEC);
    if (handle->fd < 0)
        return nullptr;
    if (sp_ioctl(handle->fd, I2C_FUNCS, &handle->functionality) < 0) {
        const int error = errno;
        sp_close(handle->fd);
        errno = error;
        return nullptr;
    }
    return handle.release();
}

int lli2c_close(lli2c_ctx* handle)
{
    // Takes ownership in all cases, so the handle is freed even when the close fails. A null
    // handle returns 0.
    const std::unique_ptr<lli2c_ctx> owned(handle);
    if (!owned || owned->fd < 0)
        return 0;
    return sp_close(owned->fd) == 0 ? 0 : -1;
}

int lli2c_read(lli2c_ctx* handle, unsigned addr, unsigned reg, unsigned len, void* buf,
               int flags)
{
    if (!argumentsOk(handle, len, buf))
        return fail(EFAULT);
    auto* bytes = static_cast<uint8_t*>(buf);
    // The inner calls pass flags 0, so the recursion is only one level deep.
    if (flags & LLI2C_FLAG_BYTEWISE) {
        return bytewise(reg, len, [&](unsigned r, unsigned i) {
            return lli2c_read(handle, addr, r, 1, bytes + i, 0);
        });
    }
    if (len > kMaxMessage)
        return fail(EINVAL);
    uint8_t registerByte = static_cast<uint8_t>(reg);
    // A one-byte write of the register, then a read of len bytes, in a single I2C_RDWR call. Only
    // the low 8 bits of reg are sent.
    i2c_msg messages[2] = {message(addr, 0, 1, &registerByte),
                           message(addr, I2C_M_RD, len, bytes)};
    return transfer(handle, messages, 2) < 0 ? -1 : int(len);
}

int lli2c_write(lli2c_ctx* handle, unsigned addr, unsigned reg, unsigned len,
                const void* buf, int flags)
{
    if (!argumentsOk(handle, len, buf))
        return fail(EFAULT);
    const auto* bytes = static_cast<const uint8_t*>(buf);
    if (flags & LLI2C_FLAG_BYTEWISE) {
        return bytewise(reg, len, [&](unsigned r, unsigned i) {
            return lli2c_write(handle, addr, r, 1, bytes + i, 0);
        });
    }
    // The bound is one tighter than for reads, because the combined message carries len + 1 bytes
    // in a 16-bit length.
    if (len >= kMaxMessage)
        return fail(EINVAL);
    uint8_t registerByte = static_cast<uint8_t>(reg);
    // With NOSTART, the register byte and the data go as two messages, the second without a new
    // start, so no copy is needed.
    if (handle->functionality & I2C_FUNC_NOSTART) {
        // The kernel only reads from a write message's buffer.
        i2c_msg messages[2] = {message(addr, 0, 1, &registerByte),
                               message(addr, I2C_M_NOSTART, len, const_cast<uint8_t*>(bytes))};
        return transfer(handle, messages, 2) < 0 ? -1 : int(len);
    }
    // Without NOSTART, one message carries the register byte followed by a copy of the data.
    std::unique_ptr<uint8_t[]> combined(new (std::nothrow) uint8_t[len + 1]);
    if (!combined)
        return fail(ENOMEM);
    combined[0] = registerByte;
    if (len)
        std::memcpy(combined.get() + 1, bytes, len);
    i2c_msg single = message(addr, 0, len + 1, combined.get());
    return transfer(handle, &single, 1) < 0 ? -1 : int(len);
}

// Returns 1 on success, the count of bytes written.
int lli2c_write1(lli2c_ctx* handle, unsigned addr, unsigned reg, unsigned value, int flags)
{
    const auto byte = static_cast<uint8_t>(value);
    return lli2c_write(handle, addr, reg, 1, &byte, flags);
}

}  // extern "C"
