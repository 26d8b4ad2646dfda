// The RTSP methods "RTSP Server" answers, on the connection's thread.

#include <cstdio>
#include <cstring>

#include "FieldsParser.h"
#include "LiveSessions.h"
#include "LocalExchange.h"
#include "MediaSession.h"
#include "MetaSocket.h"
#include "RandomToken.h"
#include "RtpInfo.h"
#include "RtpReceiver.h"
#include "RtpStreamer.h"
#include "RtspServerConnection.h"
#include "RtspServerControl.h"
#include "RtspTrace.h"
#include "ServerRules.h"
#include "SetupDestination.h"
#include "TransportHeader.h"
#include "UdpStreamer.h"
#include "ZixiStreamer.h"

namespace {

// Reader r is fed on inputs 8r + 25 to 8r + 32; for example, reader 1 uses inputs 33 to 40.
constexpr unsigned int kVodFirstInput = 25;
constexpr unsigned int kVodInputsPerReader = 8;
// How long PLAY waits for the client of the local exchange when the back channel is carried over
// TCP.
constexpr unsigned int kExchangeAcceptMs = 2000;

// Either form marks a client that asks for RTCP feedback, which SETUP refuses unless AVPF is
// enabled.
bool avpf_transport(std::string const& protocol)
{
    return protocol == "RTP/AVPF" || protocol == "RTP/AVPF/UDP";
}

std::string with_scope(std::string const& address, std::uint32_t scope)
{
    // Only an IPv6 address (one containing ':') with a nonzero scope gets "%scope"; for example,
    // "fe80::1" with scope 3 gives "fe80::1%3".
    if (address.find(':') == std::string::npos || scope == 0)
        return address;
    return address + "%" + std::to_string(scope);
}

// The token of a "Session" value, without its parameters.
std::string session_token(char const* value)
{
    // For "A1B2;timeout=60" the result is "A1B2".
    return std::string(value, std::strcspn(value, "; \t"));
}

}  // namespace

// Live sessions come first. Otherwise the name is served as video on demand: SETUP reuses the
// reader the connection already keeps, and DESCRIBE, or a SETUP without one, asks for a new reader
// when the name is acceptable. taken reports a reader made by this call, which the caller must
// release or keep.
bool rtsp_server_connection::find_session(RequestParser& request, live_session& out, unsigned int& taken,
                                          bool onlyFedInputs)
{
    taken = 0;
    std::string const name = request.session();
    if (m_settings.control->live_session_by_name(name, out))
        return true;
    unsigned int reader = onlyFedInputs ? m_vodReader : 0;
    if (!reader && vod_name_acceptable(name.c_str(), name.size()))
        reader = taken = m_settings.control->create_vod_session(this, name.c_str());
    // No live session and no reader answers 454.
    if (!reader) {
        plain(454, request);
        return false;
    }
    out = live_session{};
    out.name = out.lower_name = name;
    // DESCRIBE lists all eight inputs of the reader. SETUP lists only those with streamers, so
    // track positions match the inputs that are actually fed.
    for (unsigned int k = 0; k < kVodInputsPerReader; ++k) {
        unsigned int const input = kVodInputsPerReader * reader + kVodFirstInput + k;
        if (!onlyFedInputs || m_settings.control->streamers(input))
            out.inputs.push_back(input);
    }
    return true;
}

void rtsp_server_connection::options(RequestParser& request)
{
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: %s", "options");
    if (!check_authorization(request))
        return;
    // Only an authorized request gets the method list.
    m_exchange.add_response_head(200, head(request));
    m_exchange.add_header("Public", "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, SET_PARAMETER");
    m_exchange.append("\r\n");
    m_exchange.flush();
}

void rtsp_server_connection::describe(RequestParser& request)
{
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: %s", "describe");
    if (!check_authorization(request))
        return;
    char const* const accept = request.find_field("accept");
    // Accept must be exactly "application/sdp"; a list of types or extra parameters gets 406.
    if (!accept || std::strcmp(accept, "application/sdp") != 0) {
        plain(406, request);
        return;
    }
    char const* const require = request.find_field("require");
    // A Require header must pass check_require, which replies on failure. Its presence also asks
    // build_sdp to include the back channel.
    if (require && !m_exchange.check_require(require, head(request)))
        return;
    live_session session;
    unsigned int reader = 0;
    if (!find_session(request, session, reader, false))
        return;
    CMetaString host;
    unsigned short port = 0;
    unsigned int scope = 0;
    m_exchange.output_socket->getLocalInfo(host, &port, &scope);
    std::string const local = host.charArray() ? host.charArray() : "";
    std::string const sdp = m_settings.control->build_sdp(with_scope(local, scope), session, require != nullptr);
    bool const ipv6 = local.find(':') != std::string::npos;
    std::string const base = std::string("rtsp://") + (ipv6 ? "[" + local + "]" : local) + ":" +
                             std::to_string(port) + "/" + session.name + "/";
    m_exchange.add_response_head(200, head(request));
    m_exchange.add_header("Content-Type", "application/sdp");
    m_exchange.add_header("Content-Base", base.c_str());
    m_exchange.add_header("Content-Length", std::to_string(sdp.size()).c_str());
    m_exchange.append("\r\n");
    m_exchange.append(sdp.data(), sdp.size());
    m_exchange.flush();
    // A reader taken only to describe a VOD file is released once the reply is sent.
    if (reader)
        m_settings.control->release_vod_reader(this, reader);
}

