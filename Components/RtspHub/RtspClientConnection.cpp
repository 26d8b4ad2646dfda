// One RTSP client connection: requests by state, responses, receivers.

#include <cstdio>
#include <cstring>

#include "Backchannel.h"
#include "Digest.h"
#include "FieldsParser.h"
#include "MediaSession.h"
#include "MetaThread.h"
#include "MetaTime.h"
#include "LocalExchange.h"
#include "RandomToken.h"
#include "RtpReceiver.h"
#include "RtpStreamer.h"
#include "RtspClientHub.h"
#include "RtspDefs.h"
#include "TransportHeader.h"
#include "UdpReceiver.h"
#include "ZixiReceiver.h"
#include "sdp.h"

namespace {

// Runs one RTSP client session from connect to teardown; it is called from the reconnect loop in
// the hub. set_rtsp_connection parses the configured URI, opens the TCP socket, then repeats
// writeRequest, readResponse and handleResponse until a step fails or stop is requested, and
// close_connection always ends the session. The request that goes out depends on m_State, and the
// response handlers move it forward: TUNNEL (HTTP mode only), OPTIONS, DESCRIBE, an optional
// BACKCHANNEL, one SETUP per SDP slot, PLAY, then PLAYING. m_SessionMutex guards the socket
// pointers and the output buffer, which the keep-alive thread and OnStop also use. In TCP and HTTP
// modes, interleaved media frames from the RTSP socket are handed to a local exchange that the
// receive engine connects to.
constexpr unsigned int kBodyLimit = 4096;
// A SETUP control URL longer than this is refused before anything is sent.
constexpr std::size_t kControlUrlLimit = 126;
// Sent as Accept on the tunnel GET and as Content-Type on the tunnel POST. The GET reply must
// begin with this type.
constexpr char kTunnelType[] = "application/x-rtsp-tunnelled";
// A body that stalls this long is given up: without a limit a server that
// sends less than it announced would hold the connection for ever.
constexpr unsigned long long kBodyDeadlineNs = 2000ull * 1000000ull;
// How long handlePlay waits for the receive engine to connect to the local exchange.
constexpr unsigned int kExchangeAcceptMs = 2000;

// A null text gives false. This is a plain substring test, so a method name found anywhere in the
// list counts.
bool contains(char const* text, char const* word) { return text && std::strstr(text, word) != nullptr; }

}  // namespace

// Per-attempt state, owned by set_rtsp_connection and dropped when that call returns. Hub members
// such as m_CSeq and m_SessionId carry what the other threads also read.
struct CRtspClientHub::Connection {
    rtsp_uri uri;
    std::string uriText;
    int mode = MODE_AUTO;
    bool backchannel = false;
    // Random token that ties the HTTP tunnel's GET and POST together through x-sessioncookie.
    char cookie[kRtspCookieLength + 1] = {};
    // Head of the last message read, which ResponseParser parses in place. In PLAYING it also
    // holds each interleaved frame before it is forwarded.
    char message[kMessageBufferSize] = {};
    char body[kBodyLimit + 1] = {};
    // Index of the SDP slot whose SETUP is in flight. It also picks the interleaved channel pair
    // 2*slot and 2*slot+1.
    unsigned int setupSlot = 0;
    // Next local UDP port to offer. It moves up by 2 per slot, so each slot gets an RTP and RTCP
    // pair.
    unsigned int nextPort = 0;
    bool refused = false;        // a 401 was seen on this connection
    // Status of the previous response. When it is 401, the next request carries an Authorization
    // line.
    unsigned int lastStatus = 0;
    // Taken from Content-Base, else Content-Location, else the configured URI. Relative SETUP and
    // PLAY URLs are built from it.
    std::string baseUrl;
    // Local socket that the receive engine reads interleaved RTP from in TCP and HTTP modes.
    local_exchange exchange;
};

