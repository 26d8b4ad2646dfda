// Program-specific information: section collection, PAT, PMT and SDT, and
// the publication of the program and stream tables.
#include "Demuxer.h"
#include "OutputStream.h"
#include "TsParser.h"
#include "TsTables.h"

#include <algorithm>
#include <cstring>

namespace mp2dmux {

namespace {

// This is the largest section_length accepted; CheckTable rejects longer ones.
constexpr int kMaxSectionLength = 1021;
// The CRC_32 at the end of each section is left out of the loop bounds.
constexpr int kCrcSize = 4;
constexpr int kNameSize = MP2DMUX_NAME_SIZE;

struct TableRule {
    int tableId;
    // Shortest section_length that holds the table's fixed fields and the
    // CRC; a shorter one would make the parser read past the section.
    int minLength;
    const char* invalid;
    const char* notApplicable;
};

// For the PAT the minimum is the five fixed bytes after section_length plus the CRC: 5 + 4 = 9.
// For the PMT it adds PCR_PID and program_info_length (13), and for the SDT original_network_id
// and one reserved byte (12).
const TableRule kPat = {0x00, 9, "TS: Invalid PAT section. (table_id=%02d (0x%02X), section_length=%d)",
                        "TS: PAT is not yet applicable. (pid=%04d (0x%04X))"};
const TableRule kPmt = {0x02, 13, "TS: Invalid PMT section. (table_id=%02d (0x%02X), section_length=%d)",
                        "TS: PMT is not yet applicable. (pid=%04d (0x%04X))"};
const TableRule kSdt = {0x42, 12, "TS: Invalid SDT section. (table_id=%02d (0x%02X), section_length=%d)",
                        "TS: SDT is not yet applicable. (pid=%04d (0x%04X))"};

int Read16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
// The masks drop the reserved top bits: 13 bits for a PID, 12 for a length field.
int Read13(const uint8_t* p) { return ((p[0] & 0x1F) << 8) | p[1]; }
int Read12(const uint8_t* p) { return ((p[0] & 0x0F) << 8) | p[1]; }
uint32_t Read32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Formats still open to refinement by the registration and the stream's descriptors.
bool Undecided(int format) { return format == MP2DMUX_FORMAT_UNKNOWN || format == MP2DMUX_FORMAT_PRIVATE; }

// Calls visit(tag, body, length) for each descriptor lying wholly in
// [at, end).
template <typename Visit>
void ForEachDescriptor(const uint8_t* table, int at, int end, Visit visit)
{
    // A descriptor whose length runs past end stops the walk, so any later ones are not visited.
    while (at + 2 <= end) {
        int const tag = table[at];
        int const length = table[at + 1];
        if (at + 2 + length > end)
            return;
        visit(tag, table + at + 2, length);
        at += 2 + length;
    }
}

// DVB text into a 256-byte name: the character-table selector is skipped,
// the bytes are copied as they are.
void CopyDvbText(char* name, const uint8_t* text, int length)
{
    std::memset(name, 0, kNameSize);
    if (length <= 0)
        return;
    int skip = 0;
    // A first byte below 0x20 selects a character table: 0x10 takes three bytes, 0x1F two and any
    // other one. The remaining bytes are copied unconverted.
    if (text[0] == 0x10)
        skip = 3;
    else if (text[0] == 0x1F)
        skip = 2;
    else if (text[0] < 0x20)
        skip = 1;
    // A selector longer than the text leaves the name empty.
    if (length < skip)
        return;
    // At most kNameSize - 1 bytes are copied, so the zeroed buffer stays terminated.
    std::memcpy(name, text + skip, size_t(std::min(length - skip, kNameSize - 1)));
}

} // namespace

int ts_parser::CollectSection(ts_section& s, bool unitStart, const uint8_t* payload, int size, int& consumed)
{
    // A unit start begins a new section. A continuation with nothing collected belongs to a
    // section whose start was missed, so it is skipped with 2.
    if (unitStart) {
        s.collected = 0;
        s.start = 0;
    } else if (s.collected == 0) {
        consumed += size;
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_DEBUG, "TS: Skip incomplete section (stream_offset=%llu, size=%d).",
                    (unsigned long long)m_input.ReadOffset(), size);
        return 2;
    }
    // Overflowing the section buffer is an error (-1), and the bytes already collected are left as
    // they are.
    if (s.collected + size > kSectionBufferSize) {
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_ERROR,
                    "TS: Could not add %d bytes to the section buffer (collected=%d, max=%d).", size, s.collected,
                    kSectionBufferSize);
        return -1;
    }
    std::memcpy(s.data + s.collected, payload, size_t(size));
    s.collected += size;
    consumed += size;
    // The first payload byte at a unit start is pointer_field, and the section begins after it and
    // that many bytes; for example, pointer 0 gives start 1.
    int const start = s.data[0] + 1;
    // table_id and both length bytes must be in before section_length can be read.
    if (s.collected - start <= 2)
        return 1;
    s.start = start;
    int const length = Read12(s.data + start + 1);
    // The section is complete once section_length bytes follow its three header bytes; for
    // example, start 1 and length 13 need collected ≥ 1 + 3 + 13 = 17.
    if (s.collected - start - 3 >= length)
        return 0;
    MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_DEBUG,
                "TS: Section is not completed (table_id=%02d (0x%02X), section_length=%d, collected=%d).",
                s.data[start], s.data[start], length, s.collected - start - 3);
    return 1;
}

