/*
 * Assembles a session's complete SDP text: session-level lines, FEC grouping, then for each input
 * a media block from the caller's sdp_block_source and its FEC blocks, then an optional
 * back-channel section. Every port comes from sdp_track_port. It also turns a format packet's
 * block into the sdp_media_input that sdp_media_block reads. A wrapper puts that writer's output
 * in a string sized by sdp_media_block_capacity.
 */
#include "SdpSession.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "Base64.h"
#include "LiveSessions.h"
#include "RtspDefs.h"
#include "RtspText.h"
#include "bv/MediaRecords.h"

namespace {

void add_line(std::string& text, char const* format, ...) __attribute__((format(printf, 2, 3)));

void add_line(std::string& text, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    append_vformat(text, format, args);
    va_end(args);
    text += "\r\n";
}

// An address containing a colon is taken as IPv6 and any other as IPv4; the number fills the
// IP4/IP6 field of the o= and c= lines.
int ip_version(std::string const& address)
{
    return address.find(':') != std::string::npos ? 6 : 4;
}

}  // namespace

unsigned int sdp_track_port(std::uint16_t basePort, unsigned int track)
{
    // Example: base 5000 and track 3 give 5006; base 0 gives 0 for every track.
    return basePort == 0 ? 0 : basePort + 2 * track;
}

std::string build_session_sdp(std::string const& localAddress, live_session const& session,
                              sdp_session_settings const& settings, bool backChannel,
                              sdp_block_source const& blocks, std::uint64_t now)
{
    std::string text;
    unsigned int const n = static_cast<unsigned int>(session.inputs.size());
    bool const fecRow = settings.fec_columns > 1;
    add_line(text, "v=0");
    // now serves as both the session id and the version of the o= line.
    add_line(text, "o=- %llu %llu IN IP%d %s", static_cast<unsigned long long>(now),
             static_cast<unsigned long long>(now), ip_version(localAddress), localAddress.c_str());
    add_line(text, "s=%s", session.name.c_str());
    // A multicast session names its group address with its TTL; otherwise the connection address
    // is the server's own.
    if (session.multicast)
        add_line(text, "c=IN IP%d %s/%d", ip_version(session.address), session.address.c_str(),
                 session.ttl);
    else
        add_line(text, "c=IN IP%d %s", ip_version(localAddress), localAddress.c_str());
    add_line(text, "t=0 0");
    add_line(text, "a=tool:%s", kRtspProduct);
    add_line(text, "a=range:npt=now-");
    add_line(text, "a=type:broadcast");
    if (settings.ntp_extension)
        add_line(text, "a=extmap:%d %s", 1, "urn:ietf:params:rtp-hdrext:ntp-64");
    // With n = 2 and more than one FEC column, this writes "a=group:FEC 0 2 4" and "a=group:FEC 1
    // 3 5", pairing each media track with its FEC tracks.
    for (unsigned int k = 0; settings.fec && k < n; ++k) {
        if (fecRow)
            add_line(text, "a=group:FEC %u %u %u", k, n + k, 2 * n + k);
        else
            add_line(text, "a=group:FEC %u %u", k, n + k);
    }
    // One 256-byte scratch area is reused for every FEC block; sdp_fec_block returns 0 and nothing
    // is appended when a block does not fit.
    std::vector<char> fec(256);
    for (unsigned int k = 0; k < n; ++k) {
        std::string const block = blocks(k, sdp_track_port(session.base_port, k), settings.avpf);
        // An input whose block comes back empty gets no m-line, but its track number stays
        // reserved, so later inputs keep their ports.
        if (block.empty())
            continue;
        text += block;
        add_line(text, "a=recvonly");
        add_line(text, "a=control:track%u", k);
        if (!settings.fec)
            continue;
        add_line(text, "a=mid:%u", k);
        // One FEC stream (track n+k), or two (also 2n+k) when fecRow is set.
        for (unsigned int kind = 1; kind <= (fecRow ? 2u : 1u); ++kind) {
            unsigned int const track = kind * n + k;
            std::size_t const length = sdp_fec_block(sdp_track_port(session.base_port, track),
                                                     track, fec.data(), fec.size());
            text.append(fec.data(), length);
        }
    }
    if (backChannel && !text.empty()) {
        // The back channel is track 3n: with n = 2 and base 5000 it is announced on port 5012.
        add_line(text, "m=audio %u RTP/AVP %d", sdp_track_port(session.base_port, 3 * n), 102);
        add_line(text, "a=sendonly");
        add_line(text, "a=control:backchannel");
    }
    return text;
}

std::size_t sdp_media_block_capacity(sdp_media_input const& input)
{
    // The 1024 bytes cover the fixed lines; each parameter set adds its base64 length and the
    // audio configuration adds two hex digits per byte.
    return 1024 + base64_encoded_size(input.vps.length) + base64_encoded_size(input.sps.length) +
           base64_encoded_size(input.pps.length) + 2 * input.config_length;
}

std::string sdp_media_block_text(sdp_media_input const& input, unsigned int port, bool avpf,
                                 ITraceChannel* trace)
{
    std::vector<char> buffer(sdp_media_block_capacity(input));
    std::size_t const length = sdp_media_block(input, port, avpf, buffer.data(), buffer.size(), trace);
    return std::string(buffer.data(), length);
}

sdp_media_input sdp_input_of_format(std::uint32_t formatId, std::uint8_t const* block, std::size_t length)
{
    sdp_media_input in;
    in.format_id = formatId;
    // data_length keeps the packet's size even without a block, since the SdpWriter checks compare
    // it against the record sizes they accept.
    in.data_length = static_cast<std::uint32_t>(length);
    if (!block)
        return in;
    std::uint32_t const kind = formatId & 0xF0000u;
    // The block is copied into a local before its fields are read. A block shorter than the
    // structure leaves the media fields at their defaults.
    if (kind == 0x10000u && length >= sizeof(VideoFormatInfo)) {
        VideoFormatInfo video;
        std::memcpy(&video, block, sizeof video);
        in.level = video.level;
        in.profile = video.profile;
        in.tier = video.tier;
        // A null parameter-set pointer forces its length to 0, so later checks may use either
        // field.
        in.vps = {video.vps.data, video.vps.data ? video.vps.length : 0};
        in.sps = {video.sps.data, video.sps.data ? video.sps.length : 0};
        in.pps = {video.pps.data, video.pps.data ? video.pps.length : 0};
    } else if (kind == 0x20000u && length >= sizeof(AudioInfo)) {
        AudioInfo audio;
        std::memcpy(&audio, block, sizeof audio);
        in.sample_rate = audio.sampleRate;
        in.bits_per_sample = audio.bitsPerSample;
        in.bytes_per_frame = audio.bytesPerFrame;
        in.channels = audio.channels;
        in.data_rate = audio.dataRate;
        // The compressed-audio fields are read only when the block is exactly a
        // BV_COMPRESSEDAUDIOINFO, and its configuration length is capped at kMaxConfig.
        if (length == sizeof(BV_COMPRESSEDAUDIOINFO)) {
            auto const* record = reinterpret_cast<BV_COMPRESSEDAUDIOINFO const*>(block);
            in.record_format = record->formatId;
            in.config = record->config;
            in.config_length = record->configLength < BV_COMPRESSEDAUDIOINFO::kMaxConfig
                                   ? record->configLength
                                   : static_cast<std::uint32_t>(BV_COMPRESSEDAUDIOINFO::kMaxConfig);
        }
    }
    return in;
}
