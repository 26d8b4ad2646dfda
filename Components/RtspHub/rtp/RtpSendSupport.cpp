/*
 * Sender-side RTP helpers. A mutex-guarded ring of the last sent packets answers retransmission
 * lookups by sequence number. An FEC generator XOR-folds each sent media packet into row and
 * column FEC packets and hands each completed one to a sink. The rest converts wall-clock time to
 * NTP, writes an RTCP sender report with a source description, checks which addresses may NACK,
 * and caps resends per second.
 */
#include "RtpSendSupport.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "FecFold.h"
#include "FecHeader.h"

CRTPCache::CRTPCache() : m_slots(std::make_unique<rtp_packet_buffer[]>(kSlots)) {}

void CRTPCache::clear()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_write = -1;
    m_oldest = 0;
    m_full = false;
}

void CRTPCache::put(std::uint8_t const* packet, std::size_t length)
{
    // Packets shorter than an RTP fixed header or longer than a buffer are ignored and never
    // cached.
    if (length < kRtpFixedHeader || length > kRtpMaxPacket)
        return;
    std::lock_guard<std::mutex> hold(m_mutex);
    // Once the last slot is written the ring is full, and from then on each write also moves
    // m_oldest. Example: the 1025th put writes slot 0 and moves m_oldest to 1.
    m_write = (m_write + 1) % static_cast<int>(kSlots);
    if (m_full)
        m_oldest = (m_oldest + 1) % kSlots;
    else if (m_write == static_cast<int>(kSlots) - 1)
        m_full = true;
    rtp_packet_buffer& slot = m_slots[static_cast<unsigned int>(m_write)];
    std::memcpy(slot.data, packet, length);
    slot.length = static_cast<std::uint32_t>(length);
}

namespace {
std::uint16_t sequenceOf(rtp_packet_buffer const& b) { return static_cast<std::uint16_t>(b.data[2] << 8 | b.data[3]); }
}  // namespace

// Looks a sequence number up by its distance from the oldest cached number, with 16-bit
// wrap-around. Example: oldest 100, newest 1123. A request for 50 gives distance 65486, beyond
// 1023, so the result is Missing; a request for 200 reads slot (m_oldest + 100) % 1024. The slot's
// own number must also match, since gaps in the sent numbers make the offset miss.
CRTPCache::Lookup CRTPCache::get(std::uint16_t sequence, rtp_packet_buffer& out, std::uint16_t* held,
                                 std::uint16_t* oldest, std::uint16_t* newest) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    *oldest = *newest = *held = 0;
    if (m_write < 0)
        return Lookup::Missing;
    std::uint16_t const head = sequenceOf(m_slots[m_oldest]);
    std::uint16_t const tail = sequenceOf(m_slots[static_cast<unsigned int>(m_write)]);
    *oldest = head;
    *newest = tail;
    std::uint16_t const distance = static_cast<std::uint16_t>(sequence - head);
    if (distance > static_cast<std::uint16_t>(tail - head))
        return Lookup::Missing;
    rtp_packet_buffer const& slot = m_slots[(m_oldest + distance) % kSlots];
    *held = sequenceOf(slot);
    if (*held != sequence)
        return Lookup::OtherNumber;
    std::memcpy(out.data, slot.data, slot.length);
    out.length = slot.length;
    return Lookup::Found;
}

// Columns and rows are raised to at least 1. A single row needs only the row packet, m_packets[0];
// otherwise one packet per column follows it.
FecGenerator::FecGenerator(unsigned int columns, unsigned int rows, std::uint16_t columnSequence,
                           std::uint16_t rowSequence)
    : m_columns(std::max(1u, columns)), m_rows(std::max(1u, rows)), m_sequence{0, columnSequence, rowSequence},
      m_packets(m_rows == 1 ? 1 : 1 + m_columns)
{
    prepare(m_packets[0], true);
    for (std::size_t i = 1; i < m_packets.size(); ++i)
        prepare(m_packets[i], false);
}

void FecGenerator::prepare(Packet& packet, bool row)
{
    std::memset(packet.data, 0, sizeof packet.data);
    packet.data[1] = 96;
    FecHeader header;
    header.rowFec = row;
    // A row packet protects consecutive packets (offset 1, L of them); a column packet protects
    // packets L apart (offset L, D of them).
    header.offset = static_cast<std::uint8_t>(row ? 1 : m_columns);
    header.na = static_cast<std::uint8_t>(row ? m_columns : m_rows);
    header.write(packet.data);
    packet.length = 0;
    packet.empty = true;
}

// Folds the packet's header and payload into the FEC packet; `empty` marks the first packet of a
// group. The FEC length grows to the longest payload seen.
void FecGenerator::accumulate(Packet& fec, std::uint8_t const* packet, std::size_t length)
{
    std::size_t const protectedLength = length - kRtpFixedHeader;
    fec_fold_media(fec.data, packet, packet + kRtpFixedHeader, protectedLength, fec.empty);
    fec.empty = false;
    fec.length = std::max<std::size_t>(fec.length, protectedLength);
}

// Stamps the next sequence number of its kind (1 column, 2 row), hands the packet to the sink,
// then resets it for the next group without calling prepare again: the payload and the listed
// header bytes are zeroed, and the other header bytes stay.
void FecGenerator::send(Packet& fec, unsigned int kind, FecPacketSink& sink)
{
    std::uint16_t const sequence = m_sequence[kind]++;
    fec.data[2] = sequence >> 8;
    fec.data[3] = sequence & 0xFF;
    sink.sendFec(fec.data, fec.length + kFecPayloadOffset, kind);
    std::memset(fec.data + kFecPayloadOffset, 0, kRtpMaxPacket);
    fec.data[0] = 0;
    fec.data[1] = 96;
    std::uint8_t* h = fec.data + kRtpFixedHeader;
    h[2] = h[3] = 0;
    h[4] &= 0x80;
    std::memset(h + 8, 0, 4);
    fec.length = 0;
    fec.empty = true;
}

