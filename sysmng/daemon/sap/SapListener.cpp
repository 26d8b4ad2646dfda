/*
 * Receives SAP announcements on UDP multicast sockets and passes each datagram, with the interface
 * it arrived on, to a session list kept by one receive thread. A start stops any earlier run,
 * turns the flags and listed addresses into one plan per socket, opens each socket and joins its
 * groups on every given interface, prepares the session list and then wakes the thread. The thread
 * parks on a condition variable while runState is below RUN_RECEIVING and answers a stop request
 * by setting RUN_STOPPED. Stop waits for that answer before it clears sessions and closes sockets.
 */
#include "SapListener.h"

#include "SapSessionList.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// receiveFrom offers the socket one byte less than this, so a datagram reaches the session list
// with at most 16383 bytes.
constexpr std::size_t kReceiveBufferSize = 16384;
// Becomes SO_RCVTIMEO as a timeval of 0 seconds and 25000 microseconds.
constexpr int kReceiveTimeoutMs = 25;
// Poll timeout of each loop; a stop or destroy waits about this long at most, plus any receiving
// in progress, for the thread to see the new state.
constexpr int kWaitMs = 50;
// Sessions are not aged before the listener has run this long, so that a
// start does not judge announcers it could not yet hear.
constexpr uint64_t kAgeingGraceMs = 25000;

// One IPv4 socket on port 9875 joins each of these on every listening interface.
constexpr const char* kIpv4Groups[] = {"224.2.127.254", "239.195.255.255", "239.255.255.255",
                                       "224.0.0.255"};
// The SAP group of every IPv6 scope: the link-local one with its scope
// digit replaced.
constexpr char kIpv6Group[] = "FF02::2:7FFE";
// Each character replaces index 3 of the group text: 'E' gives FF0E::2:7FFE, so the 13 characters
// give 13 groups on one IPv6 socket.
constexpr char kIpv6Scopes[] = "21456789ABCDE";

// A start sets RUN_RECEIVING, stop turns that into RUN_STOP_REQUESTED, and the thread answers with
// RUN_STOPPED when it parks.
enum RunState { RUN_STOP_REQUESTED = -1, RUN_STOPPED = 0, RUN_RECEIVING = 1 };

uint64_t steadyMilliseconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Closes its descriptor on scope exit unless released, so every early return in openSocket closes
// the socket it made.
class Socket
{
public:
    explicit Socket(int family) : m_fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;

    int fd() const { return m_fd; }
    int release()
    {
        int const fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

template <typename T>
bool setOption(int fd, int level, int name, T const& value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

struct GroupAddress {
    int family = AF_UNSPEC;
    in_addr v4{};
    in6_addr v6{};
};

// Joins one group on one interface by index; index 0, used when a start names no interface, lets
// the kernel choose.
bool join(int fd, GroupAddress const& group, int interfaceIndex)
{
    if (group.family == AF_INET) {
        ip_mreqn request{};
        request.imr_multiaddr = group.v4;
        request.imr_ifindex = interfaceIndex;
        return setOption(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
    }
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group.v6;
    request.ipv6mr_interface = unsigned(interfaceIndex);
    return setOption(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, request);
}

// A socket bound to the any address and port that reports the receiving
// interface and takes only the groups it joined itself; its descriptor or a
// negative result.
int openSocket(int family, uint16_t port, std::vector<GroupAddress> const& groups,
               std::vector<int> const& interfaces)
{
    Socket socket(family);
    if (socket.fd() < 0)
        return SAP_SOCKET_FAILED;
    int const fd = socket.fd();
    timeval const timeout{0, kReceiveTimeoutMs * 1000};
    // SO_REUSEADDR lets several sockets of this listener bind the same port, since the standard
    // IPv4 plan and a listed IPv4 group both default to 9875.
    if (!setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) ||
        !setOption(fd, SOL_SOCKET, SO_RCVTIMEO, timeout))
        return SAP_SOCKET_FAILED;
    int bound;
    if (family == AF_INET) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        any.sin6_addr = in6addr_any;
        // IPv6-only, so the IPv6 socket does not also take IPv4 traffic for its port.
        bound = setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1)
                    ? ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any)
                    : -1;
    }
    if (bound != 0)
        return SAP_BIND_FAILED;
    bool const configured = family == AF_INET
                                ? setOption(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0) &&
                                      setOption(fd, IPPROTO_IP, IP_PKTINFO, 1)
                                : setOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    if (!configured)
        return SAP_SOCKET_FAILED;
    for (int interfaceIndex : interfaces)
        for (GroupAddress const& group : groups)
            if (!join(fd, group, interfaceIndex))
                return SAP_SOCKET_FAILED;
    return socket.release();
}

