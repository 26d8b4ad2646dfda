/*
 * Transport stream parsing first finds packet sync by confirming sync bytes at candidate packet
 * sizes. It then passes each packet to a PID-indexed filter table, where a filter is PSI (a
 * section handler), PES (reassembly into an output stream) or PCR-only. Parse can stop in the
 * middle of a packet when a stream has no output buffer; the next call resumes that packet at the
 * saved payload offset. The PAT and SDT filters are opened at creation, while PMT, PES and PCR
 * filters open and close as the PSI changes. AddStream and RemoveStream only enable or disable a
 * PES filter that already exists.
 */
#include "TsParser.h"

#include "Demuxer.h"
#include "OutputStream.h"

#include <algorithm>
#include <new>

namespace mp2dmux {

namespace {

constexpr uint8_t kSyncByte = 0x47;
// Sync bytes are checked one to five packet lengths after a candidate start, so together with the
// candidate byte six packets are confirmed.
constexpr int kSyncConfirmations = 5;
// Six packets of the longest size: enough to confirm any candidate.
constexpr uint64_t kSyncWindow = 6 * 204;
// Sizes are tried in this order, so where a position confirms for more than one size the smallest
// wins.
constexpr int kPacketSizes[] = {188, 192, 204};
constexpr int kPatPid = 0x0000;
constexpr int kSdtPid = 0x0011;
constexpr int kPcrFieldLength = 7; // flags byte and the six PCR bytes

// The 33-bit base counts 90 kHz ticks and the 9-bit extension counts 27 MHz ticks, so base × 300 +
// extension is the PCR in 27 MHz units; the six reserved bits between them are skipped.
uint64_t ReadPcr(const uint8_t* p)
{
    uint64_t const base = (uint64_t(p[0]) << 25) | (uint64_t(p[1]) << 17) | (uint64_t(p[2]) << 9) |
                          (uint64_t(p[3]) << 1) | (p[4] >> 7);
    uint64_t const extension = (uint64_t(p[4] & 0x01) << 8) | p[5];
    return base * 300 + extension;
}

} // namespace

// The context starts in discard with no continuity history, so the first packet after selection is
// never taken for a duplicate or a gap, and payload waits for a unit start.
void ts_pes_stream::Reset(COutputStream* stream)
{
    out = stream;
    unitStarted = false;
    state = kPesDiscard;
    newPes = false;
    headerCount = 0;
    lastCc = -1;
    payloadLeft = -1;
    lastPayloadSize = -1;
    lastWasDuplicate = false;
}

// The program and stream limits are read once from the options and size the pools in Make; the
// filter table has one empty slot per 13-bit PID.
ts_parser::ts_parser(CChunkStream& input, CDemuxer& demuxer)
    : CParser(input, demuxer),
      m_maxPrograms(demuxer.Options().maxPrograms),
      m_maxStreams(demuxer.Options().maxStreamsPerProgram),
      m_reportUnknown(demuxer.Options().reportUnknownStreams != 0),
      m_filters(kPidCount)
{
}

ts_parser::~ts_parser()
{
    // All filters are closed first, which detaches any PES output streams from the demuxer; then
    // every program and stream record goes back to its pool.
    for (int pid = 0; pid < kPidCount; ++pid)
        CloseFilter(pid);
    for (auto& list : m_programs) {
        while (ts_prog* program = list.PopFront()) {
            for (auto& streams : program->streams)
                while (ts_strm* stream = streams.PopFront())
                    m_strmPool.Give(stream);
            *program = ts_prog{};
            m_progPool.Give(program);
        }
    }
}

std::unique_ptr<CParser> ts_parser::Make(CChunkStream& input, CDemuxer& demuxer)
{
    std::unique_ptr<ts_parser> parser(new (std::nothrow) ts_parser(input, demuxer));
    if (!parser)
        return nullptr;
    size_t const programs = size_t(parser->m_maxPrograms);
    // Each pool is sized for two lists, because the PAT and every PMT build the next list while
    // the current one is still held: 2 × maxPrograms programs and 2 × maxPrograms × maxStreams
    // streams. On any failure the unique_ptr frees the partly built parser.
    if (!parser->m_progPool.Create(2 * programs) ||
        !parser->m_strmPool.Create(2 * programs * size_t(parser->m_maxStreams)) ||
        !parser->OpenPsiFilter(kPatPid, &ts_parser::parse_pat) ||
        !parser->OpenPsiFilter(kSdtPid, &ts_parser::parse_sdt))
        return nullptr;
    return parser;
}

// ---- sync ---------------------------------------------------------------------------

int ts_parser::ProbeSync(const CChunkStream& input, int size)
{
    // Returns 0 when all five later packet starts hold a sync byte, -1 at the first one that does
    // not, and 1 when the input ends before a check can be made.
    for (int k = 1; k <= kSyncConfirmations; ++k) {
        uint8_t byte;
        if (!input.ByteAt(uint64_t(k) * uint64_t(size), &byte))
            return 1;
        if (byte != kSyncByte)
            return -1;
    }
    return 0;
}

int ts_parser::FindSync(CChunkStream& input, int* size)
{
    *size = 0;
    // Less data than the window is too little to judge, so 1 is returned and nothing is skipped.
    if (input.Available() < kSyncWindow)
        return 1;
    for (;;) {
        uint8_t byte;
        // ByteAt failing at offset 0 means every buffered byte was skipped without finding a
        // confirmed start.
        if (!input.ByteAt(0, &byte))
            return -1;
        if (byte == kSyncByte) {
            for (int candidate : kPacketSizes) {
                int const probed = ProbeSync(input, candidate);
                // A result of 1 (input ran out) also stops the search and still sets the size; the
                // read position stays on the candidate, so it is probed again when more data
                // arrives.
                if (probed >= 0) {
                    *size = candidate;
                    return probed;
                }
            }
        }
        // One byte is dropped at a time until a start is confirmed.
        input.Skip(1);
    }
}

int ts_parser::Probe(CChunkStream& input)
{
    // Only the sync result matters here and the size is discarded, but bytes skipped before the
    // sync start are consumed.
    int size = 0;
    return FindSync(input, &size);
}

int ts_parser::SyncPacket()
{
    // While in sync only the first byte is checked; a mismatch drops sync and falls through to a
    // full search from the current position.
    if (m_sync) {
        uint8_t byte;
        if (!m_input.ByteAt(0, &byte))
            return 1;
        if (byte == kSyncByte)
            return 0;
        m_sync = false;
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "TS: Sync has been lost. (offset: %llu)",
                    (unsigned long long)m_input.ReadOffset());
    }
    // FindSync also sets the packet size, which may differ from the size before the loss.
    int const found = FindSync(m_input, &m_packetSize);
    if (found != 0)
        return found;
    m_sync = true;
    MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_DEBUG, "TS: Sync has been restored. (offset: %llu)",
                (unsigned long long)m_input.ReadOffset());
    return 0;
}

