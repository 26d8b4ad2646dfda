// Multicast membership, the interface list, address checks and the waits on
// several sockets.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "MetaSocket.h"
#include "MetaSocketPrivate.h"
#include "sysport/SysPort.h"

namespace {

// Upper bounds on how many sockets one call of waitOnMultipleSocket (128) or waitOnMultipleSockets
// (1024) accepts. A longer list fails with 1 before anything is polled.
constexpr std::size_t kMaxFirstReadyWait = 128;
constexpr std::size_t kMaxReadyListWait = 1024;
// Bytes taken by each recvfrom of the link dump. The kernel may spread a dump over several reads,
// and each read is parsed on its own.
constexpr std::size_t kNetlinkBufferSize = 8192;

// Owns one descriptor and closes it when the scope ends. A negative value means there is none, and
// copying is deleted so the close happens only once.
class ScopedDescriptor
{
public:
    explicit ScopedDescriptor(int fd) : m_fd(fd) {}
    ~ScopedDescriptor()
    {
        if (m_fd >= 0)
            sp_close(m_fd);
    }
    ScopedDescriptor(ScopedDescriptor const&) = delete;
    ScopedDescriptor& operator=(ScopedDescriptor const&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct InterfaceAddresses {
    InterfaceAddresses()
    {
        if (getifaddrs(&list) != 0)
            list = nullptr;
    }
    ~InterfaceAddresses()
    {
        if (list)
            freeifaddrs(list);
    }
    InterfaceAddresses(InterfaceAddresses const&) = delete;
    InterfaceAddresses& operator=(InterfaceAddresses const&) = delete;

    ifaddrs* list = nullptr;
};

bool isIPv4(sockaddr const* address)
{
    return address && address->sa_family == AF_INET;
}

CMetaString dotted(sockaddr const* address)
{
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in const*>(address)->sin_addr, text,
              sizeof(text));
    return CMetaString(text);
}

// Address, netmask and broadcast address of the first entry of that name
// that has all three in IPv4; "0.0.0.0" three times without one.
_NetworkInterface describeInterface(std::string const& name, ifaddrs const* addresses)
{
    _NetworkInterface entry{CMetaString(name.c_str()), CMetaString("0.0.0.0"),
                            CMetaString("0.0.0.0"), CMetaString("0.0.0.0")};
    for (ifaddrs const* a = addresses; a; a = a->ifa_next) {
        // Compares at most IFNAMSIZ characters, the longest name the kernel keeps.
        if (!a->ifa_name || std::strncmp(a->ifa_name, name.c_str(), IFNAMSIZ) != 0)
            continue;
        // An entry that lacks any of the three, such as one with a null broadcast address, is
        // passed over and the search goes on.
        if (isIPv4(a->ifa_addr) && isIPv4(a->ifa_netmask) && isIPv4(a->ifa_broadaddr)) {
            entry.address = dotted(a->ifa_addr);
            entry.netmask = dotted(a->ifa_netmask);
            entry.broadcast = dotted(a->ifa_broadaddr);
            break;
        }
    }
    return entry;
}

// The name carried by one RTM_NEWLINK message; empty when it has none.
std::string linkName(nlmsghdr const* message)
{
    // A message too short for its ifinfomsg header has no attributes to read.
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return std::string();
    auto const* info = static_cast<ifinfomsg const*>(NLMSG_DATA(message));
    // These are the attribute bytes left after the header and the aligned ifinfomsg. RTA_OK and
    // RTA_NEXT count this down, so the walk stays inside the message.
    int length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (auto const* attribute = reinterpret_cast<rtattr const*>(
             reinterpret_cast<char const*>(info) + NLMSG_ALIGN(sizeof(ifinfomsg)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type != IFLA_IFNAME)
            continue;
        auto const* text = static_cast<char const*>(RTA_DATA(attribute));
        // strnlen stops at the payload end, so a name without a terminator is still cut to its
        // bounds.
        return std::string(text, strnlen(text, RTA_PAYLOAD(attribute)));
    }
    return std::string();
}

// A routing socket bound to a port id of this process's own series.
int openRoutingSocket()
{
    // Shared by all threads. fetch_add gives each call its own counter value.
    static std::atomic<std::uint32_t> series{0};
    int const fd = sp_socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // The counter fills the low bits and the process id is shifted above it: for pid 1234 and the
    // third call, (1234 << 16) | 2 = 80871426.
    local.nl_pid = series.fetch_add(1) | (static_cast<std::uint32_t>(getpid()) << 16);
    if (sp_bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        // The id is taken by another socket: let the kernel choose one.
        local.nl_pid = 0;
        if (sp_bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            sp_close(fd);
            return -1;
        }
    }
    // The kernel always ends a dump; the limit only guards against a stall.
    timeval limit{2, 0};
    // A failure to set the limit is ignored.
    sp_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return fd;
}

bool requestLinkDump(int fd)
{
    // The header is followed directly by one family byte, laid out like rtgenmsg. nlmsg_len covers
    // exactly those bytes, so trailing padding is never sent.
    struct {
        nlmsghdr header;
        unsigned char family;
    } request{};
    // NLMSG_LENGTH(1) is the 16-byte aligned header plus one byte, which is 17.
    request.header.nlmsg_len = NLMSG_LENGTH(1);
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.header.nlmsg_pid = 0;
    sockaddr_nl local{};
    socklen_t localLength = sizeof(local);
    // Stamps the request with the id the socket actually got, which after the fallback bind is the
    // one the kernel chose. It is left at 0 if getsockname fails.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
        request.header.nlmsg_pid = local.nl_pid;
    request.family = AF_PACKET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // True only when the whole request went out in one send. A short write counts as failure, and
    // then no dump is read.
    return sp_sendto(fd, &request, request.header.nlmsg_len, 0,
                     reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
           static_cast<ssize_t>(request.header.nlmsg_len);
}

// Reads the dump and appends one record per named link.
void readLinkDump(int fd, std::list<_NetworkInterface>& interfaces)
{
    // One address snapshot serves every link in the dump.
    InterfaceAddresses addresses;
    // Words keep the messages aligned as the netlink macros expect.
    std::vector<std::uint32_t> buffer(kNetlinkBufferSize / sizeof(std::uint32_t));
    // Reads until the dump ends with NLMSG_DONE or NLMSG_ERROR, or until recvfrom fails or the
    // two-second limit passes. In every case the records appended so far are kept.
    for (;;) {
        ssize_t const n = sp_recvfrom(fd, buffer.data(), kNetlinkBufferSize, 0, nullptr, nullptr);
        if (n <= 0)
            return;
        int length = static_cast<int>(n);
        for (auto const* message = reinterpret_cast<nlmsghdr const*>(buffer.data());
             NLMSG_OK(message, length); message = NLMSG_NEXT(message, length)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR)
                return;
            if (message->nlmsg_type != RTM_NEWLINK)
                continue;
            std::string const name = linkName(message);
            // Links whose name attribute is missing or empty get no record.
            if (!name.empty())
                interfaces.push_back(describeInterface(name, addresses.list));
        }
    }
}

}  // namespace

int CMetaSocket::joinMulticastGroup(CMetaString const& group, CMetaString const& interfaceName)
{
    // Only UDP sockets can join. Every failure below returns 1 and records nothing.
    if (m_p->protocol != UDP)
        return 1;
    MetaAddrInfo resolved;
    // Resolving the group text gives its family and binary address.
    if (m_p->resolve(group, 0, 0, resolved) != 0)
        return 1;
    // Keeps the descriptor in use for the rest of the call. If there is no descriptor yet, the
    // join returns 1.
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 1;

    MetaSocketMembership membership{};
    membership.family = resolved->ai_family;
    membership.group = group;
    membership.interfaceName = interfaceName;
    // "any" leaves the choice of interface to the kernel: INADDR_ANY for IPv4, index 0 for IPv6.
    bool const any = interfaceName == "any";
    if (!any) {
        std::list<_NetworkInterface> interfaces;
        if (listInterfaces(interfaces) != 0)
            return 1;
        _NetworkInterface const* found = nullptr;
        // Scans the whole list, so if a name repeats, the last entry wins. Its address is the one
        // IPv4 joins on.
        for (_NetworkInterface const& entry : interfaces) {
            if (entry.name == interfaceName)
                found = &entry;
        }
        if (!found)
            return 1;
        membership.interfaceAddress = found->address;
    }

    int joined = -1;
    if (membership.family == AF_INET) {
        membership.ipv4.imr_multiaddr =
            reinterpret_cast<sockaddr_in const*>(resolved->ai_addr)->sin_addr;
        membership.ipv4.imr_interface.s_addr = htonl(INADDR_ANY);
        // An interface address that inet_aton cannot parse fails the join.
        if (!any && inet_aton(membership.interfaceAddress.charArray(),
                              &membership.ipv4.imr_interface) == 0)
            return 1;
        // Otherwise the socket would also receive every group that any other
        // socket of the host joined on its port.
        int const off = 0;
        // The result of turning IP_MULTICAST_ALL off is not checked. Only the membership request
        // decides the outcome.
        sp_setsockopt(use.fd(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off));
        joined = sp_setsockopt(use.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership.ipv4,
                               sizeof(membership.ipv4));
    } else if (membership.family == AF_INET6) {
        membership.ipv6.ipv6mr_multiaddr =
            reinterpret_cast<sockaddr_in6 const*>(resolved->ai_addr)->sin6_addr;
        membership.ipv6.ipv6mr_interface = any ? 0 : if_nametoindex(interfaceName.charArray());
        joined = sp_setsockopt(use.fd(), IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &membership.ipv6,
                               sizeof(membership.ipv6));
    }
    // joined stays -1 for a family that is neither IPv4 nor IPv6, so such a group fails here.
    if (joined != 0)
        return 1;
    // The membership is recorded with both name texts, so leaveMulticastGroup can find it by the
    // same strings.
    m_p->memberships.push_back(membership);
    return 0;
}

int CMetaSocket::leaveMulticastGroup(CMetaString const& group, CMetaString const& interfaceName)
{
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    // Without a descriptor or any recorded membership there is nothing to drop.
    if (!use || m_p->memberships.empty())
        return 1;
    auto& memberships = m_p->memberships;
    for (auto it = memberships.begin(); it != memberships.end(); ++it) {
        // The texts must match exactly what was passed to join; "any" matches only "any".
        if (it->group != group || it->interfaceName != interfaceName)
            continue;
        // A failed drop keeps the entry and the search moves on to the next match. On success the
        // method returns right after erase, so the invalidated iterator is never used.
        if (m_p->dropMembership(use.fd(), *it) == 0) {
            memberships.erase(it);
            return 0;
        }
    }
    return 1;
}

int CMetaSocket::listInterfaces(std::list<_NetworkInterface>& interfaces)
{
    // The list is emptied first, so on any failure the caller gets no stale entries.
    interfaces.clear();
    ScopedDescriptor routing(openRoutingSocket());
    if (routing.get() < 0)
        return 1;
    // A failed request skips the read, and the empty list then yields 3.
    if (requestLinkDump(routing.get()))
        readLinkDump(routing.get(), interfaces);
    // Returns 1 when there is no routing socket and 3 when no interface was listed. A dump cut
    // short still returns 0 with the entries it read.
    return interfaces.empty() ? 3 : 0;
}

int CMetaSocket::isValidIP(CMetaString const& address)
{
    addrinfo hints{};
    addrinfo* list = nullptr;
    // Zeroed hints allow any family and type, and AI_NUMERICHOST is not set. A host name that
    // resolves therefore counts as valid, as does a literal address.
    int const found = getaddrinfo(address.charArray(), nullptr, &hints, &list);
    // Frees the result list on every return path.
    MetaAddrInfo owned(list);
    return found == 0 && list ? 1 : 0;
}

int CMetaSocket::isMulticastIP(CMetaString const& address)
{
    addrinfo hints{};
    addrinfo* list = nullptr;
    int const found = getaddrinfo(address.charArray(), nullptr, &hints, &list);
    MetaAddrInfo owned(list);
    if (found != 0 || !list)
        return 0;
    if (list->ai_family == AF_INET) {
        std::uint32_t const host =
            ntohl(reinterpret_cast<sockaddr_in const*>(list->ai_addr)->sin_addr.s_addr);
        unsigned int const first = host >> 24;
        return first >= 224 && first <= 254 ? 1 : 0;
    }
    // An IPv6 address counts when its first byte is 0xFF, as in ff02::1.
    if (list->ai_family == AF_INET6)
        return reinterpret_cast<sockaddr_in6 const*>(list->ai_addr)->sin6_addr.s6_addr[0] == 0xFF
                   ? 1 : 0;
    return 0;
}

int CMetaSocketPrivate::waitReadable(std::deque<CMetaSocket*> const& sockets,
                                     unsigned int timeout, std::vector<pollfd>& fds)
{
    // Every descriptor stays in use until the wait ends, so a close from
    // another thread wakes the wait instead of freeing the number under it.
    std::deque<CMetaSharedDescriptor::Use> uses;
    // fds is cleared and then filled in list order, so fds[i] always belongs to sockets[i].
    fds.clear();
    fds.reserve(sockets.size());
    for (CMetaSocket* socket : sockets) {
        // A null socket or an unusable descriptor fails the whole wait with 1 before anything is
        // polled.
        if (!socket)
            return 1;
        // emplace_back on a deque never relocates earlier elements, so each Use stays where it was
        // built.
        uses.emplace_back(socket->m_p->descriptor);
        if (uses.back().fd() <= 0)
            return 1;
        fds.push_back(pollfd{uses.back().fd(), POLLIN, 0});
    }
    // Returns metaPollWait's result. Callers read revents only when it is 0.
    return metaPollWait(fds.data(), fds.size(), timeout);
}

int CMetaSocket::waitOnMultipleSocket(std::deque<CMetaSocket*>* sockets, unsigned int timeout,
                                      unsigned int* index)
{
    // index must be non-null. It is set to 0xFFFFFFFF before the other checks, so a failed call
    // never leaves an old index behind.
    if (!index)
        return 1;
    *index = 0xFFFFFFFFu;
    if (!sockets || sockets->size() > kMaxFirstReadyWait)
        return 1;
    std::vector<pollfd> fds;
    int const result = CMetaSocketPrivate::waitReadable(*sockets, timeout, fds);
    if (result != 0)
        return result;
    // Takes the lowest readable list position. If sockets 0 and 2 are both ready, index becomes 0.
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (metaIsReadable(fds[i].revents)) {
            *index = static_cast<unsigned int>(i);
            return 0;
        }
    }
    // A zero wait result with no readable entry still returns 1.
    return 1;
}

int CMetaSocket::waitOnMultipleSockets(std::deque<CMetaSocket*>* sockets, unsigned int timeout,
                                       std::deque<CMetaSocket*>* ready)
{
    if (!sockets || !ready)
        return 1;
    // ready is cleared before the size check, so a rejected call also leaves it empty.
    ready->clear();
    if (sockets->size() > kMaxReadyListWait)
        return 1;
    std::vector<pollfd> fds;
    int const result = CMetaSocketPrivate::waitReadable(*sockets, timeout, fds);
    if (result != 0)
        return result;
    // Readable sockets are appended in list order. The method returns 1 when none was readable.
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (metaIsReadable(fds[i].revents))
            ready->push_back((*sockets)[i]);
    }
    return ready->empty() ? 1 : 0;
}
