/*
 * Writes one input's SDP media block into a caller's buffer, choosing the m-line, rtpmap and fmtp
 * lines from the format identifier and the sdp_media_input fields. sdp_media_block picks the
 * metadata, video, audio or multiplexed writer from the identifier's upper bits. Each writer adds
 * lines to a Block, which adds the NACK feedback line under AVPF and copies the text out only if
 * it all fits. Video fmtp values come from the H.264 SPS or the HEVC VPS bytes. AAC's come from
 * the record's configuration or from aac_audio_specific_config. sdp_fec_block writes the fixed
 * ulpfec block of an FEC track.
 */
#include "SdpWriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base64.h"
#include "RtpFormats.h"
#include "RtspText.h"
#include "RtspTrace.h"
#include "bv/MediaFormats.h"

namespace {

// Format-packet sizes the writers accept: video at least 160 bytes, audio exactly 100 or 28, a
// multiplexed stream exactly 180.
constexpr std::uint32_t kVideoRecordSize = 160;
constexpr std::uint32_t kAudioRecordSize = 100;
constexpr std::uint32_t kAudioInfoSize = 28;
constexpr std::uint32_t kTsRecordSize = 180;

// Rates in the order of the MPEG-4 audio sampling-frequency index, so a position is the index
// written into the AudioSpecificConfig.
constexpr std::uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};

// Collects the lines of one block; the m-line's profile and the NACK line
// follow the AVPF choice.
class Block
{
public:
    Block(unsigned int port, bool avpf) : m_port(port), m_avpf(avpf) {}

    void media(char const* kind, int payloadType)
    {
        m_payloadType = payloadType;
        // AVPF turns the profile into RTP/AVPF; the payload type is kept for the feedback line in
        // finish.
        line("m=%s %u RTP/AVP%s %d", kind, m_port, m_avpf ? "F" : "", payloadType);
    }
    void line(char const* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        append_vformat(m_text, format, args);
        va_end(args);
        m_text += "\r\n";
    }
    std::size_t finish(char* buffer, std::size_t size)
    {
        // The NACK line is added only under AVPF and only after media() ran, as the block's last
        // line.
        if (m_avpf && m_payloadType >= 0)
            line("a=rtcp-fb:%d nack", m_payloadType);
        // The text must fit with its NUL. Otherwise the buffer is emptied (when it has room for
        // one byte) and 0 returned, so callers never get a cut block.
        if (m_text.size() + 1 > size) {
            if (size)
                buffer[0] = '\0';
            return 0;
        }
        std::memcpy(buffer, m_text.c_str(), m_text.size() + 1);
        return m_text.size();
    }

private:
    unsigned int m_port;
    bool m_avpf;
    int m_payloadType = -1;
    std::string m_text;
};

sdp_parameter_set skipZeros(sdp_parameter_set set)
{
    // Drops leading zero bytes; a null or empty set comes back unchanged.
    while (set.data && set.length && set.data[0] == 0) {
        ++set.data;
        --set.length;
    }
    return set;
}

std::string base64(sdp_parameter_set const& set)
{
    std::string out(base64_encoded_size(set.length), '\0');
    out.resize(base64_encode(set.data, set.length, &out[0]));
    return out;
}

std::string hex(std::uint8_t const* bytes, std::size_t count)
{
    // hex_dump gets two digits per byte plus a terminator, and the terminator is trimmed off.
    std::string out(2 * count + 1, '\0');
    hex_dump(bytes, count, &out[0]);
    out.resize(2 * count);
    return out;
}

