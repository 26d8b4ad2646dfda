/*
 * Wraps one demux handle so tests can drive it and inspect what comes out. The constructor creates
 * the handle in stream input mode and registers the static OnLog and OnEvent callbacks. AddChunk
 * lends the library a copy of each input chunk, held in m_inputs until the library releases it,
 * and PushAll keeps the library working. Every event goes through OnEvent into Handle, which lends
 * output buffers from m_outputs, records deliveries, PCRs and removed streams, and rebuilds the
 * stream tables on each PSI change. Two counters check that every lent buffer comes back exactly
 * once and that each delivered buffer is released before the next delivery.
 */
#include "DemuxHost.h"

#include <algorithm>
#include <stdexcept>

namespace mp2dmux_test {

// Config values pass to the library unchanged; that includes zero limits for programs and streams.
// If mp2dmuxCreate returns null the constructor throws, so no host ever exists without a handle.
DemuxHost::DemuxHost(const Config& config) : m_config(config)
{
    MP2DMUX_OPTIONS options{};
    options.inputMode = MP2DMUX_INPUT_MODE_STREAM;
    options.outputMode = config.outputMode;
    // The host pointer reaches OnLog as its user argument.
    options.user = this;
    options.logCallback = OnLog;
    options.eventCallback = OnEvent;
    options.maxPrograms = config.maxPrograms;
    options.maxStreamsPerProgram = config.maxStreams;
    options.reportUnknownStreams = config.reportUnknown ? 1 : 0;
    // Creation is the last step, so a throw leaves nothing to delete. A failed constructor never
    // runs the destructor anyway.
    m_handle = mp2dmuxCreate(&options);
    if (!m_handle)
        throw std::runtime_error("mp2dmuxCreate refused the options");
}

DemuxHost::~DemuxHost() { Close(); }

// Nulling the handle makes a second call do nothing. A test can therefore call Close, check the
// outstanding-buffer counts, and still let the destructor run safely.
void DemuxHost::Close()
{
    if (m_handle) {
        mp2dmuxDelete(m_handle);
        m_handle = nullptr;
    }
}

// The copy is registered under its data address, and that address is the key RELEASE_INPUT later
// uses to free it. For a zero-length chunk the buffer spans 1 allocated byte but reports a length
// of 0.
int DemuxHost::AddChunk(const uint8_t* data, size_t size)
{
    // Never empty, so that a zero-length buffer still has an address.
    auto copy = std::make_unique<std::vector<uint8_t>>(std::max<size_t>(size, 1));
    // With size 0 this copies nothing into the single placeholder byte.
    std::copy(data, data + size, copy->begin());
    MP2DMUX_BUFFER_PARAMS buffer{copy.get(), copy->data(), uint32_t(copy->size()), uint32_t(size)};
    // Registration comes before the library call so that a release raised during mp2dmuxAddChunk
    // still finds the buffer. Otherwise the release would count as an error and the copy would
    // stay outstanding.
    m_inputs[copy->data()] = std::move(copy);
    return mp2dmuxAddChunk(m_handle, &buffer);
}

// Results 0 and 2 mean call again; any other result ends the loop and is returned. For example,
// results 0, 2, 0, 1 take four calls and return 1.
int DemuxHost::PushAll()
{
    int result;
    do
        result = mp2dmuxPush(m_handle);
    while (result == 0 || result == 2);
    return result;
}

// Chunk sizes cycle and the final chunk is cut to what remains. For 3000 bytes and sizes {1316, 7,
// 4000} the chunks are 1316, 7 and 1677, with a PushAll after each one.
int DemuxHost::Feed(const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunkSizes)
{
    // With no bytes there is no chunk and no push, and the result is 1.
    int result = 1;
    size_t at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
        size_t const n = std::min(chunkSizes[i % chunkSizes.size()], bytes.size() - at);
        AddChunk(bytes.data() + at, n);
        at += n;
        result = PushAll();
    }
    return result;
}

