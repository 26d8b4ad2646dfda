// One selected stream: borrows output buffers from the host one at a time,
// fills them through the parser and delivers them with their time stamps.
#pragma once

#include "Chunk.h"
#include "MemPool.h"

namespace mp2dmux {

class CDemuxer;

class COutputStream {
public:
    static constexpr size_t kPoolRecords = 3640;

    COutputStream(CDemuxer& demuxer, const __MP2DMUX_STREAM_PARAMS& params, const MP2DMUX_STREAM_INFO& info,
                  int outputMode);
    virtual ~COutputStream();
    COutputStream(const COutputStream&) = delete;
    COutputStream& operator=(const COutputStream&) = delete;

    bool Create() { return m_pool.Create(kPoolRecords); }

    // The current buffer, requesting one from the host when there is none;
    // -5 when the host has none to give.
    int GetBuffer(COutputChunk** chunk);
    // Delivers (or, in access-unit mode, drops) the current buffer; 2 when
    // there is none.
    int CompleteUnit();
    COutputChunk* Current() const { return m_current; }
    void MarkDiscontinuity() { m_discontinuity = true; }

    void ReleaseBuffer(const MP2DMUX_BUFFER_PARAMS& buffer);

    const __MP2DMUX_STREAM_PARAMS& Params() const { return m_params; }
    int32_t Id() const { return m_params.streamId; }
    const MP2DMUX_STREAM_INFO& Info() const { return m_info; }

private:
    int RequestBuffer();

    __MP2DMUX_STREAM_PARAMS m_params;
    CDemuxer& m_demuxer;
    CMemPool<COutputChunk> m_pool;
    MP2DMUX_STREAM_INFO m_info;
    int m_outputMode;
    COutputChunk* m_current = nullptr;
    bool m_discontinuity = false;
};

} // namespace mp2dmux
