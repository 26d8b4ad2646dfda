#pragma once

#include <cstdint>
#include <string>

struct live_session;
struct transport_spec;

// Where a SETUP sends a track: a multicast group, the requesting client, or
// interleaved channels on the RTSP connection.
struct setup_destination {
    int status = 0;              // 0, 400 (nowhere to send) or 403 (a third party asked for)
    bool multicast = false;
    bool interleaved = false;
    std::string address;         // empty for interleaved
    std::uint32_t scope_id = 0;
    std::uint16_t first = 0;     // RTP port or channel
    std::uint16_t second = 0;    // RTCP port or channel
    std::uint8_t ttl = 0;
};

struct setup_request {
    transport_spec const* transport = nullptr;  // null on a tunnelled connection
    live_session const* session = nullptr;
    unsigned int track = 0;
    bool persistent_multicast = true;
    std::string peer_address;    // the client's, without scope
    std::uint32_t peer_scope_id = 0;
};

// The destination of one SETUP. A "destination" other than the client's own
// address (unicast) or the session's group (multicast) is refused with 403,
// and a client's TTL never exceeds the session's.
setup_destination resolve_setup_destination(setup_request const& request);
