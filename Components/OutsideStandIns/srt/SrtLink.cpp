// Every call into libsrt is in this file.

#include "SrtLink.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include <srt/srt.h>

namespace srtlink {

namespace {

// Listening sockets wait to become readable (a caller arrived), connecting ones to become writable
// (the connect finished); errors wake both.
int const kWatchIn = static_cast<int>(SRT_EPOLL_IN) | static_cast<int>(SRT_EPOLL_ERR);
int const kWatchConnect = static_cast<int>(SRT_EPOLL_OUT) | static_cast<int>(SRT_EPOLL_ERR);

// A numeric address and port; false for anything else (no name lookups on
// the receiving thread).
bool toAddress(std::string const& text, std::uint16_t port, sockaddr_storage& out, int* length)
{
    // AI_NUMERICHOST and AI_NUMERICSERV make getaddrinfo fail on a host name instead of resolving
    // it; the first result is copied out.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::string const service = std::to_string(port);
    if (getaddrinfo(text.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return false;
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    *length = static_cast<int>(found->ai_addrlen);
    freeaddrinfo(found);
    return true;
}

std::string lastError(char const* what)
{
    return std::string(what) + ": " + srt_getlasterror_str();
}

// A socket in any of these states carries no more data, so its holder drops it.
bool broken(int socket)
{
    SRT_SOCKSTATUS const state = srt_getsockstate(socket);
    return state == SRTS_BROKEN || state == SRTS_CLOSED || state == SRTS_NONEXIST ||
           state == SRTS_CLOSING;
}

} // namespace

// Each link starts libsrt and holds its own poll; the destructor undoes both.
SrtLink::SrtLink()
{
    srt_startup();
    m_Poll = srt_epoll_create();
}

SrtLink::~SrtLink()
{
    // Closing first takes the sockets out of the poll before it is released.
    close();
    if (m_Poll >= 0)
        srt_epoll_release(m_Poll);
    srt_cleanup();
}

bool SrtLink::configure(Settings const& settings, std::string* reason)
{
    std::size_t const phrase = settings.passphrase.size();
    if (phrase != 0 && (phrase < 10 || phrase > 79)) {
        *reason = "the passphrase must have 10 to 79 characters";
        return false;
    }
    sockaddr_storage address{};
    int length = 0;
    if (settings.mode != Mode::Listener && !toAddress(settings.address, settings.port, address, &length)) {
        *reason = "not a numeric address: " + settings.address;
        return false;
    }
    // The local address is validated with port 0, since only its form matters here.
    if (!settings.localAddress.empty() && !toAddress(settings.localAddress, 0, address, &length)) {
        *reason = "not a numeric local address: " + settings.localAddress;
        return false;
    }
    close();
    m_Settings = settings;
    return true;
}

int SrtLink::newSocket(std::string* reason)
{
    int const socket = srt_create_socket();
    if (socket == SRT_INVALID_SOCK) {
        *reason = lastError("socket");
        return -1;
    }
    // Connecting and receiving never block: the caller's thread waits in
    // the poll with its own time-out.
    bool const no = false;
    // Latency and, when given, the passphrase and the rendezvous flag are set before bind and
    // connect; if any option fails, the socket is closed and the reason given.
    int const latency = m_Settings.latencyMs;
    bool ok = srt_setsockflag(socket, SRTO_RCVSYN, &no, sizeof no) == 0 &&
              srt_setsockflag(socket, SRTO_LATENCY, &latency, sizeof latency) == 0;
    if (ok && !m_Settings.passphrase.empty())
        ok = srt_setsockflag(socket, SRTO_PASSPHRASE, m_Settings.passphrase.data(),
                             static_cast<int>(m_Settings.passphrase.size())) == 0;
    if (ok && m_Settings.mode == Mode::Rendezvous) {
        bool const yes = true;
        ok = srt_setsockflag(socket, SRTO_RENDEZVOUS, &yes, sizeof yes) == 0;
    }
    if (!ok) {
        *reason = lastError("socket options");
        srt_close(socket);
        return -1;
    }
    return socket;
}

bool SrtLink::bindLocal(int socket, std::string* reason)
{
    // A caller with no interface binds nothing and lets libsrt pick; with one, it binds port 0
    // there. Listener and rendezvous bind the configured port.
    bool const caller = m_Settings.mode == Mode::Caller;
    if (caller && m_Settings.localAddress.empty())
        return true;
    std::string local = m_Settings.localAddress;
    if (local.empty()) {
        // The wildcard of the peer's family; the listener takes IPv4.
        bool const v6 = m_Settings.mode == Mode::Rendezvous &&
                        m_Settings.address.find(':') != std::string::npos;
        local = v6 ? "::" : "0.0.0.0";
        if (v6) {
            int const only = 1;
            // The result is not checked; a bind failure below still reports.
            srt_setsockflag(socket, SRTO_IPV6ONLY, &only, sizeof only);
        }
    }
    sockaddr_storage address{};
    int length = 0;
    std::uint16_t const port = caller ? 0 : m_Settings.port;
    if (!toAddress(local, port, address, &length) ||
        srt_bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        *reason = lastError(("bind " + local + ":" + std::to_string(port)).c_str());
        return false;
    }
    return true;
}

void SrtLink::watch(int socket, int events)
{
    srt_epoll_add_usock(m_Poll, socket, &events);
}

SrtLink::State SrtLink::startAttempt(std::string* reason)
{
    int const socket = newSocket(reason);
    if (socket < 0)
        return State::Failed;
    bool ok = bindLocal(socket, reason);
    // The listener keeps a backlog of one; caller and rendezvous start a non-blocking connect that
    // returns at once. Either way the socket stays pending in the poll.
    if (ok && m_Settings.mode == Mode::Listener) {
        ok = srt_listen(socket, 1) == 0;
        if (!ok)
            *reason = lastError("listen");
    } else if (ok) {
        sockaddr_storage peer{};
        int length = 0;
        ok = toAddress(m_Settings.address, m_Settings.port, peer, &length) &&
             srt_connect(socket, reinterpret_cast<sockaddr*>(&peer), length) != SRT_ERROR;
        if (!ok)
            *reason = lastError("connect");
    }
    if (!ok) {
        srt_close(socket);
        return State::Failed;
    }
    m_Pending = socket;
    watch(socket, m_Settings.mode == Mode::Listener ? kWatchIn : kWatchConnect);
    return State::Pending;
}

SrtLink::State SrtLink::waitAttempt(int timeoutMs, std::string* reason)
{
    SRT_EPOLL_EVENT events[2];
    // No event within the timeout is still Pending, unless the socket has broken meanwhile.
    if (srt_epoll_uwait(m_Poll, events, 2, timeoutMs) <= 0 && !broken(m_Pending))
        return State::Pending;
    if (m_Settings.mode == Mode::Listener) {
        if (broken(m_Pending)) {
            *reason = "the listening socket broke";
            close();
            return State::Failed;
        }
        sockaddr_storage peer{};
        int length = sizeof peer;
        int const accepted = srt_accept(m_Pending, reinterpret_cast<sockaddr*>(&peer), &length);
        // A wake-up with no caller ready leaves accept empty; that counts as Pending, not as a
        // failure.
        if (accepted == SRT_INVALID_SOCK)
            return State::Pending;
        bool const no = false;
        srt_setsockflag(accepted, SRTO_RCVSYN, &no, sizeof no);
        // Later callers wait in the backlog until this connection ends.
        srt_epoll_remove_usock(m_Poll, m_Pending);
        m_Data = accepted;
    } else {
        // Still connecting waits on; any other state than connected reads the reject reason before
        // the socket is closed.
        SRT_SOCKSTATUS const state = srt_getsockstate(m_Pending);
        if (state == SRTS_CONNECTING)
            return State::Pending;
        srt_epoll_remove_usock(m_Poll, m_Pending);
        if (state != SRTS_CONNECTED) {
            *reason = std::string("connection failed: ") +
                      srt_rejectreason_str(srt_getrejectreason(m_Pending));
            srt_close(m_Pending);
            m_Pending = -1;
            return State::Failed;
        }
        m_Data = m_Pending;
        m_Pending = -1;
    }
    // The counters start again for the new connection.
    m_Last = Statistics{};
    watch(m_Data, kWatchIn);
    return State::Connected;
}

SrtLink::State SrtLink::connect(int timeoutMs, std::string* reason)
{
    // A standing connection answers at once; a listener's socket stays pending across connections,
    // so later calls only wait for the next accept.
    if (m_Data >= 0)
        return State::Connected;
    if (m_Pending < 0) {
        State const started = startAttempt(reason);
        if (started != State::Pending)
            return started;
    }
    return waitAttempt(timeoutMs, reason);
}

int SrtLink::receive(std::uint8_t* buffer, std::size_t size, int timeoutMs)
{
    if (m_Data < 0)
        return -1;
    // Reads first, since a message may already be queued; only when nothing is ready does it wait,
    // then it reads once more, so one call waits at most one timeoutMs.
    for (int round = 0; round < 2; ++round) {
        int const got = srt_recvmsg(m_Data, reinterpret_cast<char*>(buffer), static_cast<int>(size));
        if (got > 0)
            return got;
        // SRT_EASYNCRCV means no message yet; any other error or a broken socket ends the
        // connection.
        if ((got == SRT_ERROR && srt_getlasterror(nullptr) != SRT_EASYNCRCV) || broken(m_Data)) {
            dropData();
            return -1;
        }
        if (round == 1)
            break;
        SRT_EPOLL_EVENT events[2];
        if (srt_epoll_uwait(m_Poll, events, 2, timeoutMs) <= 0)
            return broken(m_Data) ? (dropData(), -1) : 0;
    }
    return 0;
}

Statistics SrtLink::statistics()
{
    SRT_TRACEBSTATS perf{};
    // With clear 0 the counters are totals; with no connection, or when srt_bstats fails, the
    // values last read are returned.
    if (m_Data >= 0 && srt_bstats(m_Data, &perf, 0) == 0) {
        m_Last.packets = perf.pktRecvTotal;
        m_Last.dropped = perf.pktRcvDropTotal;
        // With clear 0 the interval counter runs from the connection on.
        m_Last.retransmitted = perf.pktRcvRetrans;
        m_Last.lost = perf.pktRcvLossTotal;
        // 4.2 Mbps gives 4200 kbps; the round trip is rounded to the nearest millisecond.
        m_Last.bitrateKbps = static_cast<int>(perf.mbpsRecvRate * 1000.0 + 0.5);
        m_Last.rttMs = static_cast<int>(perf.msRTT + 0.5);
        m_Last.mtu = perf.byteMSS;
    }
    return m_Last;
}

void SrtLink::dropData()
{
    if (m_Data < 0)
        return;
    // The counters are read before closing, so statistics() still reports the connection that
    // ended.
    statistics();
    srt_epoll_remove_usock(m_Poll, m_Data);
    srt_close(m_Data);
    m_Data = -1;
    // A listener takes the next caller.
    if (m_Pending >= 0)
        watch(m_Pending, kWatchIn);
}

void SrtLink::close()
{
    // dropData() puts a listening socket back into the poll; it is then taken out again and closed
    // here.
    dropData();
    if (m_Pending >= 0) {
        srt_epoll_remove_usock(m_Poll, m_Pending);
        srt_close(m_Pending);
        m_Pending = -1;
    }
}

} // namespace srtlink