// Appends the 4 IPv4 or 13 IPv6 standard groups of the family; a text that does not convert fails
// the whole setup.
int standardGroups(int family, std::vector<GroupAddress>& groups)
{
    if (family == AF_INET) {
        for (const char* text : kIpv4Groups) {
            GroupAddress group;
            group.family = AF_INET;
            if (inet_pton(AF_INET, text, &group.v4) != 1)
                return SAP_SETUP_FAILED;
            groups.push_back(group);
        }
        return SAP_OK;
    }
    for (char scope : std::string(kIpv6Scopes)) {
        std::string text = kIpv6Group;
        text[3] = scope;
        GroupAddress group;
        group.family = AF_INET6;
        if (inet_pton(AF_INET6, text.c_str(), &group.v6) != 1)
            return SAP_SETUP_FAILED;
        groups.push_back(group);
    }
    return SAP_OK;
}

// A listed address as a group of an enabled family, or the reason it is
// not one.
int listedGroup(sap_address_t const& address, uint32_t flags, GroupAddress& group)
{
    if (!address.host)
        return SAP_BAD_ARGUMENT;
    addrinfo hints{};
    // Only numeric texts are accepted, so no name lookup takes place; an unparsable text is a bad
    // argument and any other resolver error a socket failure.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int const error = ::getaddrinfo(address.host, nullptr, &hints, &found);
    if (error != 0)
        return error == EAI_NONAME ? SAP_BAD_ARGUMENT : SAP_SOCKET_FAILED;
    group.family = found->ai_family;
    if (group.family == AF_INET)
        group.v4 = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    else if (group.family == AF_INET6)
        group.v6 = reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr;
    ::freeaddrinfo(found);
    if (group.family == AF_INET)
        return (flags & SAP_IPV4) && IN_MULTICAST(ntohl(group.v4.s_addr)) ? SAP_OK
                                                                            : SAP_BAD_ARGUMENT;
    if (group.family == AF_INET6)
        return (flags & SAP_IPV6) && group.v6.s6_addr[0] == 0xFF ? SAP_OK : SAP_BAD_ARGUMENT;
    return SAP_BAD_ARGUMENT;
}

// The interface index from the first packet-info control message of either family, or -1 when none
// came with the datagram.
int receivingInterface(msghdr& message)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return info.ipi_ifindex;
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return int(info.ipi6_ifindex);
        }
    }
    return -1;
}

}  // namespace

struct SAP_listener {
    explicit SAP_listener(std::function<uint64_t()> clockFunction)
        : clock(std::move(clockFunction)), buffer(kReceiveBufferSize)
    {
    }

    void run();
    void receiveFrom(int fd, uint64_t nowMs);
    void stop();
    void closeSockets();
    int openSockets(std::vector<int> const& interfaces, uint32_t flags,
                    const sap_address_t* addresses, int addressCount);

    std::function<uint64_t()> clock;
    std::vector<uint8_t> buffer;
    SapSessionList sessions;
    // Touched only while the thread is parked.
    std::vector<int> sockets;
    // Set from clock at each start; ageing waits until the clock is more than kAgeingGraceMs past
    // it.
    uint64_t startedAt = 0;

    // Set only by destroy, under the mutex, so the parked thread sees it when it is woken.
    std::atomic<bool> quit{false};
    int runState = RUN_STOPPED;  // under mutex
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
};

// Parks while not receiving and polls the sockets without the mutex held; this relies on sockets
// changing only after stop has seen RUN_STOPPED, or before start sets RUN_RECEIVING.
void SAP_listener::run()
{
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (runState < RUN_RECEIVING && !quit) {
                if (runState != RUN_STOPPED) {
                    runState = RUN_STOPPED;
                    changed.notify_all();
                }
                changed.wait(lock);
            }
            if (quit)
                return;
        }
        polled.clear();
        for (int fd : sockets)
            polled.push_back({fd, POLLIN, 0});
        int const ready = ::poll(polled.data(), polled.size(), kWaitMs);
        uint64_t const now = clock();
        for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i)
            if (polled[i].revents & POLLIN)
                receiveFrom(polled[i].fd, now);
        // With a start at 1000, sessions are first aged once now exceeds 26000; a poll timeout
        // still reaches this line, so silent sessions age even without traffic.
        if (now - startedAt > kAgeingGraceMs)
            sessions.age(now);
    }
}

// Reads one datagram without blocking and drops it when recvmsg fails; the control buffer fits one
// packet-info message of each family.
void SAP_listener::receiveFrom(int fd, uint64_t nowMs)
{
    iovec part{buffer.data(), buffer.size() - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) +
                                  CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t const got = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (got < 0)
        return;
    sessions.receive(buffer.data(), std::size_t(got), receivingInterface(message), nowMs);
}

void SAP_listener::closeSockets()
{
    for (int fd : sockets)
        ::close(fd);
    sockets.clear();
}

// Returns only once the thread is parked, at once if it already was, so the sessions and sockets
// below change only while it waits.
void SAP_listener::stop()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (runState == RUN_RECEIVING)
            runState = RUN_STOP_REQUESTED;
        changed.notify_all();
        changed.wait(lock, [this] { return runState == RUN_STOPPED; });
    }
    sessions.clear();
    closeSockets();
}