// The checks every table shares: 0 to parse, 2 to ignore, -1 invalid.
static int CheckTable(CLog& log, int pid, const uint8_t* table, const TableRule& rule)
{
    int const length = Read12(table + 1);
    // The CRC is computed over the whole section including its CRC_32 field, and any nonzero
    // result is treated as corruption.
    if (Crc32Mpeg2(table, size_t(3 + length)) != 0) {
        MP2DMUX_LOG(log, MP2DMUX_LOG_WARNING, "TS: Invalid checksum of section. (pid=%04d (0x%04X))", pid,
                    unsigned(pid));
        return -1;
    }
    // On the SDT PID, table_ids 0x46 and 0x4A are ignored (2) rather than reported as invalid.
    if (rule.tableId == kSdt.tableId && (table[0] == 0x46 || table[0] == 0x4A)) {
        MP2DMUX_LOG(log, MP2DMUX_LOG_INFO, "TS: SDT not used. (table_id=%02d (0x%02X), section_length=%d)", table[0],
                    table[0], length);
        return 2;
    }
    if (table[0] != rule.tableId || length > kMaxSectionLength || length < rule.minLength) {
        MP2DMUX_LOG(log, MP2DMUX_LOG_WARNING, rule.invalid, table[0], table[0], length);
        return -1;
    }
    // With current_next_indicator clear the table is not valid yet, so it is ignored.
    if (!(table[5] & 0x01)) {
        MP2DMUX_LOG(log, MP2DMUX_LOG_INFO, rule.notApplicable, pid, unsigned(pid));
        return 2;
    }
    return 0;
}

int ts_parser::CheckSectionNumber(ts_section& s, const uint8_t* table)
{
    // Section 0 starts a table and sets how many sections to expect from last_section_number; for
    // example, last 2 gives expected 3 and next 1. Later sections are ignored until a section 0
    // has been seen, and they must arrive in order. An out-of-order section sets next to 0, so
    // every later one fails until the next section 0.
    int const number = table[6];
    if (number == 0) {
        s.expected = table[7] + 1;
        s.next = 1;
        return 0;
    }
    if (s.expected == 0)
        return 2;
    if (number != s.next) {
        s.next = 0;
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "TS: Invalid order of sections. (pid=%04d (0x%04X))", m_pid,
                    unsigned(m_pid));
        return -1;
    }
    ++s.next;
    return 0;
}

ts_prog* ts_parser::FindProgram(int programNumber) const
{
    // Only the current list is searched, so a program is found only after the PAT that lists it
    // has completed.
    for (ts_prog* p = m_programs[m_currentPrograms].first; p; p = p->next)
        if (p->programNumber == programNumber)
            return p;
    return nullptr;
}

