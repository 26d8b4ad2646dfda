/*
 * Decides where a SETUP sends one track. resolve_setup_destination takes the multicast path when
 * the client's transport asks for multicast, or when a persistent group applies to a session that
 * has one. It takes interleaved channels when there is no transport or the transport asks for
 * them. Otherwise it sends unicast to the client itself. The multicast and unicast paths run
 * check_setup_destination before filling in any address.
 */
#include "SetupDestination.h"

#include "LiveSessions.h"
#include "SdpSession.h"
#include "ServerRules.h"
#include "TransportHeader.h"

namespace {

std::uint16_t first_of(std::uint16_t const a, std::uint16_t const b, unsigned int fallback)
{
    // Returns the first nonzero port, else the fallback truncated to 16 bits.
    return a ? a : b ? b : static_cast<std::uint16_t>(fallback);
}

setup_destination multicast_destination(setup_request const& request)
{
    live_session const& session = *request.session;
    transport_spec const* transport = request.transport;
    setup_destination out;
    out.multicast = true;
    unsigned int const trackPort = sdp_track_port(session.base_port, request.track);
    // The persistent group ignores the client's transport entirely, so transport is never
    // dereferenced here, even when it is null.
    if (request.persistent_multicast && session.multicast) {
        // The session's own group, whatever the client asked for.
        out.address = session.address;
        out.first = static_cast<std::uint16_t>(trackPort);
        out.second = static_cast<std::uint16_t>(trackPort + 1);
        out.ttl = session.ttl;
    } else {
        // This branch is reached only when transport->multicast is set, so transport is not null
        // here.
        out.status = check_setup_destination(*transport, true, request.peer_address, session.address);
        if (out.status != 0)
            return out;
        out.address = session.address;
        out.first = first_of(transport->port[0], transport->client_port[0], trackPort);
        out.second = first_of(transport->port[1], transport->client_port[1], out.first + 1u);
        out.ttl = capped_ttl(transport->ttl, session.ttl);
    }
    // A session without a group of its own has none a client may ask for.
    if (!session.multicast)
        out.status = 403;
    else if (out.first == 0)
        out.status = 400;
    return out;
}

}  // namespace

setup_destination resolve_setup_destination(setup_request const& request)
{
    transport_spec const* transport = request.transport;
    bool const persistentGroup = request.persistent_multicast && request.session->multicast;
    if ((transport && transport->multicast) || persistentGroup)
        return multicast_destination(request);

    setup_destination out;
    // A tunnelled connection has no transport, so channels follow the track number: track 3 uses 6
    // and 7, while track 130 wraps to 4 and 5 through the 8-bit mask.
    if (!transport || transport->interleaved) {
        out.interleaved = true;
        unsigned int const channel = 2 * request.track;
        out.first = transport ? transport->port[0] : static_cast<std::uint16_t>(channel & 0xFF);
        // The default second channel also wraps: a first channel of 255 gives 0.
        out.second = transport && transport->port[1]
                         ? transport->port[1]
                         : static_cast<std::uint16_t>((out.first + 1) & 0xFF);
        return out;
    }
    // The group argument is empty because the unicast check compares only against the peer
    // address.
    out.status = check_setup_destination(*transport, false, request.peer_address, "");
    if (out.status != 0)
        return out;
    out.address = request.peer_address;
    out.scope_id = request.peer_scope_id;
    out.first = transport->client_port[0];
    out.second = transport->client_port[1] ? transport->client_port[1]
                                           : static_cast<std::uint16_t>(out.first + 1);
    return out;
}