// ---- packet loop ------------------------------------------------------------------------

const uint8_t* ts_parser::FetchPacket()
{
    // A packet inside one input buffer is read where it lies; one that spans
    // two buffers is gathered into the packet buffer.
    const uint8_t* data = nullptr;
    if (m_input.Peek(&data) >= size_t(m_packetSize))
        return data;
    m_input.Copy(m_packet, size_t(m_packetSize));
    return m_packet;
}

int ts_parser::Parse()
{
    int result = 0;
    // Each pass handles one packet. The loop stops on -5 (no output buffer), on a sync or data
    // shortfall, after a PSI change, or when the input is used up, and it calls Trim on every
    // exit.
    for (;;) {
        const uint8_t* packet = nullptr;
        // When resuming, nothing was skipped when the packet stopped, so the held packet is
        // fetched again at the same read position.
        if (!m_resume) {
            // In sync with the whole packet in one input buffer: nothing to
            // search or gather.
            const uint8_t* data = nullptr;
            if (m_sync && m_input.Peek(&data) >= size_t(m_packetSize) && data[0] == kSyncByte) {
                packet = data;
            } else {
                int const synced = SyncPacket();
                if (synced != 0) {
                    m_input.Trim();
                    return synced;
                }
                // After a resync the packet may still be incomplete.
                if (m_input.Available() < uint64_t(m_packetSize)) {
                    m_input.Trim();
                    return 1;
                }
            }
        }
        bool psiChanged = false;
        result = 0;
        // Only -5 from HandlePacket changes the flow; any other outcome comes back through result.
        if (HandlePacket(packet ? packet : FetchPacket(), m_resume, &result, &psiChanged) == -5) {
            m_resume = true;
            m_input.Trim();
            return -5;
        }
        m_resume = false;
        // A packet is skipped only after it has been handled in full.
        m_input.Skip(size_t(m_packetSize));
        // Returning on a PSI change lets the host see the new tables before more packets are
        // parsed.
        if (psiChanged || m_input.Available() == 0) {
            m_input.Trim();
            return result;
        }
    }
}

