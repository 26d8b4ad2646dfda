// Which user the host takes for the other end of a loopback connection: the
// rule of which sockets still belong to a process, and the kernel's answer
// for real connections of this process and of another user, whatever else
// the machine holds.

#include "PeerUser.h"

#include "bvtest/Eventually.h"
#include "bvtest/ForkedChild.h"
#include "bvtest/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The kernel's TCP states: only an established socket, or one half-closed by
// a client that still holds it, names its process's user.
TEST(PeerUser, OnlyEstablishedOrHalfClosedSocketsOfAProcessAreLive)
{
    struct Case {
        int state;
        const char* name;
        bool liveHeld;    // with an inode: a process holds the socket
        bool liveOrphan;  // inode 0: no process does
    } const cases[] = {
        {TCP_ESTABLISHED, "ESTABLISHED", true, true},
        {TCP_FIN_WAIT1, "FIN_WAIT1", true, false},
        {TCP_FIN_WAIT2, "FIN_WAIT2", true, false},
        {TCP_SYN_SENT, "SYN_SENT", false, false},
        {TCP_SYN_RECV, "SYN_RECV", false, false},
        {TCP_TIME_WAIT, "TIME_WAIT", false, false},
        {TCP_CLOSE, "CLOSE", false, false},
        {TCP_CLOSE_WAIT, "CLOSE_WAIT", false, false},
        {TCP_LAST_ACK, "LAST_ACK", false, false},
        {TCP_LISTEN, "LISTEN", false, false},
        {TCP_CLOSING, "CLOSING", false, false},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(liveSocket(c.state, 20417), c.liveHeld) << c.name;
        EXPECT_EQ(liveSocket(c.state, 0), c.liveOrphan) << c.name << ", no inode";
    }
}

class Socket
{
public:
    explicit Socket(int fd = -1) : fd(fd) {}
    ~Socket() { reset(); }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    void reset()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int fd;
};

sockaddr_storage socketAddress(const char* address, unsigned short port)
{
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    }
    return storage;
}

socklen_t lengthOf(sockaddr_storage const& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

unsigned short portOf(sockaddr_storage const& address)
{
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<sockaddr_in6 const&>(address).sin6_port
                     : reinterpret_cast<sockaddr_in const&>(address).sin_port);
}

// A listening socket on `address`, an IPv6 one on a mapped IPv4 address
// taking IPv4 clients as a dual-stack listener does.
bool listenOn(const char* address, Socket& listener, sockaddr_storage& bound)
{
    bound = socketAddress(address, 0);
    listener.fd = socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int const off = 0;
    socklen_t length = lengthOf(bound);
    return listener.fd >= 0 &&
           (bound.ss_family != AF_INET6 ||
            setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) &&
           bind(listener.fd, reinterpret_cast<sockaddr*>(&bound), length) == 0 &&
           listen(listener.fd, 64) == 0 &&
           getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
}

// A connection of this process: a client of `clientFamily` reaching the
// listener at `connectTo`, and the host's end the listener accepted, with
// the addresses of both ends as the host's end saw them at first.
struct Connection {
    Socket listener;
    Socket client;
    Socket accepted;
    sockaddr_storage hostEnd{};
    sockaddr_storage clientEnd{};
};

