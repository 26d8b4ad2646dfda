/*
 * Implements the settings-file container: a SysMngConfig handle is either a reader over an open
 * descriptor or a writer that collects the whole file in a string. Both pass every byte through
 * CRC32, so SysMngConfigGetCRC covers everything read or written since open or the last reset, the
 * two-word header included, since open moves it through Read or Write. A writer touches the disk
 * only in SysMngConfigClose, through ReplaceFileAtomically. Close and Discard free handles through
 * HandleCloser, which also closes a reader's descriptor.
 */
#include "SysMngConfigFile.h"

#include "atomicfile/AtomicFile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    // Entry i is the register after byte i, placed in the top eight bits, is shifted through eight
    // MSB-first steps of the polynomial.
    for (uint32_t i = 0; i < table.size(); ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        table[i] = crc;
    }
    return table;
}

// Built once during static initialisation, before any handle can use it.
std::array<uint32_t, 256> const kTable = makeTable();

}  // namespace

struct SysMngConfig {
    int mode = SYSMNG_CONFIG_READ;
    uint32_t version = 0;
    // Every byte read or written since open or the last reset passes through this register.
    uint32_t crc = kSysMngCrcStart;
    std::string path;
    // Reader
    int fd = -1;
    // The file size from fstat minus the bytes read so far; it never goes below 0.
    std::size_t remaining = 0;
    // Writer
    std::string content;
    mode_t permissions = 0644;
    // Set by a failed append and never cleared, so Close refuses to replace the file even if later
    // writes succeed.
    bool failed = false;
};

void CRC32(uint32_t* crc, void const* bytes, std::size_t length)
{
    uint8_t const* p = static_cast<uint8_t const*>(bytes);
    uint32_t value = *crc;
    for (std::size_t i = 0; i < length; ++i)
        value = kTable[((value >> 24) ^ p[i]) & 0xFFu] ^ (value << 8);
    *crc = value;
}

namespace {

struct HandleCloser {
    void operator()(SysMngConfig* handle) const
    {
        // A writer's descriptor stays -1, so only readers close one here.
        if (handle->fd >= 0)
            ::close(handle->fd);
        delete handle;
    }
};
using HandlePtr = std::unique_ptr<SysMngConfig, HandleCloser>;

bool readHeader(SysMngConfig* handle)
{
    // The two words are read in host byte order, magic first; reading through SysMngConfigRead
    // puts them in the CRC and takes 8 bytes off remaining.
    uint32_t header[2] = {0, 0};
    std::size_t length = sizeof header;
    if (SysMngConfigRead(handle, header, &length) != 0 || length != sizeof header)
        return false;
    handle->version = header[1];
    return header[0] == kSysMngConfigMagic;
}

SysMngConfig* openReader(const char* path, uint32_t* version)
{
    HandlePtr handle(new (std::nothrow) SysMngConfig);
    if (!handle)
        return nullptr;
    // Without waiting: a FIFO or a device at the path must not hold the
    // service's start-up. Only a regular file is read, and on one the flag
    // changes nothing.
    handle->fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat status;
    // Every failure returns while the handle is still owned, so HandleCloser closes the
    // descriptor.
    if (handle->fd < 0 || ::fstat(handle->fd, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    // Set before the header read, which then subtracts its 8 bytes.
    handle->remaining = static_cast<std::size_t>(status.st_size);
    if (!readHeader(handle.get()))
        return nullptr;
    *version = handle->version;
    return handle.release();
}

SysMngConfig* openWriter(const char* path, uint32_t const* version, mode_t permissions)
{
    HandlePtr handle(new (std::nothrow) SysMngConfig);
    if (!handle)
        return nullptr;
    handle->mode = SYSMNG_CONFIG_WRITE;
    handle->version = *version;
    handle->permissions = permissions;
    try {
        // The path is kept because the file is written only at Close; its copy can throw.
        handle->path = path;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
    uint32_t const header[2] = {kSysMngConfigMagic, *version};
    std::size_t length = sizeof header;
    // The header becomes the first bytes of the content and enters the CRC.
    if (SysMngConfigWrite(handle.get(), header, &length) != 0)
        return nullptr;
    return handle.release();
}

}  // namespace

SysMngConfig* SysMngConfigOpen(const char* path, int mode, uint32_t* version, mode_t permissions)
{
    if (!path || !version)
        return nullptr;
    if (mode == SYSMNG_CONFIG_READ)
        return openReader(path, version);
    if (mode == SYSMNG_CONFIG_WRITE)
        return openWriter(path, version, permissions);
    return nullptr;
}

int SysMngConfigRead(SysMngConfig* handle, void* buffer, std::size_t* length)
{
    if (!handle || handle->mode != SYSMNG_CONFIG_READ || !buffer || !length)
        return 1;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    // Loops because read may return fewer bytes than asked; EINTR is retried, and end of file or
    // any other error ends the loop with what was read.
    while (done < *length) {
        ssize_t const got = ::read(handle->fd, out + done, *length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    CRC32(&handle->crc, out, done);
    // Saturates at 0 when the file grew after fstat: with remaining 5 and 8 bytes read it becomes
    // 0.
    handle->remaining -= done < handle->remaining ? done : handle->remaining;
    *length = done;
    // A short but nonzero read still answers 0; the caller must compare *length, as readHeader
    // does.
    return done == 0 ? 1 : 0;
}

std::size_t SysMngConfigRemaining(SysMngConfig const* handle)
{
    return handle && handle->mode == SYSMNG_CONFIG_READ ? handle->remaining : 0;
}

int SysMngConfigWrite(SysMngConfig* handle, void const* buffer, std::size_t* length)
{
    if (!handle || handle->mode != SYSMNG_CONFIG_WRITE || !buffer || !length)
        return 1;
    try {
        handle->content.append(static_cast<const char*>(buffer), *length);
    } catch (std::bad_alloc const&) {
        handle->failed = true;
        *length = 0;
        return 1;
    }
    // The CRC only takes appended bytes; after a failed append *length is 0 and the register is
    // unchanged.
    CRC32(&handle->crc, buffer, *length);
    return 0;
}

void SysMngConfigGetCRC(SysMngConfig const* handle, uint32_t* crc)
{
    if (handle && crc)
        *crc = handle->crc;
}

void SysMngConfigResetCRC(SysMngConfig* handle)
{
    if (handle)
        handle->crc = kSysMngCrcStart;
}

int SysMngConfigClose(SysMngConfig* handle)
{
    if (!handle)
        return 1;
    // Owning the handle from here frees it on every return below, readers included.
    HandlePtr owned(handle);
    if (handle->mode != SYSMNG_CONFIG_WRITE)
        return 0;
    // Nothing on disk changes before this point; on failure the old file stays as it was.
    if (handle->failed ||
        !ReplaceFileAtomically(handle->path, handle->content, handle->permissions)) {
        std::fprintf(stderr, "sysmngd: cannot write %s\n", handle->path.c_str());
        return 1;
    }
    return 0;
}

void SysMngConfigDiscard(SysMngConfig* handle)
{
    HandlePtr owned(handle);
}

int SysMngConfigDelete(const char* path)
{
    // A missing file counts as deleted; a null path fails.
    if (!path || (::unlink(path) != 0 && errno != ENOENT))
        return 1;
    return 0;
}
