/*
 * Reads an SDP description into a media_session in two passes. The first pass cuts the text into
 * lines and dispatches each by its type letter. A Reader tracks whether a media section has begun,
 * whether sections overflow the slots, and the session-level ntp-64 extension id. The second pass
 * derives each slot's format, copies the extension id into it and decodes H.264 or HEVC parameter
 * sets. Output pins are then numbered per kind and FEC groups are linked.
 */
#include "sdp.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base64.h"
#include "MediaSession.h"
#include "RtpFormats.h"
#include "RtspText.h"
#include "RtspTrace.h"
#include "hex/HexDigit.h"

namespace sdp {
namespace {

constexpr std::size_t kLineLimit = 2048;
constexpr char kNtp64Uri[] = "urn:ietf:params:rtp-hdrext:ntp-64";

// Reader state across the lines of one description.
struct Reader {
    media_session& session;
    // Once set it stays set, so the attributes and connection lines of every later m-section are
    // dropped.
    bool ignoring = false;           // m-sections beyond the 16 slots
    // Only the last session-level extmap counts; an extmap for another URI resets it to 0.
    std::uint32_t extension_id = 0;  // session-level ntp-64 header extension
};

bool startsWith(char const* text, char const* prefix, char const** rest)
{
    std::size_t const length = std::strlen(prefix);
    if (std::strncmp(text, prefix, length) != 0)
        return false;
    *rest = text + length;
    return true;
}

// Skips a decimal number and the blanks behind it; false without a number.
bool skipNumberAndBlanks(char const*& cursor)
{
    if (!std::isdigit(static_cast<unsigned char>(*cursor)))
        return false;
    while (std::isdigit(static_cast<unsigned char>(*cursor)))
        ++cursor;
    while (*cursor == ' ' || *cursor == '\t')
        ++cursor;
    return true;
}

void readConnection(Reader& r, char* value)
{
    lower_until(value, '\0');
    char address[64] = {};
    if (std::sscanf(value, "in ip%*c %63[^/]", address) != 1)
        return;
    // Before the first m= line the address belongs to the session; after it, to the latest slot.
    if (!r.session.media_section_seen)
        std::memcpy(r.session.connection_address, address, sizeof address);
    else if (!r.ignoring)
        r.session.slots[r.session.slot_count - 1].address = CMetaString(address);
}

void readMedia(Reader& r, char const* value)
{
    r.session.media_section_seen = 1;
    // The slot is claimed even if the line below fails to parse, so slots follow the m= lines one
    // to one.
    if (r.session.slot_count >= kMediaSessionSlots) {
        r.ignoring = true;
        return;
    }
    media_entity& slot = r.session.slots[r.session.slot_count++];
    unsigned short port = 0;
    unsigned short payload = 0;
    char profile[16] = {};
    // "video 5004 RTP/AVPF 96" gives port 5004, payload type 96 and NACK on. Only the first listed
    // payload type is read.
    if (std::sscanf(value, "%*s %hu %15s %hu", &port, profile, &payload) == 3) {
        slot.rtp_port = port;
        slot.payload_type = static_cast<std::uint8_t>(payload);
        slot.nack_enabled = std::strcmp(profile, "RTP/AVPF") == 0;
    }
}

void readSessionAttribute(Reader& r, char const* value)
{
    char const* rest = nullptr;
    if (startsWith(value, "group:FEC ", &rest)) {
        char group[128];
        copy_bounded(group, sizeof group, rest, std::strlen(rest));
        if (*group)
            r.session.fec_groups.emplace_back(group);
    } else if (startsWith(value, "control:", &rest)) {
        char control[64] = {};
        if (std::sscanf(rest, "%63s", control) == 1) {
            // A control of "*" stands for the session URL itself and is stored as an empty string.
            char const* const url = std::strcmp(control, "*") ? control : "";
            copy_bounded(r.session.session_control, sizeof r.session.session_control, url,
                         std::strlen(url));
        }
    } else if (startsWith(value, "extmap:", &rest)) {
        unsigned int id = 0;
        char uri[128] = {};
        // The ntp-64 URI counts only when it stands whole or is followed by a space, so a longer
        // URI with the same prefix resets the id.
        if (std::sscanf(rest, "%u %127[^\r\n]", &id, uri) == 2)
            r.extension_id = std::strncmp(uri, kNtp64Uri, sizeof kNtp64Uri - 1) == 0 &&
                                     (uri[sizeof kNtp64Uri - 1] == '\0' ||
                                      uri[sizeof kNtp64Uri - 1] == ' ')
                                 ? id
                                 : 0;
    }
}

void readMediaAttribute(Reader& r, char const* value)
{
    if (r.ignoring)
        return;
    media_entity& slot = r.session.slots[r.session.slot_count - 1];
    char const* rest = nullptr;
    if (startsWith(value, "control:", &rest)) {
        char control[64] = {};
        if (std::sscanf(rest, "%63s", control) == 1)
            std::memcpy(slot.name, control, sizeof control);
    } else if (startsWith(value, "rtpmap:", &rest)) {
        char name[16] = {};
        unsigned int clock = 0;
        unsigned int channels = 0;
        // "96 H264/90000" matches 2 and keeps the earlier channel count, while "97 L24/48000/2"
        // matches 3.
        int const matched = std::sscanf(rest, "%*u %15[^/]/%u/%u", name, &clock, &channels);
        if (matched >= 1) {
            std::memcpy(slot.encoding_name, name, sizeof name);
            slot.is_fec = strcasecmp(name, "ulpfec") == 0;
        }
        if (matched >= 2)
            slot.clock_rate = clock;
        if (matched >= 3)
            slot.channels = channels;
    } else if (startsWith(value, "fmtp:", &rest)) {
        // Skipping the payload number leaves only the parameter text; a line without a leading
        // number is ignored.
        if (skipNumberAndBlanks(rest))
            copy_bounded(slot.format_parameters, sizeof slot.format_parameters, rest,
                         std::strlen(rest));
    } else if (std::strcmp(value, "sendonly") == 0) {
        slot.back_channel = 1;
    } else if (startsWith(value, "mid:", &rest)) {
        char mid[16] = {};
        if (std::sscanf(rest, "%15s", mid) == 1)
            std::memcpy(slot.media_id, mid, sizeof mid);
    }
}

void readLine(Reader& r, char* line)
{
    // Lines must have the form "<letter>=<value>"; empty or malformed lines are skipped.
    if (!line[0] || line[1] != '=')
        return;
    char* const value = line + 2;
    switch (line[0]) {
    case 'o':
        lower_until(value, '\0');
        // Skips the user name, session id and version, then reads the address after "in ip4" or
        // "in ip6".
        std::sscanf(value, "%*s %*s %*s in ip%*c %63s", r.session.origin_address);
        break;
    case 's':
        copy_bounded(r.session.session_name, sizeof r.session.session_name, value,
                     std::strlen(value));
        break;
    case 'c':
        readConnection(r, value);
        break;
    case 'm':
        readMedia(r, value);
        break;
    case 'a':
        if (r.session.media_section_seen)
            readMediaAttribute(r, value);
        else
            readSessionAttribute(r, value);
        break;
    default:
        break;
    }
}

// The value of "<key>" in the format parameters, up to a blank or ';'.
std::string fmtpValue(char const* parameters, char const* key)
{
    // Takes the first occurrence anywhere in the text;
    // "packetization-mode=1;sprop-parameter-sets=X,Y" with key "sprop-parameter-sets=" gives
    // "X,Y".
    char const* found = std::strstr(parameters, key);
    if (!found)
        return std::string();
    found += std::strlen(key);
    return std::string(found, std::strcspn(found, " ;\t"));
}

// Decodes one base64 parameter set; one that would not fit stays empty.
void decodeParameterSet(std::string const& text, std::uint8_t* out, std::uint32_t& length)
{
    length = 0;
    // Four characters yield at most three bytes. 684 characters (513 bytes) are skipped, while 680
    // characters (510 bytes) are decoded.
    if (text.empty() || text.size() / 4 * 3 > 512)
        return;
    std::size_t produced = 0;
    // A malformed group stops decoding, and the bytes of the groups before it are kept.
    base64_decode(text.data(), text.size(), out, nullptr, &produced);
    length = static_cast<std::uint32_t>(produced);
}

bool readParameterSets(media_session& session, media_entity& slot)
{
    if (slot.format_id == FID_RTP_H264) {
        std::string const mode = fmtpValue(slot.format_parameters, "packetization-mode=");
        // Modes 0 and 1, or no mode at all, are accepted; a higher mode makes Parse fail.
        if (!mode.empty() && std::strtoul(mode.c_str(), nullptr, 10) > 1) {
            RTSP_TRACE(session.trace, BV_TRACE_ERROR,
                       "RTSP HUB: h264 packetization mode not supported");
            return false;
        }
        std::string const sets = fmtpValue(slot.format_parameters, "sprop-parameter-sets=");
        std::size_t const comma = sets.find(',');
        decodeParameterSet(sets.substr(0, comma), slot.sps, slot.sps_length);
        // Without a comma only the SPS is decoded, and the PPS stays as it was.
        if (comma != std::string::npos)
            decodeParameterSet(sets.substr(comma + 1), slot.pps, slot.pps_length);
    } else if (slot.format_id == FID_RTP_HEVC) {
        decodeParameterSet(fmtpValue(slot.format_parameters, "sprop-vps="), slot.vps,
                           slot.vps_length);
        decodeParameterSet(fmtpValue(slot.format_parameters, "sprop-sps="), slot.sps,
                           slot.sps_length);
        decodeParameterSet(fmtpValue(slot.format_parameters, "sprop-pps="), slot.pps,
                           slot.pps_length);
    }
    return true;
}

// Calls f with each token of the format parameters (blanks and ';' apart)
// until it returns true.
template <class F>
void findToken(char const* parameters, F f)
{
    char const* cursor = parameters;
    while (*cursor) {
        cursor += std::strspn(cursor, " \t;");
        std::size_t const length = std::strcspn(cursor, " \t;");
        // An empty token occurs only at the end of the text.
        if (!length)
            break;
        if (f(std::string(cursor, length)))
            return;
        cursor += length;
    }
}

bool hexValue(std::string const& token, char const* key, unsigned long& value)
{
    std::size_t const length = std::strlen(key);
    // A hex digit must follow the key directly, so a token that equals the key fails.
    if (token.compare(0, length, key) != 0 || !std::isxdigit(static_cast<unsigned char>(token[length])))
        return false;
    value = std::strtoul(token.c_str() + length, nullptr, 16);
    return true;
}

// The configuration may be longer than 16 bits (an explicit SBR extension
// behind the AudioSpecificConfig, as ffmpeg writes it): its first four
// digits are the part the depacketizer uses.
void readAacConfig(media_entity& slot)
{
    findToken(slot.format_parameters, [&](std::string const& token) {
        unsigned long value = 0;
        // Cutting the token to 11 characters keeps at most four hex digits: "config=13100000"
        // gives 0x1310 and "config=1190" gives 0x1190.
        if (!hexValue(token.substr(0, 11), "config=", value))
            return false;
        slot.aac_config = static_cast<std::uint16_t>(value);
        return true;
    });
}

void readLatmConfig(media_entity& slot)
{
    bool cpresent = false;
    bool config = false;
    findToken(slot.format_parameters, [&](std::string const& token) {
        unsigned long value = 0;
        // Only the first cpresent and the first config count; cpresent is read as hexadecimal.
        if (!cpresent && hexValue(token, "cpresent=", value)) {
            slot.latm_cpresent = static_cast<std::int16_t>(value);
            cpresent = true;
        } else if (!config && token.compare(0, 7, "config=") == 0) {
            std::uint32_t n = 0;
            // Reads two hex digits per byte, up to the size of latm_config. An odd trailing digit
            // or a non-hex pair ends the copy.
            for (std::size_t i = 7; i + 1 < token.size() && n < sizeof slot.latm_config; i += 2) {
                int const high = hex::digitValue(token[i]);
                int const low = hex::digitValue(token[i + 1]);
                if (high < 0 || low < 0)
                    break;
                slot.latm_config[n++] = static_cast<std::uint8_t>(high << 4 | low);
            }
            slot.latm_config_length = n;
            config = true;
        }
        return cpresent && config;
    });
}

void numberStreams(media_session& session)
{
    unsigned int next[4] = {100, 200, 300, 400};
    for (unsigned int i = 0; i < session.slot_count; ++i) {
        std::uint32_t const format = session.slots[i].format_id;
        // Transport streams get pins from 100, two groups of format ids selected by their bits
        // above the low twelve get 200 and 300, and every other format gets 400. Two TS slots and
        // one other slot get 100, 101 and 400.
        int const kind = format == FID_RTP_TS                     ? 0
                         : (format & 0xFFFFF000u) == 0x501000u ? 1
                         : (format & 0xFFFFF000u) == 0x502000u ? 2
                                                                : 3;
        session.slots[i].output_pin = next[kind]++;
    }
}

void linkFecGroup(media_session& session, char const* group)
{
    media_entity* media = nullptr;
    media_entity* fec[2] = {};
    int fecCount = 0;
    std::vector<char> text(group, group + std::strlen(group) + 1);
    // The first id that names a non-FEC slot picks the protected media. Later matches become its
    // FEC streams, column first and row second; any further matches are ignored. A FEC slot listed
    // before the media is skipped.
    for (char* id = std::strtok(text.data(), " \t"); id; id = std::strtok(nullptr, " \t")) {
        for (unsigned int i = 0; i < session.slot_count; ++i) {
            media_entity& slot = session.slots[i];
            if (std::strcmp(slot.media_id, id) != 0)
                continue;
            if (!media) {
                if (!slot.is_fec)
                    media = &slot;
            } else if (&slot != media && fecCount < 2) {
                fec[fecCount++] = &slot;
            }
        }
    }
    if (!media)
        return;
    for (int k = 0; k < fecCount; ++k) {
        fec[k]->protected_slot = media;
        fec[k]->kind = k == 0 ? connection_parameters::KIND_FEC_COLUMN
                              : connection_parameters::KIND_FEC_ROW;
    }
    // With fewer than two FEC streams, the missing pointers are null.
    media->column_fec = fec[0];
    media->row_fec = fec[1];
}

}  // namespace

int Parse(media_session& session, char const* text)
{
    // A null text leaves the session unchanged and counts as success.
    if (!text)
        return 1;
    Reader r{session};
    char line[kLineLimit];
    for (char const* cursor = text; *cursor;) {
        std::size_t const length = std::strcspn(cursor, "\r\n");
        // Lines longer than kLineLimit - 1 are truncated, but the cursor still skips the whole
        // line.
        copy_bounded(line, sizeof line, cursor, length);
        readLine(r, line);
        cursor += length;
        cursor += std::strspn(cursor, "\r\n");
    }
    for (unsigned int i = 0; i < session.slot_count; ++i) {
        media_entity& slot = session.slots[i];
        slot.format_id = media_format_of(session, i);
        slot.ntp64_extension_id = r.extension_id;
        // On failure, pins are not numbered and FEC groups are not linked.
        if (!readParameterSets(session, slot))
            return 0;
    }
    numberStreams(session);
    for (CMetaString const& group : session.fec_groups)
        linkFecGroup(session, group.charArray());
    return 1;
}

std::uint32_t media_format_of(media_session& session, unsigned int index)
{
    if (index >= kMediaSessionSlots)
        return 0xFFFFFFFFu;
    media_entity& slot = session.slots[index];
    lower_until(slot.encoding_name, '\0');
    // Static payload types are checked first and win over any rtpmap name; some of them also fix
    // the clock rate.
    switch (slot.payload_type) {
    case 0: slot.clock_rate = 8000; return FID_RTP_G711_ULAW;
    case 8: slot.clock_rate = 8000; return FID_RTP_G711_ALAW;
    case 14: return FID_RTP_MPEG_AUDIO;
    case 26: slot.clock_rate = 90000; return FID_RTP_JPEG;
    case 32: return FID_RTP_MPEG_VIDEO;
    case 33: return FID_RTP_TS;
    default: break;
    }
    char const* const name = slot.encoding_name;
    if (!std::strcmp(name, "h264") || !std::strcmp(name, "h265")) {
        slot.parameter_sets_pending = 1;
        return name[3] == '4' ? FID_RTP_H264 : FID_RTP_HEVC;
    }
    if (!std::strcmp(name, "mpeg4-generic")) {
        readAacConfig(slot);
        return FID_RTP_AAC;
    }
    if (!std::strcmp(name, "mp4a-latm")) {
        readLatmConfig(slot);
        return FID_RTP_AAC_LATM;
    }
    // Matches "g726" alone or followed by '-', as in "g726-32".
    if (!std::strncmp(name, "g726", 4) && (name[4] == '-' || name[4] == '\0'))
        return FID_RTP_G726;
    if (!std::strcmp(name, "ulpfec"))
        return FID_RTP_FEC;
    if (!std::strcmp(name, "l24"))
        return FID_RTP_L24;
    // Unknown names get the same value as an index out of range.
    return 0xFFFFFFFFu;
}

}  // namespace sdp