int ts_parser::parse_pat(ts_section& s, bool unitStart, const uint8_t* payload, int size, int& consumed)
{
    int result = CollectSection(s, unitStart, payload, size, consumed);
    if (result != 0)
        return result;
    const uint8_t* table = s.data + s.start;
    if ((result = CheckTable(m_demuxer.Log(), m_pid, table, kPat)) != 0 ||
        (result = CheckSectionNumber(s, table)) != 0)
        return result;
    // A new section 0 means the PAT is being rebuilt, and HandlePacket holds off CheckPsi until
    // the last section is in.
    if (table[6] == 0)
        m_patComplete = false;
    // Programs still listed move from the current list to the receiving one, and new programs come
    // from the pool. Whatever is left in the current list after the last section has left the
    // stream.
    RecordList<ts_prog>& current = m_programs[m_currentPrograms];
    RecordList<ts_prog>& receiving = m_programs[1 - m_currentPrograms];
    // The end bound is 3 header bytes plus section_length minus the CRC, and the four-byte entries
    // start at offset 8.
    int const end = 3 + Read12(table + 1) - kCrcSize;
    for (int at = 8; at + 4 <= end; at += 4) {
        int const number = Read16(table + at);
        int const pmtPid = Read13(table + at + 2);
        // Program number 0 is skipped, as are entries past the program limit and entries with PMT
        // PID 0.
        if (number == 0 || receiving.count >= m_maxPrograms || pmtPid == 0)
            continue;
        // A program is kept only when both its number and its PMT PID match; a changed PMT PID
        // makes it a new program.
        ts_prog* program = current.Extract(
            [&](const ts_prog& p) { return p.programNumber == number && p.pmtPid == pmtPid; });
        if (!program) {
            program = m_progPool.Take();
            if (!program)
                continue;
            *program = ts_prog{};
            program->programNumber = number;
            program->pmtPid = pmtPid;
            m_psiChanged = true;
        }
        receiving.Append(program);
    }
    // While more sections are to come, the receiving list keeps growing and no swap happens.
    if (--s.expected > 0)
        return 0;
    m_patComplete = true;
    // Programs left in the old list are removals, which also count as a change.
    if (current.count > 0)
        m_psiChanged = true;
    // After the swap the old list holds the removed programs until CheckPsi returns them to the
    // pool.
    m_currentPrograms = 1 - m_currentPrograms;
    return 0;
}

int ts_parser::parse_pmt(ts_section& s, bool unitStart, const uint8_t* payload, int size, int& consumed)
{
    int result = CollectSection(s, unitStart, payload, size, consumed);
    if (result != 0)
        return result;
    const uint8_t* table = s.data + s.start;
    if ((result = CheckTable(m_demuxer.Log(), m_pid, table, kPmt)) != 0)
        return result;
    // The program must be in the current list, which means it was listed by a completed PAT.
    int const number = Read16(table + 3);
    ts_prog* program = FindProgram(number);
    if (!program) {
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "TS: PMT is not present in PAT. (pid=%04d (0x%04X), prg=%d)",
                    m_pid, unsigned(m_pid), number);
        return -1;
    }
    program->pcrPid = Read13(table + 8);
    int const end = 3 + Read12(table + 1) - kCrcSize;
    // Program-info descriptors are bounded by program_info_length and also by the section end.
    int const infoEnd = std::min(12 + Read12(table + 10), end);
    ForEachDescriptor(table, 12, infoEnd, [&](int tag, const uint8_t* body, int length) {
        // The four bytes of a tag 5 descriptor classify the program's streams, and if there are
        // several the last one wins.
        if (tag == 5 && length >= 4)
            program->registration = Read32(body);
    });
    return ParsePmtStreams(*program, table, 12 + Read12(table + 10), end);
}