// Runs a whole session on the calling thread and returns only when it has ended. The reconnect
// loop decides whether to call it again.
void CRtspClientHub::set_rtsp_connection()
{
    auto c = std::make_unique<Connection>();
    c->uriText = parameter_text(m_Uri);
    c->uri = parse_rtsp_uri(c->uriText.c_str());
    // Nothing is opened yet, so it returns without close_connection and the state is left as it
    // was.
    if (!c->uri.ok) {
        trace(5, "RTSP HUB: wrong URI format, please check it for 'rtsp://ip:port/session'");
        return;
    }
    m_Mode.get_Value(&c->mode);
    int backchannel = 0;
    m_UseBackchannel.get_Value(&backchannel);
    c->backchannel = backchannel != 0;
    // HTTP mode must first set up the GET half of the tunnel, so its first request is not OPTIONS.
    setState(c->mode == MODE_HTTP ? STATE_TUNNEL : STATE_OPTIONS);
    random_token(c->cookie, kRtspCookieLength);
    CMetaSocket* socket = nullptr;
    {
        // The socket is published under the mutex so that OnStop can find and close it while
        // connect blocks.
        CMetaAutoMutex session(&m_SessionMutex);
        m_Socket = std::make_unique<CMetaSocket>(CMetaSocket::TCP);
        socket = m_Socket.get();
    }
    // Announced before the stop flag is read: OnStop sets the flag before it
    // looks, so either the connect is not made or its socket is closed.
    m_Connecting = true;
    // A stop already requested counts as a failed connect (non-zero).
    int const connected = m_Stop ? 1 : socket->connect(CMetaString(c->uri.host.c_str()), c->uri.port, 0, 0);
    m_Connecting = false;
    {
        CMetaAutoMutex session(&m_SessionMutex);
        if (connected != 0) {
            trace(5, "RTSP HUB: can't connect to '%s:%d'", c->uri.host.c_str(), c->uri.port);
            // Dropping the socket under the lock means OnStop never closes a socket that has
            // already been freed.
            m_Socket.reset();
            setState(STATE_NONE);
            return;
        }
        // One socket carries both directions until handleTunnel moves output to a second one.
        // encode_output 0 sends requests unchanged.
        input_socket = output_socket = m_Socket.get();
        encode_output = 0;
    }
    m_Session = std::make_unique<media_session>();
    m_Session->trace = m_pTraceChannel;
    // UDP client ports begin at the configured start port.
    c->nextPort = static_cast<unsigned int>(m_StartPort.getValue64());
    m_Authorized = false;
    // Each connection starts numbering requests at 1. handleResponse checks replies against this
    // value and advances it.
    m_CSeq = 1;

    // Each pass sends at most one request and handles exactly one reply head. In PLAYING no
    // request is sent, so the pass only waits for replies to keep-alive OPTIONS.
    while (!m_Stop) {
        if (writeRequest(*c) != 0)
            break;
        if (!readResponse(*c, c->message))
            break;
        ResponseParser response;
        response.parse(c->message);
        if (!handleResponse(*c, response))
            break;
    }
    // Reached on every exit from the loop, including stop. It sends TEARDOWN and frees the
    // session.
    close_connection();
}

// Adds the shared header tail to the request line already in the output buffer. The caller must
// hold m_SessionMutex and append the final blank line itself.
void CRtspClientHub::finishRequest(Connection& c, char const* method, std::string const& url)
{
    // Session is empty until the first SETUP reply sets it, so earlier requests carry no Session
    // header.
    if (!m_SessionId.empty())
        add_header("Session", m_SessionId.c_str());
    add_header("CSeq", std::to_string(m_CSeq.load()).c_str());
    // Credentials are added right after a 401, and to every request once m_Authorized is set. The
    // method and URL of this request go into the line, so each request needs its own line.
    if (c.lastStatus == 401 || m_Authorized) {
        std::string const user = parameter_text(m_User), password = parameter_text(m_Password);
        append(authorization_line(user.c_str(), password.c_str(), m_Realm.c_str(), m_Nonce.c_str(), method,
                                  url.c_str(), m_pTraceChannel)
                   .c_str());
    }
}

