/*
 * Reads a SAP announcement in two steps: sap_read_header checks the fixed header, copies the
 * origin and hash and finds where the SDP text starts, and sap_read_sdp then fills a SapSession
 * from that text. The SDP reader walks the lines in order. A position, advanced through the
 * kLineRules table, decides which line types may come next, and any line out of place or failing
 * its reader rejects the whole text. Each media line opens a new SapMedia that later media-level
 * lines fill.
 */
#include "SapSession.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kSapHeaderSize = 4;
// sizeof counts the terminator, so the type is skipped only when a NUL byte follows it;
// application/sdp followed by x is not skipped.
constexpr char kSdpType[] = "application/sdp";

// Where the reader stands after a line; each line type may follow only the
// positions of its row below.
enum Position {
    AT_START = -1,
    AT_V,
    AT_O,
    AT_S,
    AT_I,
    AT_U,
    AT_E,
    AT_P,
    AT_C,
    AT_B,
    AT_T,
    AT_Z,
    AT_K,
    AT_A,
    AT_M,
    AT_MEDIA_I,
    AT_MEDIA_C,
    AT_MEDIA_B,
    AT_MEDIA_K,
    AT_MEDIA_A,
};

struct LineRule {
    char type;
    int after;  // the earliest position it may follow
    int until;  // the latest
    Position position;
};

// A repeatable line may follow its own position; a line at most once only
// earlier ones. The first matching row wins, so a type with a session and a
// media row has the session row first.
constexpr LineRule kLineRules[] = {
    {'v', AT_START, AT_START, AT_V},
    {'o', AT_V, AT_V, AT_O},
    {'s', AT_O, AT_O, AT_S},
    {'i', AT_S, AT_S, AT_I},
    {'u', AT_S, AT_I, AT_U},
    {'e', AT_S, AT_E, AT_E},
    {'p', AT_S, AT_P, AT_P},
    {'c', AT_S, AT_P, AT_C},
    {'b', AT_S, AT_B, AT_B},
    {'t', AT_S, AT_T, AT_T},
    {'r', AT_T, AT_T, AT_T},
    {'z', AT_T, AT_T, AT_Z},
    {'k', AT_T, AT_Z, AT_K},
    {'a', AT_T, AT_A, AT_A},
    {'m', AT_T, AT_MEDIA_A, AT_M},
    {'i', AT_M, AT_M, AT_MEDIA_I},
    {'c', AT_M, AT_MEDIA_I, AT_MEDIA_C},
    {'b', AT_M, AT_MEDIA_B, AT_MEDIA_B},
    {'k', AT_M, AT_MEDIA_B, AT_MEDIA_K},
    {'a', AT_M, AT_MEDIA_A, AT_MEDIA_A},
};

// The first matching row wins: 'a' at AT_M (13) misses the session row, which ends at AT_A (12),
// and takes the media row, giving AT_MEDIA_A.
const LineRule* ruleFor(char type, int position)
{
    for (LineRule const& rule : kLineRules)
        if (rule.type == type && position >= rule.after && position <= rule.until)
            return &rule;
    return nullptr;
}

bool readOrigin(const char* value, SapSession& session)
{
    char user[65] = {};
    char network[21] = {};
    char address[512] = {};
    unsigned type = 0;
    if (std::sscanf(value, "%64s %llu %llu %20s IP%u %511s", user, &session.sessionId,
                    &session.sessionVersion, network, &type, address) != 6)
        return false;
    if (std::strcmp(network, "IN") != 0 || (type != 4 && type != 6))
        return false;
    session.userName = user;
    session.addressType = type;
    session.unicastAddress = address;
    return true;
}

bool readConnection(const char* value, std::string& address, unsigned& count)
{
    unsigned family = 0;
    char text[65] = {};
    unsigned first = 0;
    unsigned second = 0;
    int const fields = std::sscanf(value, "IN%*[ ]IP%u %64[^/]/%u/%u", &family, text, &first,
                                   &second);
    if (fields < 2 || (family != 4 && family != 6))
        return false;
    unsigned char converted[16];
    if (inet_pton(family == 4 ? AF_INET : AF_INET6, text, converted) != 1)
        return false;
    address = text;
    // IPv4 says address/ttl/count, IPv6 address/count.
    if (family == 4)
        count = fields == 4 ? second : 1;
    else
        count = fields >= 3 ? first : 1;
    return true;
}