int ts_parser::HandlePacket(const uint8_t* p, bool resume, int* result, bool* psiChanged)
{
    // These are the header fields: payload_unit_start_indicator, the 13-bit PID,
    // adaptation_field_control (bit 1 means adaptation field, bit 0 means payload) and the 4-bit
    // continuity counter.
    bool const unitStart = (p[1] & 0x40) != 0;
    int const pid = ((p[1] & 0x1F) << 8) | p[2];
    int const control = (p[3] >> 4) & 0x03;
    int const cc = p[3] & 0x0F;
    // The PID is kept for the log lines in the section code.
    m_pid = pid;
    ts_filter* filter = m_filters[size_t(pid)].get();
    if (!filter || !filter->enabled)
        return 0;
    int at = 4;
    if (resume) {
        // Resumed only while the stream still waits for its buffer (the host
        // may have deselected it meanwhile).
        if (filter->kind != kFilterPes || filter->pes->state != kPesWaitBuffer)
            return 0;
        // The adaptation field and its PCR were handled on the first attempt, so resuming goes
        // straight to where the payload stopped.
        at = m_resumeAt;
    } else if (control & 0x02) {
        int const length = p[4];
        // An adaptation field longer than the 183 bytes after its length byte, or one filling the
        // packet while payload is also flagged, drops the packet.
        if (length > 183 || (length == 183 && (control & 0x01)))
            return 0;
        // A PCR is read only when the field is long enough to hold it.
        if (length >= kPcrFieldLength && (p[5] & 0x10))
            m_demuxer.RaisePcr(ReadPcr(p + 6));
        // Payload starts after the length byte and the field; for example, length 7 puts it at 5 +
        // 7 = 12.
        at = 5 + length;
        // The host may have deselected streams while handling the PCR.
        filter = m_filters[size_t(pid)].get();
        if (!filter || !filter->enabled)
            return 0;
    }
    // Without the payload bit there is nothing more to do, which covers packets that carry only a
    // PCR.
    if (!(control & 0x01))
        return 0;
    int const size = kTsPacket - at;
    int consumed = 0;
    switch (filter->kind) {
    case kFilterPes:
        *result = ParsePes(*filter->pes, p + at, size, unitStart, cc, consumed);
        if (*result == -5) {
            // ParsePes reports consumed relative to the payload, so the resume offset is taken
            // relative to the packet.
            m_resumeAt = at + consumed;
            return -5;
        }
        break;
    case kFilterPcr:
        // PCR-only filters need nothing from the payload.
        consumed = size;
        break;
    case kFilterPsi:
        *result = (this->*filter->handler)(*filter->section, unitStart, p + at, size, consumed);
        // The filter may be closed from here on.
        if (*result == 0 && m_patComplete && m_psiChanged)
            *psiChanged = CheckPsi();
        break;
    }
    // A handler that leaves part of the payload unread is logged, but the packet still counts as
    // handled.
    if (consumed < size)
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_ERROR, "TS: Payload parse error (offset: %llu, rest: %d, pid: %d (0x%02x)).",
                    (unsigned long long)m_input.ReadOffset(), size - consumed, pid, unsigned(pid));
    return 0;
}

// ---- filters ------------------------------------------------------------------------------

ts_filter* ts_parser::OpenFilter(int pid, FilterKind kind)
{
    // Out-of-range PIDs and PIDs that already hold a filter are refused; a new filter starts
    // enabled.
    if (pid < 0 || pid >= kPidCount || m_filters[size_t(pid)])
        return nullptr;
    std::unique_ptr<ts_filter> filter(new (std::nothrow) ts_filter);
    if (!filter)
        return nullptr;
    filter->pid = pid;
    filter->kind = kind;
    filter->enabled = true;
    m_filters[size_t(pid)] = std::move(filter);
    return m_filters[size_t(pid)].get();
}

bool ts_parser::OpenPsiFilter(int pid, SectionHandler handler)
{
    // The section buffer is allocated before the filter, so an allocation failure leaves the PID
    // slot free.
    std::unique_ptr<ts_section> section(new (std::nothrow) ts_section);
    if (!section)
        return false;
    ts_filter* filter = OpenFilter(pid, kFilterPsi);
    if (!filter)
        return false;
    filter->section = std::move(section);
    filter->handler = handler;
    return true;
}