bool writeH264(Block& b, sdp_media_input const& in)
{
    sdp_parameter_set const sps = skipZeros(in.sps);
    sdp_parameter_set const pps = skipZeros(in.pps);
    b.media("video", 97);
    b.line("a=rtpmap:97 H264/90000");
    // Without profile bytes behind the NAL header there is nothing to announce.
    if (!sps.data || sps.length < 4) {
        b.line("a=fmtp:97 packetization-mode=1;");
        return true;
    }
    // profile-level-id is SPS bytes 1 to 3, behind the NAL header byte: bytes 67 64 00 28 give
    // 0x640028, printed "640028".
    unsigned int const profileLevel = static_cast<unsigned int>(sps.data[1]) << 16 |
                                      static_cast<unsigned int>(sps.data[2]) << 8 | sps.data[3];
    // Without a PPS the SPS is followed by a space instead of a comma and no second set.
    bool const both = pps.data && pps.length;
    b.line("a=fmtp:97 packetization-mode=1; profile-level-id=%x; sprop-parameter-sets=%s%c%s;",
           profileLevel, base64(sps).c_str(), both ? ',' : ' ',
           both ? base64(pps).c_str() : "");
    return true;
}

// The first bytes of a NAL unit without its emulation-prevention bytes (the
// 0x03 behind two zero bytes), as the profile fields are defined on them;
// false when the unit has fewer.
bool unescapedHead(sdp_parameter_set const& set, std::uint8_t* out, std::size_t count)
{
    std::size_t n = 0;
    int zeros = 0;
    for (std::uint32_t i = 0; i < set.length && n < count; ++i) {
        std::uint8_t const byte = set.data[i];
        // A 0x03 after two or more zeros is skipped and the count restarts, so 00 00 03 01 yields
        // 00 00 01.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte ? 0 : zeros + 1;
        out[n++] = byte;
    }
    return n == count;
}

bool writeHevc(Block& b, sdp_media_input const& in)
{
    static unsigned int const kProfileIds[] = {4, 4, 1, 2, 4, 3};
    sdp_parameter_set const vps = skipZeros(in.vps);
    sdp_parameter_set const sps = skipZeros(in.sps);
    sdp_parameter_set const pps = skipZeros(in.pps);
    b.media("video", 98);
    b.line("a=rtpmap:98 H265/90000");
    std::uint8_t head[17];
    // Falls back to a bare fmtp when the profile is outside kProfileIds, the level is 0, or the
    // VPS has no more than 20 raw bytes or fewer than 17 unescaped ones.
    if (in.profile > 5 || in.level == 0 || !vps.data || vps.length <= 20 ||
        !unescapedHead(vps, head, sizeof head)) {
        b.line("a=fmtp:98 profile-space=0;");
        return true;
    }
    auto pair = [](char const* name, sdp_parameter_set const& set) {
        return set.data && set.length ? std::string(name) + base64(set) : std::string();
    };
    // Bytes 7 to 10 of the unescaped VPS give the compatibility indicator and bytes 11 to 16 the
    // interop constraints, both as hex. Each sprop part is left out when its set is missing.
    b.line("a=fmtp:98 profile-space=0; profile-id=%u; profile-compatibility-indicator=%s; "
           "tier-flag=%u; level-id=%u; interop-constraints=%s%s%s%s;",
           kProfileIds[in.profile], hex(head + 7, 4).c_str(), in.tier == 1 ? 1u : 0u,
           in.level, hex(head + 11, 6).c_str(), pair("; sprop-vps=", vps).c_str(),
           pair("; sprop-sps=", sps).c_str(), pair("; sprop-pps=", pps).c_str());
    return true;
}

bool writeVideo(Block& b, sdp_media_input const& in, ITraceChannel* trace)
{
    // A video packet under 160 bytes is refused before its format id is looked at.
    if (in.data_length < kVideoRecordSize) {
        RTSP_TRACE(trace, BV_TRACE_WARNING, "RTSP HUB: format packet doesn't have appropriate size");
        return false;
    }
    switch (in.format_id) {
    case FID_H264:
        return writeH264(b, in);
    case FID_HEVC:
        return writeHevc(b, in);
    case FID_JPEG:
        b.media("video", 26);
        return true;
    case FID_MPEG1_VIDEO:
    case FID_MPEG2_VIDEO:
        b.media("video", 32);
        b.line("a=rtpmap:32 MPV/90000");
        return true;
    default:
        RTSP_TRACE(trace, BV_TRACE_WARNING, "RTSP HUB: unsupported video format id 0x%08X",
                   in.format_id);
        return false;
    }
}

