/*
 * Simulates netlink sockets that all share one bus, whose mutex guards every socket's port,
 * groups, queue and closed flag. A socket gets a port by binding, or automatically on its first
 * send. sendmsg copies the gathered bytes into the queue of the target port and into the queue of
 * every other member of the target groups. The bus's multicast and raiseInterrupt inject datagrams
 * the same way. recvmsg waits on the socket's condition variable, within its receive timeout, then
 * scatters one datagram into the caller's buffers. close removes the socket from the bus and wakes
 * any waiting receiver, and the destructor calls it.
 */
#include "NetlinkBus.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace simboard {

// One simulated netlink socket. Everything but the owner is guarded by the
// bus's mutex.
class NetlinkSocket : public SimFile
{
public:
    NetlinkSocket(std::shared_ptr<void> owner, NetlinkBus& bus, bool nonBlocking)
        : m_owner(std::move(owner)), m_bus(bus), m_nonBlocking(nonBlocking)
    {
    }
    ~NetlinkSocket() override { close(); }

    int bind(const sockaddr* address, socklen_t length) override;
    int setsockopt(int level, int name, const void* value, socklen_t length) override;
    ssize_t sendmsg(const msghdr* message, int flags) override;
    ssize_t recvmsg(msghdr* message, int flags) override;
    void close() override;

private:
    friend class NetlinkBus;

    int setReceiveTimeout(const void* value, socklen_t length);
    int changeMembership(int name, const void* value, socklen_t length);
    bool waitForDatagram(std::unique_lock<std::mutex>& lock, int flags);
    static ssize_t scatter(msghdr* message, const NetlinkBus::Datagram& datagram, int flags);

    std::shared_ptr<void> m_owner;
    NetlinkBus& m_bus;
    bool m_nonBlocking;
    bool m_bound = false;
    bool m_closed = false;
    uint32_t m_port = 0;
    // Bit n - 1 of the mask stands for group n.
    uint32_t m_groups = 0;
    timeval m_receiveTimeout{0, 0};  // zero: wait without limit
    // Each receive queue is bounded by NetlinkBus::kQueueLimit.
    std::deque<NetlinkBus::Datagram> m_queue;
    std::condition_variable m_arrived;
};

namespace {

// Concatenates the iovecs in order into one datagram.
std::vector<uint8_t> gather(const msghdr* message)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < message->msg_iovlen; ++i) {
        const auto* base = static_cast<const uint8_t*>(message->msg_iov[i].iov_base);
        bytes.insert(bytes.end(), base, base + message->msg_iov[i].iov_len);
    }
    return bytes;
}

bool intArgument(const void* value, socklen_t length)
{
    return value && length >= socklen_t(sizeof(int));
}

}  // namespace

int NetlinkSocket::bind(const sockaddr* address, socklen_t length)
{
    sockaddr_nl wanted{};
    if (!address || length < socklen_t(sizeof wanted))
        return -EINVAL;
    std::memcpy(&wanted, address, sizeof wanted);
    if (wanted.nl_family != AF_NETLINK)
        return -EINVAL;
    std::lock_guard<std::mutex> lock(m_bus.m_mutex);
    if (m_closed)
        return -EBADF;
    // A socket that is already bound may only pass its own port, and the call then replaces its
    // group mask instead of adding to it.
    if (m_bound) {
        // A bound socket may only rejoin groups under its own port id.
        if (wanted.nl_pid != m_port)
            return -EINVAL;
    } else if (wanted.nl_pid == 0) {
        m_port = m_bus.autoPort();
        m_bound = true;
    } else {
        // An explicit port held by another bound socket fails with EADDRINUSE.
        if (m_bus.boundTo(wanted.nl_pid))
            return -EADDRINUSE;
        m_port = wanted.nl_pid;
        m_bound = true;
    }
    m_groups = wanted.nl_groups;
    return 0;
}

int NetlinkSocket::setsockopt(int level, int name, const void* value, socklen_t length)
{
    if (level == SOL_NETLINK)
        return changeMembership(name, value, length);
    if (level != SOL_SOCKET)
        return -ENOPROTOOPT;
    switch (name) {
    case SO_RCVTIMEO:
#if defined(SO_RCVTIMEO_NEW) && SO_RCVTIMEO_NEW != SO_RCVTIMEO
    case SO_RCVTIMEO_NEW:
#endif
        return setReceiveTimeout(value, length);
    case SO_SNDTIMEO:
        // The send timeout is checked for size and then ignored, since sends never block.
        return value && length >= socklen_t(sizeof(timeval)) ? 0 : -EINVAL;
    case SO_REUSEADDR:
    case SO_RCVBUF:
    case SO_SNDBUF:
    case SO_RCVBUFFORCE:
    case SO_SNDBUFFORCE:
    case SO_PASSCRED:
    case SO_PRIORITY:
        // Nothing in the simulation depends on these.
        return intArgument(value, length) ? 0 : -EINVAL;
    default:
        return -ENOPROTOOPT;
    }
}