// A Session header must name this connection's session, else 454. Without the header, an existing
// session refuses a second one with 403. Otherwise a new random id is made, and token failure
// answers 500.
bool rtsp_server_connection::session_of_setup(RequestParser& request)
{
    char const* const field = request.find_field("session");
    if (field) {
        if (!m_session || session_token(field) != m_session->id) {
            plain(454, request);
            return false;
        }
        return true;
    }
    if (m_session) {
        plain(403, request);
        return false;
    }
    auto session = std::make_unique<rtsp_session>();
    if (!random_token(session->id, kRtspSessionIdLength)) {
        plain(500, request);
        return false;
    }
    m_session = std::move(session);
    return true;
}

// Drops the first entry for the track, so repeating SETUP on a track replaces its old sending
// connection.
void rtsp_server_connection::remove_track(unsigned int track)
{
    auto& tracks = m_session->tracks;
    for (auto it = tracks.begin(); it != tracks.end(); ++it) {
        if (it->track == track) {
            tracks.erase(it);
            return;
        }
    }
}

streamer_connection* rtsp_server_connection::add_sending_track(unsigned int track,
                                                               std::shared_ptr<input_streamers> const& inputs,
                                                               IStreamer* streamer,
                                                               connection_parameters const& destination)
{
    // A null streamer means the input has no upstream component. That, or a failed add_connection,
    // yields null without adding a track entry.
    if (!streamer)
        return nullptr;
    streamer_connection* const connection = streamer->add_connection(destination);
    if (!connection)
        return nullptr;
    session_track& entry = m_session->tracks.emplace_back();
    entry.track = track;
    entry.inputs = inputs;
    entry.streamer = streamer;
    entry.connection = connection;
    return connection;
}

// setup_track_of returns 0 when it has replied with success, -1 when a reply was already sent, and
// a status code for plain to send otherwise.
void rtsp_server_connection::setup(RequestParser& request)
{
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: %s", "setup");
    if (!check_authorization(request))
        return;
    live_session session;
    unsigned int reader = 0;
    if (!find_session(request, session, reader, true))
        return;
    int const status = setup_track_of(request, session);
    if (status > 0)
        plain(static_cast<unsigned int>(status), request);
    // A reader taken for this request stays with the connection only when
    // its track was set up.
    if (reader && status != 0)
        m_settings.control->release_vod_reader(this, reader);
    else if (reader)
        m_vodReader = reader;
}

