// The MPEG-2 transport stream parser: packet sync (188, 192 and 204 bytes),
// PAT/PMT/SDT, stream classification, PES reassembly into the host's buffers
// and PCR reports.
#pragma once

#include "MemPool.h"
#include "Parser.h"
#include "RecordList.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mp2dmux {

class COutputStream;

constexpr int kPidCount = 8192;
constexpr int kSectionBufferSize = 4352;
constexpr int kTsPacket = 188;

struct ts_section {
    uint8_t data[kSectionBufferSize];
    int collected = 0;
    int start = 0;
    int expected = 0; // sections of the table still to come
    int next = 0;     // next expected section_number
};

// States of a PES context: header, fixed part of the optional header,
// optional fields, waiting for an output buffer, copying payload, discarding
// until the next unit start.
enum PesState {
    kPesHeader = 0,
    kPesOptionalHeader = 1,
    kPesOptionalFields = 2,
    kPesWaitBuffer = 3,
    kPesCopy = 4,
    kPesDiscard = 5,
};

struct ts_pes_stream {
    virtual ~ts_pes_stream() = default;
    void Reset(COutputStream* stream);

    COutputStream* out = nullptr;
    bool unitStarted = false;
    int state = kPesDiscard;
    bool newPes = false;
    int streamId = 0;
    int pesLength = 0;
    int ptsDtsFlags = 0;
    int headerDataLength = 0;
    uint64_t pts = ~uint64_t(0);
    uint64_t dts = ~uint64_t(0);
    uint8_t header[9 + 255];
    int headerCount = 0;
    int lastCc = -1;
    // Payload bytes of the PES packet still to come when its length is
    // known, else -1.
    int64_t payloadLeft = -1;
    // The previous payload, to tell a duplicate packet from a counter that
    // came round after 15 lost packets.
    uint8_t lastPayload[kTsPacket];
    int lastPayloadSize = -1;
    bool lastWasDuplicate = false;
};

class ts_parser;
using SectionHandler = int (ts_parser::*)(ts_section& section, bool unitStart, const uint8_t* payload, int size,
                                          int& consumed);

enum FilterKind { kFilterPes = 0, kFilterPcr = 1, kFilterPsi = 2 };

struct ts_filter {
    int pid = 0;
    bool enabled = false;
    FilterKind kind = kFilterPcr;
    std::unique_ptr<ts_pes_stream> pes;
    std::unique_ptr<ts_section> section;
    SectionHandler handler = nullptr;
};

struct ts_strm {
    int streamType = 0xFFFF;
    int pid = 0;
    bool pesOpened = false;
    int category = -1;
    int format = -1;
    char language[4] = {};
    ts_strm* next = nullptr;
};


struct ts_prog {
    int programNumber = 0;
    int pmtPid = 0;
    int pcrPid = -1;
    uint32_t registration = 0;
    bool pmtOpened = false;
    int current = 0;
    RecordList<ts_strm> streams[2];
    std::unique_ptr<char[]> provider;
    std::unique_ptr<char[]> service;
    ts_prog* next = nullptr;
};

class ts_parser : public CParser {
public:
    ts_parser(CChunkStream& input, CDemuxer& demuxer);
    ~ts_parser() override;

    // The container detector's entry: the sync search with a scratch packet
    // size, and the factory.
    static int Probe(CChunkStream& input);
    static std::unique_ptr<CParser> Make(CChunkStream& input, CDemuxer& demuxer);

    int Parse() override;
    int AddStream(COutputStream* stream) override;
    int RemoveStream(COutputStream* stream) override;

private:
    // Sync search.
    static int ProbeSync(const CChunkStream& input, int size);
    static int FindSync(CChunkStream& input, int* size);
    int SyncPacket();

    // Packet loop.
    const uint8_t* FetchPacket();
    int HandlePacket(const uint8_t* packet, bool resume, int* result, bool* psiChanged);

    // Filters.
    ts_filter* OpenFilter(int pid, FilterKind kind);
    bool OpenPsiFilter(int pid, SectionHandler handler);
    bool OpenPmtFilter(int pid);
    bool OpenPcrFilter(int pid);
    bool OpenPesFilter(int pid);
    void CloseFilter(int pid);
    // The PES filter of a stream's PID; null (and logged) when there is none.
    ts_filter* PesFilterOf(COutputStream* stream, const char* refusal);

    // Sections.
    int CollectSection(ts_section& section, bool unitStart, const uint8_t* payload, int size, int& consumed);
    int CheckSectionNumber(ts_section& section, const uint8_t* table);
    int parse_pat(ts_section& section, bool unitStart, const uint8_t* payload, int size, int& consumed);
    int parse_pmt(ts_section& section, bool unitStart, const uint8_t* payload, int size, int& consumed);
    int parse_sdt(ts_section& section, bool unitStart, const uint8_t* payload, int size, int& consumed);
    int ParsePmtStreams(ts_prog& program, const uint8_t* table, int at, int end);
    void ParseServices(const uint8_t* table, int at, int end);
    void SetName(std::unique_ptr<char[]>& name, const uint8_t* text, int length);
    ts_prog* FindProgram(int programNumber) const;
    bool CheckPsi();
    bool RemoveStreams(RecordList<ts_strm>& list, const ts_prog& program);
    void PublishPsi();

    // PES.
    int ParsePes(ts_pes_stream& pes, const uint8_t* payload, int size, bool unitStart, int cc, int& consumed);
    bool IsDuplicate(ts_pes_stream& pes, const uint8_t* payload, int size, int cc);
    bool CollectHeader(ts_pes_stream& pes, int wanted, const uint8_t* payload, int size, int& at);
    int CopyPayload(ts_pes_stream& pes, const uint8_t* payload, int size, int& at);

    int m_maxPrograms;
    int m_maxStreams;
    bool m_reportUnknown;
    bool m_sync = false;
    int m_packetSize = 0;
    std::vector<std::unique_ptr<ts_filter>> m_filters;
    int m_pid = 0;
    // Packet held back by a missing output buffer, resumed at this payload
    // offset.
    bool m_resume = false;
    int m_resumeAt = 0;
    uint8_t m_packet[204];
    int m_currentPrograms = 0;
    RecordList<ts_prog> m_programs[2];
    bool m_patComplete = false;
    bool m_psiChanged = false;
    CMemPool<ts_prog> m_progPool;
    CMemPool<ts_strm> m_strmPool;
};

} // namespace mp2dmux