int NetlinkSocket::setReceiveTimeout(const void* value, socklen_t length)
{
    timeval timeout{};
    if (!value || length < socklen_t(sizeof timeout))
        return -EINVAL;
    std::memcpy(&timeout, value, sizeof timeout);
    // A negative tv_sec is accepted. waitForDatagram then treats it as never waiting.
    if (timeout.tv_usec < 0 || timeout.tv_usec >= 1000000)
        return -EDOM;
    std::lock_guard<std::mutex> lock(m_bus.m_mutex);
    m_receiveTimeout = timeout;
    return 0;
}

int NetlinkSocket::changeMembership(int name, const void* value, socklen_t length)
{
    if (name != NETLINK_ADD_MEMBERSHIP && name != NETLINK_DROP_MEMBERSHIP)
        return -ENOPROTOOPT;
    if (!intArgument(value, length))
        return -EINVAL;
    int group = 0;
    std::memcpy(&group, value, sizeof group);
    if (group < 1 || group > 32)
        return -EINVAL;
    std::lock_guard<std::mutex> lock(m_bus.m_mutex);
    // Group 3, for example, maps to bit 0x4. Dropping a group that was never joined changes
    // nothing.
    const uint32_t bit = 1u << (group - 1);
    m_groups = name == NETLINK_ADD_MEMBERSHIP ? (m_groups | bit) : (m_groups & ~bit);
    return 0;
}

ssize_t NetlinkSocket::sendmsg(const msghdr* message, int /*flags*/)
{
    if (!message || (message->msg_iovlen && !message->msg_iov))
        return -EFAULT;
    // Without a destination name the datagram is addressed to port 0 with no groups, so nothing is
    // queued and the length is still returned.
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    if (message->msg_name) {
        if (message->msg_namelen < socklen_t(sizeof to))
            return -EINVAL;
        std::memcpy(&to, message->msg_name, sizeof to);
        if (to.nl_family != AF_NETLINK)
            return -EINVAL;
    }
    NetlinkBus::Datagram datagram{gather(message), 0, to.nl_groups};
    std::lock_guard<std::mutex> lock(m_bus.m_mutex);
    if (m_closed)
        return -EBADF;
    // An unbound sender is given an automatic port, so receivers always see a nonzero sender.
    if (!m_bound) {
        m_port = m_bus.autoPort();
        m_bound = true;
    }
    datagram.senderPort = m_port;
    if (to.nl_groups)
        m_bus.deliver(to.nl_groups, datagram, this);
    if (to.nl_pid) {
        NetlinkSocket* target = m_bus.boundTo(to.nl_pid);
        if (!target)
            return -ECONNREFUSED;
        // A full unicast target is reported to the sender with EAGAIN, whereas multicasts to full
        // queues are silently dropped.
        if (target->m_queue.size() >= NetlinkBus::kQueueLimit)
            return -EAGAIN;
        // A unicast copy reports no groups to its receiver.
        datagram.groups = 0;
        target->m_queue.push_back(datagram);
        target->m_arrived.notify_one();
    }
    // A datagram for port 0 goes to the driver, which has nothing to say.
    return ssize_t(datagram.bytes.size());
}

bool NetlinkSocket::waitForDatagram(std::unique_lock<std::mutex>& lock, int flags)
{
    // No waiting happens with MSG_DONTWAIT, on a non-blocking socket, or when the timeout's
    // seconds are negative.
    const bool mayWait = !(flags & MSG_DONTWAIT) && !m_nonBlocking && m_receiveTimeout.tv_sec >= 0;
    const bool unlimited = m_receiveTimeout.tv_sec == 0 && m_receiveTimeout.tv_usec == 0;
    // The deadline is fixed once before the loop, so spurious wakeups do not extend it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(m_receiveTimeout.tv_sec) +
                          std::chrono::microseconds(m_receiveTimeout.tv_usec);
    // True means a datagram is queued or the socket closed. False makes recvmsg fail with EAGAIN.
    while (m_queue.empty() && !m_closed) {
        if (!mayWait)
            return false;
        if (unlimited)
            m_arrived.wait(lock);
        else if (m_arrived.wait_until(lock, deadline) == std::cv_status::timeout)
            return !m_queue.empty() || m_closed;
    }
    return true;
}

ssize_t NetlinkSocket::recvmsg(msghdr* message, int flags)
{
    if (!message || (message->msg_iovlen && !message->msg_iov))
        return -EFAULT;
    NetlinkBus::Datagram datagram;
    {
        std::unique_lock<std::mutex> lock(m_bus.m_mutex);
        if (!waitForDatagram(lock, flags))
            return -EAGAIN;
        // A close takes precedence over queued datagrams.
        if (m_closed)
            return -EBADF;
        // The datagram is copied while the lock is held, so the caller's buffers are filled after
        // the lock is released.
        datagram = m_queue.front();
        if (!(flags & MSG_PEEK))
            m_queue.pop_front();
    }
    return scatter(message, datagram, flags);
}