void writeAac(Block& b, sdp_media_input const& in)
{
    std::uint32_t const rate = in.sample_rate ? in.sample_rate : 48000;
    std::uint32_t const channels = in.channels ? in.channels : 2;
    // The record's configuration counts only in a 100-byte packet with a non-empty config, and at
    // most 64 bytes of it are written.
    bool const record = in.data_length == kAudioRecordSize && in.config && in.config_length;
    std::uint32_t const configLength = in.config_length < 64 ? in.config_length : 64;
    b.media("audio", 99);
    // LATM records put their configuration in the fmtp line, with cpresent 1 for the in-band form
    // and 0 for the out-of-band one.
    if (record && (in.record_format == FID_AAC_LATM_IN_BAND || in.record_format == FID_AAC_LATM_OUT_OF_BAND)) {
        b.line("a=rtpmap:99 MP4A-LATM/%u", rate);
        b.line("a=fmtp:99 cpresent=%d; config=%s", in.record_format == FID_AAC_LATM_IN_BAND ? 1 : 0,
               hex(in.config, configLength).c_str());
        return;
    }
    // An FID_AAC_LATM stream without an ADTS record gets only its rtpmap line.
    if (!(record && in.record_format == FID_AAC_ADTS) && in.format_id == FID_AAC_LATM) {
        b.line("a=rtpmap:99 MP4A-LATM/%u", rate);
        return;
    }
    char config[8];
    std::string text;
    // Otherwise the block is mpeg4-generic, with the ADTS record's configuration as hex or a
    // computed one: 44100 Hz stereo gives "1210".
    if (record && in.record_format == FID_AAC_ADTS) {
        text = hex(in.config, configLength);
    } else {
        std::snprintf(config, sizeof config, "%04X", aac_audio_specific_config(rate, channels));
        text = config;
    }
    b.line("a=rtpmap:99 mpeg4-generic/%u/%u", rate, channels);
    b.line("a=fmtp:99 streamtype=5; profile-level-id=1; mode=AAC-hbr; config=%s; "
           "SizeLength=13; IndexLength=3; IndexDeltaLength=3; Profile=1;",
           text.c_str());
}

bool writeAudio(Block& b, sdp_media_input const& in, ITraceChannel* trace)
{
    if (in.data_length != kAudioRecordSize && in.data_length != kAudioInfoSize) {
        RTSP_TRACE(trace, BV_TRACE_WARNING,
                   "RTSP HUB: audio format packet doesn't have appropriate size");
        return false;
    }
    std::uint32_t const id = in.format_id;
    if ((id & 0xFFFFFF00u) == 0x20300u) {
        writeAac(b, in);
    } else if (id == FID_G711_ULAW || id == FID_G711_ALAW) {
        b.media("audio", id == FID_G711_ULAW ? 0 : 8);
    } else if ((id & 0xFFFFFFF0u) == 0x20100u) {
        b.media("audio", 14);
        b.line("a=rtpmap:14 MPA/%u/%u", in.sample_rate, in.channels);
    } else if (id == FID_G726) {
        // kbits is 8 times the result of g726CodeBits: a result of 4 announces G726-32.
        unsigned int const kbits = 8 * g726CodeBits(in.data_rate);
        b.media("audio", 100);
        b.line("a=rtpmap:100 G726-%u/8000/1", kbits);
    } else if (id == FID_PCM_CAPTURE || id == FID_PCM_DECODED) {
        // Only 24-bit samples at 3 bytes per channel are described: 2 channels need 6 bytes per
        // frame.
        if (in.bits_per_sample != 24 || in.bytes_per_frame != 3 * in.channels) {
            RTSP_TRACE(trace, BV_TRACE_WARNING, "RTSP HUB: only BE 24/24 supported");
            return false;
        }
        b.media("audio", 103);
        b.line("a=rtpmap:103 L24/%u/%u", in.sample_rate, in.channels);
    } else {
        RTSP_TRACE(trace, BV_TRACE_WARNING, "RTSP HUB: unsupported audio format id 0x%08X", id);
        return false;
    }
    return true;
}

}  // namespace

