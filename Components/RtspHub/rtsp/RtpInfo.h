#pragma once

#include <cstddef>
#include <vector>

class IStreamer;

// A track of an RTSP session as the "RTP-Info" header sees it.
struct rtp_info_track {
    int track = 0;
    IStreamer* streamer = nullptr;   // null: the track sends nothing
};

// Writes the "RTP-Info" header line (with its CR LF) of a PLAY response for
// the tracks whose streamer reports a sequence number and time stamp;
// entries are added while at least 127 bytes of the buffer are free.
// Returns the length written, 0 (and an empty buffer) when no track
// qualifies or the buffer is too small.
std::size_t build_rtp_info(char const* requestUri, std::vector<rtp_info_track> const& tracks,
                           char* buffer, std::size_t size);
