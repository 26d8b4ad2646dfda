/*
 * Implements a TCP or UDP socket over a CMetaSharedDescriptor, so one thread can close it while
 * another is blocked in a receive or accept. The descriptor is made when bind, connect or the
 * host-addressed send first needs one; options set before that are queued in the private part and
 * applied once it exists. connect with a nonzero mode only records a destination for later sends,
 * and a close forgets that destination along with group memberships. Methods return 0 on success
 * and 1 on failure; several return 3 when no descriptor is usable or a close interrupted them, and
 * waits pass on metaPollWait's codes.
 */
#include "MetaSocket.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "MetaSocketPrivate.h"
#include "bv/BvTypes.h"
#include "sysport/SysPort.h"

namespace {

struct ProtocolNumbers {
    int type;
    int protocol;
};

// Indexed by setProtocol: UDP picks entry 1, every other protocol value entry 0.
ProtocolNumbers const kProtocols[] = {
    {SOCK_STREAM, IPPROTO_TCP},  // CMetaSocket::TCP
    {SOCK_DGRAM, IPPROTO_UDP},   // CMetaSocket::UDP
};

int setIntOption(int fd, int level, int name, int value)
{
    return sp_setsockopt(fd, level, name, &value, sizeof(value));
}

void applyScope(addrinfo const* address, unsigned int scope)
{
    // Only IPv6 addresses carry a scope; a scope of 0 keeps the resolved one.
    if (scope != 0 && address->ai_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address->ai_addr)->sin6_scope_id = scope;
}

// A blocking connect that a signal interrupted goes on in the background;
// its outcome is read once the socket becomes writable.
int finishInterruptedConnect(int fd)
{
    pollfd entry{fd, POLLOUT, 0};
    // 0xFFFFFFFEu is the library's wait-without-limit value, so this waits as long as the
    // background connect takes.
    if (metaPollWait(&entry, 1, 0xFFFFFFFEu) != META_WAIT_READY)
        return 1;
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR holds the connect's outcome, 0 when it succeeded.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return 1;
    return error == 0 ? 0 : 1;
}

// Sends until every byte left; false when a call fails or sends nothing.
bool sendAll(int fd, char const* data, unsigned int length, int flags, sockaddr const* to,
             socklen_t toLength, unsigned int* sent)
{
    unsigned int done = 0;
    while (done < length) {
        ssize_t const n = sp_sendto(fd, data + done, length - done, flags, to, toLength);
        if (n < 0 && errno == EINTR)
            continue;
        // A send of 0 bytes would repeat forever, so it ends the loop like an error; sent still
        // reports the bytes taken so far.
        if (n <= 0)
            break;
        done += static_cast<unsigned int>(n);
    }
    if (sent)
        *sent = done;
    return done == length;
}

// As sendAll, but never blocks longer than timeout in all: META_WAIT_TIMEOUT
// when the peer did not take every byte by then.
int sendAllWithin(int fd, char const* data, unsigned int length, sockaddr const* to,
                  socklen_t toLength, unsigned int timeout, unsigned int* sent)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    unsigned int done = 0;
    int result = 0;
    while (done < length) {
        // MSG_DONTWAIT keeps each call from blocking past the deadline; all waiting happens in the
        // poll below.
        ssize_t const n = sp_sendto(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT,
                                    to, toLength);
        if (n > 0) {
            done += static_cast<unsigned int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte send or any error other than a full buffer fails with 1.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            result = 1;
            break;
        }
        // Rounded up: a wait cut short by the rounding would end before the time-out.
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLOUT, 0};
        // With nothing left of the time-out the send stops with META_WAIT_TIMEOUT without polling,
        // sent holding the bytes already taken.
        result = left.count() > 0 ? metaPollWait(&entry, 1, static_cast<unsigned int>(left.count()))
                                  : META_WAIT_TIMEOUT;
        if (result != META_WAIT_READY)
            break;
    }
    if (sent)
        *sent = done;
    // All bytes sent gives 0 whatever the last wait returned.
    return done == length ? 0 : result;
}

// The checks of a send to the connected peer or the kept destination; write
// gets the descriptor and that destination (null when connected).
template <typename Write>
int sendToPeer(CMetaSocketPrivate& p, char const* data, unsigned int* sent, Write write)
{
    // Zeroed first so that a caller sees 0 after every early failure.
    if (sent)
        *sent = 0;
    if (!data)
        return 1;
    CMetaSharedDescriptor::Use use(p.descriptor);
    if (!use)
        return 3;
    // A destination kept by connect's mode turns each send into a sendto; a connected socket sends
    // with no address.
    sockaddr const* to = p.destinationLength ? reinterpret_cast<sockaddr const*>(&p.destination) : nullptr;
    return write(use.fd(), to, p.destinationLength);
}

}  // namespace

