#pragma once

#include <cstdint>

struct media_session;

// The session description reader of the RTSP client: fills a zeroed
// media_session and its stream slots from an SDP text.
namespace sdp {

// 1, or 0 when an H.264 stream announces a packetization mode above 1.
// Every text is copied bounded and NUL-terminated, whatever the line's
// length; lines that do not match their pattern change nothing.
int Parse(media_session& session, char const* text);

// The RTP format identifier of one parsed stream slot (lower-cases its
// encoding name; reads its AAC or LATM configuration).
std::uint32_t media_format_of(media_session& session, unsigned int slot);

}  // namespace sdp