int ts_parser::ParsePmtStreams(ts_prog& program, const uint8_t* table, int at, int end)
{
    // Each program uses the same two-list scheme as the PAT.
    RecordList<ts_strm>& current = program.streams[program.current];
    RecordList<ts_strm>& receiving = program.streams[1 - program.current];
    // Each entry has stream_type, the PID and a 12-bit ES_info_length, so five fixed bytes come
    // before its descriptors.
    while (at + 5 <= end) {
        ts_strm candidate;
        candidate.streamType = table[at];
        candidate.pid = Read13(table + at + 1);
        int const descriptors = at + 5;
        // at moves on to the next entry before the descriptors are read; the descriptor end is
        // clamped to the section end.
        at = descriptors + Read12(table + at + 3);
        // Classification runs from stream_type, then from the program's registration if the format
        // is still undecided, then from the stream's own descriptors.
        ClassifyByStreamType(candidate.streamType, &candidate.category, &candidate.format);
        if (Undecided(candidate.format))
            ClassifyByRegisteredType(program.registration, candidate.streamType, &candidate.category,
                                     &candidate.format);
        ForEachDescriptor(table, descriptors, std::min(at, end), [&](int tag, const uint8_t* body, int length) {
            if (tag == 10) {
                // Tag 10 holds four bytes per language, and the code of the last whole entry is
                // taken; for example, length 8 copies bytes 4 to 6.
                if (length >= 4)
                    std::memcpy(candidate.language, body + (length / 4 - 1) * 4, 3);
            } else if (Undecided(candidate.format)) {
                if (tag == 5) {
                    if (length >= 4)
                        ClassifyByRegistration(Read32(body), &candidate.category, &candidate.format);
                    if (candidate.format == MP2DMUX_FORMAT_KLV && candidate.streamType == 0x15)
                        candidate.format = MP2DMUX_FORMAT_KLV_SYNC;
                } else {
                    ClassifyByDescriptor(tag, &candidate.category, &candidate.format);
                }
            }
        });
        // Unknown streams are dropped unless the options ask for them to be reported, in which
        // case ClassifyUnknown labels them.
        if (candidate.format == MP2DMUX_FORMAT_UNKNOWN) {
            if (!m_reportUnknown)
                continue;
            ClassifyUnknown(candidate.streamType, &candidate.category, &candidate.format);
        }
        if (receiving.count >= m_maxStreams || candidate.pid == 0)
            continue;
        // A record is reused only when type, PID, category and format all match; any difference
        // gives a new record and a change.
        ts_strm* stream = current.Extract([&](const ts_strm& s) {
            return s.streamType == candidate.streamType && s.pid == candidate.pid &&
                   s.category == candidate.category && s.format == candidate.format;
        });
        if (!stream) {
            stream = m_strmPool.Take();
            if (!stream)
                continue;
            *stream = ts_strm{};
            m_psiChanged = true;
        }
        // The candidate overwrites the record, language included, but the record's pesOpened
        // survives so CheckPsi does not open its filter again.
        bool const opened = stream->pesOpened;
        *stream = candidate;
        stream->pesOpened = opened;
        receiving.Append(stream);
    }
    // Streams left in the old list are removals, which CheckPsi closes later.
    if (current.count > 0)
        m_psiChanged = true;
    program.current = 1 - program.current;
    return 0;
}

int ts_parser::parse_sdt(ts_section& s, bool unitStart, const uint8_t* payload, int size, int& consumed)
{
    int result = CollectSection(s, unitStart, payload, size, consumed);
    if (result != 0)
        return result;
    const uint8_t* table = s.data + s.start;
    if ((result = CheckTable(m_demuxer.Log(), m_pid, table, kSdt)) != 0 ||
        (result = CheckSectionNumber(s, table)) != 0)
        return result;
    // Services start at offset 11, after the eight fixed bytes that follow section_length.
    ParseServices(table, 11, 3 + Read12(table + 1) - kCrcSize);
    return 0;
}

void ts_parser::ParseServices(const uint8_t* table, int at, int end)
{
    // Each service entry has service_id, a flags byte and a field whose low 12 bits give the
    // descriptor loop length, so five fixed bytes.
    while (at + 5 <= end) {
        int const serviceId = Read16(table + at);
        int const descriptors = at + 5;
        at = descriptors + Read12(table + at + 3);
        // Services are matched to programs by program number, so only programs in a completed PAT
        // get names.
        ts_prog* program = FindProgram(serviceId);
        if (!program) {
            MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_INFO, "PSI: Skip service descriptor. (prg=%d)", serviceId);
            continue;
        }
        ForEachDescriptor(table, descriptors, std::min(at, end), [&](int tag, const uint8_t* body, int length) {
            // Only tag 0x48 descriptors with room for their first two bytes are read.
            if (tag != 0x48 || length < 2)
                return;
            // Both name lengths are clamped to the descriptor; for example, length 10 with
            // provider length 20 gives an 8-byte provider and no service name.
            int const providerLength = std::min<int>(body[1], length - 2);
            SetName(program->provider, body + 2, providerLength);
            int const serviceAt = 2 + providerLength;
            if (serviceAt >= length)
                return;
            SetName(program->service, body + serviceAt + 1, std::min<int>(body[serviceAt], length - serviceAt - 1));
        });
    }
}

void ts_parser::SetName(std::unique_ptr<char[]>& name, const uint8_t* text, int length)
{
    // An empty name drops any stored one. Dropping a name or first allocating one counts as a PSI
    // change, but new text in an existing buffer does not.
    if (length <= 0) {
        if (name) {
            name.reset();
            m_psiChanged = true;
        }
        return;
    }
    if (!name) {
        name.reset(new (std::nothrow) char[kNameSize]);
        if (!name)
            return;
        m_psiChanged = true;
    }
    CopyDvbText(name.get(), text, length);
}

