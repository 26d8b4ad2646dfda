/*
 * Each output stream holds at most one host buffer at a time. RequestBuffer borrows a buffer
 * through a request event and wraps it in a chunk from the stream's own pool, and GetBuffer hands
 * that chunk to the parser. CompleteUnit detaches the chunk, raises a deliver event with its time
 * stamps unless the mode is by access unit, and then releases it. ReleaseToOwner returns the host
 * buffer through a release event and puts the chunk back in its pool.
 */
#include "OutputStream.h"

#include "Demuxer.h"

namespace mp2dmux {

COutputStream::COutputStream(CDemuxer& demuxer, const __MP2DMUX_STREAM_PARAMS& params,
                             const MP2DMUX_STREAM_INFO& info, int outputMode)
    : m_params(params), m_demuxer(demuxer), m_info(info), m_outputMode(outputMode)
{
}

COutputStream::~COutputStream()
{
    // A buffer still held at destruction is released, not delivered.
    if (m_current) {
        COutputChunk* chunk = m_current;
        m_current = nullptr;
        chunk->Release();
    }
}

int COutputStream::RequestBuffer()
{
    MP2DMUX_EVENT_BUFFER_PARAMS request{};
    request.stream = m_params;
    // A failed event, a null data pointer and a zero size all count as no buffer.
    if (m_demuxer.RaiseEvent(MP2DMUX_EVENT_REQUEST_BUFFER, &request) != 0 || !request.buffer.data ||
        !request.buffer.size)
        return -1;
    COutputChunk* chunk = m_pool.Take();
    if (!chunk) {
        MP2DMUX_LOG(m_demuxer.Log(), MP2DMUX_LOG_WARNING, "Output buffer pool is empty (stream: %d).", Id());
        // With no chunk to wrap it, the borrowed buffer goes straight back to the host.
        ReleaseBuffer(request.buffer);
        return -1;
    }
    // The length counts bytes written so far, so the parser appends from zero.
    request.buffer.length = 0;
    chunk->Init(request.buffer);
    chunk->Attach(this, &m_pool);
    m_current = chunk;
    return 0;
}

int COutputStream::GetBuffer(COutputChunk** chunk)
{
    if (!m_current && RequestBuffer() != 0)
        return -5;
    *chunk = m_current;
    return 0;
}

int COutputStream::CompleteUnit()
{
    if (!m_current)
        return 2;
    COutputChunk* chunk = m_current;
    // The pending discontinuity goes with this unit and is cleared, so the next unit starts
    // without it.
    chunk->m_discontinuity = m_discontinuity ? 1 : 0;
    m_current = nullptr;
    m_discontinuity = false;
    // Access-unit mode returns -3, because nothing is delivered there.
    int result = -3;
    if (m_outputMode != MP2DMUX_OUTPUT_MODE_BY_ACCESS_UNIT) {
        MP2DMUX_EVENT_DELIVER_PARAMS deliver{};
        // The 64-bit time stamps are split into low and high 32-bit halves for the event.
        deliver.ptsLow = uint32_t(chunk->m_pts);
        deliver.ptsHigh = uint32_t(chunk->m_pts >> 32);
        deliver.dtsLow = uint32_t(chunk->m_dts);
        deliver.dtsHigh = uint32_t(chunk->m_dts >> 32);
        deliver.unitStart = chunk->m_unitStart;
        deliver.discontinuity = chunk->m_discontinuity;
        deliver.buffer = chunk->m_params;
        deliver.stream = m_params;
        result = m_demuxer.RaiseEvent(MP2DMUX_EVENT_DELIVER, &deliver);
    }
    // The chunk is released after delivery, and in access-unit mode without any delivery.
    chunk->Release();
    return result;
}

void COutputStream::ReleaseBuffer(const MP2DMUX_BUFFER_PARAMS& buffer)
{
    MP2DMUX_EVENT_BUFFER_PARAMS release{};
    release.buffer = buffer;
    release.stream = m_params;
    m_demuxer.RaiseEvent(MP2DMUX_EVENT_RELEASE_BUFFER, &release);
}

void COutputChunk::ReleaseToOwner()
{
    m_stream->ReleaseBuffer(m_params);
    m_pool->Give(this);
}

} // namespace mp2dmux
