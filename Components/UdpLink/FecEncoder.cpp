/*
 * Folds each media packet into a column buffer that holds the L column FEC packets of the current
 * matrix one stride apart, and, with row FEC, into a row buffer that holds one packet. A buffer is
 * queued once its matrix or row is complete; getFecA then hands out its packets one per call after
 * a pacing delay, and getFecB hands out one queued row packet per call. Each buffer is a packet of
 * one of two allocators, and a handed-out packet is released only on a later call, once the caller
 * is done with its data. When no buffer is free, the media packets go unprotected.
 */
#include "FecEncoder.h"

#include <arpa/inet.h>

#include <cstring>

#include "FecFold.h"
#include "FecHeader.h"
#include "MetaRandom.h"
#include "StreamPacketAllocator.h"
#include "UdpTrace.h"
#include "bv/IStreamPacket.h"

namespace {

// Two buffers of each kind are in use at most (one being built, one being
// sent); the other two are room.
constexpr unsigned int kBuffers = 4;

} // namespace

// Zero columns or rows become 1, so the matrix size and the modulo in addData are never zero.
CFecEncoder::CFecEncoder(char const* name, unsigned int payload, unsigned int columns,
                         unsigned int rows, bool rowFec, ITraceChannel* channel)
    : m_Name(name ? name : ""), m_Payload(payload), m_Stride(payload + kFecOverhead),
      m_Columns(columns ? columns : 1), m_Rows(rows ? rows : 1), m_RowFec(rowFec),
      m_Channel(channel), m_ColumnSequence(metaRandom16()),
      m_RowSequence(metaRandom16()), m_ColumnSsrc(metaRandom32()), m_RowSsrc(metaRandom32())
{
    // Column buffers hold L packets of one stride each, row buffers a single stride; a failed
    // activation is only traced, and take then finds no free packet.
    m_ColumnAllocator = new CStreamPacketAllocator((m_Name + ":A").c_str(), 0, 0);
    m_RowAllocator = new CStreamPacketAllocator((m_Name + ":B").c_str(), 0, 0);
    if (m_ColumnAllocator->activate(kBuffers, m_Columns * m_Stride) != BV_OK)
        UDP_TRACE(m_Channel, BV_TRACE_ERROR, "Col FEC: no buffers of %u bytes",
                  m_Columns * m_Stride);
    if (m_RowAllocator->activate(kBuffers, m_Stride) != BV_OK)
        UDP_TRACE(m_Channel, BV_TRACE_ERROR, "Row FEC: no buffers of %u bytes", m_Stride);
}

CFecEncoder::~CFecEncoder()
{
    // Queued, building and sending buffers are all released before the allocators are deactivated.
    for (Buffer& buffer : m_ColumnQueue)
        release(buffer);
    for (Buffer& buffer : m_RowQueue)
        release(buffer);
    release(m_Column);
    release(m_Row);
    releaseSending(m_SendingColumn);
    releaseSending(m_SendingRow);
    for (CStreamPacketAllocator* allocator : {m_ColumnAllocator, m_RowAllocator}) {
        allocator->deactivate();
        allocator->Release();
    }
}

void CFecEncoder::release(Buffer& buffer)
{
    if (buffer.packet)
        buffer.packet->Release();
    // Resetting to an empty Buffer makes a second release of the same buffer do nothing.
    buffer = Buffer{};
}

void CFecEncoder::releaseSending(Sending& sending)
{
    release(sending.buffer);
    sending = Sending{};
}

// On failure the buffer is left as it was; a packet without a data pointer is given back.
bool CFecEncoder::take(CStreamPacketAllocator* allocator, Buffer& buffer, char const* which)
{
    IStreamPacket* packet = nullptr;
    unsigned char* data = nullptr;
    if (allocator->getFreePacket(&packet) != BV_OK || !packet) {
        UDP_TRACE(m_Channel, BV_TRACE_WARNING, "%s FEC: no free buffer, packet left unprotected",
                  which);
        return false;
    }
    if (packet->getPointer(&data) != BV_OK || !data) {
        packet->Release();
        return false;
    }
    buffer = Buffer{packet, data, 0};
    return true;
}

void CFecEncoder::start(std::uint8_t* at, bool row, std::uint8_t const* header,
                        std::uint8_t const* payload, unsigned int length)
{
    // The whole stride is zeroed first, so the fold that follows starts from zero bytes.
    std::memset(at, 0, m_Stride);
    std::uint16_t& sequence = row ? m_RowSequence : m_ColumnSequence;
    // The sequence number is incremented before use, so the first packet carries the random start
    // plus one.
    ++sequence;
    at[0] = 0x80;
    at[1] = kFecPayloadType;
    std::uint16_t const wire = htons(sequence);
    std::memcpy(at + 2, &wire, 2);
    std::memcpy(at + 8, row ? &m_RowSsrc : &m_ColumnSsrc, 4);
    FecHeader fec;
    fec.rowFec = row;
    // Column packets carry offset L and NA D; row packets carry offset 1 and NA L.
    fec.offset = static_cast<std::uint8_t>(row ? 1 : m_Columns);
    fec.na = static_cast<std::uint8_t>(row ? m_Columns : m_Rows);
    fec.write(at);
    fec_fold_media(at, header, payload, length, true);
}

