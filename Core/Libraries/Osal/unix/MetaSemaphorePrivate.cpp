#include "MetaSemaphorePrivate.h"

#include "MetaAtomic.h"
#include "MetaDeadline.h"

#include "bv/ITraceChannel.h"
#include "sysport/SysPort.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr unsigned int kWaitForever = 0xFFFFFFFEu;
constexpr std::uint32_t kSelfWakeValue = 255;
// A netlink header that is not examined, then the 32-bit line value.
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kMessageBytes = kHeaderBytes + sizeof(std::uint32_t);
constexpr std::size_t kReceiveBytes = 80;
constexpr std::size_t kSenderPortOffset = 12;
constexpr char kTraceUnit[] = "Core/Libraries/Osal/semaphore";
constexpr unsigned char kTraceModule = 1;

// Every body bound to an interrupt line gets its own netlink port id: the
// process id keeps processes apart, the counter keeps the semaphores of one
// process apart. Only bound bodies count, so that the software semaphores a
// long-running process makes (one per thread start) never wear the counter
// into the process id's bits.
std::uint32_t nextPortId()
{
    static std::atomic<std::uint32_t> bodies{0};
    return (bodies.fetch_add(1) + 1) | (static_cast<std::uint32_t>(getpid()) << 16);
}

timeval receiveTimeout(unsigned int ms)
{
    if (ms == kWaitForever)
        return timeval{0, 0};
    if (ms == 0)
        return timeval{0, 1};  // zero would mean "no timeout"
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

}  // namespace

CMetaSemaphorePrivate::CMetaSemaphorePrivate(int* pending, unsigned int slotCount,
                                             CMetaString const& name, ITraceChannel* channel)
    : m_pending(pending),
      m_slotCount(slotCount),
      m_channel(channel),
      m_name(name)
{
    sem_init(&m_posts, 0, 0);
    m_bindAddress.nl_family = AF_NETLINK;
    m_destination.nl_family = AF_NETLINK;
    if (m_channel)
        m_channel->AddRef();
}

CMetaSemaphorePrivate::~CMetaSemaphorePrivate()
{
    if (m_receiveSocket >= 0)
        sp_close(m_receiveSocket);
    if (m_signalSocket >= 0)
        sp_close(m_signalSocket);
    sem_destroy(&m_posts);
    if (m_channel)
        m_channel->Release();
}

bool CMetaSemaphorePrivate::awaitPost(unsigned int ms, bool retryInterrupted)
{
    if (ms == 0)
        return sem_trywait(&m_posts) == 0;
    if (ms == kWaitForever) {
        int result;
        while ((result = sem_wait(&m_posts)) != 0 && errno == EINTR && retryInterrupted) {
        }
        return result == 0;
    }
    timespec const deadline = metaMonotonicDeadline(ms);
    int result;
    while ((result = sem_clockwait(&m_posts, CLOCK_MONOTONIC, &deadline)) != 0 &&
           errno == EINTR && retryInterrupted) {
    }
    return result == 0;
}

void CMetaSemaphorePrivate::post()
{
    sem_post(&m_posts);
}

int CMetaSemaphorePrivate::wait(unsigned int ms)
{
    bool const hardware = m_mode.load(std::memory_order_acquire) == kHardware;
    if (!(hardware ? receive(ms) : awaitPost(ms, false)))
        return -1;
    bool stillPending = false;
    int const slot = takeLowestPending(&stillPending);
    // One datagram wakes one wait; without a re-arm the remaining counts
    // would sit until the next interrupt.
    if (hardware && stillPending)
        sendSelfWake();
    return slot;
}

int CMetaSemaphorePrivate::takeLowestPending(bool* stillPending)
{
    int found = -1;
    for (unsigned int slot = 0; slot < m_slotCount; ++slot) {
        int count = __atomic_load_n(&m_pending[slot], __ATOMIC_SEQ_CST);
        if (found >= 0) {
            *stillPending = *stillPending || count != 0;
            continue;
        }
        // Decrement only a positive count, so that two waiters racing for
        // one count cannot both take it.
        while (count > 0 && !__atomic_compare_exchange_n(&m_pending[slot], &count, count - 1,
                                                         false, __ATOMIC_SEQ_CST,
                                                         __ATOMIC_SEQ_CST)) {
        }
        if (count > 0) {
            found = static_cast<int>(slot);
            *stillPending = *stillPending || count - 1 != 0;
        } else if (count != 0) {
            *stillPending = true;
        }
    }
    return found;
}