// ---------------------------------------------------------------------------
// Private part

CMetaSocketPrivate::CMetaSocketPrivate(CMetaSocket::METAPROTOCOL choice) : protocol(choice)
{
    setProtocol(choice);
}

void CMetaSocketPrivate::setProtocol(CMetaSocket::METAPROTOCOL choice)
{
    protocol = choice;
    // Any value other than UDP maps to TCP.
    ProtocolNumbers const& numbers = kProtocols[choice == CMetaSocket::UDP ? 1 : 0];
    type = numbers.type;
    protocolNumber = numbers.protocol;
}

int CMetaSocketPrivate::createDescriptor(int addressFamily)
{
    // SOCK_CLOEXEC keeps the descriptor from passing to programs this process executes.
    int const fd = sp_socket(addressFamily, type | SOCK_CLOEXEC, protocolNumber);
    if (fd < 0)
        return 1;
    // adopt fails while a descriptor is held or a close is under way; the new one is then closed
    // so it does not leak.
    if (!descriptor.adopt(fd)) {
        sp_close(fd);
        return 1;
    }
    // Set only once the descriptor is held; accept copies it to the client.
    family = addressFamily;
    return 0;
}

void CMetaSocketPrivate::applyQueuedOptions()
{
    CMetaSharedDescriptor::Use use(descriptor);
    if (!use)
        return;
    // Each queued option is replayed in order, an empty value passed as null with length 0;
    // failures go unreported and the queue is emptied either way.
    for (MetaSocketOption const& option : options) {
        sp_setsockopt(use.fd(), option.level, option.name,
                      option.value.empty() ? nullptr : option.value.data(),
                      static_cast<socklen_t>(option.value.size()));
    }
    options.clear();
}

int CMetaSocketPrivate::closeDescriptor()
{
    // shutdown wakes a thread blocked in recv or accept without freeing the descriptor number, so
    // detach can wait for those users to leave before the close.
    int const fd = descriptor.detach([](int open) { ::shutdown(open, SHUT_RDWR); });
    if (fd < 0)
        return 1;
    sp_close(fd);
    // The kernel dropped the memberships with the descriptor.
    memberships.clear();
    // A pending connect address and kept destination belong to the closed descriptor and are
    // dropped with it.
    connectList.reset();
    destinationLength = 0;
    return 0;
}

int CMetaSocketPrivate::dropMembership(int fd, MetaSocketMembership const& membership) const
{
    // The stored family picks the option level; anything other than AF_INET is treated as IPv6.
    if (membership.family == AF_INET)
        return sp_setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership.ipv4,
                             sizeof(membership.ipv4)) == 0 ? 0 : 1;
    return sp_setsockopt(fd, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &membership.ipv6,
                         sizeof(membership.ipv6)) == 0 ? 0 : 1;
}

int CMetaSocketPrivate::resolve(CMetaString const& host, unsigned short port, int flags,
                                MetaAddrInfo& result) const
{
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    // Eight bytes hold the largest port, 65535, with its terminating zero.
    char service[8];
    std::snprintf(service, sizeof(service), "%u", static_cast<unsigned int>(port));
    addrinfo* list = nullptr;
    // An empty host passes null, so getaddrinfo gives the wildcard address with AI_PASSIVE and the
    // loopback address without it.
    char const* node = host.isEmpty() ? nullptr : host.charArray();
    if (getaddrinfo(node, service, &hints, &list) != 0 || !list) {
        if (list)
            freeaddrinfo(list);
        return 1;
    }
    // The callers in this file use only the list's first entry.
    result.reset(list);
    return 0;
}