// Column FEC packet k of a matrix is started by media packet k of its first
// row and takes in packets k + L, k + 2L, ...; the buffer keeps the largest
// payload of the whole matrix, the length all its FEC packets are sent with.
void CFecEncoder::addData(std::uint8_t const* header, std::uint8_t const* payload,
                          unsigned int length)
{
    // Rejected packets do not advance the matrix or row index.
    if (!header || !payload || length == 0 || length > m_Payload)
        return;
    // A column buffer is taken only at index 0, so if none is free then, the whole matrix goes
    // without column FEC.
    if (m_Column.packet || (m_MatrixIndex == 0 && take(m_ColumnAllocator, m_Column, "Col"))) {
        // With L = 4, media packet 9 folds into FEC packet 1, while packet 2 starts FEC packet 2.
        std::uint8_t* const at = m_Column.data + (m_MatrixIndex % m_Columns) * m_Stride;
        if (m_MatrixIndex < m_Columns)
            start(at, false, header, payload, length);
        else
            fec_fold_media(at, header, payload, length, false);
        if (length > m_Column.largest)
            m_Column.largest = length;
    }
    // After L times D packets, for example 4 × 5 = 20, the buffer is queued with all L strides as
    // its length.
    if (++m_MatrixIndex == m_Columns * m_Rows) {
        m_MatrixIndex = 0;
        if (m_Column.packet) {
            m_Column.packet->putActualDataLength(m_Columns * m_Stride);
            m_ColumnQueue.push_back(m_Column);
            m_Column = Buffer{};
        }
    }
    if (!m_RowFec)
        return;
    if (m_Row.packet || (m_RowIndex == 0 && take(m_RowAllocator, m_Row, "Row"))) {
        if (m_RowIndex == 0)
            start(m_Row.data, true, header, payload, length);
        else
            fec_fold_media(m_Row.data, header, payload, length, false);
        if (length > m_Row.largest)
            m_Row.largest = length;
    }
    if (++m_RowIndex == m_Columns) {
        m_RowIndex = 0;
        if (m_Row.packet) {
            m_Row.packet->putActualDataLength(m_Stride);
            m_RowQueue.push_back(m_Row);
            m_Row = Buffer{};
        }
    }
}

unsigned int CFecEncoder::sentLength(Buffer const& buffer, unsigned int headerLength) const
{
    // The payload of the largest packet folded in, plus the media RTP header and the FEC header.
    return buffer.largest + headerLength + kFecHeaderSize;
}

// A finished matrix's column packets leave one per media packet, the first
// after the L-th media packet that follows the matrix, so that they do not
// burst onto the wire together.
unsigned int CFecEncoder::getFecA(std::uint8_t const** data, unsigned int* length,
                                  unsigned int headerLength)
{
    // The previous matrix's last packet was handed out on the last call, so it can be released
    // now.
    if (m_SendingColumn.done)
        releaseSending(m_SendingColumn);
    if (!m_SendingColumn.buffer.packet) {
        if (m_ColumnQueue.empty())
            return 0;
        m_SendingColumn.buffer = m_ColumnQueue.front();
        m_ColumnQueue.pop_front();
        m_SendingColumn.read = m_SendingColumn.buffer.data;
        m_SendingColumn.left = m_Columns * m_Stride;
    }
    // The first L calls after a buffer becomes current return 0. With L = 4, calls 5 to 8 return
    // packets 0 to 3, and the count then resets for the next matrix.
    if (m_Pacing < m_Columns) {
        ++m_Pacing;
        return 0;
    }
    *data = m_SendingColumn.read;
    *length = sentLength(m_SendingColumn.buffer, headerLength);
    m_SendingColumn.read += m_Stride;
    m_SendingColumn.left -= m_Stride;
    if (m_SendingColumn.left == 0) {
        m_Pacing = 0;
        m_SendingColumn.done = true;
    }
    return m_Stride;
}

unsigned int CFecEncoder::getFecB(std::uint8_t const** data, unsigned int* length,
                                  unsigned int headerLength)
{
    // Setting left to 0 on hand-out means the previous row packet is released on the next call.
    // Only one packet leaves per call, so extra queued ones wait.
    if (m_SendingRow.buffer.packet && m_SendingRow.left == 0)
        releaseSending(m_SendingRow);
    if (m_SendingRow.buffer.packet || m_RowQueue.empty())
        return 0;
    m_SendingRow.buffer = m_RowQueue.front();
    m_RowQueue.pop_front();
    *data = m_SendingRow.buffer.data;
    *length = sentLength(m_SendingRow.buffer, headerLength);
    m_SendingRow.left = 0;
    return m_Stride;
}
