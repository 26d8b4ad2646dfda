// One demuxer handle: options, the published program and stream tables, the
// selected streams, the queued input and the container parser.
#pragma once

#include "ChunkStream.h"
#include "Log.h"
#include "MemPool.h"
#include "Parser.h"

#include <memory>
#include <vector>

namespace mp2dmux {

class COutputStream;

class CDemuxer {
public:
    static constexpr size_t kInputPoolRecords = 5461;

    // Null when the options are refused or the input pool cannot be made.
    static std::unique_ptr<CDemuxer> Create(const MP2DMUX_OPTIONS& options);
    virtual ~CDemuxer();
    CDemuxer(const CDemuxer&) = delete;
    CDemuxer& operator=(const CDemuxer&) = delete;

    // Host calls.
    int GetContainerInfo(MP2DMUX_CONTAINER_INFO* info) const;
    int GetProgramInfo(int program, MP2DMUX_PROGRAM_INFO* info) const;
    int GetStreamInfo(int program, int stream, MP2DMUX_STREAM_INFO* info) const;
    int AddStream(const __MP2DMUX_STREAM_PARAMS& params);
    int RemoveStream(int32_t id);
    int Push();
    int AddChunk(const MP2DMUX_BUFFER_PARAMS& buffer);

    // Parser calls.
    int SetContainerInfo(const MP2DMUX_CONTAINER_INFO& info);
    int SetProgramInfo(int program, const MP2DMUX_PROGRAM_INFO& info);
    int SetStreamInfo(int program, int stream, const MP2DMUX_STREAM_INFO& info);
    int RemoveStreamFromParser(COutputStream* stream);
    int RaisePsiChanged();
    int RaisePcr(uint64_t pcr);

    // Writes the user value into the record's first word, then calls the host.
    template <typename Record>
    int RaiseEvent(int32_t event, Record* record)
    {
        record->user = m_options.user;
        return m_options.eventCallback(event, record);
    }
    void ReleaseInput(const MP2DMUX_BUFFER_PARAMS& buffer);

    CLog& Log() { return m_log; }
    const MP2DMUX_OPTIONS& Options() const { return m_options; }

private:
    struct Program {
        MP2DMUX_PROGRAM_INFO info;
        std::vector<MP2DMUX_STREAM_INFO> streams;
    };

    explicit CDemuxer(const MP2DMUX_OPTIONS& options);
    bool CheckOptions();
    int AddInputChunk(const MP2DMUX_BUFFER_PARAMS& buffer);
    int Detect();
    int SlotOf(int32_t id) const;
    const MP2DMUX_STREAM_INFO* FindStream(int32_t pid, int* program, int* stream) const;
    int DropSlot(int slot);

    CLog m_log;
    MP2DMUX_OPTIONS m_options;
    MP2DMUX_CONTAINER_INFO m_container{-1, 0, 0};
    std::vector<Program> m_programs;
    std::vector<std::unique_ptr<COutputStream>> m_slots;
    size_t m_occupied = 0;
    CMemPool<CInputChunk> m_inputPool;
    CChunkStream m_input;
    std::unique_ptr<CParser> m_parser;
    size_t m_detector = 0;
};

} // namespace mp2dmux