int CMetaSocketPrivate::receive(char* buffer, unsigned int size, unsigned int timeout,
                                unsigned int* received, sockaddr_storage* from)
{
    if (!buffer || !received)
        return 1;
    *received = 0;
    CMetaSharedDescriptor::Use use(descriptor);
    if (!use)
        return 1;
    // fromLength starts as the buffer's size when an address is wanted and 0 otherwise.
    socklen_t fromLength = from ? sizeof(*from) : 0;
    auto receiveOnce = [&](int flags) {
        ssize_t n;
        // EINTR retries unless a close is under way, so a close can end the call.
        do {
            n = sp_recvfrom(use.fd(), buffer, size, flags, reinterpret_cast<sockaddr*>(from),
                            from ? &fromLength : nullptr);
        } while (n < 0 && errno == EINTR && !descriptor.isClosing());
        return n;
    };

    auto const nothingQueued = [](ssize_t result) {
        return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    };
    // Under load data is usually queued already; taking it at once spares the
    // wait's system call, which would return at once with the same outcome.
    ssize_t n = receiveOnce(MSG_DONTWAIT);
    if (nothingQueued(n)) {
        using Clock = std::chrono::steady_clock;
        bool const forever = timeout == BV_INFINITE;
        Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(timeout);
        // Starts as the full timeout, the forever value included, and after each empty read
        // shrinks to what remains of the deadline, rounded up.
        unsigned int left = timeout;
        for (;;) {
            pollfd entry{use.fd(), POLLIN, 0};
            int const waited = metaPollWait(&entry, 1, left);
            if (waited != META_WAIT_READY)
                return waited;
            // A close's shutdown makes the descriptor readable; isClosing tells that wake-up apart
            // from data.
            if (descriptor.isClosing())
                return 3;
            // Readable is no promise: the kernel drops a datagram with a bad
            // checksum only when it is read, and a blocking read would then
            // outlast the timeout.
            n = receiveOnce(MSG_DONTWAIT);
            if (!nothingQueued(n))
                break;
            if (!forever) {
                auto const rest =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (rest <= 0)
                    return META_WAIT_TIMEOUT;
                left = static_cast<unsigned int>(rest);
            }
        }
    }
    // After shutdown a read returns 0 or fails; during a close that counts as interrupted (3), not
    // as an empty message or an error.
    if (n <= 0 && descriptor.isClosing())
        return 3;
    if (n < 0)
        return 1;
    *received = static_cast<unsigned int>(n);
    // A zero-length datagram or a TCP end of stream outside a close gives 0 with received set to
    // 0.
    return 0;
}

void metaSocketClearAddress(CMetaString& host, unsigned short* port, unsigned int* scope)
{
    host.clear();
    if (port)
        *port = 0;
    if (scope)
        *scope = 0;
}

int metaSocketAddressText(sockaddr_storage const& address, CMetaString& host,
                          unsigned short* port, unsigned int* scope)
{
    // INET6_ADDRSTRLEN is large enough for the text of either family.
    char text[INET6_ADDRSTRLEN];
    unsigned short portNumber = 0;
    unsigned int scopeId = 0;
    if (address.ss_family == AF_INET) {
        auto const& v4 = reinterpret_cast<sockaddr_in const&>(address);
        if (!inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text)))
            return 1;
        portNumber = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto const& v6 = reinterpret_cast<sockaddr_in6 const&>(address);
        if (!inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text)))
            return 1;
        portNumber = ntohs(v6.sin6_port);
        scopeId = v6.sin6_scope_id;
    } else {
        // Families other than IPv4 and IPv6 give 1 and leave the outputs untouched.
        return 1;
    }
    host = text;
    if (port)
        *port = portNumber;
    if (scope)
        *scope = scopeId;
    return 0;
}

// ---------------------------------------------------------------------------
// Socket

CMetaSocket::CMetaSocket(METAPROTOCOL protocol)
    : m_p(std::make_unique<CMetaSocketPrivate>(protocol))
{
}

// Memberships are dropped while the descriptor is still usable, before closeDescriptor forgets
// them.
CMetaSocket::~CMetaSocket()
{
    {
        CMetaSharedDescriptor::Use use(m_p->descriptor);
        if (use) {
            for (MetaSocketMembership const& membership : m_p->memberships)
                m_p->dropMembership(use.fd(), membership);
        }
    }
    m_p->memberships.clear();
    m_p->options.clear();
    m_p->closeDescriptor();
}

int CMetaSocket::setOptions(int level, int name, signed char const* value, int length)
{
    // A null value is allowed only with length 0.
    if (length < 0 || (!value && length > 0))
        return 1;
    {
        CMetaSharedDescriptor::Use use(m_p->descriptor);
        if (use)
            return sp_setsockopt(use.fd(), level, name, value,
                                 static_cast<socklen_t>(length)) == 0 ? 0 : 1;
    }
    // Without a descriptor the option is queued and 0 returned; bind, connect or the
    // host-addressed send applies it once a descriptor exists.
    m_p->options.push_back({level, name, std::vector<signed char>(value, value + length)});
    return 0;
}

