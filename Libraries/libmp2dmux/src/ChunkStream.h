// A byte stream made of chunks, read in place. Offsets are 64-bit and count
// every byte appended since the stream was made.
#pragma once

#include "Chunk.h"

#include <cstddef>
#include <cstdint>

namespace mp2dmux {

class CChunkStream {
public:
    CChunkStream() = default;
    CChunkStream(const CChunkStream&) = delete;
    CChunkStream& operator=(const CChunkStream&) = delete;
    ~CChunkStream() { Discard(); }

    void Append(CChunk* chunk);
    // Address of the byte at the read offset and how many bytes follow it in
    // the same chunk; 0 at the end.
    size_t Peek(const uint8_t** data) const;
    size_t Read(uint8_t* destination, size_t count);
    size_t Skip(size_t count);
    // Copies without moving the read offset.
    size_t Copy(uint8_t* destination, size_t count) const;
    // The byte at read offset + distance; false beyond the end.
    bool ByteAt(uint64_t distance, uint8_t* value) const;
    void Seek(uint64_t count);
    int Trim();
    int Discard();

    uint64_t ReadOffset() const { return m_readOffset; }
    uint64_t EndOffset() const { return m_endOffset; }
    uint64_t Available() const { return m_endOffset - m_readOffset; }
    size_t ChunkCount() const { return m_count; }

private:
    size_t Walk(uint8_t* destination, size_t count, bool advance);

    CChunk* m_first = nullptr;
    CChunk* m_last = nullptr;
    CChunk* m_current = nullptr;
    uint64_t m_endOffset = 0;
    uint64_t m_readOffset = 0;
    uint64_t m_held = 0;
    size_t m_count = 0;
};

} // namespace mp2dmux