// Matches a substring anywhere in any logged line, in log order.
bool DemuxHost::HasLog(const std::string& text) const
{
    for (auto const& line : logs)
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// A successful selection is remembered in m_selected. A failed one goes into refused, so
// OnPsiChanged never retries that PID on later table changes.
int DemuxHost::Select(int pid)
{
    __MP2DMUX_STREAM_PARAMS params{this, pid};
    int const result = mp2dmuxAddStream(m_handle, &params);
    if (result == 0)
        m_selected.insert(pid);
    else
        refused.insert(pid);
    return result;
}

// The PID leaves m_selected before the library is asked, whatever mp2dmuxRemoveStream then
// returns.
int DemuxHost::Deselect(int pid)
{
    __MP2DMUX_STREAM_PARAMS params{this, pid};
    m_selected.erase(pid);
    return mp2dmuxRemoveStream(m_handle, &params);
}

// Takes the host from the first pointer-sized field of the event record, so each record must start
// with the host pointer.
int32_t DemuxHost::OnEvent(int32_t event, void* record)
{
    return static_cast<DemuxHost*>(*static_cast<void**>(record))->Handle(event, record);
}

// Only the level and the text are kept, copied into a std::string. The line, file and function
// arguments are dropped.
void DemuxHost::OnLog(void* user, int32_t level, int32_t, const char*, const char*, const char* text)
{
    static_cast<DemuxHost*>(user)->logs.push_back({level, text});
}

// Rebuilds the tables from scratch on every PSI change, one inner vector per program in the
// library's index order. When selectAll is set, Select runs here, inside the event callback, for
// each newly published PID.
void DemuxHost::OnPsiChanged()
{
    ++psiChanges;
    tables.clear();
    MP2DMUX_CONTAINER_INFO container{};
    mp2dmuxGetContainerInfo(m_handle, &container);
    for (int p = 0; p < container.programCount; ++p) {
        MP2DMUX_PROGRAM_INFO program{};
        mp2dmuxGetProgramInfo(m_handle, p, &program);
        tables.emplace_back();
        for (int s = 0; s < program.streamCount; ++s) {
            MP2DMUX_STREAM_INFO info{};
            mp2dmuxGetStreamInfo(m_handle, p, s, &info);
            tables.back().push_back(info);
            // Skipping refused PIDs keeps a stream that failed selection from being retried on
            // every later table change.
            if (m_config.selectAll && !Selected(info.pid) && !refused.count(info.pid))
                Select(info.pid);
        }
    }
}

// Returns 0 for every event; the only exception is a refused buffer request, which returns -1.
int32_t DemuxHost::Handle(int32_t event, void* record)
{
    switch (event) {
    case MP2DMUX_EVENT_RELEASE_INPUT: {
        auto* r = static_cast<MP2DMUX_EVENT_RELEASE_INPUT_PARAMS*>(record);
        // An address that was never lent, or one released twice, is not in the map, so it counts
        // as a release error.
        if (!m_inputs.erase(r->buffer.data))
            ++releaseErrors;
        return 0;
    }
    case MP2DMUX_EVENT_PSI_CHANGED:
        OnPsiChanged();
        return 0;
    case MP2DMUX_EVENT_STREAM_REMOVED: {
        auto* r = static_cast<MP2DMUX_EVENT_STREAM_REMOVED_PARAMS*>(record);
        removed.push_back(r->stream.streamId);
        m_selected.erase(r->stream.streamId);
        return 0;
    }
    case MP2DMUX_EVENT_REQUEST_BUFFER: {
        // Refusing lends nothing, so m_outputs is left untouched.
        if (refuseBuffers)
            return -1;
        auto* r = static_cast<MP2DMUX_EVENT_BUFFER_PARAMS*>(record);
        // Each request gets a new buffer of the configured size, registered under its data address
        // until RELEASE_BUFFER or a release at Close.
        auto buffer = std::make_unique<std::vector<uint8_t>>(m_config.bufferSize);
        r->buffer.hostContext = buffer.get();
        r->buffer.data = buffer->data();
        r->buffer.size = m_config.bufferSize;
        m_outputs[buffer->data()] = std::move(buffer);
        return 0;
    }
    case MP2DMUX_EVENT_RELEASE_BUFFER: {
        auto* r = static_cast<MP2DMUX_EVENT_BUFFER_PARAMS*>(record);
        if (!m_outputs.erase(r->buffer.data))
            ++releaseErrors;
        // Releasing some other buffer while one delivered buffer is still unreleased counts once.
        // The tracking is then cleared whatever was released.
        if (m_lastDelivered && m_lastDelivered != r->buffer.data)
            ++deliverWithoutRelease;
        m_lastDelivered = nullptr;
        return 0;
    }
    case MP2DMUX_EVENT_DELIVER: {
        auto* r = static_cast<MP2DMUX_EVENT_DELIVER_PARAMS*>(record);
        // A second delivery before the first is released counts as a delivery without release.
        if (m_lastDelivered)
            ++deliverWithoutRelease;
        m_lastDelivered = r->buffer.data;
        // Delivering a buffer that is not currently lent counts as a release error.
        if (!m_outputs.count(r->buffer.data))
            ++releaseErrors;
        Delivery d{r->stream.streamId,
                   std::vector<uint8_t>(r->buffer.data, r->buffer.data + r->buffer.length),
                   Join(r->ptsLow, r->ptsHigh),
                   Join(r->dtsLow, r->dtsHigh),
                   r->unitStart != 0,
                   r->discontinuity != 0};
        // Appends to the per-PID payload in delivery order, so split PES packets join back up.
        // Only the first length bytes of the buffer are copied.
        auto& all = payload[d.pid];
        all.insert(all.end(), d.data.begin(), d.data.end());
        deliveries.push_back(std::move(d));
        return 0;
    }
    // Join puts the high word above the low word; for example, low 5 and high 1 give 0x100000005.
    case MP2DMUX_EVENT_PCR: {
        auto* r = static_cast<MP2DMUX_EVENT_PCR_PARAMS*>(record);
        pcrs.push_back(Join(r->pcrLow, r->pcrHigh));
        return 0;
    }
    // Any other event is ignored and acknowledged with 0.
    default:
        return 0;
    }
}

} // namespace mp2dmux_test
