/*
 * Keeps the host's input as a linked list of chunks with a read cursor, made of the current chunk
 * and a 64-bit read offset, so bytes are read where they lie. Append links each chunk at the tail
 * and gives it the next offset. Peek, Read, Skip, Copy and ByteAt all read from the cursor. Seek
 * moves the cursor within the chunks still held. Trim hands back every chunk that lies wholly
 * before the cursor, and m_held and m_count track what remains linked.
 */
#include "ChunkStream.h"

#include <algorithm>
#include <cstring>

namespace mp2dmux {

void CChunkStream::Append(CChunk* chunk)
{
    chunk->m_offset = m_endOffset;
    chunk->m_next = nullptr;
    if (m_last)
        m_last->m_next = chunk;
    else
        m_first = chunk;
    m_last = chunk;
    // If the reader had used up every byte, m_current is null or spent, so the new chunk becomes
    // current. For example, with read and end offsets both at 188, a 100-byte chunk gets offset
    // 188 and reading resumes in it.
    if (m_readOffset == m_endOffset)
        m_current = chunk;
    m_endOffset += chunk->m_params.length;
    m_held += chunk->m_params.length;
    ++m_count;
}

size_t CChunkStream::Peek(const uint8_t** data) const
{
    if (!m_current || m_readOffset >= m_endOffset)
        return 0;
    // The read offset always lies inside m_current, so this difference is below the chunk's
    // length.
    size_t const at = size_t(m_readOffset - m_current->m_offset);
    *data = m_current->m_params.data + at;
    return m_current->m_params.length - at;
}

size_t CChunkStream::Walk(uint8_t* destination, size_t count, bool advance)
{
    size_t done = 0;
    CChunk* chunk = m_current;
    uint64_t offset = m_readOffset;
    // Stops at the end of the list, so the result can be less than count.
    while (done < count && chunk) {
        size_t const at = size_t(offset - chunk->m_offset);
        size_t const n = std::min<size_t>(count - done, chunk->m_params.length - at);
        if (destination)
            std::memcpy(destination + done, chunk->m_params.data + at, n);
        done += n;
        offset += n;
        // Moves to the next chunk once a chunk is used up; on the last chunk this leaves chunk
        // null, and that null becomes m_current when advancing.
        if (offset >= chunk->m_offset + chunk->m_params.length)
            chunk = chunk->m_next;
    }
    if (advance) {
        m_readOffset = offset;
        m_current = chunk;
    }
    return done;
}

size_t CChunkStream::Read(uint8_t* destination, size_t count) { return Walk(destination, count, true); }

size_t CChunkStream::Skip(size_t count)
{
    // Within the current chunk (nearly every packet) no walk is needed.
    if (m_current) {
        uint64_t const chunkEnd = m_current->m_offset + m_current->m_params.length;
        // Strictly less keeps m_current pointing at a chunk with bytes left; landing exactly on
        // the chunk end goes through Walk, which steps to the next chunk.
        if (m_readOffset + count < chunkEnd) {
            m_readOffset += count;
            return count;
        }
    }
    return Walk(nullptr, count, true);
}

size_t CChunkStream::Copy(uint8_t* destination, size_t count) const
{
    // With advance false, Walk touches only locals, so the stream is left as it was.
    return const_cast<CChunkStream*>(this)->Walk(destination, count, false);
}

bool CChunkStream::ByteAt(uint64_t distance, uint8_t* value) const
{
    if (distance >= Available())
        return false;
    uint64_t const offset = m_readOffset + distance;
    for (CChunk* chunk = m_current; chunk; chunk = chunk->m_next) {
        if (offset < chunk->m_offset + chunk->m_params.length) {
            *value = chunk->m_params.data[offset - chunk->m_offset];
            return true;
        }
    }
    return false;
}

void CChunkStream::Seek(uint64_t count)
{
    if (!m_first) {
        m_readOffset = m_endOffset;
        m_current = nullptr;
        return;
    }
    // The count is measured from the first chunk still held, not from stream offset 0, and is
    // clamped to the held bytes.
    m_readOffset = m_first->m_offset + std::min(count, m_held);
    m_current = nullptr;
    for (CChunk* chunk = m_first; chunk; chunk = chunk->m_next) {
        if (m_readOffset < chunk->m_offset + chunk->m_params.length) {
            m_current = chunk;
            break;
        }
    }
}

int CChunkStream::Trim()
{
    int released = 0;
    // Chunks before the cursor are no longer reachable by reading; a null m_current (everything
    // read) lets every chunk go.
    while (m_first && m_first != m_current) {
        CChunk* chunk = m_first;
        m_first = chunk->m_next;
        if (!m_first)
            m_last = nullptr;
        m_held -= chunk->m_params.length;
        --m_count;
        ++released;
        chunk->Release();
    }
    return released;
}

int CChunkStream::Discard()
{
    // Skipping everything leaves m_current null, so Trim then releases every held chunk.
    Skip(size_t(Available()));
    return Trim();
}

} // namespace mp2dmux