// 'video 49170/2 RTP/AVP 31' gives port 49170, port count 2, protocol RTP/AVP and formats '31'; %n
// marks where the port part ends, which must be at a space, and formats must not be empty.
bool readMedia(const char* value, SapMedia& media)
{
    int portEnd = -1;
    int countEnd = -1;
    unsigned port = 0;
    unsigned count = 1;
    int const fields = std::sscanf(value, "%*s %u%n/%u%n", &port, &portEnd, &count, &countEnd);
    if (fields < 1)
        return false;
    const char* rest = value + (fields == 2 ? countEnd : portEnd);
    if (*rest != ' ')
        return false;
    ++rest;
    char protocol[128] = {};
    int formatsAt = -1;
    if (std::sscanf(rest, "%127s%*[ ]%n", protocol, &formatsAt) < 1 || formatsAt < 0 ||
        rest[formatsAt] == '\0')
        return false;
    media.port = port;
    media.portCount = fields == 2 ? count : 1;
    media.protocol = protocol;
    media.formats = rest + formatsAt;
    return true;
}

// Splits at the first colon: 'rtpmap:96 H264/90000' gives rtpmap and '96 H264/90000', while
// 'recvonly' keeps an empty value.
SapAttribute readAttribute(std::string const& value)
{
    std::size_t const colon = value.find(':');
    if (colon == std::string::npos)
        return {value, std::string()};
    return {value.substr(0, colon), value.substr(colon + 1)};
}

// False rejects the whole text; line types with no case here are accepted without being read.
bool readLine(const LineRule& rule, std::string const& value, bool keepAttributes,
              SapSession& session)
{
    switch (rule.position) {
    case AT_V: return value.compare(0, 1, "0") == 0;
    case AT_O: return readOrigin(value.c_str(), session);
    case AT_S:
        session.name = value;
        return !value.empty();
    case AT_C: return readConnection(value.c_str(), session.address, session.addressCount);
    case AT_MEDIA_C:
        // media.back() exists here, because the rules admit a media-level line only after an m
        // line.
        return readConnection(value.c_str(), session.media.back().address,
                              session.media.back().addressCount);
    case AT_M: {
        SapMedia media;
        media.address = session.address;
        media.addressCount = session.addressCount;
        if (!readMedia(value.c_str(), media))
            return false;
        session.media.push_back(std::move(media));
        return true;
    }
    case AT_A:
    case AT_MEDIA_A:
        if (keepAttributes) {
            auto& list =
                rule.position == AT_A ? session.attributes : session.media.back().attributes;
            list.push_back(readAttribute(value));
        }
        return true;
    default: return true;
    }
}

}  // namespace

bool sap_read_header(const uint8_t* data, std::size_t size, SapHeader& header)
{
    if (!data || size < 7)
        return false;
    // Version 1, an announcement, neither encrypted nor compressed.
    if ((data[0] & 0xE7) != 0x20)
        return false;
    std::size_t const originSize = (data[0] & 0x10) ? 16 : 4;
    // The authentication length counts 32-bit words: an IPv4 origin with length 2 puts the payload
    // at 4 + 4 + 8 = 16.
    std::size_t const payloadAt = kSapHeaderSize + originSize + std::size_t(data[1]) * 4;
    if (payloadAt > size)
        return false;
    header = SapHeader{};
    // A 4-byte origin lands in the last 4 bytes of the 16-byte field, after zeros.
    std::memcpy(header.origin + 16 - originSize, data + kSapHeaderSize, originSize);
    header.hash = uint16_t(data[2] << 8 | data[3]);
    const char* payload = reinterpret_cast<const char*>(data) + payloadAt;
    std::size_t length = size - payloadAt;
    if (length >= sizeof kSdpType && std::memcmp(payload, kSdpType, sizeof kSdpType) == 0) {
        payload += sizeof kSdpType;
        length -= sizeof kSdpType;
    }
    if (length < 3 || std::memcmp(payload, "v=0", 3) != 0)
        return false;
    header.payload = payload;
    header.payloadLength = length;
    return true;
}

bool sap_read_sdp(const char* text, std::size_t length, bool keepAttributes,
                  SapSession& session)
{
    if (!text)
        return false;
    std::size_t const end = std::string(text, length).find('\0');
    std::string const body(text, end == std::string::npos ? length : end);
    int position = AT_START;
    for (std::size_t start = 0; start < body.size();) {
        std::size_t lineEnd = body.find('\n', start);
        if (lineEnd == std::string::npos)
            lineEnd = body.size();
        std::string line = body.substr(start, lineEnd - start);
        start = lineEnd + 1;
        // Everything from a CR on is dropped, so CRLF and LF endings read the same.
        std::size_t const cr = line.find('\r');
        if (cr != std::string::npos)
            line.resize(cr);
        // Every line needs a type letter and '=', so an empty line in the middle rejects the text;
        // a final newline adds no line, since the loop ends at the body's end.
        if (line.size() < 2 || line[1] != '=')
            return false;
        LineRule const* rule = ruleFor(line[0], position);
        if (!rule || !readLine(*rule, line.substr(2), keepAttributes, session))
            return false;
        position = rule->position;
    }
    return true;
}