// Builds the SETUP line and Transport header for slot c.setupSlot. It returns the method and URL
// so that finishRequest can sign them.
void CRtspClientHub::writeSetup(Connection& c, std::string& method, std::string& url)
{
    media_entity& slot = m_Session->slots[c.setupSlot];
    method = "SETUP";
    if (std::strncmp(slot.name, "rtsp://", 7) == 0) {
        url = slot.name;
    } else {
        url = c.baseUrl;
        if (url.empty() || url.back() != '/')
            url += '/';
        url += slot.name;
    }
    // In unicast UDP and TS modes, local ports always come from nextPort. In other modes they do
    // so only when the SDP gave none. With a start port of 5000 and no RTCP port in the SDP, slot
    // 0 gets 5000/5001 and slot 1 gets 5002/5003.
    if (c.mode == MODE_UNICAST_UDP || c.mode == MODE_TS_UDP || slot.rtp_port == 0) {
        slot.rtp_port = static_cast<std::uint16_t>(c.nextPort);
        c.nextPort += 2;
    }
    if (slot.rtcp_port == 0)
        slot.rtcp_port = static_cast<std::uint16_t>(slot.rtp_port + 1);
    char transport[128] = {};
    // Nack-enabled slots ask for the feedback profile RTP/AVPF.
    char const* const feedback = slot.nack_enabled ? "F" : "";
    switch (c.mode) {
    case MODE_MULTICAST:
        std::snprintf(transport, sizeof transport, "RTP/AVP%s/UDP;multicast;client_port=%d-%d", feedback,
                      slot.rtp_port, slot.rtcp_port);
        break;
    case MODE_TCP:
    case MODE_HTTP:
        // Interleaved channels follow the slot index: slot 1 asks for 2-3.
        std::snprintf(transport, sizeof transport, "RTP/AVP/TCP;unicast;interleaved=%u-%u", 2 * c.setupSlot,
                      2 * c.setupSlot + 1);
        break;
    case MODE_TS_UDP:
        std::snprintf(transport, sizeof transport, "TS/UDP;unicast;client_port=%d", slot.rtp_port);
        break;
    case MODE_ZIXI:
        std::snprintf(transport, sizeof transport, "ZIXI;unicast;client_port=%d", slot.rtp_port);
        break;
    default:
        std::snprintf(transport, sizeof transport, "RTP/AVP%s/UDP;unicast;client_port=%d-%d", feedback,
                      slot.rtp_port, slot.rtcp_port);
        break;
    }
    append(("SETUP " + url + " RTSP/1.0\r\n").c_str());
    add_header("Transport", transport);
    // Require is sent only on SETUPs of back-channel slots, and only when the option is on.
    if (c.backchannel && slot.back_channel)
        add_header("Require", "backchannel");
}

// Writes the request for the current state. It returns 0 when the request was flushed or nothing
// needs sending, and non-zero to end the session.
int CRtspClientHub::writeRequest(Connection& c)
{
    int const state = m_State;
    if (state == STATE_PLAYING)
        return 0;  // the keep-alive thread writes from here on
    if (state == STATE_BACKCHANNEL)
        metaSleep(1000);
    // In these UDP modes the receivers are created before PLAY goes out, so they exist before the
    // server starts sending. TCP, HTTP and ZIXI receivers start in handlePlay once PLAY has been
    // answered.
    if (state == STATE_PLAY && (c.mode == MODE_MULTICAST || c.mode == MODE_UNICAST_UDP || c.mode == MODE_TS_UDP)) {
        if (!startReceivers(c))
            return 1;
    }
    std::uint8_t record[kBackchannelRecordSize] = {};
    // The record is fetched before the session lock is taken, because backchannelRecord takes the
    // record lock and queries upstream.
    bool const haveRecord = state == STATE_BACKCHANNEL && backchannelRecord(record);
    // Held from the first append through flush, so a keep-alive OPTIONS can never be mixed into
    // this request.
    CMetaAutoMutex lock(&m_SessionMutex);
    std::string method, url = c.uriText;
    switch (state) {
    case STATE_TUNNEL:
        // The tunnel GET is plain HTTP, so it carries no CSeq, Session or Authorization and
        // returns straight after its flush.
        append(("GET " + c.uriText + " HTTP/1.0\r\n").c_str());
        add_header("x-sessioncookie", c.cookie);
        add_header("Accept", kTunnelType);
        append("\r\n");
        return flush();
    case STATE_OPTIONS:
        method = "OPTIONS";
        append(("OPTIONS " + url + " RTSP/1.0\r\n").c_str());
        break;
    case STATE_DESCRIBE:
        method = "DESCRIBE";
        append(("DESCRIBE " + url + " RTSP/1.0\r\n").c_str());
        add_header("Accept", "application/sdp");
        if (c.backchannel)
            add_header("Require", "backchannel");
        break;
    case STATE_BACKCHANNEL:
        method = "SET_PARAMETER";
        append(("SET_PARAMETER " + url + " RTSP/1.0\r\n").c_str());
        if (haveRecord)
            add_header("backchannel", backchannel_value(record).c_str());
        break;
    case STATE_SETUP:
        writeSetup(c, method, url);
        if (url.size() > kControlUrlLimit) {
            trace(4, "RTSP HUB: newly formed control URL is too long");
            return 1;
        }
        break;
    case STATE_PLAY: {
        method = "PLAY";
        char const* const control = m_Session->session_control;
        if (std::strstr(control, "://"))
            url = control;
        else
            url = *control ? c.baseUrl + "/" + control : c.baseUrl;
        append(("PLAY " + url + " RTSP/1.0\r\n").c_str());
        if (c.backchannel)
            add_header("Require", "backchannel");
        break;
    }
    default:
        return 1;
    }
    finishRequest(c, method.c_str(), url);
    append("\r\n");
    return flush();
}

