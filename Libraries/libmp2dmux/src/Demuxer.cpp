/*
 * Implements the demuxer handle. Create checks the options, makes the input pool and sizes the
 * stream slots. The host appends buffers with AddChunk and calls Push. Until a parser exists, Push
 * runs detection over the queued input. After that it drives the parser, which fills the program
 * and stream tables through the Set calls and raises events through RaiseEvent. Output streams
 * live in m_slots, and both the host (AddStream, RemoveStream) and the parser
 * (RemoveStreamFromParser) add and remove them. Input chunks come from m_inputPool and, once
 * released, go back to the host through the release-input event.
 */
#include "Demuxer.h"

#include "OutputStream.h"
#include "TsParser.h"

#include <cstring>
#include <new>

namespace mp2dmux {

namespace {

constexpr int32_t kDefaultLimit = 16;

// Pairs a probe over the queued input with a factory that builds the matching parser.
struct Detector {
    int (*probe)(CChunkStream& input);
    std::unique_ptr<CParser> (*factory)(CChunkStream& input, CDemuxer& demuxer);
};

const Detector kDetectors[] = {
    {ts_parser::Probe, ts_parser::Make},
};

struct ModeName {
    int32_t mode;
    const char* text;
};

const ModeName kInputModes[] = {
    {MP2DMUX_INPUT_MODE_STREAM, "Use mode: MP2DMUX_INPUT_MODE_STREAM"},
    {MP2DMUX_INPUT_MODE_FILE, "Use mode: MP2DMUX_INPUT_MODE_FILE"},
};

const ModeName kOutputModes[] = {
    {MP2DMUX_OUTPUT_MODE_BY_PES_PACKET, "Use mode: MP2DMUX_OUTPUT_MODE_BY_PES_PACKET"},
    {MP2DMUX_OUTPUT_MODE_BY_ACCESS_UNIT, "Use mode: MP2DMUX_OUTPUT_MODE_BY_ACCESS_UNIT"},
    {MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK, "Use mode: MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK"},
};

// Returns the log text for a known mode, or null, which CheckOptions treats as a refused mode.
template <size_t N>
const char* ModeText(const ModeName (&table)[N], int32_t mode)
{
    for (const ModeName& entry : table)
        if (entry.mode == mode)
            return entry.text;
    return nullptr;
}

MP2DMUX_PROGRAM_INFO EmptyProgram()
{
    MP2DMUX_PROGRAM_INFO info;
    std::memset(&info, 0, sizeof info);
    // After zeroing, the identifiers are set to -1, so an entry the parser has not filled yet is
    // not mistaken for program or PID 0.
    info.programNumber = info.pmtPid = info.pcrPid = -1;
    return info;
}

MP2DMUX_STREAM_INFO EmptyStream()
{
    MP2DMUX_STREAM_INFO info;
    std::memset(&info, 0, sizeof info);
    info.category = info.format = info.pid = info.streamType = -1;
    return info;
}

} // namespace

void CInputChunk::ReleaseToOwner()
{
    // Hands the host its buffer through the release event first, then returns this record to the
    // pool for reuse.
    m_demuxer->ReleaseInput(m_params);
    m_pool->Give(this);
}

CDemuxer::CDemuxer(const MP2DMUX_OPTIONS& options) : m_options(options) {}

CDemuxer::~CDemuxer()
{
    // Destroys the parser before the output streams and the queued input it works on. Discarding
    // the input here releases the held chunks while the options and the pool still exist.
    m_parser.reset();
    for (auto& slot : m_slots)
        slot.reset();
    m_input.Discard();
}

std::unique_ptr<CDemuxer> CDemuxer::Create(const MP2DMUX_OPTIONS& options)
{
    // With nothrow new, an allocation failure gives null instead of an exception, and Create
    // returns null.
    std::unique_ptr<CDemuxer> demuxer(new (std::nothrow) CDemuxer(options));
    if (!demuxer || !demuxer->CheckOptions())
        return nullptr;
    // No file reader exists: file input is announced, then refused.
    if (options.inputMode == MP2DMUX_INPUT_MODE_FILE)
        return nullptr;
    if (!demuxer->m_inputPool.Create(kInputPoolRecords))
        return nullptr;
    auto const& o = demuxer->m_options;
    // One slot for every possible stream; with both limits at the default of 16, that makes 256
    // slots.
    demuxer->m_slots.resize(size_t(o.maxPrograms) * size_t(o.maxStreamsPerProgram));
    return demuxer;
}

bool CDemuxer::CheckOptions()
{
    if (m_options.logCallback)
        m_log.Bind(m_options.user, m_options.logCallback);
    else
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_WARNING, "The log callback function is not defined.");
    // Events are the only way output and released buffers reach the host, so a missing callback
    // refuses the whole demuxer.
    if (!m_options.eventCallback) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_FATAL, "The event callback function is not defined.");
        return false;
    }
    if (const char* text = ModeText(kInputModes, m_options.inputMode)) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_INFO, "%s", text);
    } else {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_FATAL, "Unknown input mode 0x%x requested.", unsigned(m_options.inputMode));
        return false;
    }
    if (const char* text = ModeText(kOutputModes, m_options.outputMode)) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_INFO, "%s", text);
    } else {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_FATAL, "Unknown output mode 0x%x requested.",
                    unsigned(m_options.outputMode));
        return false;
    }
    // Zero or negative limits fall back to 16.
    if (m_options.maxPrograms < 1)
        m_options.maxPrograms = kDefaultLimit;
    if (m_options.maxStreamsPerProgram < 1)
        m_options.maxStreamsPerProgram = kDefaultLimit;
    return true;
}

