#pragma once

#include <cstdint>
#include <string>

// One parsed "Transport" header.
struct transport_spec {
    std::string protocol;        // first word: "RTP/AVP", "RTP/AVP/TCP", "TS/UDP", ...
    std::uint32_t multicast = 0;
    std::string destination;     // empty without "destination="
    bool has_destination = false;
    std::uint32_t interleaved = 0;
    std::uint16_t port[2] = {};  // interleaved channels, or "port="/"server_port="
    std::uint8_t ttl = 0;
    std::uint16_t client_port[2] = {};
    std::uint32_t ssrc = 0;
};

// Fills transportFields (cleared first) from a header value; 1 when the transport is
// one this system can serve, else 0.
int parse_transport(transport_spec& transportFields, char const* value);