// Reads messages until a reply head arrives, and returns false on a read error or stop.
// Interleaved frames are forwarded only in PLAYING and are otherwise dropped.
bool CRtspClientHub::readResponse(Connection& c, char* head)
{
    for (;;) {
        rtsp_message message;
        if (read_message(head, m_Stop, message) != 0 || m_Stop)
            return false;
        if (message.kind == rtsp_message::HEAD)
            return true;
        if (message.kind == rtsp_message::FRAME && m_State == STATE_PLAYING)
            c.exchange.forward(head, message.length);
    }
}

// Reads exactly length bytes of body into c.body. Callers keep length at or below kBodyLimit, so
// the terminator always fits.
bool CRtspClientHub::readBody(Connection& c, unsigned int length)
{
    unsigned int done = 0;
    unsigned long long const deadline = metaTick() + kBodyDeadlineNs;
    // Three things end the loop: the body is complete, stop is requested, or the deadline passes.
    // The deadline also ends a run of status-6 retries.
    while (done < length && !m_Stop && metaTick() < deadline) {
        unsigned int got = 0;
        int const result = input_socket->receive(c.body + done, length - done, kReadTimeoutMs, &got);
        if (result == 6)
            continue;
        if (result != 0 || got == 0)
            break;
        done += got;
    }
    // The body is terminated even when short, so c.body is always a C string.
    c.body[done] = '\0';
    if (done < length) {
        trace(4, "RTSP HUB: Can't receive %d bytes declared by Content-Length", static_cast<int>(length));
        return false;
    }
    return true;
}