// ---- tables ----------------------------------------------------------------

int CDemuxer::GetContainerInfo(MP2DMUX_CONTAINER_INFO* info) const
{
    if (!info)
        return -2;
    *info = m_container;
    return 0;
}

int CDemuxer::GetProgramInfo(int program, MP2DMUX_PROGRAM_INFO* info) const
{
    if (!info || program < 0 || size_t(program) >= m_programs.size())
        return -2;
    *info = m_programs[size_t(program)].info;
    return 0;
}

int CDemuxer::GetStreamInfo(int program, int stream, MP2DMUX_STREAM_INFO* info) const
{
    if (!info || program < 0 || size_t(program) >= m_programs.size())
        return -2;
    auto const& streams = m_programs[size_t(program)].streams;
    if (stream < 0 || size_t(stream) >= streams.size())
        return -2;
    MP2DMUX_STREAM_INFO const& s = streams[size_t(stream)];
    info->category = s.category;
    info->format = s.format;
    info->pid = s.pid;
    info->streamType = s.streamType;
    // The language is copied only for audio, so other categories leave the caller's language field
    // as it was.
    if (s.category == MP2DMUX_CATEGORY_AUDIO)
        std::memcpy(info->language, s.language, sizeof info->language);
    return 0;
}

int CDemuxer::SetContainerInfo(const MP2DMUX_CONTAINER_INFO& info)
{
    if (info.programCount < 0)
        return -2;
    // The program rows are rebuilt only when the count changes. A repeat call with the same count
    // keeps the streams already recorded.
    if (info.programCount != m_container.programCount || m_programs.size() != size_t(info.programCount)) {
        m_programs.clear();
        m_programs.resize(size_t(info.programCount), Program{EmptyProgram(), {}});
    }
    m_container = info;
    return 0;
}

int CDemuxer::SetProgramInfo(int program, const MP2DMUX_PROGRAM_INFO& info)
{
    if (program < 0 || size_t(program) >= m_programs.size() || info.streamCount < 0)
        return -2;
    Program& entry = m_programs[size_t(program)];
    // A changed stream count resets every stream of that program to the empty entry.
    if (entry.streams.size() != size_t(info.streamCount))
        entry.streams.assign(size_t(info.streamCount), EmptyStream());
    entry.info = info;
    return 0;
}

