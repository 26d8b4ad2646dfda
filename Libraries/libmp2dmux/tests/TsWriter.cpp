/*
 * Builds test transport streams byte by byte. Free functions serialise PSI sections with their
 * CRC, PAT and PMT bodies, descriptors and PES packets. TsWriter cuts sections and PES packets
 * into fixed-size TS packets and appends them to one output buffer. Packet and PacketWithCounter
 * both go through Emit, which writes the header, any adaptation field (stuffing or PCR) and the
 * payload. A per-PID map keeps the continuity counters across calls, so packets of one PID come
 * out in the order they are written, and the offsets Packet returns index into Data().
 */
#include "TsWriter.h"

#include <algorithm>
#include <cstring>

namespace mp2dmux_test {

// Bitwise MSB-first CRC-32 with polynomial 0x04C11DB7, an all-ones start and no final inversion,
// as PSI sections use. A section followed by this CRC therefore checks to zero over its whole
// length.
uint32_t Crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

Bytes Section(int tableId, int idExtension, const Bytes& body, int sectionNumber, int lastSection, bool current)
{
    // section_length counts the bytes after the length field: extension (2), version/current byte,
    // section number and last section number (3 more), the body and the 4-byte CRC. A one-program
    // PAT body of 4 bytes gives 13.
    size_t const length = 5 + body.size() + 4;
    // 0xB0 sets the syntax indicator and reserved bits above the high length bits. 0xC0 sets the
    // reserved bits with version 0, and bit 0 is current_next_indicator.
    Bytes s = {uint8_t(tableId),
               uint8_t(0xB0 | (length >> 8)),
               uint8_t(length),
               uint8_t(idExtension >> 8),
               uint8_t(idExtension),
               uint8_t(0xC0 | (current ? 1 : 0)),
               uint8_t(sectionNumber),
               uint8_t(lastSection)};
    s.insert(s.end(), body.begin(), body.end());
    // The CRC covers everything written so far, header included, and is appended big-endian.
    uint32_t const crc = Crc32(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(uint8_t(crc >> shift));
    return s;
}

Bytes PatBody(const std::vector<ProgramEntry>& programs)
{
    Bytes b;
    for (auto const& p : programs) {
        b.push_back(uint8_t(p.number >> 8));
        b.push_back(uint8_t(p.number));
        // Each entry is 4 bytes: program number, then the 13-bit PID under three reserved bits.
        b.push_back(uint8_t(0xE0 | (p.pmtPid >> 8)));
        b.push_back(uint8_t(p.pmtPid));
    }
    return b;
}

Bytes Descriptor(int tag, const Bytes& body)
{
    // The length is a single byte, so a body over 255 bytes has its length truncated.
    Bytes d = {uint8_t(tag), uint8_t(body.size())};
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

Bytes Registration(const char* fourCc) { return Descriptor(5, Bytes(fourCc, fourCc + 4)); }

Bytes Language(const std::vector<std::string>& codes)
{
    Bytes body;
    for (auto const& code : codes) {
        // Takes exactly three bytes of each code, so codes must be at least three characters long.
        body.insert(body.end(), code.begin(), code.begin() + 3);
        body.push_back(0); // audio_type
    }
    return Descriptor(10, body);
}

Bytes PmtBody(int pcrPid, const std::vector<StreamEntry>& streams, const Bytes& programDescriptors)
{
    // The PCR PID and program_info_length are each written under their reserved bits. Each stream
    // then adds 5 bytes plus its descriptors.
    Bytes b = {uint8_t(0xE0 | (pcrPid >> 8)), uint8_t(pcrPid), uint8_t(0xF0 | (programDescriptors.size() >> 8)),
               uint8_t(programDescriptors.size())};
    b.insert(b.end(), programDescriptors.begin(), programDescriptors.end());
    for (auto const& s : streams) {
        b.push_back(uint8_t(s.type));
        b.push_back(uint8_t(0xE0 | (s.pid >> 8)));
        b.push_back(uint8_t(s.pid));
        b.push_back(uint8_t(0xF0 | (s.descriptors.size() >> 8)));
        b.push_back(uint8_t(s.descriptors.size()));
        b.insert(b.end(), s.descriptors.begin(), s.descriptors.end());
    }
    return b;
}

namespace {

// Spreads a 33-bit timestamp over 5 bytes: the 4-bit prefix and bits 32..30, then bits 29..15,
// then bits 14..0, with a marker bit of 1 after each group.
void PutTimestamp(Bytes& out, int prefix, uint64_t ts)
{
    out.push_back(uint8_t((prefix << 4) | ((ts >> 29) & 0x0E) | 1));
    out.push_back(uint8_t(ts >> 22));
    out.push_back(uint8_t(((ts >> 14) & 0xFE) | 1));
    out.push_back(uint8_t(ts >> 7));
    out.push_back(uint8_t(((ts << 1) & 0xFE) | 1));
}

} // namespace

Bytes Pes(int streamId, const Bytes& payload, uint64_t pts, uint64_t dts, bool bounded)
{
    Bytes fields;
    int flags = 0;
    if (pts != kNone) {
        // Flags 2 means PTS only and 3 means PTS and DTS. The PTS prefix follows the same choice
        // and the DTS prefix is 1.
        flags = dts != kNone ? 3 : 2;
        PutTimestamp(fields, dts != kNone ? 3 : 2, pts);
        if (dts != kNone)
            PutTimestamp(fields, 1, dts);
    }
    // The length counts the 3 bytes after the length field, the timestamps and the payload. A
    // 500-byte payload with a PTS gives 508. Unbounded packets write 0.
    size_t const length = bounded ? 3 + fields.size() + payload.size() : 0;
    Bytes p = {0, 0, 1, uint8_t(streamId), uint8_t(length >> 8), uint8_t(length), 0x80, uint8_t(flags << 6),
               uint8_t(fields.size())};
    p.insert(p.end(), fields.begin(), fields.end());
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

size_t TsWriter::Emit(int pid, bool unitStart, int cc, const uint8_t* payload, size_t size, uint64_t pcr)
{
    size_t const at = m_out.size();
    Bytes pkt = {0x47, uint8_t((unitStart ? 0x40 : 0) | (pid >> 8)), uint8_t(pid), 0};
    size_t const room = 184;
    // A PCR costs 8 bytes of room: the field length byte, the flags byte and 6 PCR bytes. The
    // payload is cut to 176 in that case, and the caller's loop must use the same room.
    size = std::min(size, pcr != kNone ? room - 8 : room);
    // A short payload needs an adaptation field to pad the packet. With 183 bytes of payload the
    // field is only its length byte (fieldLength 0).
    bool const field = size < room || pcr != kNone;
    // 0x20 marks an adaptation field and 0x10 a payload. A zero-size packet therefore carries only
    // the field.
    pkt[3] = uint8_t((field ? 0x20 : 0) | (size ? 0x10 : 0) | (cc & 0x0F));
    if (field) {
        size_t const fieldLength = room - 1 - size; // bytes after the length byte
        pkt.push_back(uint8_t(fieldLength));
        if (fieldLength > 0) {
            Bytes f(fieldLength, 0xFF);
            f[0] = pcr != kNone ? 0x10 : 0x00;
            if (pcr != kNone) {
                // A 27 MHz value splits into a 90 kHz base (pcr / 300) and a 0..299 extension. The
                // 33-bit base fills bytes 1..4 and the top bit of byte 5, followed by six reserved
                // ones (0x7E) and the 9-bit extension.
                uint64_t const base = pcr / 300, ext = pcr % 300;
                f[1] = uint8_t(base >> 25);
                f[2] = uint8_t(base >> 17);
                f[3] = uint8_t(base >> 9);
                f[4] = uint8_t(base >> 1);
                f[5] = uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8));
                f[6] = uint8_t(ext);
            }
            pkt.insert(pkt.end(), f.begin(), f.end());
        }
    }
    pkt.insert(pkt.end(), payload, payload + size);
    // A 188-byte packet is already full here. Larger sizes get 0xA5 bytes after the payload.
    pkt.resize(size_t(m_packetSize), 0xA5); // trailing bytes of 192/204-byte packets
    m_out.insert(m_out.end(), pkt.begin(), pkt.end());
    return at;
}

size_t TsWriter::Packet(int pid, bool unitStart, const uint8_t* payload, size_t size, uint64_t pcr)
{
    // operator[] starts an unseen PID at counter 0. The counter advances only when the packet
    // carries a payload.
    int const cc = m_cc[pid];
    if (size)
        m_cc[pid] = (cc + 1) & 0x0F;
    return Emit(pid, unitStart, cc, payload, size, pcr);
}

size_t TsWriter::PacketWithCounter(int pid, bool unitStart, int cc, const uint8_t* payload, size_t size)
{
    // Whatever the payload size, the next Packet on this PID continues from cc + 1.
    m_cc[pid] = (cc + 1) & 0x0F;
    return Emit(pid, unitStart, cc, payload, size, kNone);
}

void TsWriter::AdaptationOnly(int pid, const Bytes& field)
{
    // Adaptation-field-only packet (control 0x20) with the PID's current counter, which it does
    // not advance. The length byte is field.size() and the rest is filled with 0xFF.
    Bytes pkt = {0x47, uint8_t(pid >> 8), uint8_t(pid), uint8_t(0x20 | (m_cc[pid] & 0x0F)), uint8_t(field.size())};
    pkt.insert(pkt.end(), field.begin(), field.end());
    pkt.resize(size_t(m_packetSize), 0xFF);
    m_out.insert(m_out.end(), pkt.begin(), pkt.end());
}

void TsWriter::Psi(int pid, const Bytes& section)
{
    // A zero pointer field makes the section start right after it. Only the first packet has unit
    // start set, and each later one takes the next 184 bytes.
    Bytes payload = {0}; // pointer_field
    payload.insert(payload.end(), section.begin(), section.end());
    for (size_t at = 0; at < payload.size(); at += 184)
        Packet(pid, at == 0, payload.data() + at, std::min<size_t>(184, payload.size() - at));
}

void TsWriter::PesPackets(int pid, const Bytes& pes, uint64_t pcr)
{
    for (size_t at = 0; at < pes.size();) {
        // Only the first packet carries the PCR, so it has 8 bytes less room. This matches the cut
        // Emit makes.
        size_t const room = at == 0 && pcr != kNone ? 184 - 8 : 184;
        size_t const n = std::min(room, pes.size() - at);
        Packet(pid, at == 0, pes.data() + at, n, at == 0 ? pcr : kNone);
        at += n;
    }
}

void TsWriter::ProgramTables(const std::vector<StreamEntry>& streams, int pcrPid, int program, int pmtPid)
{
    // The PMT's table id extension is the program number, so it matches the PAT entry.
    Psi(0, Section(0x00, 1, PatBody({{program, pmtPid}})));
    Psi(pmtPid, Section(0x02, program, PmtBody(pcrPid, streams)));
}

void TsWriter::Padding(int count)
{
    // Full 184-byte zero payloads on PID 0x1FFF; the counter advances for these packets like any
    // other PID.
    static const uint8_t kStuffing[184] = {};
    for (int i = 0; i < count; ++i)
        Packet(0x1FFF, false, kStuffing, sizeof kStuffing);
}

} // namespace mp2dmux_test