// Checks the reply against the request just sent and moves the state on. It returns false to end
// the session. m_CSeq advances only when the reply is accepted.
bool CRtspClientHub::handleResponse(Connection& c, ResponseParser& response)
{
    char const* const lengthText = response.find_field("content-length");
    // A missing Content-Length counts as no body.
    long const length = lengthText ? std::strtol(lengthText, nullptr, 10) : 0;
    c.lastStatus = response.status();
    if (c.lastStatus == 401) {
        // A second 401 on the same connection means the credentials were refused, so the session
        // gives up.
        if (c.refused) {
            trace(3, "RTSP HUB: The client already was unauthorized but got \"401 Unauthorized\" again. "
                     "Are credentials ok?");
            return false;
        }
        trace(2, "RTSP HUB: Got \"401 Unauthorized\", use authorization");
        c.refused = true;
        CMetaAutoMutex lock(&m_SessionMutex);
        if (!getAuthorizationDirectives(response.find_field("www-authenticate"), m_Realm, m_Nonce,
                                        m_pTraceChannel))
            return false;
        // The state is left unchanged, so the same request is sent again, now with an
        // Authorization line and the next CSeq.
        m_Authorized = true;
        // The body of the 401 is drained only when it fits the buffer.
        if (length > 0 && length <= static_cast<long>(kBodyLimit) && !readBody(c, static_cast<unsigned int>(length)))
            return false;
        m_CSeq++;
        return true;
    }
    if (c.lastStatus != 200) {
        trace(4, "RTSP HUB: There is not OK response '%s'", response.lines().empty() ? "" : response.lines()[0]);
        return false;
    }
    if (length > static_cast<long>(kBodyLimit) || length < 0) {
        trace(4, "RTSP HUB: Content-Legth %d is more than %d bytes", static_cast<int>(length), kBodyLimit);
        return false;
    }
    // Bodies are read here only until the SDP has produced slots. That covers the DESCRIBE reply,
    // which handleDescribe parses from c.body.
    if (length > 0 && m_Session->slot_count == 0 && !readBody(c, static_cast<unsigned int>(length)))
        return false;
    if (m_State == STATE_TUNNEL)
        return handleTunnel(c, response);
    char const* const cseq = response.find_field("cseq");
    if (!cseq) {
        trace(4, "RTSP HUB: Have no CSeq field");
        return false;
    }
    unsigned int const got = static_cast<unsigned int>(std::strtoul(cseq, nullptr, 10));
    // The reply must carry the CSeq of the last request. Anything else fails the session.
    if (got != m_CSeq) {
        trace(4, "RTSP HUB: Bad CSeq, got %d instead %d", static_cast<int>(got), static_cast<int>(m_CSeq.load()));
        return false;
    }
    bool ok = true;
    switch (m_State.load()) {
    case STATE_OPTIONS:
        ok = handleOptions(response);
        break;
    case STATE_DESCRIBE:
        ok = handleDescribe(c, response);
        break;
    case STATE_BACKCHANNEL:
        // Any 200 to the back-channel SET_PARAMETER moves on to SETUP.
        setState(STATE_SETUP);
        break;
    case STATE_SETUP:
        ok = handleSetup(c, response);
        break;
    case STATE_PLAY:
        ok = handlePlay(c);
        break;
    // PLAYING falls here: a reply to a keep-alive OPTIONS only advances CSeq.
    default:
        break;
    }
    if (ok)
        m_CSeq++;
    return ok;
}

// Accepts the server only if Public names every method the session will use.
bool CRtspClientHub::handleOptions(ResponseParser& response)
{
    char const* const methods = response.find_field("public");
    if (!methods) {
        trace(4, "RTSP HUB: Have no Public field");
        return false;
    }
    for (char const* method : {"DESCRIBE", "SETUP", "PLAY", "TEARDOWN"}) {
        if (!contains(methods, method)) {
            trace(4, "RTSP HUB: Bad Public '%s', %s not supported", methods, method);
            return false;
        }
    }
    setState(STATE_DESCRIBE);
    return true;
}

// Completes the HTTP tunnel. GET replies keep arriving on the first socket, and requests go out on
// a second connection that starts with a POST.
bool CRtspClientHub::handleTunnel(Connection& c, ResponseParser& response)
{
    char const* const type = response.find_field("content-type");
    if (!type || std::strncmp(type, kTunnelType, sizeof kTunnelType - 1) != 0) {
        trace(4, "RTSP HUB: Bad Content-Type, '%s' instead 'application/x-rtsp-tunnelled'", type ? type : "");
        return false;
    }
    CMetaAutoMutex lock(&m_SessionMutex);
    m_TunnelOutput = std::make_unique<CMetaSocket>(CMetaSocket::TCP);
    // The POST socket is opened with the session lock held, so no request can be written until
    // output_socket points at it.
    if (m_TunnelOutput->connect(CMetaString(c.uri.host.c_str()), c.uri.port, 0, 0) != 0) {
        trace(5, "RTSP HUB: can't connect to '%s:%d'", c.uri.host.c_str(), c.uri.port);
        return false;
    }
    output_socket = m_TunnelOutput.get();
    append(("POST " + c.uriText + " HTTP/1.0\r\n").c_str());
    add_header("x-sessioncookie", c.cookie);
    add_header("Content-Type", kTunnelType);
    // The POST announces a fixed 32767-byte body. Every later request is written into that body.
    add_header("Content-Length", "32767");
    append("\r\n");
    if (flush() != 0)
        return false;
    // Only the POST header goes out unencoded. From here on, requests are written with
    // encode_output set.
    encode_output = 1;
    setState(STATE_OPTIONS);
    return true;
}