int CDemuxer::SetStreamInfo(int program, int stream, const MP2DMUX_STREAM_INFO& info)
{
    if (program < 0 || size_t(program) >= m_programs.size())
        return -2;
    auto& streams = m_programs[size_t(program)].streams;
    if (stream < 0 || size_t(stream) >= streams.size())
        return -2;
    MP2DMUX_STREAM_INFO& s = streams[size_t(stream)];
    s.category = info.category;
    s.format = info.format;
    s.pid = info.pid;
    s.streamType = info.streamType;
    if (info.category == MP2DMUX_CATEGORY_AUDIO)
        std::memcpy(s.language, info.language, sizeof s.language);
    return 0;
}

const MP2DMUX_STREAM_INFO* CDemuxer::FindStream(int32_t pid, int* program, int* stream) const
{
    for (size_t p = 0; p < m_programs.size(); ++p) {
        auto const& streams = m_programs[p].streams;
        for (size_t s = 0; s < streams.size(); ++s) {
            // Matches by PID and returns the first hit in program order. It also writes the
            // indices, or -1 for both when nothing matches.
            if (streams[s].pid == pid) {
                *program = int(p);
                *stream = int(s);
                return &streams[s];
            }
        }
    }
    *program = *stream = -1;
    return nullptr;
}

// ---- events ------------------------------------------------------------------

int CDemuxer::RaisePsiChanged()
{
    MP2DMUX_EVENT_PSI_CHANGED_PARAMS record{};
    return RaiseEvent(MP2DMUX_EVENT_PSI_CHANGED, &record);
}

int CDemuxer::RaisePcr(uint64_t pcr)
{
    MP2DMUX_EVENT_PCR_PARAMS record{};
    // Splits the 64-bit value into two 32-bit halves. For example, 0x100000005 gives a low of 5
    // and a high of 1.
    record.pcrLow = uint32_t(pcr);
    record.pcrHigh = uint32_t(pcr >> 32);
    return RaiseEvent(MP2DMUX_EVENT_PCR, &record);
}

void CDemuxer::ReleaseInput(const MP2DMUX_BUFFER_PARAMS& buffer)
{
    MP2DMUX_EVENT_RELEASE_INPUT_PARAMS record{};
    record.buffer = buffer;
    RaiseEvent(MP2DMUX_EVENT_RELEASE_INPUT, &record);
}

// ---- stream selection ------------------------------------------------------------

int CDemuxer::SlotOf(int32_t id) const
{
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] && m_slots[i]->Id() == id)
            return int(i);
    return -1;
}

int CDemuxer::AddStream(const __MP2DMUX_STREAM_PARAMS& params)
{
    // The stream id is a PID. A duplicate is refused before any lookup, and a PID missing from the
    // tables is refused next.
    if (SlotOf(params.streamId) >= 0) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_ERROR, "Stream with identifier %d is already added.", params.streamId);
        return -2;
    }
    int program = -1, index = -1;
    const MP2DMUX_STREAM_INFO* found = FindStream(params.streamId, &program, &index);
    if (!found) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_ERROR, "Invalid stream identifier %d.", params.streamId);
        return -2;
    }
    std::unique_ptr<COutputStream> stream(new (std::nothrow)
                                              COutputStream(*this, params, *found, m_options.outputMode));
    if (!stream || !stream->Create())
        return -4;
    // Without a parser, no tables exist yet, so -1 is returned and the new stream is destroyed.
    int result = m_parser ? m_parser->AddStream(stream.get()) : -1;
    if (result != 0) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_ERROR, "Could not add stream to the parser.");
        return result;
    }
    for (auto& slot : m_slots) {
        if (!slot) {
            slot = std::move(stream);
            ++m_occupied;
            return 0;
        }
    }
    // All slots are taken; the parser already holds the stream, so it is removed there before the
    // stream is destroyed on return.
    MP2DMUX_LOG(m_log, MP2DMUX_LOG_ERROR, "No free slots for stream.");
    m_parser->RemoveStream(stream.get());
    return -1;
}

int CDemuxer::RemoveStream(int32_t id)
{
    int const slot = SlotOf(id);
    if (slot < 0) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_ERROR, "Stream with identifier %d is already removed.", id);
        return -2;
    }
    // Taking the slot's ownership frees the slot even if the parser call fails. The stream object
    // is destroyed only after the parser's RemoveStream has returned.
    std::unique_ptr<COutputStream> stream = std::move(m_slots[size_t(slot)]);
    --m_occupied;
    return m_parser ? m_parser->RemoveStream(stream.get()) : -1;
}