int CMetaSocket::getOptions(int level, int name, signed char* value, int* length)
{
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 3;
    // length goes both ways: the buffer size on entry, the option's size on return.
    if (!length || *length < 0)
        return 1;
    socklen_t size = static_cast<socklen_t>(*length);
    if (getsockopt(use.fd(), level, name, value, &size) != 0)
        return 1;
    *length = static_cast<int>(size);
    return 0;
}

int CMetaSocket::bind(CMetaString const& host, unsigned short port, bool reuse,
                      unsigned int scope)
{
    // A new descriptor each time: the previous one must not leak, and a
    // failed bind leaves the socket closed, not on its old address.
    m_p->closeDescriptor();
    MetaAddrInfo list;
    // AI_PASSIVE makes an empty host resolve to the wildcard address; only the first result is
    // tried.
    if (m_p->resolve(host, port, AI_PASSIVE, list) != 0)
        return 1;
    addrinfo const* address = list.get();
    if (m_p->createDescriptor(address->ai_family) != 0)
        return 1;

    bool bound = false;
    {
        CMetaSharedDescriptor::Use use(m_p->descriptor);
        if (use) {
            // SO_REUSEADDR and the queued options are set before bind so that they apply to it.
            if (reuse)
                setIntOption(use.fd(), SOL_SOCKET, SO_REUSEADDR, 1);
            m_p->applyQueuedOptions();
            applyScope(address, scope);
            bound = sp_bind(use.fd(), address->ai_addr, address->ai_addrlen) == 0;
        }
    }
    if (bound)
        return 0;
    m_p->closeDescriptor();
    return 1;
}

int CMetaSocket::connect(CMetaString const& host, unsigned short port, unsigned int scope,
                         unsigned long mode)
{
    // The previous destination is forgotten before resolving, so a failed resolve leaves the
    // socket with none.
    m_p->connectList.reset();
    m_p->destinationLength = 0;
    if (m_p->resolve(host, port, 0, m_p->connectList) != 0)
        return 1;
    addrinfo const* address = m_p->connectList.get();
    // A descriptor that is already open, for instance from bind, is reused as it is.
    if (!m_p->descriptor.isOpen()) {
        if (m_p->createDescriptor(address->ai_family) != 0)
            return 1;
        m_p->applyQueuedOptions();
    }

    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 1;
    // SO_NO_CHECK asks Linux to send UDP datagrams without a checksum; it is set in both modes.
    if (m_p->protocol == UDP)
        setIntOption(use.fd(), SOL_SOCKET, SO_NO_CHECK, 1);
    applyScope(address, scope);
    // A nonzero mode keeps the address for later sends without calling connect, so the socket
    // stays unconnected and can still receive from any peer.
    if (mode != 0) {
        std::memcpy(&m_p->destination, address->ai_addr, address->ai_addrlen);
        m_p->destinationLength = address->ai_addrlen;
        return 0;
    }
    int result = ::connect(use.fd(), address->ai_addr, address->ai_addrlen) == 0 ? 0 : 1;
    // An interrupted blocking connect goes on in the kernel, so it is waited for rather than
    // started again.
    if (result != 0 && errno == EINTR)
        result = finishInterruptedConnect(use.fd());
    m_p->connectList.reset();
    return result;
}

int CMetaSocket::listen()
{
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 1;
    // A backlog of 1 pending connection is requested.
    return ::listen(use.fd(), 1) == 0 ? 0 : 1;
}

