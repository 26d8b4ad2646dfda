// One connection of "RTSP Server": its thread, the request loop, the
// routing of requests and the two legs of an RTSP-over-HTTP tunnel.

#include "RtspServerConnection.h"

#include <chrono>
#include <cstring>

#include "Digest.h"
#include "FieldsParser.h"
#include "LocalExchange.h"
#include "MediaSession.h"
#include "MetaSocket.h"
#include "MetaThread.h"
#include "MetaTime.h"
#include "RandomToken.h"
#include "RtpReceiver.h"
#include "RtpStreamer.h"
#include "RtspServerControl.h"
#include "RtspTrace.h"
#include "ServerRules.h"
#include "bv/ITraceChannel.h"

namespace {

// Both tunnel legs must carry exactly this text, the GET leg in Accept and the POST leg in
// Content-Type, or they are refused.
constexpr char kTunnelled[] = "application/x-rtsp-tunnelled";
// Both legs cut the cookie to this length before comparing, so a 70-character cookie is stored and
// matched as its first 63 characters on either side.
constexpr std::size_t kCookieLimit = 63;

// Turns metaTick's count into the milliseconds that m_lastActivity and idle_ms work in.
unsigned long long monotonic_ms() { return metaTick() / 1000000ull; }

}  // namespace

session_track::session_track() = default;

// Takes the destination out of the streamer while inputs, a member destroyed after this body runs,
// still keeps that streamer alive.
session_track::~session_track()
{
    if (streamer && connection)
        streamer->del_connection(connection);
    if (receiver)
        receiver->stop();
    // The stopped receiver is dropped here, while media and inputs still exist.
    receiver.reset();
}

rtsp_server_connection::rtsp_server_connection(settings const& settings, std::unique_ptr<CMetaSocket> socket)
    : m_settings(settings), m_socket(std::move(socket))
{
    CMetaString host;
    unsigned short port = 0;
    unsigned int scope = 0;
    m_socket->getClientInfo(host, &port, &scope);
    m_peerAddress = host.charArray() ? host.charArray() : "";
    m_peerScope = scope;
    if (m_peerAddress.find(':') != std::string::npos)
        m_name = "[" + m_peerAddress + "%" + std::to_string(scope) + "]:" + std::to_string(port);
    else
        m_name = m_peerAddress + ":" + std::to_string(port);
    m_timeout = std::to_string(settings.session_timeout);
    // Until a tunnel forms, reads and writes share one socket; tunnelled() relies on the two
    // pointers being equal.
    m_exchange.output_socket = m_exchange.input_socket = m_socket.get();
    m_exchange.output_mutex = &m_writeMutex;
    m_exchange.message_deadline_ms = kHeadDeadlineMs;
    m_lastActivity = monotonic_ms();
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: client at %s", m_name.c_str());
    m_thread = std::make_unique<CMetaThread>(&rtsp_server_connection::routine, m_name.c_str(), settings.trace);
    // A thread that fails to start leaves running() false, so the owner can tell the connection is
    // dead.
    if (m_thread->begin(this) != 0)
        m_running = false;
}

rtsp_server_connection::~rtsp_server_connection()
{
    // The flag is set before the thread is released so that both main's loop and wait_for_post_leg
    // see it and return.
    m_stop = true;
    m_thread.reset();
}

unsigned long long rtsp_server_connection::idle_ms() const
{
    return monotonic_ms() - m_lastActivity.load();
}

unsigned int rtsp_server_connection::routine(void* self)
{
    static_cast<rtsp_server_connection*>(self)->main();
    return 0;
}

