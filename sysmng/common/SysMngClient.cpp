#include "sysmng/SysMngMessage.h"
#include "sysmng/SysMngProtocol.h"
#include "sysmng/SysMngSocketAddress.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct SysMngHandle {
    int fd = -1;
    SysMngHeader pending{};  // all zero while no header is pending
};

namespace {

std::atomic<long> gServiceUser{-1};

bool headerPending(const SysMngHandle* handle)
{
    return handle->pending.size != 0;
}

// The service's socket must belong to the user the client trusts: the peer
// credentials of a listening socket are those of the process that made it.
bool serviceIsTrusted(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    long const expected = gServiceUser.load();
    if (expected >= 0)
        return static_cast<long>(peer.uid) == expected;
    return peer.uid == geteuid() || peer.uid == 0;
}

// A service whose queue of connections not yet taken is full is busy, not
// gone: the connect waits this long for room (on a local socket the send
// time-out bounds a blocking connect), then gives up.
constexpr time_t kConnectWaitSeconds = 10;

// Connects while the socket still blocks, so that a full queue is waited
// for; a service that is not there fails at once all the same.
bool connectWaiting(int fd, sockaddr_un const& address)
{
    timeval const wait{kConnectWaitSeconds, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0)
        return false;
    if (connect(fd, reinterpret_cast<sockaddr const*>(&address), kSysMngAddressLength) != 0)
        return false;
    timeval const none{0, 0};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) == 0;
}

int openConnected(uint32_t kind)
{
    sockaddr_un address;
    std::string error;
    if (!SysMngSocketAddress(kind, address, error)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int flags = -1;
    bool const ok = connectWaiting(fd, address) && serviceIsTrusted(fd) &&
                    (flags = fcntl(fd, F_GETFL)) >= 0 &&
                    fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    if (!ok) {
        int const saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A message is sent with one call, but a large one reaches the reader in
// pieces; the rest of a payload already begun is waited for this long.
constexpr int kPayloadWaitMs = 5000;

int64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads exactly `length` bytes: false when the peer closed, a read failed or
// the rest did not come within the wait.
bool readWhole(int fd, uint8_t* buffer, uint32_t length)
{
    int64_t const deadline = monotonicMs() + kPayloadWaitMs;
    uint32_t done = 0;
    while (done < length) {
        ssize_t const got = read(fd, buffer + done, length - done);
        if (got > 0) {
            done += uint32_t(got);
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        int64_t const left = deadline - monotonicMs();
        pollfd watched{fd, POLLIN, 0};
        if (left <= 0 || (poll(&watched, 1, int(left)) < 0 && errno != EINTR))
            return false;
    }
    return true;
}

// Fails a receive: whatever is left of the stream is discarded with the
// pending header.
int failReceive(SysMngHandle* handle)
{
    SysMngClearQueue(handle);
    return SYSMNG_ERROR;
}

}  // namespace

extern "C" {

long SysMngSetServiceUser(long uid)
{
    return gServiceUser.exchange(uid < 0 ? -1 : uid);
}

SysMngHandle* SysMngConnect(uint32_t kind)
{
    if (kind >= SYSMNG_SOCKET_KINDS)
        return nullptr;
    auto* handle = new (std::nothrow) SysMngHandle;
    if (!handle)
        return nullptr;
    handle->fd = openConnected(kind);
    if (handle->fd < 0) {
        delete handle;
        return nullptr;
    }
    return handle;
}

int SysMngDisconnect(SysMngHandle* handle)
{
    if (!handle)
        return SYSMNG_OK;
    SysMngClearQueue(handle);
    close(handle->fd);
    delete handle;
    return SYSMNG_OK;
}

int SysMngClearQueue(SysMngHandle* handle)
{
    if (!handle)
        return SYSMNG_ERROR;
    char scratch[256];
    while (recv(handle->fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    handle->pending = SysMngHeader{};
    return SYSMNG_OK;
}

int SysMngWaitMsg(SysMngHandle* handle, const struct timeval* timeout)
{
    if (!handle || headerPending(handle))
        return SYSMNG_ERROR;
    // ppoll rather than select: the same wait, without select's limit on
    // descriptor numbers in a host process with many files open.
    pollfd watched{handle->fd, POLLIN, 0};
    timespec limit{};
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
            return SYSMNG_ERROR;
        limit.tv_sec = timeout->tv_sec + timeout->tv_usec / 1000000;
        limit.tv_nsec = timeout->tv_usec % 1000000 * 1000;
    }
    int const ready = ppoll(&watched, 1, timeout ? &limit : nullptr, nullptr);
    if (ready < 0)
        return SYSMNG_ERROR;
    return ready == 0 ? SYSMNG_TIMEOUT : SYSMNG_OK;
}

int SysMngReceiveMsg(SysMngHandle* handle, int32_t* id, uint32_t* type, void* buffer,
                     uint32_t* length)
{
    if (!handle || !type || !buffer || !length || *length == 0)
        return SYSMNG_ERROR;
    if (!headerPending(handle)) {
        SysMngHeader header;
        if (read(handle->fd, &header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
            header.size < SYSMNG_HEADER_SIZE)
            return failReceive(handle);
        handle->pending = header;
    }
    SysMngHeader const header = handle->pending;
    uint32_t const payloadLength = header.size - SYSMNG_HEADER_SIZE;
    *type = header.type;
    if (id)
        *id = header.id;
    if (payloadLength > *length) {
        *length = payloadLength;
        return SYSMNG_BUFFER_TOO_SMALL;
    }
    if (payloadLength > 0 && !readWhole(handle->fd, static_cast<uint8_t*>(buffer), payloadLength))
        return failReceive(handle);
    if (SysMngChecksumVerify(&header, buffer) != SYSMNG_OK)
        return failReceive(handle);
    *length = payloadLength;
    handle->pending = SysMngHeader{};
    return SYSMNG_OK;
}

int SysMngSendMsg(SysMngHandle* handle, int32_t id, uint32_t type, const void* payload,
                  uint32_t length)
{
    std::vector<uint8_t> message;
    if (!handle || !SysMngBuildMessage(type, id, payload, length, message))
        return SYSMNG_ERROR;
    ssize_t const sent = send(handle->fd, message.data(), message.size(), MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(message.size()) ? SYSMNG_OK : SYSMNG_ERROR;
}

}  // extern "C"