ssize_t NetlinkSocket::scatter(msghdr* message, const NetlinkBus::Datagram& datagram, int flags)
{
    size_t copied = 0;
    // Copies across the iovecs in order until the datagram or the buffers run out. Anything left
    // is discarded, or with MSG_PEEK it stays queued.
    for (size_t i = 0; i < message->msg_iovlen && copied < datagram.bytes.size(); ++i) {
        const size_t n = std::min(message->msg_iov[i].iov_len, datagram.bytes.size() - copied);
        std::memcpy(message->msg_iov[i].iov_base, datagram.bytes.data() + copied, n);
        copied += n;
    }
    // For example, a 20-byte datagram into one 16-byte iovec copies 16 bytes and sets MSG_TRUNC.
    // The call returns 16, or 20 when the caller passed MSG_TRUNC.
    message->msg_flags = copied < datagram.bytes.size() ? MSG_TRUNC : 0;
    // The sender is reported only into a name buffer at least as large as sockaddr_nl; otherwise
    // msg_namelen is left as it was.
    if (message->msg_name && message->msg_namelen >= socklen_t(sizeof(sockaddr_nl))) {
        sockaddr_nl from{};
        from.nl_family = AF_NETLINK;
        from.nl_pid = datagram.senderPort;
        from.nl_groups = datagram.groups;
        std::memcpy(message->msg_name, &from, sizeof from);
        message->msg_namelen = sizeof from;
    }
    // No ancillary data is ever returned.
    message->msg_controllen = 0;
    return ssize_t((flags & MSG_TRUNC) ? datagram.bytes.size() : copied);
}

void NetlinkSocket::close()
{
    std::lock_guard<std::mutex> lock(m_bus.m_mutex);
    // Closing again is a no-op, so an explicit close followed by the destructor is harmless.
    if (m_closed)
        return;
    m_closed = true;
    m_bus.forget(this);
    m_arrived.notify_all();
}

std::shared_ptr<SimFile> NetlinkBus::openSocket(std::shared_ptr<void> owner, bool nonBlocking)
{
    auto socket = std::make_shared<NetlinkSocket>(std::move(owner), *this, nonBlocking);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The bus holds only a raw pointer, which close removes before the socket goes away.
    m_sockets.push_back(socket.get());
    return socket;
}

NetlinkSocket* NetlinkBus::boundTo(uint32_t port) const
{
    // Only bound sockets are matched. The search is linear over all open sockets.
    for (NetlinkSocket* socket : m_sockets) {
        if (socket->m_bound && socket->m_port == port)
            return socket;
    }
    return nullptr;
}

uint32_t NetlinkBus::autoPort()
{
    // As the kernel does: the process id first, then negative numbers.
    const auto pid = uint32_t(::getpid());
    if (!boundTo(pid))
        return pid;
    while (boundTo(uint32_t(m_nextAutoPort)))
        --m_nextAutoPort;
    // The post-decrement makes the next search start one lower.
    return uint32_t(m_nextAutoPort--);
}

int NetlinkBus::deliver(uint32_t groups, const Datagram& datagram, const NetlinkSocket* except)
{
    int reached = 0;
    for (NetlinkSocket* socket : m_sockets) {
        // A socket is reached only if it shares at least one group bit.
        if (socket == except || !(socket->m_groups & groups))
            continue;
        // A full receive queue drops multicasts, as the kernel does.
        if (socket->m_queue.size() >= kQueueLimit)
            continue;
        Datagram copy = datagram;
        // Each receiver sees only the groups it shares. A socket in 0x5 receiving for 0x6 gets
        // 0x4.
        copy.groups = socket->m_groups & groups;
        socket->m_queue.push_back(std::move(copy));
        socket->m_arrived.notify_one();
        ++reached;
    }
    // Counts only the sockets that got a copy, so full queues are not included.
    return reached;
}

void NetlinkBus::forget(NetlinkSocket* socket)
{
    m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
}

int NetlinkBus::multicast(uint32_t groups, const std::vector<uint8_t>& datagram)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bus-originated datagrams come from port 0 and exclude no socket.
    return deliver(groups, Datagram{datagram, 0, groups}, nullptr);
}

int NetlinkBus::raiseInterrupt(unsigned line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    nlmsghdr header{};
    // The datagram is a netlink header followed by the 32-bit line number. Each interrupt takes
    // the next sequence number, and the other header fields stay zero.
    header.nlmsg_len = sizeof header + sizeof(uint32_t);
    header.nlmsg_seq = ++m_sequence;
    const uint32_t value = line;
    std::vector<uint8_t> bytes(sizeof header + sizeof value);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, &value, sizeof value);
    const uint32_t group = 1u << (line % 32);
    return deliver(group, Datagram{std::move(bytes), 0, group}, nullptr);
}

}  // namespace simboard