void rtsp_server_connection::main()
{
    std::vector<char> buffer(rtsp_exchange::kMessageBufferSize);
    m_lastActivity = monotonic_ms();
    while (!m_stop) {
        // Recomputed on every pass, because a GET request can turn this connection into a tunnel
        // between two reads.
        m_exchange.decode_input = tunnelled();
        rtsp_message message;
        int const result = m_exchange.read_message(buffer.data(), m_stop, message);
        if (result == rtsp_exchange::kDeadlinePassed)
            RTSP_TRACE(m_settings.trace, 3, "RTSP HUB: request of %s not complete within %u ms",
                       m_name.c_str(), kHeadDeadlineMs);
        // Any nonzero result ends the connection, the passed deadline included.
        if (result || m_stop)
            break;
        // Interleaved frames from the client are talkback for the local
        // exchange, or receiver reports that need no answer.
        if (message.kind == rtsp_message::FRAME && m_link)
            m_link->forward(buffer.data(), message.length);
        // Frames arriving while no link exists are dropped, as is every kind of message other than
        // a head.
        if (message.kind != rtsp_message::HEAD)
            continue;
        // Only request heads reset the idle clock; interleaved frames do not.
        m_lastActivity = monotonic_ms();
        if (!dispatch(buffer.data()))
            break;
    }
    // Tracks go first, then the video-on-demand reader and the back channel. running() turns false
    // only after all of this is done.
    release_session();
    m_link.reset();
    m_running = false;
}

// CSeq echoes the request's own; the session id and timeout are sent only while a session exists.
response_head rtsp_server_connection::head(RequestParser const& request) const
{
    response_head out;
    out.cseq = request.find_field("cseq");
    if (m_session) {
        out.session_id = m_session->id;
        out.timeout = m_timeout.c_str();
    }
    return out;
}

void rtsp_server_connection::plain(unsigned int code, RequestParser const& request)
{
    m_exchange.send_plain_response(code, head(request));
}

// The checks run in this order: no version gives 400; an HTTP/1.x request goes to tunnel handling
// before method and session are checked; a missing method or session gives 400; any other version
// gives 505. Every RTSP request keeps the connection open.
bool rtsp_server_connection::dispatch(char* text)
{
    RequestParser request;
    request.parse(text);
    char const* const version = request.version();
    if (!version) {
        plain(400, request);
        return true;
    }
    if (std::strncmp(version, "HTTP/1.", 7) == 0)
        return handle_http(request);
    if (!request.method() || !request.session()) {
        plain(400, request);
        return true;
    }
    if (std::strcmp(version, "RTSP/1.0") != 0) {
        plain(505, request);
        return true;
    }
    switch (rtsp_server_method_of(request.method())) {
    case rtsp_server_method::Options: options(request); break;
    case rtsp_server_method::Describe: describe(request); break;
    case rtsp_server_method::Setup: setup(request); break;
    case rtsp_server_method::Play: play(request); break;
    case rtsp_server_method::Teardown: teardown(request); break;
    case rtsp_server_method::SetParameter: set_parameter(request); break;
    case rtsp_server_method::Refused: plain(501, request); break;
    case rtsp_server_method::Unknown: plain(400, request); break;
    }
    return true;
}

// A GET becomes the tunnel's GET leg and waits for its POST leg. A POST hands its socket over and
// ends this connection whether or not the handover succeeded. Any other method gets 405 and the
// connection stays open.
bool rtsp_server_connection::handle_http(RequestParser& request)
{
    char const* const method = request.method() ? request.method() : "";
    if (std::strcmp(method, "GET") == 0)
        return start_http_session(request) && wait_for_post_leg();
    if (std::strcmp(method, "POST") == 0) {
        attach_to_http_session(request);
        return false;
    }
    m_exchange.add_status_line("HTTP/1.0", 405);
    m_exchange.append("\r\n");
    m_exchange.flush();
    return true;
}

bool rtsp_server_connection::start_http_session(RequestParser& request)
{
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: %s", "start_http_session");
    char const* const accept = request.find_field("accept");
    char const* const cookie = request.find_field("x-sessioncookie");
    // 406 unless Accept matches exactly and a cookie is present. A second GET on the same
    // connection gets 500, because the cookie is already set.
    if (!accept || std::strcmp(accept, kTunnelled) != 0 || !cookie) {
        m_exchange.add_status_line("HTTP/1.0", 406);
        m_exchange.append("\r\n");
        m_exchange.flush();
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(m_tunnelMutex);
        if (!m_cookie.empty()) {
            m_exchange.add_status_line("HTTP/1.0", 500);
            m_exchange.append("\r\n");
            m_exchange.flush();
            RTSP_TRACE(m_settings.trace, 4, "RTSP HUB: x_sessioncookie was already set");
            return false;
        }
        m_cookie.assign(cookie, std::min(std::strlen(cookie), kCookieLimit));
    }
    // From now on requests come from the POST leg, not from this socket. Output stays on m_socket,
    // so tunnelled() is true at once.
    m_exchange.input_socket = nullptr;
    m_exchange.add_status_line("HTTP/1.0", 200);
    m_exchange.add_header("Cache-Control", "no-store");
    m_exchange.add_header("Pragma", "no-cache");
    m_exchange.add_header("Content-Type", kTunnelled);
    m_exchange.append("\r\n");
    m_exchange.flush();
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: x-sessioncookie: %s", m_cookie.c_str());
    return true;
}