// classify_setup_track gives either a status or the track's kind and position among the session's
// inputs.
int rtsp_server_connection::setup_track_of(RequestParser& request, live_session const& session)
{
    char const* const require = request.find_field("require");
    unsigned int const n = static_cast<unsigned int>(session.inputs.size());
    setup_track const track = classify_setup_track(request.track(), n, require != nullptr);
    if (track.status)
        return track.status;
    // A back-channel track needs its Require header accepted; check_require answers when it fails.
    if (track.kind == setup_track::BackChannel && !m_exchange.check_require(require, head(request)))
        return -1;
    transport_spec transport;
    // Tunnelled connections carry no Transport header and always send interleaved. Otherwise
    // Transport must parse, a back channel cannot be multicast, and AVPF needs the hub's AVPF
    // option.
    if (!tunnelled()) {
        char const* const value = request.find_field("transport");
        if (!value || !parse_transport(transport, value) ||
            (track.kind == setup_track::BackChannel && transport.multicast))
            return 400;
        if (avpf_transport(transport.protocol) && !m_settings.control->avpf_enabled())
            return 400;
    }
    // The session is made or checked only after the request has passed every check above.
    if (!session_of_setup(request))
        return -1;
    // Recorded so PLAY knows to open the local exchange for the back channel.
    m_session->backchannel_tcp = track.kind == setup_track::BackChannel && (tunnelled() || transport.interleaved);
    remove_track(track.track);

    setup_request asked;
    asked.transport = tunnelled() ? nullptr : &transport;
    asked.session = &session;
    asked.track = track.track;
    asked.persistent_multicast = m_settings.persistent_multicast;
    asked.peer_address = m_peerAddress;
    asked.peer_scope_id = m_peerScope;
    // resolve_setup_destination picks the ports, address and mode and may refuse with a status.
    setup_destination const to = resolve_setup_destination(asked);
    if (to.status)
        return to.status;
    if (track.kind == setup_track::BackChannel)
        return setup_back_channel(request, track.track, to, transport);

    connection_parameters destination;
    destination.kind = track.kind;
    destination.rtp_port = to.first;
    destination.rtcp_port = to.second;
    if (to.interleaved) {
        destination.exchange_socket = m_exchange.output_socket;
        destination.exchange_mutex = &m_writeMutex;
    } else {
        destination.address = CMetaString(to.address.c_str());
        destination.scope_id = to.scope_id;
        destination.ttl = to.ttl;
        if (to.multicast)
            destination.network_interface = m_settings.control->multicast_interface();
    }
    std::shared_ptr<input_streamers> const inputs = m_settings.control->streamers(session.inputs[track.position]);
    char line[256];
    std::string const address = with_scope(to.address, to.scope_id);
    // Zixi and TS over UDP go to the input's own streamer and reply with the client's port only.
    // An interleaved request falls through to RTP.
    if (!to.interleaved && (transport.protocol == "ZIXI" || transport.protocol == "TS/UDP")) {
        bool const zixi = transport.protocol == "ZIXI";
        IStreamer* const streamer =
            !inputs ? nullptr : zixi ? static_cast<IStreamer*>(inputs->zixi.get()) : inputs->udp.get();
        if (!add_sending_track(track.track, inputs, streamer, destination))
            return 500;
        std::snprintf(line, sizeof line, "%s;unicast;destination=%s;client_port=%hu", transport.protocol.c_str(),
                      address.c_str(), to.first);
        reply_setup(request, line);
        return 0;
    }
    streamer_connection* const connection =
        add_sending_track(track.track, inputs, inputs ? inputs->rtp.get() : nullptr, destination);
    if (!connection)
        return 500;

    // An AVPF client gets "RTP/AVPF" echoed in the reply.
    char const* const avpf = avpf_transport(transport.protocol) ? "F" : "";
    // The streamer's SSRC is shared by every client of the input: a
    // client's "ssrc" is not taken, the reply tells the one in use.
    unsigned int const ssrc = inputs->rtp->ssrc();
    if (to.interleaved)
        std::snprintf(line, sizeof line, "RTP/AVP/TCP;unicast;interleaved=%hu-%hu", to.first, to.second);
    else if (to.multicast)
        std::snprintf(line, sizeof line, "RTP/AVP%s/UDP;multicast;destination=%s;port=%hu-%hu;ttl=%hhu;ssrc=%08X",
                      avpf, address.c_str(), to.first, to.second, to.ttl, ssrc);
    else
        std::snprintf(line, sizeof line,
                      "RTP/AVP%s/UDP;unicast;server_port=%hu-%hu;destination=%s;client_port=%hu-%hu;ssrc=%08X", avpf,
                      connection->params.other_rtp_port, connection->params.other_rtcp_port,
                      address.c_str(), to.first, to.second, ssrc);
    reply_setup(request, line);
    return 0;
}

// The media session from back_channel_settings becomes owned by the track entry. Only its first
// slot is set up. No streamer is attached, so PLAY starts the receiver instead.
int rtsp_server_connection::setup_back_channel(RequestParser& request, unsigned int track,
                                               setup_destination const& to, transport_spec const& transport)
{
    rtp_receiver_settings settings;
    m_settings.control->back_channel_settings(settings);
    session_track& entry = m_session->tracks.emplace_back();
    entry.track = track;
    entry.media.reset(settings.session);
    media_entity& slot = entry.media->slots[0];
    slot.rtp_port = to.first;
    slot.rtcp_port = to.second;
    char line[128];
    if (to.interleaved) {
        // The receiver reads the client's frames from the local exchange.
        if (!m_link)
            m_link = std::make_unique<local_exchange>();
        slot.address = CMetaString("127.0.0.1");
        slot.exchange_port = m_link->port();
        std::snprintf(line, sizeof line, "RTP/AVP/TCP;unicast;interleaved=%hu-%hu", to.first, to.second);
    } else {
        slot.address = CMetaString(to.address.c_str());
        slot.scope_id = to.scope_id;
        std::snprintf(line, sizeof line, "RTP/AVP/UDP;unicast;server_port=%hu-%hu;client_port=%hu-%hu", to.first,
                      to.second, transport.client_port[0], transport.client_port[1]);
    }
    // The receiver is made after the slot is filled, because the settings hold the same media
    // session.
    entry.receiver = std::make_unique<rtp_receiver>(settings);
    reply_setup(request, line);
    return 0;
}