int CMetaSocket::accept(CMetaSocket* client)
{
    // Accepting into itself would close the listening descriptor below.
    if (!client || client == this)
        return 1;
    int connection = -1;
    {
        CMetaSharedDescriptor::Use use(m_p->descriptor);
        if (!use)
            return 1;
        // EINTR retries unless a close is under way; a close's shutdown ends the accept with an
        // error.
        do {
            connection = ::accept4(use.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        } while (connection < 0 && errno == EINTR && !m_p->descriptor.isClosing());
        if (connection < 0)
            return 1;
    }
    // The listener's Use has ended before the client is touched, so a close of the listener is not
    // held up by this step.
    CMetaSocketPrivate& taker = *client->m_p;
    taker.closeDescriptor();
    // The client takes this socket's protocol and family in place of its own.
    taker.setProtocol(m_p->protocol);
    if (!taker.descriptor.adopt(connection)) {
        sp_close(connection);
        return 1;
    }
    taker.family = m_p->family;
    return 0;
}

int CMetaSocket::close()
{
    return m_p->closeDescriptor();
}

int CMetaSocket::send(char const* data, unsigned int length, unsigned int* sent,
                      unsigned int flags)
{
    // Bit 0 of flags asks for MSG_MORE, letting the kernel hold the data to join it with the next
    // send; MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE.
    int const sendFlags = MSG_NOSIGNAL | ((flags & 1) ? MSG_MORE : 0);
    return sendToPeer(*m_p, data, sent, [&](int fd, sockaddr const* to, socklen_t toLength) {
        return sendAll(fd, data, length, sendFlags, to, toLength, sent) ? 0 : 1;
    });
}

int CMetaSocket::sendWithin(char const* data, unsigned int length, unsigned int timeout,
                            unsigned int* sent)
{
    return sendToPeer(*m_p, data, sent, [&](int fd, sockaddr const* to, socklen_t toLength) {
        return sendAllWithin(fd, data, length, to, toLength, timeout, sent);
    });
}

int CMetaSocket::sendGather(iovec const* parts, unsigned int count, unsigned int* sent)
{
    if (sent)
        *sent = 0;
    // count must be 1 to kMaxGatherParts, and a null part is allowed only when empty.
    if (!parts || count == 0 || count > kMaxGatherParts)
        return 1;
    std::size_t length = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (!parts[i].iov_base && parts[i].iov_len != 0)
            return 1;
        length += parts[i].iov_len;
    }
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 3;
    msghdr message{};
    if (m_p->destinationLength) {
        message.msg_name = &m_p->destination;
        message.msg_namelen = m_p->destinationLength;
    }
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = count;
    ssize_t n;
    // One sendmsg, not a loop: a partial send returns 1 with sent holding the bytes taken.
    do {
        n = sp_sendmsg(use.fd(), &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return 1;
    if (sent)
        *sent = static_cast<unsigned int>(n);
    return static_cast<std::size_t>(n) == length ? 0 : 1;
}

int CMetaSocket::send(char const* data, unsigned int length, CMetaString const& host,
                      unsigned short port, unsigned int timeout, unsigned int* sent)
{
    if (sent)
        *sent = 0;
    if (!data)
        return 1;
    // inet_addr would turn a host it cannot parse into 255.255.255.255.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Only dotted IPv4 text is accepted; names and IPv6 text fail with 1.
    if (inet_aton(host.charArray(), &to.sin_addr) == 0)
        return 1;
    // The host is resolved only to pick a new descriptor's family.
    if (!m_p->descriptor.isOpen()) {
        MetaAddrInfo list;
        if (m_p->resolve(host, port, 0, list) != 0)
            return 1;
        if (m_p->createDescriptor(list->ai_family) != 0)
            return 1;
        m_p->applyQueuedOptions();
    }

    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 1;
    pollfd entry{use.fd(), POLLOUT, 0};
    // Waits up to timeout for room to send; a time-out or failure returns the wait's code.
    int const waited = metaPollWait(&entry, 1, timeout);
    if (waited != META_WAIT_READY)
        return waited;
    return sendAll(use.fd(), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                   sizeof(to), sent) ? 0 : 1;
}

int CMetaSocket::receive(char* buffer, unsigned int size, unsigned int timeout,
                         unsigned int* received)
{
    return m_p->receive(buffer, size, timeout, received, nullptr);
}

int CMetaSocket::receiveFrom(char* buffer, unsigned int size, unsigned int timeout,
                             unsigned int* received, CMetaString& host, unsigned short* port,
                             unsigned int* scope)
{
    // Cleared first so that a failure leaves no earlier address in the outputs.
    metaSocketClearAddress(host, port, scope);
    sockaddr_storage from{};
    int const result = m_p->receive(buffer, size, timeout, received, &from);
    if (result != 0)
        return result;
    return metaSocketAddressText(from, host, port, scope);
}

int CMetaSocket::getClientInfo(CMetaString& host, unsigned short* port, unsigned int* scope)
{
    metaSocketClearAddress(host, port, scope);
    // UDP sockets report no peer here and return 1.
    if (m_p->protocol == UDP)
        return 1;
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 1;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(use.fd(), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return 1;
    return metaSocketAddressText(peer, host, port, scope);
}

int CMetaSocket::getLocalInfo(CMetaString& host, unsigned short* port, unsigned int* scope)
{
    metaSocketClearAddress(host, port, scope);
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 1;
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(use.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 1;
    return metaSocketAddressText(local, host, port, scope);
}

int CMetaSocket::getSocketFd() const
{
    // A snapshot for reporting; another thread may close the number at any time.
    return m_p->descriptor.peek();
}
