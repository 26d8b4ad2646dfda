// A client of chronyd's command protocol (version 6, falling back to 5)
// that asks for the tracking state over chronyd's local command socket.
// Multi-byte fields are big-endian.

#include "SysMngNtp.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace {

// Version 6 is asked first; version 5 is used only after the daemon answers with a bad-version
// status.
constexpr uint8_t kProtocolVersion = 6;
constexpr uint8_t kFallbackVersion = 5;
constexpr uint8_t kPacketRequest = 1;
constexpr uint8_t kPacketReply = 2;
constexpr uint16_t kCommandTracking = 33;
constexpr uint16_t kReplyTracking = 5;
constexpr uint16_t kStatusBadPacketVersion = 18;

// Request header: byte 0 version, 1 packet type, 4–5 command, 6–7 attempt, 8–11 sequence. Reply
// header: 6–7 reply type, 8–9 status, 16–19 sequence. A version 6 request is padded to the
// tracking reply's length.
constexpr std::size_t kRequestHeader = 20;
constexpr std::size_t kTrackingRequestLength = 104;  // padded as the protocol fixes it
constexpr std::size_t kReplyHeader = 28;
constexpr std::size_t kTrackingReplyLength = 104;
constexpr std::size_t kLargestReply = 428;
// Byte offset in a tracking reply of its 16-bit leap status.
constexpr std::size_t kLeapStatusAt = 54;

// Three timed-out sends of five seconds each before giving up, so a silent daemon costs about
// fifteen seconds.
constexpr int kAttempts = 3;
constexpr auto kAnswerWait = std::chrono::seconds(5);

uint16_t be16(const uint8_t* at) { return uint16_t(at[0] << 8 | at[1]); }
uint32_t be32(const uint8_t* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}
void putBe16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}
void putBe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (24 - 8 * i));
}

// A fresh sequence number from the kernel, else from /dev/urandom.
uint32_t randomSequence()
{
    // GRND_NONBLOCK keeps the call from waiting on an unready entropy pool; a short /dev/urandom
    // read falls back to the clock.
    uint32_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == ssize_t(sizeof value))
        return value;
    int const fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, &value, sizeof value) != ssize_t(sizeof value))
            value = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
        ::close(fd);
    }
    return value;
}

bool fillAddress(sockaddr_un& address, std::string const& path)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which the copy includes.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The service's end of the exchange: bound to its own socket file (which
// chronyd answers to) and connected to chronyd's.
class CommandSocket
{
public:
    // Binding fails on an existing file, so a stale socket file is removed first; mode 0666 lets a
    // daemon running as another user send its reply to it. Any failed step closes the socket,
    // leaving ready() false.
    CommandSocket() : m_path(sp_path(kChronyClientSocketPath))
    {
        sockaddr_un local{}, remote{};
        if (!fillAddress(local, m_path) || !fillAddress(remote, sp_path(kChronydSocketPath)))
            return;
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        ::unlink(m_path.c_str());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::chmod(m_path.c_str(), 0666) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
            close();
    }
    ~CommandSocket() { close(); }
    CommandSocket(CommandSocket const&) = delete;
    CommandSocket& operator=(CommandSocket const&) = delete;

    bool ready() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    // Closing also removes the socket file, so a failed setup or the destructor leaves none
    // behind.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        ::unlink(m_path.c_str());
    }

    std::string m_path;
    int m_fd = -1;
};

struct Request {
    uint8_t bytes[kTrackingRequestLength] = {};
    std::size_t length = 0;
    uint32_t sequence = 0;
};

Request makeRequest(uint8_t version, uint16_t attempt)
{
    Request r;
    r.bytes[0] = version;
    r.bytes[1] = kPacketRequest;
    putBe16(r.bytes + 4, kCommandTracking);
    putBe16(r.bytes + 6, attempt);
    r.sequence = randomSequence();
    putBe32(r.bytes + 8, r.sequence);
    // Version 5 requests carry only the 20-byte header.
    r.length = version >= kProtocolVersion ? kTrackingRequestLength : kRequestHeader;
    return r;
}