bool connectPair(const char* listenAt, int clientFamily, const char* connectTo, Connection& c)
{
    sockaddr_storage bound;
    if (!listenOn(listenAt, c.listener, bound))
        return false;
    c.client.fd = socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage const target = socketAddress(connectTo, portOf(bound));
    if (c.client.fd < 0 || target.ss_family != clientFamily ||
        connect(c.client.fd, reinterpret_cast<sockaddr const*>(&target), lengthOf(target)) != 0)
        return false;
    c.accepted.fd = accept4(c.listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    auto* const host = reinterpret_cast<sockaddr*>(&c.hostEnd);
    auto* const client = reinterpret_cast<sockaddr*>(&c.clientEnd);
    socklen_t hostLength = sizeof c.hostEnd, clientLength = sizeof c.clientEnd;
    return c.accepted.fd >= 0 && getsockname(c.accepted.fd, host, &hostLength) == 0 &&
           getpeername(c.accepted.fd, client, &clientLength) == 0;
}

// Whether the other end's end of stream arrives at `fd` in time.
bool endOfStream(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    char byte;
    return poll(&ready, 1, 5000) == 1 && recv(fd, &byte, 1, 0) == 0;
}

int tcpState(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

// The client shuts its sending side while bytes the host has not taken
// still wait to be sent: its end of stream waits behind them, and its end
// stays in FIN_WAIT1.
bool shutBehindUnsentBytes(Connection& c)
{
    std::string const bytes(64 * 1024, 'x');
    for (int attempt = 0; attempt < 5000; ++attempt) {
        while (send(c.client.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
        int unsent = 0;
        if (ioctl(c.client.fd, SIOCOUTQNSD, &unsent) == 0 && unsent > 0)
            return shutdown(c.client.fd, SHUT_WR) == 0 && tcpState(c.client.fd) == TCP_FIN_WAIT1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The client's end on its way out, and whether it still names its user. A
// closed end's leftovers carry user 0, which would match the host's own when
// it runs as root.
struct Journey {
    const char* what;
    std::function<bool(Connection&)> step;
    bool live;
};

std::vector<Journey> const kJourneys = {
    {"established", [](Connection&) { return true; }, true},
    {"shut its sending side (FIN_WAIT2)",
     [](Connection& c) {
         // The host's kernel may hold its acknowledgement back a moment.
         return shutdown(c.client.fd, SHUT_WR) == 0 && endOfStream(c.accepted.fd) &&
                eventually([&c] { return tcpState(c.client.fd) == TCP_FIN_WAIT2; });
     },
     true},
    {"shut its sending side behind unsent bytes (FIN_WAIT1)", shutBehindUnsentBytes, true},
    {"closed its socket behind unsent bytes (FIN_WAIT1 of no process)",
     [](Connection& c) {
         bool const shut = shutBehindUnsentBytes(c);
         c.client.reset();
         return shut;
     },
     false},
    {"shut its sending side, then closed its socket (FIN_WAIT2 of no process)",
     [](Connection& c) {
         bool const shut = shutdown(c.client.fd, SHUT_WR) == 0 && endOfStream(c.accepted.fd) &&
                           eventually([&c] { return tcpState(c.client.fd) == TCP_FIN_WAIT2; });
         c.client.reset();
         return shut;
     },
     false},
    {"both ends shut (TIME_WAIT)",
     [](Connection& c) {
         return shutdown(c.client.fd, SHUT_WR) == 0 && endOfStream(c.accepted.fd) &&
                shutdown(c.accepted.fd, SHUT_WR) == 0 && endOfStream(c.client.fd) &&
                tcpState(c.client.fd) == TCP_CLOSE;
     },
     false},
    {"the host shut its side first (CLOSE_WAIT)",
     [](Connection& c) {
         return shutdown(c.accepted.fd, SHUT_WR) == 0 && endOfStream(c.client.fd) &&
                tcpState(c.client.fd) == TCP_CLOSE_WAIT;
     },
     false},
};

struct Addresses {
    const char* listenOn;
    int clientFamily;
    const char* connectTo;
} const kAddresses[] = {
    {"127.0.0.1", AF_INET, "127.0.0.1"},
    {"127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},  // a dual-stack client
    {"::ffff:127.0.0.1", AF_INET, "127.0.0.1"},   // a dual-stack listener
    {"::1", AF_INET6, "::1"},
};

// A connection of this process names this process's user at the client's
// end while the client holds its socket, established or half-closed,
// whichever family each end has; never once the client is closing for good
// or gone. The client's end is looked up by the addresses the host's end had
// at first: once both ends are shut, the host's has none. In a network
// namespace of its own where the test may make one: other programs' closed
// connections can fill the kernel's room for them, and a closed end then
// leaves nothing behind to look up.
TEST(PeerUser, RealConnectionsNameThisProcesssUserWhileTheClientHoldsThem)
{
    auto const journeys = [] {
        for (Addresses const& a : kAddresses) {
            for (Journey const& journey : kJourneys) {
                Connection c;
                ASSERT_TRUE(connectPair(a.listenOn, a.clientFamily, a.connectTo, c))
                    << a.listenOn << " from " << a.connectTo;
                ASSERT_TRUE(journey.step(c)) << a.connectTo << ": " << journey.what;
                EXPECT_EQ(liveSocketUser(c.clientEnd, c.hostEnd),
                          journey.live ? long(geteuid()) : -1)
                    << a.listenOn << " from " << a.connectTo << ": " << journey.what;
            }
        }
    };
    bvtest::NetworkNamespace const ns;
    if (!ns.run(journeys))
        journeys();
}

// The kernel finds a listening socket for addresses of no connection that
// name its own: no peer.
TEST(PeerUser, ListeningSocketsNameNoUser)
{
    for (const char* address : {"127.0.0.1", "::1"}) {
        Socket listener;
        sockaddr_storage bound;
        ASSERT_TRUE(listenOn(address, listener, bound)) << address;
        sockaddr_storage const nowhere = socketAddress(
            bound.ss_family == AF_INET6 ? "::" : "0.0.0.0", 0);
        EXPECT_EQ(liveSocketUser(bound, nowhere), -1) << address;
    }
}

// A client of another user, in a child that made its socket after it took
// that user: the host's end finds that user, not its own.
TEST(PeerUser, AnotherUsersClientNamesThatUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Socket listener;
    sockaddr_storage bound;
    ASSERT_TRUE(listenOn("127.0.0.1", listener, bound));
    int connected[2], done[2];
    ASSERT_EQ(pipe2(connected, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(connected[0]);
        close(done[1]);
        int const fd = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                               setresuid(65534, 65534, 65534) == 0
                           ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)
                           : -1;
        char const ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&bound),
                                           lengthOf(bound)) == 0;
        char byte;
        if (write(connected[1], &ok, 1) == 1)
            while (read(done[0], &byte, 1) > 0) {
            }
        _exit(0);
    }
    close(connected[1]);
    close(done[0]);
    char ok = 0;
    EXPECT_EQ(read(connected[0], &ok, 1), 1);
    EXPECT_TRUE(ok);
    Socket accepted(ok ? accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC) : -1);
    EXPECT_EQ(loopbackPeerUser(accepted.fd), 65534);
    close(done[1]);
    close(connected[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

// The time of a look-up of each connection's peer: the least of a few
// rounds' mean, as load on the machine only ever adds to it. 0 when a
// look-up gave a wrong user.
double lookupMicroseconds(Connection const& live, Connection const& closed)
{
    using Clock = std::chrono::steady_clock;
    double least = std::numeric_limits<double>::max();
    for (int round = 0; round < 10; ++round) {
        auto const start = Clock::now();
        for (int i = 0; i < 100; ++i)
            if (loopbackPeerUser(live.accepted.fd) != long(geteuid()) ||
                loopbackPeerUser(closed.accepted.fd) != -1)
                return 0;
        std::chrono::duration<double, std::micro> const took = Clock::now() - start;
        least = std::min(least, took.count() / 100);
    }
    return least;
}

struct LookupTimes {
    double alone = 0;  // microseconds, or 0 when it could not be measured
    double among = 0;
};

// The time of looking up the peer of a connection whose client is there and
// of one whose client has closed (the one is found wherever it is, the other
// is looked for everywhere): with no other connection of this process, then
// among `pairs` others; zeros when the connections could not be made.
LookupTimes lookupTimes(int pairs)
{
    LookupTimes times;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return times;
    limit.rlim_cur = limit.rlim_max;
    Connection live, closed;
    Socket listener;
    sockaddr_storage bound;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 ||
        !connectPair("127.0.0.1", AF_INET, "127.0.0.1", live) ||
        !connectPair("127.0.0.1", AF_INET, "127.0.0.1", closed) ||
        !listenOn("127.0.0.1", listener, bound))
        return times;
    closed.client.reset();
    if (!endOfStream(closed.accepted.fd))
        return times;
    double const alone = lookupMicroseconds(live, closed);
    std::vector<std::unique_ptr<Socket>> beside;
    for (int i = 0; i < pairs; ++i) {
        beside.push_back(std::make_unique<Socket>(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
        if (connect(beside.back()->fd, reinterpret_cast<sockaddr*>(&bound), lengthOf(bound)) != 0)
            return times;
        beside.push_back(
            std::make_unique<Socket>(accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)));
        if (beside.back()->fd < 0)
            return times;
    }
    times.alone = alone;
    times.among = lookupMicroseconds(live, closed);
    return times;
}

// Loopback up in a network namespace just made.
bool loopbackUp()
{
    Socket control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
    if (control.fd < 0 || ioctl(control.fd, SIOCGIFFLAGS, &request) != 0)
        return false;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ioctl(control.fd, SIOCSIFFLAGS, &request) == 0;
}

// Another user can fill the machine with connections of its own: the host's
// check must not cost more for each of them. Measured in a child process,
// in a network namespace of its own where it may make one, so that the
// connections of programs beside the test do not count in.
TEST(PeerUser, LookupCostsTheSameWhateverTheConnectionsBeside)
{
    // As many as the descriptor limit lets this process open, up to 8,000.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    int const pairs = static_cast<int>(std::min<rlim_t>(8000, (limit.rlim_max - 64) / 2));
    if (pairs < 2000)
        GTEST_SKIP() << "needs 4,064 open descriptors";
    std::vector<std::uint8_t> const bytes = bvtest::bytesFromChild([pairs] {
        if (unshare(CLONE_NEWNET) == 0 && !loopbackUp())
            return std::vector<std::uint8_t>{};
        LookupTimes const times = lookupTimes(pairs);
        auto const* begin = reinterpret_cast<const std::uint8_t*>(&times);
        return std::vector<std::uint8_t>(begin, begin + sizeof times);
    });
    LookupTimes times;
    ASSERT_EQ(bytes.size(), sizeof times);
    std::memcpy(&times, bytes.data(), sizeof times);
    ASSERT_GT(times.alone, 0);
    ASSERT_GT(times.among, 0);
    EXPECT_LT(times.among, 3 * times.alone)
        << "microseconds for the two look-ups: " << times.alone << " alone, " << times.among
        << " among " << pairs << " other connections";
}

}  // namespace
