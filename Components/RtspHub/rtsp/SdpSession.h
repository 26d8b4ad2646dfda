#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "SdpWriter.h"

struct live_session;

// The whole description of a live or video-on-demand session of the RTSP
// server, built as a string so that its size follows from the description
// (one HEVC input with its parameter sets is never cut).
//
// Port layout: track t is sent on base + 2t (RTCP on base + 2t + 1), with
// the tracks of n inputs numbered media 0 to n-1, FEC 1 n to 2n-1, FEC 2 2n
// to 3n-1 and the back channel 3n. The m-lines, SETUP of a persistent
// multicast session and the automatic multicast streaming all use this one
// rule, so with FEC and several inputs no two streams share a port. A base
// port of 0 writes port 0 everywhere.

struct sdp_session_settings {
    bool fec = false;
    unsigned int fec_columns = 10;   // 1: no FEC 2 stream
    bool avpf = false;
    bool ntp_extension = false;      // "Send timestamp RTP extension"
};

// The media block of the input at position k of the session for port, or
// an empty text when its format cannot be described.
using sdp_block_source = std::function<std::string(unsigned int position, unsigned int port, bool avpf)>;

std::string build_session_sdp(std::string const& localAddress, live_session const& session,
                               sdp_session_settings const& settings, bool backChannel,
                               sdp_block_source const& blocks, std::uint64_t nowMicroseconds);

// The port of a track under the layout above.
unsigned int sdp_track_port(std::uint16_t basePort, unsigned int track);

// What the media block of an input is written from: the identifier and
// format block of the format packet its producer answers (a video format
// block, an audio information block or compressed-audio record, a
// transport stream block). The parameter sets stay in block.
sdp_media_input sdp_input_of_format(std::uint32_t formatId, std::uint8_t const* block, std::size_t length);

// Room for the media block of one input: the fixed lines plus the base64 of
// its parameter sets and the hex of its audio configuration.
std::size_t sdp_media_block_capacity(sdp_media_input const& input);
// The block in a string (empty: not describable).
std::string sdp_media_block_text(sdp_media_input const& input, unsigned int port, bool avpf,
                                 ITraceChannel* trace);
