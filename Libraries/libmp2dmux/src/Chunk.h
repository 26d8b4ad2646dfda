// Windows on host buffers. A chunk is reference counted; when the count
// falls below one it goes back to its owner, which hands the host's buffer
// back through the matching release event.
#pragma once

#include "mp2dmux/mp2dmux.h"

#include <cstdint>

namespace mp2dmux {

class CDemuxer;
class COutputStream;
template <typename T>
class CMemPool;

constexpr uint64_t kNoTimestamp = ~uint64_t(0);

class CChunk {
public:
    virtual ~CChunk() = default;

    void Init(const MP2DMUX_BUFFER_PARAMS& params)
    {
        m_refs = 1;
        m_params = params;
        m_offset = 0;
        m_next = nullptr;
    }
    void AddRef() { ++m_refs; }
    void Release()
    {
        if (--m_refs < 1)
            ReleaseToOwner();
    }

    MP2DMUX_BUFFER_PARAMS m_params{};
    uint64_t m_offset = 0; // stream offset of the first byte
    CChunk* m_next = nullptr;

protected:
    virtual void ReleaseToOwner() = 0;

private:
    int m_refs = 0;
};

class CInputChunk : public CChunk {
public:
    void Attach(CDemuxer* demuxer, CMemPool<CInputChunk>* pool)
    {
        m_demuxer = demuxer;
        m_pool = pool;
    }

protected:
    void ReleaseToOwner() override;

private:
    CDemuxer* m_demuxer = nullptr;
    CMemPool<CInputChunk>* m_pool = nullptr;
};

class COutputChunk : public CChunk {
public:
    void Attach(COutputStream* stream, CMemPool<COutputChunk>* pool)
    {
        m_stream = stream;
        m_pool = pool;
        m_pts = kNoTimestamp;
        m_dts = kNoTimestamp;
        m_unitStart = 0;
        m_discontinuity = 0;
    }

    uint64_t m_pts = kNoTimestamp;
    uint64_t m_dts = kNoTimestamp;
    uint8_t m_unitStart = 0;
    uint8_t m_discontinuity = 0;

protected:
    void ReleaseToOwner() override;

private:
    COutputStream* m_stream = nullptr;
    CMemPool<COutputChunk>* m_pool = nullptr;
};

} // namespace mp2dmux