bool CMetaSemaphorePrivate::receive(unsigned int ms)
{
    int const fd = m_receiveSocket.load(std::memory_order_acquire);
    if (fd < 0)
        return false;
    timeval const timeout = receiveTimeout(ms);
    sp_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    unsigned char buffer[kReceiveBytes] = {};
    for (;;) {
        iovec part{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t const length = sp_recvmsg(fd, &message, 0);
        if (length >= 0)
            return countMessage(buffer, length);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            perror("recvmsg");
        return false;
    }
}

bool CMetaSemaphorePrivate::countMessage(unsigned char const* message, ssize_t length)
{
    if (length != static_cast<ssize_t>(kMessageBytes)) {
        if (m_channel)
            m_channel->Trace(0, BV_TRACE_ERROR, kTraceModule, __LINE__, kTraceUnit, "wait",
                             "Name = %s: recvmsg invalid message size %zi", m_name.charArray(),
                             length);
        fprintf(stderr, "HWSEM: recvmsg invalid message size %zi\n", length);
        return false;
    }
    std::uint32_t line;
    memcpy(&line, message + kHeaderBytes, sizeof line);
    // The self-wake value matches no slot: the wake-up alone is its message.
    for (unsigned int slot = 0; slot < m_slotCount; ++slot) {
        if (m_lines[slot].load(std::memory_order_relaxed) == line) {
            metaAtomicIncr(&m_pending[slot]);
            break;
        }
    }
    return true;
}

void CMetaSemaphorePrivate::wake()
{
    if (m_mode.load(std::memory_order_acquire) == kHardware)
        sendSelfWake();
    else
        post();
}

void CMetaSemaphorePrivate::sendSelfWake()
{
    // Without our receive socket the port id is not ours: the message would
    // reach whichever socket holds it.
    int const fd = m_signalSocket.load(std::memory_order_acquire);
    if (fd < 0 || !m_selfWake || m_receiveSocket.load(std::memory_order_acquire) < 0)
        return;
    iovec part{m_selfWake.get(), kMessageBytes};
    msghdr message{};
    message.msg_name = &m_destination;
    message.msg_namelen = sizeof m_destination;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (sp_sendmsg(fd, &message, MSG_DONTWAIT) < 0)
        perror("sendmsg");
}

void CMetaSemaphorePrivate::bind(BV_HW_SEM_BINDING const& binding)
{
    std::lock_guard<std::mutex> hold(m_bindLock);
    if (m_portId == 0) {
        m_portId = nextPortId();
        m_bindAddress.nl_pid = m_portId;
        m_destination.nl_pid = m_portId;
    }
    if (!m_selfWake) {
        // A zero header (length included) but for the sender port id.
        m_selfWake.reset(new (std::nothrow) unsigned char[kMessageBytes]());
        if (m_selfWake) {
            memcpy(m_selfWake.get() + kSenderPortOffset, &m_portId, sizeof m_portId);
            memcpy(m_selfWake.get() + kHeaderBytes, &kSelfWakeValue, sizeof kSelfWakeValue);
        }
    }
    if (!m_lines)
        m_lines.reset(new (std::nothrow) std::atomic<std::uint32_t>[m_slotCount]());
    if (!m_lines) {
        if (m_channel)
            m_channel->Trace(0, BV_TRACE_ERROR, kTraceModule, __LINE__, kTraceUnit,
                             "hwConnectCallback", "Name = %s: m_pHwParamMapping is NULL",
                             m_name.charArray());
    } else {
        m_lines[binding.slot].store(binding.line, std::memory_order_relaxed);
        joinGroup(binding.line);
        m_mode.store(kHardware, std::memory_order_release);
    }
    openSockets(binding.protocol);
}

void CMetaSemaphorePrivate::joinGroup(std::uint32_t line)
{
    // Netlink offers 32 multicast groups: lines n and n + 32 share one, and
    // the line value in each message tells them apart.
    if (line < 32)
        m_bindAddress.nl_groups |= 1u << line;
    else if (line < 64)
        m_bindAddress.nl_groups |= 1u << (line - 32);
}

void CMetaSemaphorePrivate::openSockets(std::uint32_t protocol)
{
    if (m_receiveSocket < 0) {
        int const fd = sp_socket(AF_NETLINK, SOCK_RAW, static_cast<int>(protocol));
        if (fd < 0)
            perror("Receive socket");
        else
            m_receiveSocket.store(fd, std::memory_order_release);
    }
    int const receiver = m_receiveSocket.load();
    if (receiver >= 0) {
        // Re-binding with the accumulated mask joins the new line's group.
        int const one = 1;
        sp_setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (sp_bind(receiver, reinterpret_cast<sockaddr const*>(&m_bindAddress),
                    sizeof m_bindAddress) < 0) {
            perror("bind");
            // An unbound socket would hold a wait for its whole time-out;
            // without one a wait fails at once, and the next binding makes
            // a new socket and tries again.
            m_receiveSocket.store(-1, std::memory_order_release);
            sp_close(receiver);
        }
    }
    if (m_signalSocket < 0) {
        int const fd = sp_socket(AF_NETLINK, SOCK_RAW, static_cast<int>(protocol));
        if (fd < 0)
            perror("Signal socket");
        else
            m_signalSocket.store(fd, std::memory_order_release);
    }
}