// Parses the SDP body from the DESCRIBE reply. An SDP without media slots ends the session.
bool CRtspClientHub::handleDescribe(Connection& c, ResponseParser& response)
{
    if (!sdp::Parse(*m_Session, c.body) || m_Session->slot_count == 0)
        return false;
    char const* const base = response.find_field("content-base");
    char const* const location = response.find_field("content-location");
    c.baseUrl = base ? base : location ? location : c.uriText;
    // Auto mode becomes multicast or unicast UDP, depending on whether the SDP connection address
    // is a multicast IP.
    if (c.mode == MODE_AUTO) {
        bool const multicast = CMetaSocket::isMulticastIP(CMetaString(m_Session->connection_address)) != 0;
        trace(2, multicast ? "RTSP HUB: detected multicast in SDP" : "RTSP HUB: detected unicast in SDP");
        c.mode = multicast ? MODE_MULTICAST : MODE_UNICAST_UDP;
    }
    c.setupSlot = 0;
    // The SET_PARAMETER step runs only when the back channel is wanted and an input pin is
    // connected to feed it.
    setState(c.backchannel && !InputConnections().empty() ? STATE_BACKCHANNEL : STATE_SETUP);
    return true;
}

// Records the session from the first SETUP reply and applies the Transport reply to the current
// slot. After the last slot it moves to PLAY.
bool CRtspClientHub::handleSetup(Connection& c, ResponseParser& response)
{
    if (m_SessionId.empty()) {
        char const* const session = response.find_field("session");
        if (session) {
            std::string const value = session;
            std::size_t const semicolon = value.find(';');
            unsigned int timeout = 0;
            CMetaAutoMutex lock(&m_SessionMutex);
            // For a header such as "abc;timeout=30" the id is "abc" and the timeout is 30. A
            // missing, unparsable or zero timeout becomes 60. Both are set under the lock because
            // the keep-alive thread reads them.
            m_SessionId = value.substr(0, semicolon);
            m_Timeout = semicolon != std::string::npos &&
                                std::sscanf(value.c_str() + semicolon + 1, "timeout=%u", &timeout) == 1 && timeout
                            ? timeout
                            : 60;
        }
    }
    char const* const transport = response.find_field("transport");
    if (!transport)
        return false;
    transport_spec transportFields;
    parse_transport(transportFields, transport);
    media_entity& slot = m_Session->slots[c.setupSlot];
    slot.network_interface = chosen_interface(m_Interface, m_Interfaces);
    if (!applyTransport(c, transportFields))
        return false;
    // The slot counter advances only after its transport was accepted, so a failed SETUP never
    // skips a slot.
    if (++c.setupSlot >= m_Session->slot_count)
        setState(STATE_PLAY);
    return true;
}