// m_position counts 1..L within the current row and m_row counts 1..D. Example L=4, D=3: packets
// 1-4 fill row 1 and the 4th sends the row packet. Packets 9-12 are row 3, so each also completes
// and sends one column packet, and m_row returns to 1.
void FecGenerator::add(std::uint8_t const* packet, std::size_t length, FecPacketSink& sink)
{
    if (!packet || length < kRtpFixedHeader || length > kRtpMaxPacket)
        return;
    unsigned int const position = m_position;
    if (m_columns > 1) {
        accumulate(m_packets[0], packet, length);
        if (position == m_columns) {
            send(m_packets[0], 2, sink);
            m_position = 1;
        } else {
            m_position = position + 1;
        }
    }
    if (m_rows >= 2) {
        Packet& column = m_packets[position];
        accumulate(column, packet, length);
        if (m_row == m_rows)
            send(column, 1, sink);
        if (m_position == 1)
            m_row = m_row == m_rows ? 1 : m_row + 1;
    }
}

NtpTime ntp_of_microseconds(std::uint64_t microseconds)
{
    constexpr std::uint64_t kEra = 2208988800ull;
    NtpTime t;
    // 2208988800 is the number of seconds from 1900, the NTP epoch, to 1970.
    t.seconds = static_cast<std::uint32_t>(microseconds / 1000000 + kEra);
    // The fraction scales the leftover microseconds to units of 2^-32 s: 500 000 µs gives 2^31.
    t.fraction = static_cast<std::uint32_t>(((microseconds % 1000000) << 32) / 1000000);
    return t;
}

namespace {
void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
}  // namespace

// Builds the SR with no report blocks and 6 as its word-length field, then the SDES chunk.
// Example: if header, SSRC, both item headers and text come to 33 bytes, padding makes 36. The
// SDES length field is 36/4 - 1 = 8 and 64 bytes are written.
std::size_t rtcp_write_sender_report(SenderReport const& r, std::uint8_t* out, std::size_t room)
{
    // The CNAME is cut to 255 bytes because its length must fit in one byte.
    std::size_t const cname = r.cname ? std::min<std::size_t>(std::strlen(r.cname), 255) : 0;
    std::size_t const tool = sizeof kRtcpTool - 1;
    std::size_t items = 8 + 2 + cname + 2 + tool;  // header, SSRC, CNAME, TOOL
    // The padding always adds 1 to 4 bytes, so at least one zero byte ends the list.
    items += 4 - items % 4;  // at least one zero byte ends the list
    std::size_t const total = 28 + items;
    if (!out || room < total)
        return 0;
    std::uint8_t const sr[4] = {0x80, 0xC8, 0x00, 0x06};
    std::memcpy(out, sr, 4);
    put32(out + 4, r.ssrc);
    put32(out + 8, r.ntp.seconds);
    put32(out + 12, r.ntp.fraction);
    put32(out + 16, r.rtpTime);
    put32(out + 20, r.packets);
    put32(out + 24, r.octets);
    std::uint8_t* s = out + 28;
    std::memset(s, 0, items);
    s[0] = 0x81;
    s[1] = 0xCA;
    std::size_t const words = items / 4 - 1;
    s[2] = static_cast<std::uint8_t>(words >> 8);
    s[3] = static_cast<std::uint8_t>(words);
    put32(s + 4, r.ssrc);
    std::uint8_t* item = s + 8;
    item[0] = 1;
    item[1] = static_cast<std::uint8_t>(cname);
    std::memcpy(item + 2, r.cname ? r.cname : "", cname);
    item += 2 + cname;
    item[0] = 6;
    item[1] = static_cast<std::uint8_t>(tool);
    std::memcpy(item + 2, kRtcpTool, tool);
    return total;
}

namespace {
// The address without a scope suffix and with an IPv4-mapped IPv6 form
// reduced to its IPv4 address.
std::string hostOnly(char const* text)
{
    // Applied in order: brackets removed, scope suffix after '%' removed, letters lowercased, and
    // a "::ffff:" prefix dropped only when a dotted IPv4 part follows.
    std::string s = text ? text : "";
    if (!s.empty() && s.front() == '[' && s.back() == ']')
        s = s.substr(1, s.size() - 2);
    std::string::size_type const percent = s.find('%');
    if (percent != std::string::npos)
        s.erase(percent);
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static char const kMapped[] = "::ffff:";
    if (s.compare(0, sizeof kMapped - 1, kMapped) == 0 && s.find('.') != std::string::npos)
        s.erase(0, sizeof kMapped - 1);
    return s;
}
}  // namespace

bool rtp_nack_source_accepted(char const* destination, bool multicast, char const* from)
{
    if (multicast)
        return true;
    std::string const a = hostOnly(destination);
    // On a unicast destination an empty address never matches.
    return !a.empty() && a == hostOnly(from);
}

bool ResendLimiter::allow(std::uint64_t now)
{
    // Windows are one second long and begin at the first call, and again at the first call after a
    // window ends; each window allows kPerSecond resends.
    if (!m_started || now - m_windowStart >= 1000000) {
        m_started = true;
        m_windowStart = now;
        m_used = 0;
    }
    if (m_used >= kPerSecond)
        return false;
    ++m_used;
    return true;
}
