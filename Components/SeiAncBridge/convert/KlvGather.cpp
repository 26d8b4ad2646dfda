/*
 * Walks the cells back to back, reading each cell's length from its header with a CBitBuffer used
 * as a reader. Each complete payload is copied into a buffer, which is grown at most once per call
 * to the input size. The scan ends at the input's end or at the first cell whose length runs past
 * it.
 */
#include "KlvGather.h"

#include <cstring>

#include "BitBuffer.h"

namespace {

constexpr uint32_t kCellHeaderBytes = 5;
constexpr uint32_t kCellSkippedBits = 24;  // service identifier, sequence number, flags

}  // namespace

void KlvGather::Prepare(uint32_t size)
{
    if (m_buffer && m_capacity >= size)
        return;
    m_buffer = std::make_unique<uint8_t[]>(size);
    m_capacity = size;
}

KlvGather::Bytes KlvGather::Gather(const uint8_t* data, uint32_t size)
{
    uint32_t at = 0;
    uint32_t gathered = 0;
    bool copied = false;
    while (at < size) {
        CBitBuffer reader;
        uint32_t consumed = 0;
        // The reader never writes; the room is the input's rest.
        reader.Init(const_cast<uint8_t*>(data + at), size - at, &consumed);
        reader.ReadBits(kCellSkippedBits);
        const uint32_t length = reader.ReadBits(16);
        at += consumed;
        // The header is already consumed here, so a first cell cut short leaves at on its data.
        if (length > size - at)
            break;
        if (!copied) {
            Prepare(size);
            copied = true;
        }
        std::memcpy(m_buffer.get() + gathered, data + at, length);
        gathered += length;
        at += length;
    }
    if (copied)
        return {m_buffer.get(), gathered};
    return {data + at, size - at};
}