// Plans every socket before opening any, so a bad flag or address fails before anything is opened;
// standard listening gives one socket per enabled family and each listed address one more, so 2
// standard plus 3 listed make 5, of at most kSapMaxSockets.
int SAP_listener::openSockets(std::vector<int> const& interfaces, uint32_t flags,
                              const sap_address_t* addresses, int addressCount)
{
    struct Plan {
        int family;
        uint16_t port;
        std::vector<GroupAddress> groups;
    };
    std::vector<Plan> plans;
    if (flags & SAP_LISTEN_STANDARD) {
        for (int family : {AF_INET, AF_INET6}) {
            if (!(flags & (family == AF_INET ? SAP_IPV4 : SAP_IPV6)))
                continue;
            Plan plan{family, kSapPort, {}};
            if (int const result = standardGroups(family, plan.groups); result != SAP_OK)
                return result;
            plans.push_back(std::move(plan));
        }
    }
    if (flags & SAP_LISTEN_ADDRESSES) {
        for (int i = 0; i < addressCount; ++i) {
            GroupAddress group;
            if (int const result = listedGroup(addresses[i], flags, group); result != SAP_OK)
                return result;
            if (addresses[i].port > 65535)
                return SAP_BAD_ARGUMENT;
            uint16_t const port = addresses[i].port ? uint16_t(addresses[i].port) : kSapPort;
            plans.push_back(Plan{group.family, port, {group}});
        }
    }
    if (plans.size() > std::size_t(kSapMaxSockets))
        return SAP_BAD_ARGUMENT;
    for (Plan const& plan : plans) {
        int const fd = openSocket(plan.family, plan.port, plan.groups, interfaces);
        if (fd < 0) {
            // Closes the sockets this call already opened, leaving the listener with none.
            closeSockets();
            return fd;
        }
        sockets.push_back(fd);
    }
    return SAP_OK;
}

int SAP_listener_create(SAP_listener** listener_out)
{
    return SAP_listener_create(listener_out, steadyMilliseconds);
}

// The thread starts at once but parks, because runState starts at RUN_STOPPED; if the thread
// cannot be made, the unique_ptr frees the listener.
int SAP_listener_create(SAP_listener** listener_out, std::function<uint64_t()> clock)
{
    if (!listener_out || !clock)
        return SAP_BAD_ARGUMENT;
    std::unique_ptr<SAP_listener> listener(new (std::nothrow) SAP_listener(std::move(clock)));
    if (!listener)
        return SAP_NO_MEMORY;
    try {
        // Takes the run-state mutex alone, then the list and client locks
        // of the session list in that order.
        listener->thread = std::thread([raw = listener.get()] { raw->run(); });
    } catch (std::exception const&) {
        return SAP_SETUP_FAILED;
    }
    *listener_out = listener.release();
    return SAP_OK;
}

void SAP_listener_destroy(SAP_listener* listener)
{
    if (!listener)
        return;
    // Stops first so the thread is parked with its sockets closed, then sets quit under the mutex
    // so the wakeup cannot be missed, and joins.
    listener->stop();
    {
        std::lock_guard<std::mutex> lock(listener->mutex);
        listener->quit = true;
        listener->changed.notify_all();
    }
    listener->thread.join();
    delete listener;
}

int SAP_listener_start(SAP_listener* listener, const int* interface_indexes,
                       int interface_count, uint32_t flags, const sap_address_t* addresses,
                       int address_count, int max_sessions)
{
    if (!listener || interface_count < 0 || (interface_count && !interface_indexes) ||
        address_count < 0 || (address_count && !addresses) || max_sessions < 0)
        return SAP_BAD_ARGUMENT;
    // A start while running first stops that run and drops its sessions.
    listener->stop();
    std::vector<int> interfaces(interface_indexes, interface_indexes + interface_count);
    if (interfaces.empty())
        interfaces.push_back(0);
    // On failure the listener stays stopped with no sockets.
    if (int const result = listener->openSockets(interfaces, flags, addresses, address_count);
        result != SAP_OK)
        return result;
    // The session list gets the new limit and flags before the thread is woken.
    listener->sessions.restart(std::size_t(max_sessions), flags);
    std::lock_guard<std::mutex> lock(listener->mutex);
    listener->startedAt = listener->clock();
    listener->runState = RUN_RECEIVING;
    listener->changed.notify_all();
    return SAP_OK;
}

int SAP_listener_stop(SAP_listener* listener)
{
    if (!listener)
        return SAP_BAD_ARGUMENT;
    listener->stop();
    return SAP_OK;
}

int SAP_listener_register_client(SAP_listener* listener)
{
    return listener ? listener->sessions.registerClient() : SAP_BAD_ARGUMENT;
}

int SAP_listener_unregister_client(SAP_listener* listener, int client)
{
    return listener ? listener->sessions.unregisterClient(client) : SAP_BAD_ARGUMENT;
}

int SAP_listener_get_items(SAP_listener* listener, int client,
                           const sap_session_item_t** list_out, void* buffer,
                           std::size_t* size_in_out, int mode)
{
    if (!listener)
        return SAP_BAD_ARGUMENT;
    return listener->sessions.snapshot(client, list_out, buffer, size_in_out, mode);
}
