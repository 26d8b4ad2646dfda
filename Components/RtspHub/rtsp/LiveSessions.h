#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ITraceChannel;

// A live session of the RTSP server: a name clients ask for and the inputs
// it sends. The session's n inputs give tracks 0 to n-1 (media), n to 2n-1
// (FEC 1) and 2n to 3n-1 (FEC 2).
struct live_session {
    std::uint16_t base_port = 0;
    std::uint8_t ttl = 0;
    bool multicast = false;             // the address is a multicast group
    std::vector<unsigned int> inputs;   // 1 to kRtspServerInputs
    std::string name;                   // as configured
    std::string lower_name;
    std::string address;                // empty: no address configured
};

inline constexpr unsigned int kRtspServerInputs = 96;
// The configured text comes from a project file: the number of sessions it
// can make is bounded, and so are the inputs of one session (each input
// counted once would already be all of them).
inline constexpr std::size_t kMaxLiveSessions = 64;
inline constexpr std::size_t kMaxSessionInputs = kRtspServerInputs;

// Reads "name=in1,in2:address:port:ttl;..." (an IPv6 address in brackets;
// address, port and TTL may be left out from the right). Entries that cannot
// be read are logged and skipped; invalid inputs are logged and dropped.
std::vector<live_session> parse_live_uris(char const* text, ITraceChannel* trace);

// Whether text is an IPv4 or IPv6 address (an IPv6 one may carry "%scope").
bool is_ip_address(std::string const& text);
// The address as 16 bytes of IPv6, an IPv4 one mapped (::ffff:a.b.c.d), the
// scope left out; false when text is not an address.
bool ip_address_bytes(std::string const& text, unsigned char (&out)[16]);
bool is_multicast_address(std::string const& text);
