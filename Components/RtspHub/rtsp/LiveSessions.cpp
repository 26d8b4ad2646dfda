/*
 * Parses the configured live-session list into live_session records. parse_live_uris splits the
 * text on ';' and hands each entry to read_entry, which takes the name before '='. split_items
 * cuts the rest into inputs, address, port and TTL, counting them as scanf patterns would, and
 * read_inputs turns the first item into input numbers. The address helpers map IPv4 and IPv6 text
 * to 16 bytes, so the validity and multicast checks share one path.
 */
#include "LiveSessions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "RtspTrace.h"

namespace {

std::string trim(std::string const& text)
{
    // Only spaces and tabs count as blanks; all-blank text gives an empty string.
    std::size_t const first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    std::size_t const last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A 16-bit decimal item as "%hu" reads it; absent or unreadable gives 0.
std::uint16_t read_u16(std::string const& text)
{
    char const* begin = text.c_str();
    char* end = nullptr;
    // Leading blanks are skipped. The cast keeps only the low 16 bits, so 70000 gives 4464.
    unsigned long const value = std::strtoul(begin, &end, 10);
    if (end == begin)
        return 0;
    return static_cast<std::uint16_t>(value);
}

// Splits "inputs:address:port:ttl" after the name. Returns the item count
// beyond the name (1 to 4) as the scanf patterns would have counted them.
int split_items(std::string const& rest, std::string items[4])
{
    // items[0] is the input list; with no ':' the whole rest is that list.
    std::size_t const colon = rest.find(':');
    items[0] = rest.substr(0, colon);
    if (items[0].empty())
        return 0;
    if (colon == std::string::npos)
        return 1;
    std::string tail = rest.substr(colon + 1);
    std::size_t next;
    // Any '[' anywhere in the rest selects the bracket form, which then requires the address item
    // to start with it.
    if (rest.find('[') != std::string::npos) {
        // "[address]" of at most 39 characters
        std::size_t const close = tail.find(']');
        // close == 1 is an empty "[]", and close above 40 means more than 39 characters.
        if (tail.empty() || tail[0] != '[' || close == std::string::npos || close == 1 ||
            close > 40)
            return 1;
        items[1] = tail.substr(1, close - 1);
        next = close + 1;
    } else {
        std::size_t const end = tail.find(':');
        items[1] = tail.substr(0, end);
        // An address over 15 characters still counts as an item, as a width-limited scanf field
        // would, and it then fails the IP check in read_entry.
        if (items[1].empty() || items[1].size() > 15)
            return items[1].empty() ? 1 : 2;
        next = end;
    }
    int count = 2;
    for (int i = 2; i < 4 && next != std::string::npos && next < tail.size() && tail[next] == ':';
         ++i) {
        std::size_t const end = tail.find(':', next + 1);
        items[i] = tail.substr(next + 1, end == std::string::npos ? end : end - next - 1);
        if (items[i].empty() || !std::isdigit(static_cast<unsigned char>(items[i][0])))
            break;
        ++count;
        next = end;
    }
    return count;
}

void read_inputs(std::string const& text, live_session& session, ITraceChannel* trace)
{
    std::size_t position = 0;
    while (position < text.size() && session.inputs.size() < kMaxSessionInputs) {
        // Commas, spaces and tabs separate inputs, and empty words between them are skipped.
        std::size_t const end = text.find_first_of(", \t", position);
        std::string const word = text.substr(position, end == std::string::npos ? end : end - position);
        position = end == std::string::npos ? text.size() : end + 1;
        if (word.empty())
            continue;
        // A word that is not a number reads as 0 and is dropped, while "5x" reads as 5. Repeated
        // inputs are stored again.
        long const input = std::strtol(word.c_str(), nullptr, 10);
        if (input < 1 || input > static_cast<long>(kRtspServerInputs)) {
            RTSP_TRACE(trace, 4, "RTSP HUB: wrong input id: %d",
                       static_cast<int>(std::clamp(input, -1L, 0x7FFFFFFFL)));
            continue;
        }
        session.inputs.push_back(static_cast<unsigned int>(input));
    }
}

bool read_entry(std::string const& entry, live_session& session, ITraceChannel* trace)
{
    std::size_t const equals = entry.find('=');
    std::string const head = equals == std::string::npos ? entry : entry.substr(0, equals);
    std::string const trimmed = trim(head);
    // The name is the first word before '=', so "cam one=1" names the session "cam".
    std::string const word = trimmed.substr(0, trimmed.find_first_of(" \t"));
    std::string items[4];
    // The count is one for the name plus the items; below 2 the entry has no input list.
    int const count = equals == std::string::npos || head.empty() || word.empty()
                          ? 0
                          : 1 + split_items(entry.substr(equals + 1), items);
    if (count < 2) {
        RTSP_TRACE(trace, 3,
                   "RTSP HUB: wrong uri format '%s'. In case of IPv6 address must be in a square "
                   "brackets, for ex. 'name=1,2:[2001::1]'",
                   entry.c_str());
        return false;
    }
    session.name = word;
    session.lower_name = word;
    std::transform(word.begin(), word.end(), session.lower_name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A count of three or more means an address is present. Port and TTL read as 0 when absent.
    if (count >= 3) {
        if (!is_ip_address(items[1])) {
            RTSP_TRACE(trace, 3, "RTSP HUB: wrong IP '%s'", items[1].c_str());
            return false;
        }
        session.address = items[1];
        session.multicast = is_multicast_address(items[1]);
        session.base_port = count >= 4 ? read_u16(items[2]) : 0;
        session.ttl = static_cast<std::uint8_t>(count >= 5 ? read_u16(items[3]) : 0);
    }
    read_inputs(items[0], session, trace);
    return true;
}

}  // namespace

bool ip_address_bytes(std::string const& text, unsigned char (&out)[16])
{
    std::string const plain = text.substr(0, text.find('%'));
    unsigned char v4[4];
    // The IPv4 path is tried only when there is no '%', and its result becomes ::ffff:a.b.c.d.
    if (plain.size() == text.size() && inet_pton(AF_INET, text.c_str(), v4) == 1) {
        static unsigned char const kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        std::memcpy(out, kMapped, sizeof kMapped);
        std::memcpy(out + 12, v4, sizeof v4);
        return true;
    }
    // The scope after '%' is dropped before the IPv6 parse.
    return inet_pton(AF_INET6, plain.c_str(), out) == 1;
}

bool is_ip_address(std::string const& text)
{
    unsigned char bytes[16];
    return ip_address_bytes(text, bytes);
}

bool is_multicast_address(std::string const& text)
{
    unsigned char bytes[16];
    if (!ip_address_bytes(text, bytes))
        return false;
    bool const mapped = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; }) &&
                        bytes[10] == 0xFF && bytes[11] == 0xFF;
    return mapped ? (bytes[12] & 0xF0) == 0xE0 : bytes[0] == 0xFF;
}

std::vector<live_session> parse_live_uris(char const* text, ITraceChannel* trace)
{
    std::vector<live_session> sessions;
    std::string const all = text ? text : "";
    std::size_t position = 0;
    // position may equal the size, so text after the last ';' (or text with no ';') is still read.
    // The limit counts stored sessions, not entries.
    while (position <= all.size() && sessions.size() < kMaxLiveSessions) {
        std::size_t const end = all.find(';', position);
        std::string const entry = all.substr(position, end == std::string::npos ? end : end - position);
        // Stepping past the end stops the loop after the last entry.
        position = end == std::string::npos ? all.size() + 1 : end + 1;
        if (trim(entry).empty())
            continue;
        live_session session;
        if (read_entry(entry, session, trace))
            sessions.push_back(std::move(session));
    }
    return sessions;
}
