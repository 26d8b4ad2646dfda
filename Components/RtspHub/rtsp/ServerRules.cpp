/*
 * Answers, without needing a connection, the RTSP server's request decisions: which handler a
 * method name reaches, what a SETUP track part names, whether a requested destination, TTL or
 * video-on-demand name is allowed, how a back-channel record is decoded, and which RTP format the
 * back channel depacketizes. Each function is a check that takes only its arguments plus the
 * constant tables here and returns a status or value for the caller to act on. The tables are
 * searched in order, and the first match wins.
 */
#include "ServerRules.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base64.h"
#include "LiveSessions.h"
#include "RtpFormats.h"
#include "RtspTrace.h"
#include "TransportHeader.h"

namespace {

struct method_route {
    char const* name;
    rtsp_server_method route;
};

// Searched linearly with an exact strcmp. A Refused entry is a method the server recognises but
// answers with 501, while a name missing from the table gives Unknown.
method_route const kMethods[] = {
    {"OPTIONS", rtsp_server_method::Options},
    {"DESCRIBE", rtsp_server_method::Describe},
    {"SETUP", rtsp_server_method::Setup},
    {"PLAY", rtsp_server_method::Play},
    {"TEARDOWN", rtsp_server_method::Teardown},
    {"SET_PARAMETER", rtsp_server_method::SetParameter},
    {"PAUSE", rtsp_server_method::Refused},
    {"ANNOUNCE", rtsp_server_method::Refused},
    {"GET_PARAMETER", rtsp_server_method::Refused},
    {"REDIRECT", rtsp_server_method::Refused},
    {"RECORD", rtsp_server_method::Refused},
};

// A null or empty part is track 0, and a part without the "track" prefix is ~0u. A value above
// 0xFFFF also becomes ~0u, which is at least any inputCount and so goes down the back-channel or
// 404 path.
unsigned int track_number(char const* trackPart)
{
    if (!trackPart || !*trackPart)
        return 0;
    if (std::strncmp(trackPart, "track", 5) != 0)
        return ~0u;
    // strtoul stops at the first non-digit, so "track3x" gives 3, and "track" or "trackabc" gives
    // 0.
    unsigned long const value = std::strtoul(trackPart + 5, nullptr, 10);
    return value > 0xFFFFu ? ~0u : static_cast<unsigned int>(value);
}

}  // namespace

rtsp_server_method rtsp_server_method_of(char const* method)
{
    // A null method never matches an entry and ends as Unknown.
    for (method_route const& entry : kMethods)
        if (method && std::strcmp(method, entry.name) == 0)
            return entry.route;
    return rtsp_server_method::Unknown;
}

setup_track classify_setup_track(char const* trackPart, unsigned int inputCount, bool withRequire)
{
    setup_track out;
    out.track = track_number(trackPart);
    // Answering 404 here also keeps the later division by inputCount from dividing by zero.
    if (inputCount == 0) {
        out.status = 404;
        return out;
    }
    if (out.track < inputCount) {
        out.position = out.track;
        return out;
    }
    // When a back channel is asked for, every track number at or past inputCount is the back
    // channel, and its position stays 0.
    if (withRequire) {
        out.kind = setup_track::BackChannel;
        return out;
    }
    // Tracks are numbered in blocks of inputCount per kind. With 2 inputs, track 3 gives kind 1
    // (column FEC) at position 1, track 5 gives kind 2 (row FEC) at position 1, and track 6 gives
    // kind 3, which is above FecRow and so answers 404.
    unsigned int const kind = out.track / inputCount;
    if (kind > setup_track::FecRow) {
        out.status = 404;
        return out;
    }
    out.kind = static_cast<setup_track::Kind>(kind);
    out.position = out.track - kind * inputCount;
    return out;
}

bool same_address(std::string const& a, std::string const& b)
{
    unsigned char left[16], right[16];
    // Both texts must convert to 16 address bytes, and only then are the bytes compared. If either
    // conversion fails, the result is false.
    return ip_address_bytes(a, left) && ip_address_bytes(b, right) && std::memcmp(left, right, 16) == 0;
}

