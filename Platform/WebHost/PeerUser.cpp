#include "PeerUser.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

// The kernel answers a query for one socket while it is sent; a wait at all
// means the answer was lost, and the event loop must not wait for it.
constexpr timeval kAnswerWait{0, 100 * 1000};

// A netlink socket of the kernel's socket diagnostics, closed with the
// object: one per look-up, its queries numbered, so that no answer that came
// too late is ever read as another query's.
class DiagnosticsSocket
{
public:
    DiagnosticsSocket() : m_fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
        if (m_fd >= 0 &&
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~DiagnosticsSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    DiagnosticsSocket(DiagnosticsSocket const&) = delete;
    DiagnosticsSocket& operator=(DiagnosticsSocket const&) = delete;

    // The kernel's record of the one TCP socket `id` names in `family`; false
    // when it has none or did not answer.
    bool find(int family, const inet_diag_sockid& id, inet_diag_msg& found)
    {
        if (m_fd < 0)
            return false;
        __u32 const sequence = ++m_sequence;
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } query{};
        query.header.nlmsg_len = sizeof query;
        query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        query.header.nlmsg_flags = NLM_F_REQUEST;  // that socket alone, no dump
        query.header.nlmsg_seq = sequence;
        query.request.sdiag_family = static_cast<__u8>(family);
        query.request.sdiag_protocol = IPPROTO_TCP;
        query.request.id = id;
        query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(m_fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                   sizeof kernel) != static_cast<ssize_t>(sizeof query))
            return false;
        // The record and a few attributes; a longer answer is cut, its
        // record being first.
        alignas(nlmsghdr) unsigned char answer[4096];
        ssize_t const length = recv(m_fd, answer, sizeof answer, 0);
        auto const* header = reinterpret_cast<const nlmsghdr*>(answer);
        if (length < static_cast<ssize_t>(NLMSG_LENGTH(sizeof found)) ||
            header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_seq != sequence ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof found))
            return false;  // none (an error answer) or not whole
        std::memcpy(&found, NLMSG_DATA(header), sizeof found);
        return true;
    }

private:
    int m_fd;
    __u32 m_sequence = 0;
};

// The IPv4 address `address` holds, plain or mapped into IPv6
// (::ffff:a.b.c.d); false when it holds none.
bool ipv4Of(const sockaddr_storage& address, in_addr& v4)
{
    if (address.ss_family == AF_INET) {
        v4 = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
        return true;
    }
    auto const& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (address.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
        return false;
    std::memcpy(&v4, v6.sin6_addr.s6_addr + 12, sizeof v4);
    return true;
}

in_port_t portOf(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                         : reinterpret_cast<const sockaddr_in&>(address).sin_port;
}

// An IPv4 address in the query's address words: in the first, or mapped
// into IPv6 (::ffff:a.b.c.d) as a dual-stack socket holds it.
void putIpv4(__be32 (&words)[4], in_addr address, bool mapped)
{
    std::memset(words, 0, sizeof words);
    if (!mapped) {
        words[0] = address.s_addr;
        return;
    }
    words[2] = htonl(0xffff);
    words[3] = address.s_addr;
}

long userOf(DiagnosticsSocket& kernel, int family, const inet_diag_sockid& id)
{
    inet_diag_msg found{};
    if (!kernel.find(family, id, found) || !liveSocket(found.idiag_state, found.idiag_inode))
        return -1;
    return static_cast<long>(found.idiag_uid);
}

}  // namespace

bool liveSocket(int state, unsigned inode)
{
    switch (state) {
    case TCP_ESTABLISHED:
        return true;
    // A client that shut its sending side after its request: FIN_WAIT1 until
    // the host's kernel acknowledges, FIN_WAIT2 after. A connection whose
    // socket is closed lingers in the same states (or in TIME_WAIT) with user
    // 0 and no inode: no process holds it, so its user says nothing.
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
        return inode != 0;
    // Closing ends, and a listening socket, are no peer.
    default:
        return false;
    }
}

long liveSocketUser(const sockaddr_storage& own, const sockaddr_storage& other)
{
    DiagnosticsSocket kernel;
    inet_diag_sockid id{};
    id.idiag_sport = portOf(own);
    id.idiag_dport = portOf(other);
    in_addr ownV4, otherV4;
    if (ipv4Of(own, ownV4) && ipv4Of(other, otherV4)) {
        // An IPv4 socket, or a dual-stack one that reached an IPv4 address.
        for (bool const mapped : {false, true}) {
            putIpv4(id.idiag_src, ownV4, mapped);
            putIpv4(id.idiag_dst, otherV4, mapped);
            long const user = userOf(kernel, mapped ? AF_INET6 : AF_INET, id);
            if (user >= 0)
                return user;
        }
        return -1;
    }
    if (own.ss_family != AF_INET6 || other.ss_family != AF_INET6)
        return -1;
    std::memcpy(id.idiag_src, &reinterpret_cast<const sockaddr_in6&>(own).sin6_addr,
                sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, &reinterpret_cast<const sockaddr_in6&>(other).sin6_addr,
                sizeof id.idiag_dst);
    return userOf(kernel, AF_INET6, id);
}

long loopbackPeerUser(int fd)
{
    sockaddr_storage ours{}, theirs{};
    socklen_t oursLength = sizeof ours, theirsLength = sizeof theirs;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
        return -1;
    // The peer's socket: its own end is the other end of ours.
    return liveSocketUser(theirs, ours);
}