std::uint16_t aac_audio_specific_config(std::uint32_t sampleRate, std::uint32_t channels)
{
    unsigned int index = 0;
    std::uint32_t best = ~0u;
    // Picks the nearest table rate, the first one on a tie. 46000 maps to 44100 (1900 away) rather
    // than 48000 (2000 away).
    for (unsigned int i = 0; i < sizeof kAacRates / sizeof kAacRates[0]; ++i) {
        std::uint32_t const distance =
            sampleRate > kAacRates[i] ? sampleRate - kAacRates[i] : kAacRates[i] - sampleRate;
        if (distance < best) {
            best = distance;
            index = i;
        }
    }
    // Example: 44100 Hz and 2 channels give 0x1000 | 4 << 7 | 2 << 3 = 0x1210; only the low 4 bits
    // of channels are kept.
    return static_cast<std::uint16_t>(0x1000 | index << 7 | (channels & 15) << 3);
}

std::size_t sdp_media_block(sdp_media_input const& input, unsigned int port, bool avpf,
                            char* buffer, std::size_t size, ITraceChannel* trace)
{
    Block block(port, avpf);
    std::uint32_t const id = input.format_id;
    bool written = false;
    // Identifiers whose upper 16 bits are 0x1000 get the metadata block. Otherwise upper bits 1, 2
    // and 3 select the video, audio and multiplexed writers.
    if ((id & 0xFFFF0000u) == 0x10000000u) {
        block.media("application", 101);
        block.line("a=rtpmap:101 vnd.onvif.metadata/90000");
        written = true;
    } else if ((id >> 16) == 1) {
        written = writeVideo(block, input, trace);
    } else if ((id >> 16) == 2) {
        written = writeAudio(block, input, trace);
    } else if ((id >> 16) == 3) {
        // A multiplexed stream is described only for a 180-byte packet and an id from 0x30040 to
        // 0x3004F.
        written = input.data_length == kTsRecordSize && (id & 0xFFFFFFF0u) == 0x30040u;
        if (written) {
            block.media("video", 33);
            block.line("a=rtpmap:33 MP2T/90000");
        } else {
            RTSP_TRACE(trace, BV_TRACE_WARNING,
                       "RTSP HUB: unsupported multiplexed format id 0x%08X", id);
        }
    } else {
        RTSP_TRACE(trace, BV_TRACE_WARNING, "RTSP HUB: unsupported format id 0x%08X", id);
    }
    // A refused format empties the buffer and returns 0, the same as a block that does not fit.
    if (!written) {
        if (size)
            buffer[0] = '\0';
        return 0;
    }
    return block.finish(buffer, size);
}

std::size_t sdp_fec_block(unsigned int port, unsigned int track, char* buffer, std::size_t size)
{
    int const length = std::snprintf(buffer, size,
                                     "m=application %u RTP/AVP 96\r\n"
                                     "a=rtpmap:96 ulpfec/90000\r\n"
                                     "a=recvonly\r\n"
                                     "a=control:track%u\r\n"
                                     "a=mid:%u\r\n",
                                     port, track, track);
    // A negative or truncated snprintf result empties the buffer and gives 0, so a cut block is
    // never returned.
    if (length < 0 || static_cast<std::size_t>(length) >= size) {
        if (size)
            buffer[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(length);
}