// Checks the server's Transport reply against the requested mode and stores the ports it names.
// The branches are tested in order: interleaved, multicast, ZIXI, then the known unicast profiles.
bool CRtspClientHub::applyTransport(Connection& c, transport_spec const& transportFields)
{
    media_entity& slot = m_Session->slots[c.setupSlot];
    char const* const name = transport_mode_name(c.mode);
    if (transportFields.interleaved) {
        if (c.mode != MODE_TCP && c.mode != MODE_HTTP) {
            trace(4, "RTSP HUB: Requested transport is %s, given interleaved TCP/HTTP instead", name);
            return false;
        }
        slot.exchange_mutex = &m_SessionMutex;
        // A back-channel slot sends straight on the RTSP output socket under the session mutex.
        // Every other slot is received through the local exchange on the loopback address.
        if (slot.back_channel) {
            slot.exchange_socket = output_socket;
        } else {
            slot.address = CMetaString("127.0.0.1");
            slot.exchange_port = c.exchange.port();
        }
        slot.rtp_port = transportFields.port[0];
        slot.rtcp_port = transportFields.port[1];
        return true;
    }
    if (transportFields.multicast) {
        if (c.mode != MODE_MULTICAST) {
            trace(4, "RTSP HUB: Requested transport is %s, given multicast instead", name);
            return false;
        }
        // For multicast, local and server ports are the same group port pair.
        slot.rtp_port = slot.other_rtp_port = transportFields.port[0];
        slot.rtcp_port = slot.other_rtcp_port = transportFields.port[1];
        if (!slot.address.charArray() || !*slot.address.charArray())
            slot.address = CMetaString(m_Session->connection_address);
        return true;
    }
    // ZIXI keeps only the first client port.
    if (transportFields.protocol == "ZIXI") {
        if (c.mode != MODE_ZIXI) {
            trace(4, "RTSP HUB: Requested transport is %s, given unicast ZIXI instead", name);
            return false;
        }
        slot.rtp_port = transportFields.client_port[0];
        return true;
    }
    static char const* const kUnicast[] = {"RTP/AVP", "RTP/AVP/UDP", "RTP/AVPF", "RTP/AVPF/UDP", "TS/UDP"};
    bool known = false;
    for (char const* protocol : kUnicast)
        known = known || transportFields.protocol == protocol;
    if (!known) {
        trace(3, "RTSP HUB: Requested transport %s not supported", transportFields.protocol.c_str());
        return false;
    }
    if (c.mode != MODE_UNICAST_UDP && c.mode != MODE_TS_UDP) {
        trace(4, "RTSP HUB: Requested transport is %s, given unicast UDP instead", name);
        return false;
    }
    // Local ports come from client_port and the server's ports from port. startSender uses the
    // server's pair as the back-channel destination.
    slot.rtp_port = transportFields.client_port[0];
    slot.rtcp_port = transportFields.client_port[1];
    slot.other_rtp_port = transportFields.port[0];
    slot.other_rtcp_port = transportFields.port[1];
    if (!slot.address.charArray() || !*slot.address.charArray()) {
        // Feedback goes to the server we are talking to, not to the SDP's
        // origin line, which names whatever host wrote the description.
        slot.address = CMetaString(c.uri.host.c_str());
    }
    return true;
}

// Starts whatever must follow an accepted PLAY, then enters PLAYING, which hands keep-alive to its
// own thread.
bool CRtspClientHub::handlePlay(Connection& c)
{
    if (c.mode == MODE_TCP || c.mode == MODE_HTTP) {
        // The exchange must be listening before the receivers start, because the receive engine
        // connects to it. The connection is accepted after that.
        if (!c.exchange.listen()) {
            trace(5, "RTSP HUB: unable to listen exchange socket at port %u, get out", c.exchange.port());
            return false;
        }
        trace(2, "RTSP HUB: listen for exchange client");
        if (!startReceivers(c) || !acceptExchange(c))
            return false;
    } else if (c.mode == MODE_ZIXI && !startReceivers(c)) {
        return false;
    }
    setState(STATE_PLAYING);
    return true;
}

bool CRtspClientHub::acceptExchange(Connection& c)
{
    // Only the receive engine's own connection is taken: a local process
    // that connects first is turned away. An engine that never connects
    // must not hold the connection thread, nor OnStop behind it.
    if (c.exchange.accept(m_Stop, kExchangeAcceptMs)) {
        trace(2, "RTSP HUB: accepted exchange client");
        return true;
    }
    trace(5, "RTSP HUB: unable to accept exchange client");
    return false;
}