enum class Verdict { Ignore, Accept, FallBack };

// Checks run from cheapest to strictest: a reply too short for its header or, when it claims
// tracking, for a tracking reply, or carrying another sequence number, is ignored, which drops
// late answers to an earlier attempt.
Verdict judge(const uint8_t* reply, std::size_t length, Request const& request)
{
    if (length < kReplyHeader)
        return Verdict::Ignore;
    uint16_t const type = be16(reply + 6);
    if (type == kReplyTracking && length < kTrackingReplyLength)
        return Verdict::Ignore;
    if (be32(reply + 16) != request.sequence)
        return Verdict::Ignore;
    uint8_t const version = reply[0];
    uint8_t const asked = request.bytes[0];
    // Fallback is only taken from version 6, so it can happen at most once per call.
    if (version == kFallbackVersion && asked == kProtocolVersion &&
        be16(reply + 8) == kStatusBadPacketVersion)
        return Verdict::FallBack;
    // A daemon that took the older version answers in it; a reply of any
    // other version than the one asked is not ours.
    if (version != asked)
        return Verdict::Ignore;
    bool const wellFormed = reply[1] == kPacketReply && reply[2] == 0 && reply[3] == 0 &&
                            be16(reply + 4) == kCommandTracking;
    return wellFormed ? Verdict::Accept : Verdict::Ignore;
}

int stateOf(const uint8_t* reply)
{
    uint16_t const status = be16(reply + 8);
    // Statuses 0, 8 and 9 count as an answer; leap status 0 reads as synchronised, 1 to 3 as not
    // synchronised, anything higher as no answer.
    if ((status != 0 && status != 8 && status != 9) || be16(reply + 6) != kReplyTracking)
        return CHRONY_NO_ANSWER;
    uint16_t const leap = be16(reply + kLeapStatusAt);
    return leap == 0 ? CHRONY_SYNCHRONISED : leap <= 3 ? CHRONY_NOT_SYNCHRONISED : CHRONY_NO_ANSWER;
}

}  // namespace

int chrony_get_state()
{
    CommandSocket socket;
    if (!socket.ready())
        return CHRONY_NO_ANSWER;
    uint8_t version = kProtocolVersion;
    // `attempt` grows only when a wait runs out; a fallback resend keeps the count and is sent
    // with the same attempt number.
    for (int attempt = 0; attempt < kAttempts;) {
        Request request = makeRequest(version, uint16_t(attempt));
        // A failed or short send ends the exchange at once.
        if (::send(socket.fd(), request.bytes, request.length, 0) != ssize_t(request.length))
            return CHRONY_NO_ANSWER;
        auto const deadline = std::chrono::steady_clock::now() + kAnswerWait;
        bool resend = false;
        while (!resend) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{socket.fd(), POLLIN, 0};
            // With no time left the wait counts as run out without polling; an interrupted poll
            // falls through to a non-blocking receive and then waits again.
            int const polled = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
            if (polled < 0 && errno != EINTR)
                return CHRONY_NO_ANSWER;
            if (polled == 0) {
                ++attempt;
                break;
            }
            uint8_t reply[kLargestReply];
            ssize_t const got = ::recv(socket.fd(), reply, sizeof reply, MSG_DONTWAIT);
            if (got < 0)
                continue;
            // An ignored reply does not restart the wait: the loop keeps the same deadline.
            switch (judge(reply, std::size_t(got), request)) {
            case Verdict::Ignore:
                break;
            case Verdict::FallBack:
                version = kFallbackVersion;
                resend = true;  // not counted as an attempt
                break;
            case Verdict::Accept:
                return stateOf(reply);
            }
        }
    }
    return CHRONY_NO_ANSWER;
}
