/*
 * Parses one Transport header value, such as "RTP/AVP;unicast;client_port=5000-5001", into a
 * transport_spec and decides whether it can be served. The value is split at ';' and only the
 * first blank-delimited word of each field is kept. The first field is the protocol, the second
 * must say unicast or multicast, and readField handles the rest by prefix. The final decision
 * weighs multicast, interleaving and client ports against the protocol name.
 */
#include "TransportHeader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The first blank-delimited word of a ';'-delimited field.
std::string firstWord(char const* field, std::size_t length)
{
    std::size_t start = 0;
    while (start < length && isBlank(field[start]))
        ++start;
    std::size_t end = start;
    while (end < length && !isBlank(field[end]))
        ++end;
    return std::string(field + start, end - start);
}

bool readNumber(char const*& cursor, int base, unsigned long& value)
{
    // A digit must start the number (any hex digit in base 16), so strtoul cannot skip blanks or
    // read a sign. Out-of-range values come back as ULONG_MAX and are cut by the caller's cast or
    // mask.
    if (!std::isxdigit(static_cast<unsigned char>(*cursor)))
        return false;
    if (base == 10 && !std::isdigit(static_cast<unsigned char>(*cursor)))
        return false;
    char* end = nullptr;
    value = std::strtoul(cursor, &end, base);
    cursor = end;
    return true;
}

// "a" or "a-b"; false when a cannot be read.
bool readPair(char const* text, std::uint16_t pair[2], unsigned long mask)
{
    unsigned long value = 0;
    if (!readNumber(text, 10, value))
        return false;
    // The mask keeps interleaved channels within 0..255, so "interleaved=257-258" stores 1 and 2.
    pair[0] = static_cast<std::uint16_t>(value & mask);
    // A missing or unreadable second number leaves pair[1] at 0 from the reset; "5000-" gives
    // {5000, 0}.
    if (*text == '-') {
        ++text;
        if (readNumber(text, 10, value))
            pair[1] = static_cast<std::uint16_t>(value & mask);
    }
    return true;
}

bool startsWith(std::string const& word, char const* prefix, char const*& rest)
{
    std::size_t const length = std::strlen(prefix);
    if (word.compare(0, length, prefix) != 0)
        return false;
    rest = word.c_str() + length;
    return true;
}

// One further field; false when a known prefix has no number.
bool readField(transport_spec& transportFields, std::string const& word, bool& sawClientPort)
{
    char const* rest = nullptr;
    unsigned long value = 0;
    if (startsWith(word, "destination=", rest)) {
        // The destination is everything after '=' up to the field's first blank. An empty value
        // still sets has_destination.
        transportFields.destination = rest;
        transportFields.has_destination = true;
        return true;
    }
    if (startsWith(word, "interleaved=", rest)) {
        transportFields.interleaved = 1;
        return readPair(rest, transportFields.port, 0xFF);
    }
    if (startsWith(word, "ttl=", rest)) {
        if (!readNumber(rest, 10, value))
            return false;
        transportFields.ttl = static_cast<std::uint8_t>(value);
        return true;
    }
    if (startsWith(word, "port=", rest) || startsWith(word, "server_port=", rest))
        return readPair(rest, transportFields.port, 0xFFFF);
    if (startsWith(word, "client_port=", rest)) {
        sawClientPort = true;
        return readPair(rest, transportFields.client_port, 0xFFFF);
    }
    if (startsWith(word, "ssrc=", rest)) {
        if (!readNumber(rest, 16, value))
            return false;
        transportFields.ssrc = static_cast<std::uint32_t>(value);
        return true;
    }
    // Unknown prefixes and empty fields are accepted and ignored.
    return true;
}

bool isRtpProfile(std::string const& protocol)
{
    return protocol == "RTP/AVP" || protocol == "RTP/AVP/UDP" || protocol == "RTP/AVPF" ||
           protocol == "RTP/AVPF/UDP";
}

}  // namespace

int parse_transport(transport_spec& transportFields, char const* value)
{
    transportFields = transport_spec{};
    if (!value)
        return 0;
    bool sawClientPort = false;
    int index = 0;
    // The break comes before the increment, so a value without ';' leaves index at 0.
    for (char const* field = value;; ++index) {
        char const* const end = std::strchr(field, ';');
        std::size_t const length = end ? static_cast<std::size_t>(end - field) : std::strlen(field);
        std::string const word = firstWord(field, length);
        if (index == 0) {
            if (word.empty())
                return 0;
            transportFields.protocol = word;
        } else if (index == 1) {
            if (word != "unicast" && word != "multicast")
                return 0;
            transportFields.multicast = word == "multicast";
        } else if (!readField(transportFields, word, sawClientPort)) {
            return 0;
        }
        if (!end)
            break;
        field = end + 1;
    }
    // A bare protocol without the unicast/multicast field is refused.
    if (index < 1)
        return 0;
    // Multicast needs an RTP profile and no interleaving. Interleaving needs "RTP/AVP/TCP" and no
    // client_port field. Anything else is unicast and needs a nonzero first client port with an
    // RTP profile, "ZIXI" or "TS/UDP". Protocol names compare case-sensitively.
    if (transportFields.multicast)
        return !transportFields.interleaved && isRtpProfile(transportFields.protocol);
    if (transportFields.interleaved)
        return !sawClientPort && transportFields.protocol == "RTP/AVP/TCP";
    return transportFields.client_port[0] != 0 &&
           (isRtpProfile(transportFields.protocol) || transportFields.protocol == "ZIXI" || transportFields.protocol == "TS/UDP");
}
