#include "HttpServer.h"

#include "HttpFields.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What a connection closing with a refusal still reads and drops, so that
// the refusal reaches a client still sending its body instead of being
// lost in the reset of an unread socket; the time is a deadline, not an
// idle limit, so that a client dribbling bytes cannot hold the connection.
constexpr size_t kLingerBytes = 1024 * 1024;
constexpr int kLingerSeconds = 2;

// The last four bytes of a head: CR LF CR LF.
constexpr uint32_t kHeadEnd = 0x0d0a0d0a;

// Connections taken from the listening socket at one turn of the loop. The
// open connections' reads come between, so that a newcomer's request is read
// before a cap's worth of others can come after it, and a flood of newcomers
// cannot keep the loop from reading.
constexpr int kAcceptsPerTurn = 16;

// Whether bytes a client sent wait unread in its socket.
bool bytesWaiting(evutil_socket_t fd)
{
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

// `timer` added to fire after `after`, rounded up to the microsecond.
void schedule(event* timer, std::chrono::steady_clock::duration after)
{
    auto const left = std::chrono::ceil<std::chrono::microseconds>(
        std::max(after, std::chrono::steady_clock::duration::zero()));
    timeval const limit{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
    evtimer_add(timer, &limit);
}

bool hasToken(const char* value, const char* token)
{
    if (!value)
        return false;
    size_t const length = strlen(token);
    for (const char* at = value; *at;) {
        while (*at == ' ' || *at == ',' || *at == '\t')
            ++at;
        const char* end = at;
        while (*end && *end != ',')
            ++end;
        const char* last = end;
        while (last > at && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        if (static_cast<size_t>(last - at) == length && strncasecmp(at, token, length) == 0)
            return true;
        at = end;
    }
    return false;
}

// CR, LF and NUL end a line or a text for one reader and not for another:
// anywhere but at a line's end they could make a front server and the host
// read different requests, one's body the other's next request.
bool holdsBreak(const std::string& line)
{
    return line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A Host value: a name or address and an optional port, made only of the
// characters a URI's host and port may hold. Nothing empty, no blanks, and no
// user information ("user:password@"), which a client never sends here.
bool isHostValue(const std::string& value)
{
    if (value.empty())
        return false;
    for (unsigned char const c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c != '\0' && strchr("-._~%!$&'()*+,;=:[]", c))))
            return false;
    return true;
}

// The request line and headers of `head` (without its closing empty line);
// false for anything that is not a well-formed HTTP/1.x head.
bool parseHead(const std::string& head, HttpRequest& request)
{
    size_t lineEnd = head.find("\r\n");
    std::string const line = head.substr(0, lineEnd);
    size_t const firstSpace = line.find(' ');
    size_t const lastSpace = line.rfind(' ');
    if (firstSpace == std::string::npos || firstSpace == 0 || lastSpace == firstSpace + 1 ||
        lastSpace == firstSpace)
        return false;
    request.method = line.substr(0, firstSpace);
    request.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    std::string const version = line.substr(lastSpace + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    if (!isToken(request.method) || request.target.empty())
        return false;
    for (unsigned char const c : request.target)
        if (c <= ' ' || c == 0x7f)
            return false;
    request.minorVersion = version.back() - '0';
    size_t hosts = 0;
    while (lineEnd != std::string::npos) {
        size_t const start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string const field = head.substr(start, lineEnd == std::string::npos
                                                         ? std::string::npos
                                                         : lineEnd - start);
        size_t const colon = field.find(':');
        // Folded lines are obsolete and a name never holds blanks.
        if (colon == std::string::npos || !isToken(field.substr(0, colon)) || holdsBreak(field))
            return false;
        size_t const valueStart = field.find_first_not_of(" \t", colon + 1);
        size_t const valueEnd = field.find_last_not_of(" \t");
        request.headers.emplace_back(
            field.substr(0, colon),
            valueStart == std::string::npos ? "" : field.substr(valueStart, valueEnd + 1 - valueStart));
        std::string const& value = request.headers.back().second;
        if (!isFieldValue(value))
            return false;
        if (strcasecmp(request.headers.back().first.c_str(), "Host") == 0) {
            if (!isHostValue(value))
                return false;
            ++hosts;
        }
    }
    // One Host, none allowed only before HTTP/1.1: a head beside that is no
    // client's own, and a front server may have read it otherwise.
    return hosts == 1 || (hosts == 0 && request.minorVersion == 0);
}

}  // namespace

const char* HttpRequest::header(const char* name) const
{
    for (auto const& h : headers)
        if (strcasecmp(h.first.c_str(), name) == 0)
            return h.second.c_str();
    return nullptr;
}

struct HttpServer::Connection {
    enum class State { Head, Body, Writing, Closing, Lingering };

    using Clock = std::chrono::steady_clock;

    HttpServer& server;
    bufferevent* socket;
    // The end of the state's time: the head's, the body's, the answer's or
    // the linger's; the connection closes when it comes.
    event* deadline;
    Clock::time_point deadlineAt;
    // The idle time, kept here rather than by the socket so that the time
    // the loop is held on another's request can be taken off it: the timer
    // looks at the last byte sent or taken when it comes and is set again
    // while that is recent enough.
    event* idle;
    Clock::time_point lastProgress;
    evbuffer_cb_entry* inputWatch = nullptr;
    evbuffer_cb_entry* outputWatch = nullptr;
    State state = State::Head;
    HttpRequest request;
    uint64_t bodyLeft = 0;
    int bodyFd = -1;  // open while a body is written to request.bodyFile
    bool keepAlive = true;
    size_t lingered = 0;
    // Since when the connection has waited for its head, and since when
    // for its body: the start of its standing at the cap.
    Clock::time_point waitingSince;
    Clock::time_point bodySince;
    // Whether bytes of the next request have come since the connection
    // began to wait for its head, and whether it has been answered before.
    bool arrived = false;
    bool answered = false;
    // How far the head has been looked through for its end, and the last
    // bytes looked at, so that each byte is looked at once however the head
    // is split into reads.
    size_t searched = 0;
    uint32_t recent = 0;

    Connection(HttpServer& owner, evutil_socket_t fd)
        : server(owner),
          socket(bufferevent_socket_new(owner.m_base, fd, BEV_OPT_CLOSE_ON_FREE)),
          deadline(evtimer_new(owner.m_base, onDeadline, this)),
          idle(evtimer_new(owner.m_base, onIdle, this))
    {
    }
    ~Connection()
    {
        if (deadline)
            event_free(deadline);
        if (idle)
            event_free(idle);
        if (inputWatch)
            evbuffer_remove_cb_entry(bufferevent_get_input(socket), inputWatch);
        if (outputWatch)
            evbuffer_remove_cb_entry(bufferevent_get_output(socket), outputWatch);
        if (socket)
            bufferevent_free(socket);
        if (request.body)
            evbuffer_free(request.body);
        dropBodyFile();
    }

    void dropBodyFile()
    {
        if (bodyFd >= 0)
            close(bodyFd);
        bodyFd = -1;
        if (!request.bodyFile.empty())
            unlink(request.bodyFile.c_str());
        request.bodyFile.clear();
    }

    // A body too long to hold in memory is written out as it arrives, so
    // that an upload costs the host a read buffer, not its size.
    bool openBodyFile()
    {
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/webhost-body-XXXXXX";
        bodyFd = mkstemp(&name[0]);
        if (bodyFd < 0)
            return false;
        request.bodyFile = name;
        return true;
    }

    bool start()
    {
        if (!socket || !deadline || !idle)
            return false;
        bufferevent_setcb(socket, onRead, onWritten, onEvent, this);
        inputWatch = evbuffer_add_cb(bufferevent_get_input(socket), onInput, this);
        outputWatch = evbuffer_add_cb(bufferevent_get_output(socket), onOutput, this);
        if (!inputWatch || !outputWatch)
            return false;
        lastProgress = Clock::now();
        schedule(idle, idleTime());
        bufferevent_enable(socket, EV_READ | EV_WRITE);
        waitForHead();
        return true;
    }

    void waitForHead()
    {
        state = State::Head;
        if (request.body)
            evbuffer_free(request.body);
        dropBodyFile();
        request = HttpRequest{};
        request.body = evbuffer_new();
        searched = 0;
        recent = 0;
        waitingSince = Clock::now();
        arrived = evbuffer_get_length(bufferevent_get_input(socket)) > 0;
        arm(static_cast<uint64_t>(server.m_limits.headSeconds));
        bufferevent_enable(socket, EV_READ);
    }

    void arm(uint64_t seconds)
    {
        deadlineAt = Clock::now() + std::chrono::seconds(seconds);
        timeval const limit{static_cast<time_t>(seconds), 0};
        evtimer_add(deadline, &limit);
    }

    // The host held the loop for `held` on another connection's request:
    // that time is not this client's, whose bytes waited unread meanwhile.
    // Its deadline and its idle time move on by it, and by nothing more: a
    // client that stopped sending or taking is not kept open by the requests
    // of others.
    void postpone(Clock::duration held)
    {
        lastProgress += held;
        if (evtimer_pending(deadline, nullptr)) {
            deadlineAt += held;
            schedule(deadline, deadlineAt - Clock::now());
        }
    }

    Clock::duration idleTime() const { return std::chrono::seconds(server.m_limits.idleSeconds); }

    uint64_t leastRate() const { return std::max<uint64_t>(server.m_limits.minBytesPerSecond, 1); }

    // The time a transfer of `bytes` may take beyond the idle time.
    uint64_t transferSeconds(uint64_t bytes) const { return bytes / leastRate(); }

    static void onDeadline(evutil_socket_t, short, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        c->server.closed(c);
    }

    static void onIdle(evutil_socket_t, short, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        auto const quiet = Clock::now() - c->lastProgress;
        if (quiet >= c->idleTime())
            c->server.closed(c);
        else
            schedule(c->idle, c->idleTime() - quiet);
    }

    // Bytes read from the client.
    static void onInput(evbuffer*, const evbuffer_cb_info* info, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        if (info->n_added > 0) {
            c->arrived = true;
            c->lastProgress = Clock::now();
        }
    }

    // Bytes taken by the client.
    static void onOutput(evbuffer*, const evbuffer_cb_info* info, void* self)
    {
        if (info->n_deleted > 0)
            static_cast<Connection*>(self)->lastProgress = Clock::now();
    }

    // How the connection stands when a newcomer needs a place at the cap:
    // the lowest rank goes first, and within a rank the earliest. Only a
    // connection with nothing left to write can go: one lingering after its
    // refusal first, then one that has sent nothing since it opened, then one
    // kept open after its answers that has sent nothing of its next request,
    // each by the time it began to wait, so that connections that never ask
    // for anything make room among themselves before a client that has been
    // served loses the connection it is about to use again. Last goes one
    // with a request still arriving, some bytes of a head or a body under
    // way, whether or not the newcomer has sent anything yet (its request
    // seldom has arrived when it is taken): shielding them would let
    // connections that never finish a head shut everyone out. A head stands
    // by the time it began to wait, a body by the time it began, moved on by
    // what it has sent at the least rate, so that a body dribbled in goes
    // before an upload that moves. A request that has arrived whole is
    // answered, and an answer once queued, whether the connection stays open
    // after it or not, is bounded by its own deadline and never dropped for
    // a newcomer.
    enum class Rank { Lingering, Unused, KeptOpen, Arriving };

    struct Standing {
        bool evictable = false;
        Rank rank = Rank::Arriving;
        Clock::time_point since;

        // Whether this one goes before `other`.
        bool before(Standing const& other) const
        {
            return rank != other.rank ? rank < other.rank : since < other.since;
        }
    };

    Standing standing() const
    {
        switch (state) {
        case State::Lingering:
            return {true, Rank::Lingering, {}};
        case State::Head:
            return {true,
                    arrived ? Rank::Arriving : answered ? Rank::KeptOpen : Rank::Unused,
                    waitingSince};
        case State::Body: {
            auto const received = static_cast<double>(request.bodyLength - bodyLeft);
            std::chrono::duration<double> const credit(received / static_cast<double>(leastRate()));
            return {true, Rank::Arriving,
                    bodySince + std::chrono::duration_cast<Clock::duration>(credit)};
        }
        case State::Writing:
        case State::Closing:
            break;
        }
        return {};
    }

    // Whether bytes of its request wait in its socket, not yet read: then it
    // is judged once they are.
    bool holdsUnread() const
    {
        return state != State::Lingering && bytesWaiting(bufferevent_getfd(socket));
    }

    static void onEvent(bufferevent*, short, void* self)
    {
        // End of the stream, an error or a time-out: nothing more to say.
        auto* c = static_cast<Connection*>(self);
        c->server.closed(c);
    }

    static void onWritten(bufferevent*, void* self)
    {
        auto* c = static_cast<Connection*>(self);
        if (c->state == State::Writing) {
            c->waitForHead();
            c->read();
        } else if (c->state == State::Closing) {
            c->linger();
        }
    }

    static void onRead(bufferevent*, void* self) { static_cast<Connection*>(self)->read(); }

    void read()
    {
        evbuffer* input = bufferevent_get_input(socket);
        if (state == State::Lingering) {
            size_t const length = evbuffer_get_length(input);
            lingered += length;
            evbuffer_drain(input, length);
            if (lingered > kLingerBytes)
                server.closed(this);
            return;
        }
        if (state == State::Head)
            readHead(input);
        if (state == State::Body)
            readBody(input);
    }

    // Looks through the bytes of the head not looked at before, within the
    // first `limit`: the length of the head before its empty line once that
    // has come, -1 while it has not, -2 at a line ended by a bare LF (which
    // some servers take for a line end and others not).
    ev_ssize_t findHeadEnd(evbuffer* input, size_t limit)
    {
        size_t const length = std::min(evbuffer_get_length(input), limit);
        if (searched >= length)
            return -1;
        evbuffer_ptr from;
        evbuffer_ptr_set(input, &from, searched, EVBUFFER_PTR_SET);
        auto const span = static_cast<ev_ssize_t>(length - searched);
        int const count = evbuffer_peek(input, span, &from, nullptr, 0);
        std::vector<evbuffer_iovec> pieces(static_cast<size_t>(std::max(count, 0)));
        evbuffer_peek(input, span, &from, pieces.data(), count);
        size_t offset = searched;
        for (auto const& piece : pieces) {
            auto const* bytes = static_cast<const unsigned char*>(piece.iov_base);
            size_t const n = std::min(piece.iov_len, length - offset);
            for (size_t i = 0; i < n; ++i) {
                if (bytes[i] == '\n' && (recent & 0xff) != '\r')
                    return -2;
                recent = (recent << 8) | bytes[i];
                if (recent == kHeadEnd)
                    return static_cast<ev_ssize_t>(offset + i + 1 - 4);
            }
            offset += n;
        }
        searched = length;
        return -1;
    }

    void readHead(evbuffer* input)
    {
        // An empty line before a request is tolerated, as some clients send
        // one after a body.
        char start[2];
        while (evbuffer_copyout(input, start, 2) == 2 && start[0] == '\r' && start[1] == '\n') {
            evbuffer_drain(input, 2);
            searched = 0;
            recent = 0;
        }
        size_t const limit = server.m_limits.maxHeaderBytes;
        ev_ssize_t const end = findHeadEnd(input, limit);
        if (end == -2) {
            refuse(400);
            return;
        }
        if (end < 0) {
            if (evbuffer_get_length(input) > limit)
                refuse(431);
            return;
        }
        size_t const headLength = static_cast<size_t>(end);
        std::string head(headLength, '\0');
        evbuffer_remove(input, &head[0], headLength);
        evbuffer_drain(input, 4);
        evtimer_del(deadline);
        if (!parseHead(head, request)) {
            refuse(400);
            return;
        }
        const char* const connectionHeader = request.header("Connection");
        keepAlive = request.minorVersion >= 1 ? !hasToken(connectionHeader, "close")
                                              : hasToken(connectionHeader, "keep-alive");
        if (request.header("Transfer-Encoding")) {
            refuse(411);  // bodies come with their length
            return;
        }
        if (!readLength())
            return;
        HttpResponse refusal;
        if (!server.m_screen(request, refusal)) {
            // Closed after the refusal: a client without credentials gets
            // one answer per connection, not a queue of them that it could
            // take a few bytes at a time.
            respond(refusal, true);
            return;
        }
        if (bodyLeft == 0) {
            dispatch();
            return;
        }
        request.bodyLength = bodyLeft;
        if (bodyLeft > server.m_limits.memoryBodyBytes && !openBodyFile()) {
            refuse(507);
            return;
        }
        // HTTP/1.0 has no interim answers.
        if (request.minorVersion >= 1 && hasToken(request.header("Expect"), "100-continue"))
            bufferevent_write(socket, "HTTP/1.1 100 Continue\r\n\r\n", 25);
        state = State::Body;
        bodySince = Clock::now();
        arm(static_cast<uint64_t>(server.m_limits.idleSeconds) + transferSeconds(bodyLeft));
    }

    // The declared body length into bodyLeft; false after refusing it.
    bool readLength()
    {
        bodyLeft = 0;
        // A second length, even an equal one, is refused: a reader that took
        // the other one would find the next request elsewhere.
        const char* length = nullptr;
        for (auto const& h : request.headers) {
            if (strcasecmp(h.first.c_str(), "Content-Length") != 0)
                continue;
            if (length) {
                refuse(400);
                return false;
            }
            length = h.second.c_str();
        }
        if (!length)
            return true;
        if (!*length) {
            refuse(400);
            return false;
        }
        for (const char* at = length; *at; ++at) {
            if (*at < '0' || *at > '9' || bodyLeft > server.m_limits.maxBodyBytes) {
                refuse(*at < '0' || *at > '9' ? 400 : 413);
                return false;
            }
            bodyLeft = bodyLeft * 10 + static_cast<uint64_t>(*at - '0');
        }
        if (bodyLeft > server.m_limits.maxBodyBytes) {
            refuse(413);
            return false;
        }
        return true;
    }

    void readBody(evbuffer* input)
    {
        size_t const ready = evbuffer_get_length(input);
        size_t const take = static_cast<size_t>(std::min<uint64_t>(ready, bodyLeft));
        if (bodyFd < 0) {
            evbuffer_remove_buffer(input, request.body, take);
        } else {
            for (size_t written = 0; written < take;) {
                int const n = evbuffer_write_atmost(input, bodyFd,
                                                    static_cast<ev_ssize_t>(take - written));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    refuse(507);  // the disk is full: nothing of it is served
                    return;
                }
                written += static_cast<size_t>(n);
            }
        }
        bodyLeft -= take;
        if (bodyLeft == 0)
            dispatch();
    }

    void dispatch()
    {
        if (bodyFd >= 0) {
            close(bodyFd);
            bodyFd = -1;
        }
        HttpResponse response;
        auto const start = Clock::now();
        server.m_serve(request, response);
        server.held(this, Clock::now() - start);
        dropBodyFile();
        respond(response, !keepAlive);
    }

    void refuse(int status)
    {
        HttpResponse response;
        response.status = status;
        respond(response, true);
    }

    void respond(HttpResponse& response, bool close)
    {
        bool const fromFile = response.fileFd >= 0;
        uint64_t const length = fromFile ? response.fileLength : response.body.size();
        std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           HttpServer::reason(response.status) + "\r\n";
        for (auto const& h : response.headers)
            text += h.first + ": " + h.second + "\r\n";
        bool const bodiless = response.status < 200 || response.status == 204 ||
                              response.status == 304;
        if (!bodiless)
            text += "Content-Length: " + std::to_string(length) + "\r\n";
        if (close)
            text += "Connection: close\r\n";
        else if (request.minorVersion == 0)
            text += "Connection: keep-alive\r\n";
        text += "\r\n";
        bool const withBody = !bodiless && request.method != "HEAD" && length > 0;
        if (withBody && !fromFile)
            text += response.body;
        state = close ? State::Closing : State::Writing;
        answered = true;
        bufferevent_disable(socket, EV_READ);
        // The handler may have taken longer than the idle time: the loop's
        // clock, and with it the time-outs, start again from now, when the
        // answer is queued, or the answer would be taken for overdue.
        event_base_update_cache_time(server.m_base);
        lastProgress = Clock::now();
        // Taking the answer a few bytes at a time does not stretch this.
        arm(static_cast<uint64_t>(server.m_limits.idleSeconds) +
            transferSeconds(text.size() + (withBody && fromFile ? length : 0)));
        bufferevent_write(socket, text.data(), text.size());
        if (fromFile)
            sendFile(response, withBody);
    }

    // The file of an answer after its head, sent from the file.
    void sendFile(HttpResponse& response, bool withBody)
    {
        int const fd = response.fileFd;
        response.fileFd = -1;
        if (!withBody) {
            close(fd);
            return;
        }
        auto const length = static_cast<ev_off_t>(response.fileLength);
        evbuffer_file_segment* segment =
            evbuffer_file_segment_new(fd, 0, length, EVBUF_FS_CLOSE_ON_FREE);
        if (!segment) {
            close(fd);
        } else {
            int const added = evbuffer_add_file_segment(bufferevent_get_output(socket), segment, 0,
                                                        length);
            evbuffer_file_segment_free(segment);  // the buffer holds its own reference
            if (added == 0)
                return;
        }
        // The head has promised the file: the client sees it cut short.
        keepAlive = false;
        state = State::Closing;
    }

    void linger()
    {
        state = State::Lingering;
        shutdown(bufferevent_getfd(socket), SHUT_WR);
        bufferevent_disable(socket, EV_WRITE);
        arm(kLingerSeconds);
        bufferevent_enable(socket, EV_READ);
        read();
    }
};

HttpServer::HttpServer(event_base* base, HttpLimits limits, Admit admit, Screen screen,
                       Serve serve)
    : m_base(base), m_limits(limits), m_admit(std::move(admit)), m_screen(std::move(screen)),
      m_serve(std::move(serve))
{
}

HttpServer::~HttpServer()
{
    m_connections.clear();
    if (m_listener) {
        event_free(m_listener);
        evutil_closesocket(m_listenFd);
    }
}

bool HttpServer::listen(evutil_socket_t fd)
{
    if (evutil_make_socket_nonblocking(fd) != 0 || evutil_make_socket_closeonexec(fd) != 0)
        return false;
    auto onAcceptable = [](evutil_socket_t, short, void* self) {
        static_cast<HttpServer*>(self)->acceptWaiting();
    };
    m_listener = event_new(m_base, fd, EV_READ | EV_PERSIST, onAcceptable, this);
    if (m_listener && event_add(m_listener, nullptr) != 0) {
        event_free(m_listener);
        m_listener = nullptr;
    }
    if (m_listener)
        m_listenFd = fd;
    return m_listener != nullptr;
}

void HttpServer::acceptWaiting()
{
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        evutil_socket_t const fd =
            accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            accept(fd);
        else if (errno != EINTR && errno != ECONNABORTED)
            return;  // none left, or none can be taken now: the next turn tries again
    }
}

