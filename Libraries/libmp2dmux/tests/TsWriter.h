// Builds small transport streams for the tests: PSI sections with their CRC,
// PES packets and the TS packets that carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mp2dmux_test {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kNone = ~uint64_t(0);

uint32_t Crc32(const uint8_t* data, size_t size);

// A long-form section (PAT, PMT, SDT) with section_syntax_indicator set.
Bytes Section(int tableId, int idExtension, const Bytes& body, int sectionNumber = 0, int lastSection = 0,
              bool current = true);

struct ProgramEntry {
    int number;
    int pmtPid;
};
Bytes PatBody(const std::vector<ProgramEntry>& programs);

Bytes Descriptor(int tag, const Bytes& body);
Bytes Registration(const char* fourCc);
Bytes Language(const std::vector<std::string>& codes);

struct StreamEntry {
    int type;
    int pid;
    Bytes descriptors;
};
Bytes PmtBody(int pcrPid, const std::vector<StreamEntry>& streams, const Bytes& programDescriptors = {});

// A PES packet; timestamps in 90 kHz units (kNone to leave them out).
Bytes Pes(int streamId, const Bytes& payload, uint64_t pts = kNone, uint64_t dts = kNone, bool bounded = true);

class TsWriter {
public:
    explicit TsWriter(int packetSize = 188) : m_packetSize(packetSize) {}

    // One packet; an adaptation field pads a short payload and carries the
    // PCR (27 MHz) when given. Returns the offset of the packet.
    size_t Packet(int pid, bool unitStart, const uint8_t* payload, size_t size, uint64_t pcr = kNone);
    // A packet with the given counter and nothing else changed.
    size_t PacketWithCounter(int pid, bool unitStart, int cc, const uint8_t* payload, size_t size);
    // An adaptation-field-only packet (control 2) whose field is `fieldLength`
    // bytes long, the flags byte first.
    void AdaptationOnly(int pid, const Bytes& field);

    void Psi(int pid, const Bytes& section);
    void PesPackets(int pid, const Bytes& pes, uint64_t pcr = kNone);
    // PAT with one program and its PMT.
    void ProgramTables(const std::vector<StreamEntry>& streams, int pcrPid, int program = 1, int pmtPid = 0x1000);
    // Null packets, so that a short stream still fills the sync window.
    void Padding(int count);
    void Append(const Bytes& raw) { m_out.insert(m_out.end(), raw.begin(), raw.end()); }

    Bytes& Data() { return m_out; }
    int NextCounter(int pid) { return m_cc[pid] & 0x0F; }

private:
    size_t Emit(int pid, bool unitStart, int cc, const uint8_t* payload, size_t size, uint64_t pcr);

    int m_packetSize;
    std::map<int, int> m_cc;
    Bytes m_out;
};

} // namespace mp2dmux_test
