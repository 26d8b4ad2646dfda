// The container parser behind a demuxer: reads the queued input and tells the
// demuxer what it finds.
#pragma once

#include "ChunkStream.h"

namespace mp2dmux {

class CDemuxer;
class COutputStream;

class CParser {
public:
    CParser(CChunkStream& input, CDemuxer& demuxer) : m_input(input), m_demuxer(demuxer) {}
    virtual ~CParser() = default;
    CParser(const CParser&) = delete;
    CParser& operator=(const CParser&) = delete;

    virtual int Parse() = 0;
    virtual int AddStream(COutputStream* stream) = 0;
    virtual int RemoveStream(COutputStream* stream) = 0;

protected:
    CChunkStream& m_input;
    CDemuxer& m_demuxer;
};

} // namespace mp2dmux