bool ts_parser::RemoveStreams(RecordList<ts_strm>& list, const ts_prog& program)
{
    // Returns whether the list held any streams. Each stream whose PES filter was opened has that
    // filter closed, which also detaches its output stream.
    bool const any = list.count > 0;
    while (ts_strm* stream = list.PopFront()) {
        if (stream->pesOpened) {
            CloseFilter(stream->pid);
            MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_INFO, "PSI: Stream has been removed. (pid=%04d (0x%04X), prg=%d)",
                        stream->pid, unsigned(stream->pid), program.programNumber);
        }
        m_strmPool.Give(stream);
    }
    return any;
}

bool ts_parser::CheckPsi()
{
    bool changed = false;
    // First come the programs the last PAT dropped: their streams, PCR filter and PMT filter are
    // closed, and their records go back to the pool.
    while (ts_prog* program = m_programs[1 - m_currentPrograms].PopFront()) {
        RemoveStreams(program->streams[0], *program);
        RemoveStreams(program->streams[1], *program);
        if (program->pcrPid != -1)
            CloseFilter(program->pcrPid);
        if (program->pmtOpened) {
            CloseFilter(program->pmtPid);
            MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_INFO, "PSI: Program %d has been removed. (pid=%04d (0x%04X))",
                        program->programNumber, program->pmtPid, unsigned(program->pmtPid));
        }
        *program = ts_prog{};
        m_progPool.Give(program);
        changed = true;
    }
    for (ts_prog* program = m_programs[m_currentPrograms].first; program; program = program->next) {
        // A new program first gets only its PMT filter; its streams are opened on a later pass,
        // after its PMT has been parsed.
        if (!program->pmtOpened) {
            if (OpenPmtFilter(program->pmtPid)) {
                program->pmtOpened = true;
                MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_INFO, "PSI: Program %d has been added. (pid=%04d (0x%04X))",
                            program->programNumber, program->pmtPid, unsigned(program->pmtPid));
                changed = true;
            }
            // A failed open leaves pmtOpened false, so it is tried again on the next pass, as
            // failed PES opens are.
            continue;
        }
        // Streams the last PMT dropped are closed here.
        if (RemoveStreams(program->streams[1 - program->current], *program))
            changed = true;
        for (ts_strm* stream = program->streams[program->current].first; stream; stream = stream->next) {
            if (stream->pesOpened || !OpenPesFilter(stream->pid))
                continue;
            stream->pesOpened = true;
            MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_INFO, "PSI: Stream has been added. (pid=%04d (0x%04X), prg=%d)",
                        stream->pid, unsigned(stream->pid), program->programNumber);
            changed = true;
        }
        if (program->pcrPid != -1)
            OpenPcrFilter(program->pcrPid);
    }
    // Publishing happens on a structural change or on a flagged one such as a new name, and the
    // flag is cleared either way.
    bool const publish = changed || m_psiChanged;
    if (publish)
        PublishPsi();
    m_psiChanged = false;
    return publish;
}

void ts_parser::PublishPsi()
{
    RecordList<ts_prog> const& programs = m_programs[m_currentPrograms];
    // Container info carries the packet size found by sync and the number of current programs.
    m_demuxer.SetContainerInfo({MP2DMUX_CONTAINER_MPEG2_TS, m_packetSize, programs.count});
    int index = 0;
    // Programs and streams are indexed by their position in the current lists.
    for (const ts_prog* program = programs.first; program; program = program->next, ++index) {
        MP2DMUX_PROGRAM_INFO info{};
        info.programNumber = program->programNumber;
        info.pmtPid = program->pmtPid;
        info.pcrPid = program->pcrPid;
        auto const& streams = program->streams[program->current];
        info.streamCount = streams.count;
        if (program->provider)
            std::memcpy(info.providerName, program->provider.get(), kNameSize);
        if (program->service)
            std::memcpy(info.serviceName, program->service.get(), kNameSize);
        m_demuxer.SetProgramInfo(index, info);
        int streamIndex = 0;
        for (const ts_strm* stream = streams.first; stream; stream = stream->next, ++streamIndex) {
            MP2DMUX_STREAM_INFO s{};
            s.category = stream->category;
            s.format = stream->format;
            s.pid = stream->pid;
            s.streamType = stream->streamType;
            // Language is reported for audio streams only.
            if (stream->category == MP2DMUX_CATEGORY_AUDIO)
                std::memcpy(s.language, stream->language, sizeof s.language);
            m_demuxer.SetStreamInfo(index, streamIndex, s);
        }
    }
    // The host is told of the change only after all the info has been set.
    m_demuxer.RaisePsiChanged();
}

} // namespace mp2dmux