int check_setup_destination(transport_spec const& transport, bool multicast,
                            std::string const& peerAddress, std::string const& sessionGroup)
{
    // When the request has no destination, or an empty one, there is nothing to check and it is
    // accepted.
    if (!transport.has_destination || transport.destination.empty())
        return 0;
    std::string const& allowed = multicast ? sessionGroup : peerAddress;
    return same_address(transport.destination, allowed) ? 0 : 403;
}

std::uint8_t capped_ttl(std::uint8_t requested, std::uint8_t configured)
{
    // With a configured TTL of 16, a request of 0 or 32 gives 16 and a request of 4 gives 4.
    return requested == 0 || requested > configured ? configured : requested;
}

bool vod_name_acceptable(char const* name, std::size_t length)
{
    // memchr finds a NUL embedded anywhere in the length. Only after that check is the name copied
    // into a string to search for "..".
    if (!name || length == 0 || std::memchr(name, '\0', length) != nullptr)
        return false;
    std::string const text(name, length);
    return text.find("..") == std::string::npos;
}

bool decode_backchannel_record(char const* value, std::uint8_t (&out)[kBackchannelRecordSize],
                               ITraceChannel* trace)
{
    // A null value counts as length 0. It then decodes nothing, produces 0 bytes and fails the
    // size check.
    std::size_t const length = value ? std::strlen(value) : 0;
    // Decoded into room for the whole text, so a longer value is counted,
    // never written past the record.
    std::vector<std::uint8_t> bytes(length / 4 * 3 + 3);
    std::size_t consumed = 0, produced = 0;
    if (value)
        base64_decode(value, length, bytes.data(), &consumed, &produced);
    // Both counts must be exact: every character consumed and exactly the record size produced.
    // The 136-character base64 form of 100 bytes passes, while trailing text or a shorter record
    // fails.
    if (consumed != length || produced != kBackchannelRecordSize) {
        RTSP_TRACE(trace, 3, "RTSP HUB: b64 decode warning: processed %d/%zu, produced %d/%zu",
                   static_cast<int>(consumed), length, static_cast<int>(produced),
                   kBackchannelRecordSize);
        return false;
    }
    std::memcpy(out, bytes.data(), kBackchannelRecordSize);
    return true;
}

namespace {

struct backchannel_format {
    std::uint32_t first, last, rtp;
};

// The ranges are inclusive. For example, 0x20150 falls inside 0x20100–0x201FF and maps to MPEG
// audio.
backchannel_format const kBackchannelFormats[] = {
    {0x10201, 0x10202, FID_RTP_MPEG_VIDEO},
    {0x10300, 0x10300, FID_RTP_H264},
    {0x10302, 0x10302, FID_RTP_HEVC},
    {0x10400, 0x10400, FID_RTP_JPEG},
    {0x20100, 0x201FF, FID_RTP_MPEG_AUDIO},
    {0x20300, 0x20302, FID_RTP_AAC},
    {0x20320, 0x20320, FID_RTP_AAC_LATM},
    {0x20401, 0x20401, FID_RTP_G711_ULAW},
    {0x20402, 0x20402, FID_RTP_G711_ALAW},
    {0x20700, 0x20700, FID_RTP_G726},
    {0x30040, 0x3004F, FID_RTP_TS},
};

}  // namespace

std::uint32_t rtp_backchannel_format_id(std::uint32_t mediaFormat, ITraceChannel* trace)
{
    for (backchannel_format const& entry : kBackchannelFormats)
        if (mediaFormat >= entry.first && mediaFormat <= entry.last)
            return entry.rtp;
    RTSP_TRACE(trace, 3, "RTSP HUB: unknown format ID 0x%08X, FID_RTP_TS was chosen", mediaFormat);
    return FID_RTP_TS;
}

// The checks run in a fixed order: a track part gives 460, then a missing or different session
// gives 454, then any state other than ready or playing gives 455.
int play_request_status(bool trackPart, char const* sessionField, char const* sessionId,
                        int state)
{
    if (trackPart)
        return 460;
    if (!sessionField || !sessionId || std::strcmp(sessionField, sessionId) != 0)
        return 454;
    return state == 1 || state == 2 ? 0 : 455;
}

int teardown_request_status(bool trackPart, char const* sessionField)
{
    if (trackPart)
        return 460;
    // Without a Session header, TEARDOWN is a bad request.
    return sessionField ? 0 : 400;
}