void rtsp_server_connection::reply_setup(RequestParser& request, char const* transport)
{
    m_exchange.add_response_head(200, head(request));
    m_exchange.add_header("Transport", transport);
    m_exchange.append("\r\n");
    m_exchange.flush();
    // The first successful SETUP moves the session from 0 to 1; a later one leaves a playing
    // session at 2.
    if (m_session->state == 0)
        m_session->state = 1;
}

void rtsp_server_connection::play(RequestParser& request)
{
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: %s", "play");
    if (!check_authorization(request))
        return;
    // play_request_status checks the track, Session header, id and state together and gives the
    // refusing status, or 0.
    int const status = play_request_status(request.track() != nullptr, request.find_field("session"),
                                           m_session ? m_session->id : nullptr, m_session ? m_session->state : 0);
    if (status) {
        plain(static_cast<unsigned int>(status), request);
        return;
    }
    // A TCP back channel needs the local exchange listening before the reply, so the accept below
    // can succeed.
    if (m_session->backchannel_tcp) {
        if (!m_link || !m_link->listen()) {
            RTSP_TRACE(m_settings.trace, 5, "RTSP HUB: unable to listen exchange socket");
            plain(500, request);
            return;
        }
        RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: listen for exchange client");
    }
    std::vector<rtp_info_track> tracks;
    // RTP-Info covers every track. Back-channel entries carry a null streamer.
    for (session_track const& track : m_session->tracks)
        tracks.push_back({static_cast<int>(track.track), track.streamer});
    std::vector<char> info(rtsp_exchange::kOutputLimit);
    build_rtp_info(request.uri().c_str(), tracks, info.data(), info.size());
    m_exchange.add_response_head(200, head(request));
    m_exchange.append(info.data());
    m_exchange.append("\r\n");
    m_exchange.flush();
    // The reader gets a play command on every PLAY, even when the session is already playing.
    if (m_vodReader)
        m_settings.control->send_vod_control(this, m_vodReader, server_control::VodPlay);
    // A repeated PLAY only answers: streamers are resumed and receivers started once per move into
    // state 2.
    if (m_session->state == 2)
        return;
    for (session_track& track : m_session->tracks) {
        if (track.streamer)
            track.streamer->resume();
        if (track.receiver)
            track.receiver->start();
    }
    m_session->state = 2;
    if (!m_session->backchannel_tcp)
        return;
    // Waits up to kExchangeAcceptMs, ending early when m_stop is set. A failure is only traced,
    // because the reply has already gone.
    if (m_link->accept(m_stop, kExchangeAcceptMs))
        RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: accepted exchange client");
    else
        RTSP_TRACE(m_settings.trace, 5, "RTSP HUB: unable to accept exchange client");
}

void rtsp_server_connection::teardown(RequestParser& request)
{
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: %s", "teardown");
    if (!check_authorization(request))
        return;
    // Only a session-level TEARDOWN with a Session header passes; release_session then ends every
    // track and any reader.
    int const status = teardown_request_status(request.track() != nullptr, request.find_field("session"));
    if (status) {
        plain(static_cast<unsigned int>(status), request);
        return;
    }
    release_session();
    plain(200, request);
}

void rtsp_server_connection::set_parameter(RequestParser& request)
{
    RTSP_TRACE(m_settings.trace, 2, "RTSP HUB: %s", "set_parameter");
    if (!check_authorization(request))
        return;
    // The back channel is chosen only for the whole session, so a track URL gets 460.
    if (request.track()) {
        plain(460, request);
        return;
    }
    char const* const value = request.find_field("backchannel");
    if (!value) {
        RTSP_TRACE(m_settings.trace, 3, "RTSP HUB: '%s' parameter is absent", "backchannel");
        plain(406, request);
        return;
    }
    std::uint8_t record[kBackchannelRecordSize];
    if (!decode_backchannel_record(value, record, m_settings.trace)) {
        plain(406, request);
        return;
    }
    // The hub holds one back-channel owner at a time. Another connection's claim gets 406, like a
    // missing or undecodable record.
    if (!m_settings.control->take_back_channel(this, record)) {
        RTSP_TRACE(m_settings.trace, 3, "RTSP HUB: backchannel is already taken");
        plain(406, request);
        return;
    }
    plain(200, request);
}