void HttpServer::accept(evutil_socket_t fd)
{
    if (!m_admit(fd)) {
        evutil_closesocket(fd);
        return;
    }
    // At the cap the connection furthest behind makes room: holding
    // connections open keeps nobody else out.
    if (m_connections.size() >= m_limits.maxConnections && !makeRoom()) {
        evutil_closesocket(fd);
        return;
    }
    auto connection = std::make_unique<Connection>(*this, fd);
    if (!connection->start()) {
        if (!connection->socket)
            evutil_closesocket(fd);
        return;
    }
    m_connections.push_back(std::move(connection));
}

bool HttpServer::makeRoom()
{
    // What has arrived is read before anyone is judged by it: one whose
    // request waits unread in its socket is passed over now.
    std::vector<Connection*> unread;
    for (;;) {
        Connection* weakest = nullptr;
        Connection::Standing weakestStanding;
        for (auto const& c : m_connections) {
            Connection::Standing const standing = c->standing();
            if (!standing.evictable ||
                std::find(unread.begin(), unread.end(), c.get()) != unread.end())
                continue;
            if (!weakest || standing.before(weakestStanding)) {
                weakest = c.get();
                weakestStanding = standing;
            }
        }
        if (!weakest)
            return false;
        if (!weakest->holdsUnread()) {
            closed(weakest);
            return true;
        }
        weakest->arrived = true;
        unread.push_back(weakest);
    }
}

void HttpServer::closed(Connection* connection)
{
    auto const at = std::find_if(m_connections.begin(), m_connections.end(),
                                 [connection](auto const& c) { return c.get() == connection; });
    if (at != m_connections.end())
        m_connections.erase(at);
}

void HttpServer::held(Connection* serving, std::chrono::steady_clock::duration time)
{
    // The loop's clock first, so that the deadlines count from now.
    event_base_update_cache_time(m_base);
    for (auto const& c : m_connections)
        if (c.get() != serving)
            c->postpone(time);
}

const char* HttpServer::reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 507: return "Insufficient Storage";
    default: return status < 300 ? "OK" : status < 500 ? "Error" : "Server Error";
    }
}
