#pragma once

// One SRT connection of a receiver, as caller, listener or rendezvous peer,
// over Debian's libsrt; no framework dependency. The owner drives it from
// one thread: connect() until it answers Connected, then receive() until it
// answers Lost, then connect() again. Every wait is bounded by the timeout
// given, so the owner can look at its stop flag between calls.

#include <cstddef>
#include <cstdint>
#include <string>

namespace srtlink {

enum class Mode : int { Caller = 0, Listener = 1, Rendezvous = 2 };

struct Settings
{
    Mode mode = Mode::Caller;
    // Caller and rendezvous: the peer's address. The listener takes callers
    // from any address.
    std::string address;
    std::uint16_t port = 0;
    // Bound locally when not empty (the address of the chosen interface);
    // the listener and the rendezvous peer bind port on it.
    std::string localAddress;
    int latencyMs = 120;
    // Empty: no encryption. Otherwise 10 to 79 characters, as libsrt takes.
    std::string passphrase;
};

// The receive side's counters since the connection was made.
struct Statistics
{
    std::int64_t packets = 0;
    std::int64_t dropped = 0;
    std::int64_t retransmitted = 0;
    std::int64_t lost = 0;
    int bitrateKbps = 0;
    int rttMs = 0;
    int mtu = 0;
};

class SrtLink
{
public:
    enum class State { Connected, Pending, Failed };

    SrtLink();
    ~SrtLink();
    SrtLink(SrtLink const&) = delete;
    SrtLink& operator=(SrtLink const&) = delete;

    // Takes the settings for the next connect(); false, with the reason,
    // for settings libsrt would refuse (an address that is not numeric, a
    // passphrase of the wrong length).
    bool configure(Settings const& settings, std::string* reason);

    // Works towards a connection for at most timeoutMs: Connected once one
    // stands; Pending while it waits for the peer; Failed when this attempt
    // ended (refused, timed out, a port in use), after which the next call
    // starts a new one. reason names the failure.
    State connect(int timeoutMs, std::string* reason);

    // One message into buffer (at least kMaxMessage bytes): its length;
    // 0 when none came within timeoutMs; -1 when the connection is gone
    // (the next connect() makes a new one).
    int receive(std::uint8_t* buffer, std::size_t size, int timeoutMs);

    bool connected() const { return m_Data >= 0; }
    // The counters of the connection standing or last standing.
    Statistics statistics();

    // Ends the connection and the listening or connecting socket.
    void close();

    // The largest message a live-mode peer sends.
    static constexpr std::size_t kMaxMessage = 1456;

private:
    int newSocket(std::string* reason);
    bool bindLocal(int socket, std::string* reason);
    State startAttempt(std::string* reason);
    State waitAttempt(int timeoutMs, std::string* reason);
    void watch(int socket, int events);
    void dropData();

    Settings m_Settings;
    int m_Poll = -1;
    int m_Pending = -1;  // the listening socket, or the one connecting
    int m_Data = -1;     // the connected socket
    Statistics m_Last;
};

} // namespace srtlink