int CDemuxer::RemoveStreamFromParser(COutputStream* stream)
{
    int const slot = SlotOf(stream->Id());
    // The slot must hold this very object; another stream with the same id counts as already
    // removed.
    if (slot < 0 || m_slots[size_t(slot)].get() != stream) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_ERROR, "Stream with identifier %d is already removed.", stream->Id());
        return -2;
    }
    std::unique_ptr<COutputStream> owned = std::move(m_slots[size_t(slot)]);
    --m_occupied;
    MP2DMUX_EVENT_STREAM_REMOVED_PARAMS record{};
    // The event reports where the stream sits in the tables. The stream is destroyed only after
    // the host's callback returns.
    FindStream(owned->Id(), &record.programIndex, &record.streamIndex);
    record.stream = owned->Params();
    return RaiseEvent(MP2DMUX_EVENT_STREAM_REMOVED, &record);
}

// ---- input -------------------------------------------------------------------------

int CDemuxer::AddInputChunk(const MP2DMUX_BUFFER_PARAMS& buffer)
{
    // A buffer needs memory, a size and a non-zero length of valid bytes.
    if (!buffer.data || !buffer.size || !buffer.length) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_WARNING, "Invalid input buffer parameters (MP2DMUX_BUFFER_PARAMS).");
        return -2;
    }
    CInputChunk* chunk = m_inputPool.Take();
    if (!chunk) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_WARNING, "Input buffer pool is empty.");
        return -1;
    }
    // Init sets the reference count to 1, and the stream's list owns that reference until Trim or
    // Discard releases it.
    chunk->Init(buffer);
    chunk->Attach(this, &m_inputPool);
    m_input.Append(chunk);
    return 0;
}

int CDemuxer::AddChunk(const MP2DMUX_BUFFER_PARAMS& buffer)
{
    int result;
    if (m_options.inputMode != MP2DMUX_INPUT_MODE_STREAM) {
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_ERROR, "Call of 'mp2dmuxAddChunk' is used only with stream mode.");
        result = -1;
    } else {
        result = AddInputChunk(buffer);
        if (result == 0)
            return 0;
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_ERROR, "Could not add chunk.");
    }
    // A buffer without memory has nothing to release.
    if (buffer.data && buffer.size)
        ReleaseInput(buffer);
    return result;
}

int CDemuxer::Detect()
{
    // Once every detector has failed, each later Push drops the queued input and returns 1.
    if (m_detector >= sizeof kDetectors / sizeof kDetectors[0]) {
        m_input.Discard();
        return 1;
    }
    Detector const& detector = kDetectors[m_detector];
    int const probed = detector.probe(m_input);
    if (probed == 0) {
        m_parser = detector.factory(m_input, *this);
        return m_parser ? 0 : -4;
    }
    // A positive probe result is passed up unchanged, and the same detector runs again on the next
    // Push.
    if (probed > 0)
        return probed;
    // Rewinds to the first held byte so the next detector sees the same input. Detection depends
    // on no chunk having been trimmed.
    m_input.Seek(0);
    ++m_detector;
    if (m_detector >= sizeof kDetectors / sizeof kDetectors[0])
        MP2DMUX_LOG(m_log, MP2DMUX_LOG_WARNING, "Could not detect a valid stream.");
    return probed;
}

int CDemuxer::Push()
{
    if (!m_parser)
        return Detect();
    int const result = m_parser->Parse();
    // In chunk output mode, a parse result of 1 completes the current unit of every selected
    // stream.
    if (result == 1 && m_options.outputMode == MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK) {
        size_t completed = 0;
        size_t const occupied = m_occupied;
        // Stops once the counted number of occupied slots has been visited, so a sparse slot table
        // is not scanned to its end.
        for (size_t i = 0; i < m_slots.size() && completed < occupied; ++i) {
            if (m_slots[i]) {
                m_slots[i]->CompleteUnit();
                ++completed;
            }
        }
    }
    return result;
}

} // namespace mp2dmux