bool CRtspClientHub::startReceivers(Connection& c)
{
    // Negative counts are clamped to 0.
    auto count = [](BV_INT& p) { return static_cast<unsigned int>(p.getValue64() > 0 ? p.getValue64() : 0); };
    auto shared = [&](auto& settings) {
        settings.ts_count = count(m_TsCount);
        settings.ts_size = static_cast<unsigned int>(m_TsSize.getValue64());
        settings.session = m_Session.get();
        settings.owner = this;
        settings.trace = m_pTraceChannel;
        settings.receive_buffer = static_cast<unsigned int>(m_ReceiveBuffer.getValue64());
        settings.ipv6 = c.uri.ipv6;
    };
    // The TS-UDP and ZIXI receivers are built from the shared settings alone and are not started
    // here. The RTP receiver also takes per-media counts and sizes and is started explicitly.
    if (c.mode == MODE_TS_UDP || c.mode == MODE_ZIXI) {
        udp_receiver_settings settings;
        shared(settings);
        if (c.mode == MODE_TS_UDP)
            m_UdpReceiver = std::make_unique<udp_receiver>(settings);
        else
            m_ZixiReceiver = std::make_unique<zixi_receiver>(settings);
        startSender(c);
        return true;
    }
    rtp_receiver_settings settings;
    shared(settings);
    settings.audio_count = count(m_AudioCount);
    settings.audio_size = static_cast<unsigned int>(m_AudioSize.getValue64());
    settings.video_count = count(m_VideoCount);
    settings.video_size = static_cast<unsigned int>(m_VideoSize.getValue64());
    settings.external_ts_allocator = m_ExternalAllocator.get();
    m_RtpReceiver = std::make_unique<rtp_receiver>(settings);
    m_RtpReceiver->start();
    startSender(c);
    return true;
}

// Creates a sender only for the first slot marked back_channel, and only when the back channel is
// enabled. Any later back-channel slot is ignored.
void CRtspClientHub::startSender(Connection& c)
{
    if (!c.backchannel)
        return;
    for (unsigned int i = 0; i < m_Session->slot_count; ++i) {
        media_entity const& slot = m_Session->slots[i];
        if (!slot.back_channel)
            continue;
        connection_parameters destination = slot;
        // Interleaved slots keep their parameters unchanged. UDP slots swap in the server's ports
        // as the destination.
        if (!slot.exchange_socket) {
            // The slot holds our ports as the receiving side sees them; the
            // server listens on the ports its SETUP reply named.
            destination.rtp_port = slot.other_rtp_port;
            destination.rtcp_port = slot.other_rtcp_port;
            destination.other_rtp_port = 0;
            destination.other_rtcp_port = 0;
        }
        auto sender = std::make_unique<rtp_streamer>(m_pTraceChannel);
        sender->configure(static_cast<unsigned int>(m_RtpPacketSize.getValue64()), rtp_fec_settings{}, false);
        streamer_connection* const connection = sender->add_connection(destination);
        // When no connection can be added, the new sender is freed and m_Sender stays empty.
        if (!connection) {
            trace(3, "RTSP HUB: unable to set up the backchannel sender");
            return;
        }
        sender->resume();
        // The sender is published only after resume, under the mutex that OnReceive holds while it
        // uses it.
        CMetaAutoMutex lock(&m_SenderMutex);
        m_Sender = std::move(sender);
        m_SenderConnection = connection;
        return;
    }
}

// Ends the session on every path: receivers first, then TEARDOWN if an output socket is still
// open, then sockets, session and state are cleared.
void CRtspClientHub::close_connection()
{
    int const state = m_State;
    stopReceivers();
    CMetaAutoMutex lock(&m_SessionMutex);
    if (output_socket) {
        std::string const uri = parameter_text(m_Uri);
        append(("TEARDOWN " + uri + " RTSP/1.0\r\n").c_str());
        // In PLAY the current number is reused. Otherwise it is advanced first, so with m_CSeq at
        // 5 in SETUP the TEARDOWN carries 6.
        add_header("CSeq", std::to_string(state == STATE_PLAY ? m_CSeq.load() : ++m_CSeq).c_str());
        if (!m_SessionId.empty())
            add_header("Session", m_SessionId.c_str());
        int backchannel = 0;
        m_UseBackchannel.get_Value(&backchannel);
        if (backchannel)
            add_header("Require", "backchannel");
        append("\r\n");
        flush();
    }
    m_SessionId.clear();
    m_Session.reset();
    // The socket pointers are cleared under the lock before the sockets are freed, so the
    // keep-alive thread sees no output_socket.
    input_socket = output_socket = nullptr;
    encode_output = 0;
    m_TunnelOutput.reset();
    m_Socket.reset();
    setState(STATE_NONE);
}