// Returns true with the POST leg's socket installed as input, or false once the stop flag is seen.
bool rtsp_server_connection::wait_for_post_leg()
{
    std::unique_lock<std::mutex> hold(m_tunnelMutex);
    // The stop flag is set without the lock: it is looked at every 100 ms.
    while (!m_stop) {
        if (m_tunnelAttached) {
            m_exchange.input_socket = m_tunnelInput.get();
            return true;
        }
        // The wait releases the lock, so attach_tunnel can run from the POST leg's thread.
        m_tunnelReady.wait_for(hold, std::chrono::milliseconds(100));
    }
    return false;
}

bool rtsp_server_connection::attach_tunnel(char const* cookie, std::unique_ptr<CMetaSocket>& socket)
{
    std::lock_guard<std::mutex> hold(m_tunnelMutex);
    // The first POST leg owns the tunnel: a second one with the same cookie
    // would otherwise take over the requests of a running session.
    if (m_cookie.empty() || m_cookie != cookie || m_tunnelAttached || !socket)
        return false;
    // Takes over the caller's socket, leaving the caller's pointer empty.
    m_tunnelInput = std::move(socket);
    m_tunnelAttached = true;
    m_tunnelReady.notify_all();
    return true;
}

void rtsp_server_connection::attach_to_http_session(RequestParser& request)
{
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: %s", "attach_to_http_session");
    char const* const type = request.find_field("content-type");
    char const* const cookie = request.find_field("x-sessioncookie");
    if (!type || std::strcmp(type, kTunnelled) != 0 || !cookie)
        return;
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: x-sessioncookie: %s", cookie);
    std::string const wanted(cookie, std::min(std::strlen(cookie), kCookieLimit));
    // On success m_socket now belongs to the GET leg's connection, so this leg's exchange stops
    // pointing at it.
    if (m_settings.control->attach_tunnel(wanted.c_str(), m_socket))
        m_exchange.output_socket = m_exchange.input_socket = nullptr;
    else
        RTSP_TRACE(m_settings.trace, 3, "RTSP HUB: no tunnel for x-sessioncookie %s", wanted.c_str());
}

// An empty user turns authorization off. After a failed digest check a fresh nonce is made and
// sent with a 401, and the next request is checked against it.
bool rtsp_server_connection::check_authorization(RequestParser& request)
{
    std::string user, ha1;
    m_settings.control->credentials(user, ha1);
    if (user.empty())
        return true;
    if (check_digest(request.find_field("authorization"), user.c_str(), ha1.c_str(), m_nonce,
                     request.method(), request.uri()))
        return true;
    if (!make_nonce(m_nonce)) {
        // Without a nonce no challenge can be sent, so the request is refused with 500.
        plain(500, request);
        return false;
    }
    m_exchange.add_response_head(401, head(request));
    m_exchange.add_header("WWW-Authenticate", digest_challenge(m_nonce).c_str());
    m_exchange.append("\r\n");
    m_exchange.flush();
    return false;
}

// A stop is sent first, then the reader is handed back; zero marks that the connection holds no
// reader.
void rtsp_server_connection::drop_vod_reader()
{
    if (!m_vodReader)
        return;
    m_settings.control->send_vod_control(this, m_vodReader, server_control::VodStop);
    m_settings.control->release_vod_reader(this, m_vodReader);
    m_vodReader = 0;
}

void rtsp_server_connection::release_session()
{
    // Tracks are destroyed before the reader is stopped and the back channel is given up.
    m_session.reset();
    drop_vod_reader();
    m_settings.control->release_back_channel(this);
}
