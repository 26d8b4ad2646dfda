#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Backchannel.h"

class ITraceChannel;
struct transport_spec;

// The decisions of the RTSP server's request handling that need no
// connection: which handler a method goes to, what a SETUP track names,
// which destinations a client may ask for.

enum class rtsp_server_method {
    Options, Describe, Setup, Play, Teardown, SetParameter,
    Refused,   // known RTSP methods this server does not do: 501
    Unknown,   // 400
};

// Exact, case-sensitive.
rtsp_server_method rtsp_server_method_of(char const* method);

// What the track part of a SETUP URI names.
struct setup_track {
    enum Kind : std::uint32_t { Media = 0, FecColumn = 1, FecRow = 2, BackChannel = 3 };
    int status = 0;             // 0, or 404 for a track the session does not have
    Kind kind = Media;
    unsigned int track = 0;     // number for the interleaved channels and ports
    unsigned int position = 0;  // media and FEC: index into the session's inputs
};

// trackPart is the URI's component after the session name (null or empty:
// track 0); "trackN" is N, anything else a number above every track.
// inputCount is the session's; withRequire tells whether a back channel is
// asked for.
setup_track classify_setup_track(char const* trackPart, unsigned int inputCount, bool withRequire);

// Whether two address texts name the same address: IPv4 equals its
// IPv4-mapped IPv6 form, an IPv6 "%scope" is ignored. Texts that are not
// addresses are never the same.
bool same_address(std::string const& a, std::string const& b);

// A SETUP "destination" may only send to the client itself (unicast) or to
// the session's own group (multicast); otherwise anyone could make the server
// stream at a third party. Returns 0, or 403.
int check_setup_destination(transport_spec const& transport, bool multicast,
                            std::string const& peerAddress, std::string const& sessionGroup);

// A client's TTL never exceeds the configured one; 0 asks for it.
std::uint8_t capped_ttl(std::uint8_t requested, std::uint8_t configured);

// Whether a video-on-demand name may be put behind the configured folder:
// not empty, no NUL inside and no "..".
bool vod_name_acceptable(char const* name, std::size_t length);

// A SET_PARAMETER "backchannel" value: exactly the base64 form of the 100
// bytes, the whole text consumed. False (logged) otherwise; out is written
// only on success.
bool decode_backchannel_record(char const* value, std::uint8_t (&out)[kBackchannelRecordSize],
                               ITraceChannel* trace);

// The RTP format the back-channel receiver depacketizes for the media
// format of the talkback record; unknown ones fall back to the transport
// stream (logged).
std::uint32_t rtp_backchannel_format_id(std::uint32_t mediaFormat, ITraceChannel* trace);

// The status of a PLAY (0: go on) and a TEARDOWN before any work:
// sessionField is the request's "Session" value (null: absent), sessionId
// the connection's session (null: none), state its state (1 ready, 2 playing).
int play_request_status(bool trackPart, char const* sessionField, char const* sessionId,
                        int state);
int teardown_request_status(bool trackPart, char const* sessionField);