bool ts_parser::OpenPmtFilter(int pid)
{
    if (pid < 0 || pid >= kPidCount)
        return false;
    ts_filter* existing = m_filters[size_t(pid)].get();
    // A PSI filter already on this PID is kept with its own handler.
    if (existing && existing->kind == kFilterPsi)
        return true;
    if (existing) {
        // A PES or PCR filter on this PID is replaced, which detaches any stream it fed.
        CloseFilter(pid);
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "Context with pid %d (0x%02x) has been changed.", pid,
                    unsigned(pid));
    }
    if (OpenPsiFilter(pid, &ts_parser::parse_pmt))
        return true;
    MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "Could not create filter for PMT with pid %d (0x%02x).", pid,
                unsigned(pid));
    return false;
}

bool ts_parser::OpenPcrFilter(int pid)
{
    // Any filter already on the PID is kept; HandlePacket reads the PCR from packets of any
    // enabled filter.
    if (pid >= 0 && pid < kPidCount && m_filters[size_t(pid)])
        return true;
    if (OpenFilter(pid, kFilterPcr))
        return true;
    MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "Could not create filter for PCR with pid %d (0x%02x).", pid,
                unsigned(pid));
    return false;
}

bool ts_parser::OpenPesFilter(int pid)
{
    if (pid >= 0 && pid < kPidCount && m_filters[size_t(pid)]) {
        // Only replacing a filter that is not PCR-only is logged.
        bool const pcrOnly = m_filters[size_t(pid)]->kind == kFilterPcr;
        CloseFilter(pid);
        if (!pcrOnly)
            MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "Context with pid %d (0x%02x) has been changed.", pid,
                        unsigned(pid));
    }
    std::unique_ptr<ts_pes_stream> pes(new (std::nothrow) ts_pes_stream);
    ts_filter* filter = pes ? OpenFilter(pid, kFilterPes) : nullptr;
    if (!filter) {
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "Could not create filter for PES with pid %d (0x%02x).",
                    pid, unsigned(pid));
        return false;
    }
    // A PES filter starts disabled, and AddStream enables it when the host selects the stream.
    filter->enabled = false;
    filter->pes = std::move(pes);
    return true;
}

void ts_parser::CloseFilter(int pid)
{
    if (pid < 0 || pid >= kPidCount || !m_filters[size_t(pid)])
        return;
    // Unlinked first: the host hears of the removal and may call back in.
    std::unique_ptr<ts_filter> filter = std::move(m_filters[size_t(pid)]);
    if (filter->kind == kFilterPes && filter->pes->out) {
        COutputStream* stream = filter->pes->out;
        filter->pes->out = nullptr;
        // out is cleared before the call, and the filter itself is freed when this function
        // returns.
        m_demuxer.RemoveStreamFromParser(stream);
    }
}

ts_filter* ts_parser::PesFilterOf(COutputStream* stream, const char* refusal)
{
    // The stream's id is used as its PID.
    int const pid = stream->Id();
    if (pid < 0 || pid >= kPidCount) {
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_ERROR, "Invalid pid %d (0x%02x) of stream.", pid, unsigned(pid));
        return nullptr;
    }
    ts_filter* filter = m_filters[size_t(pid)].get();
    if (!filter || filter->kind != kFilterPes) {
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_ERROR, "Stream with pid %d (0x%02x) can not be %s.", pid,
                    unsigned(pid), refusal);
        return nullptr;
    }
    return filter;
}

int ts_parser::AddStream(COutputStream* stream)
{
    if (!stream)
        return -2;
    ts_filter* filter = PesFilterOf(stream, "added");
    if (!filter)
        return -1;
    // A stream selected again starts over at the next unit start.
    filter->pes->Reset(stream);
    filter->enabled = true;
    return 0;
}

int ts_parser::RemoveStream(COutputStream* stream)
{
    if (!stream)
        return -2;
    ts_filter* filter = PesFilterOf(stream, "removed");
    if (!filter)
        return -1;
    // The filter is disabled before Reset, so from now on HandlePacket drops packets on this PID.
    filter->enabled = false;
    filter->pes->Reset(nullptr);
    return 0;
}

} // namespace mp2dmux
