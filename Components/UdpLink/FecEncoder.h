#pragma once

// SMPTE 2022-1 FEC over the RTP packets a streamer sends: L columns and D
// rows of media packets make a matrix; a column FEC packet protects every
// L-th packet of a matrix, a row FEC packet L consecutive ones. The FEC
// packets are built in place in the memory of two packet allocators and
// handed out from there, one column packet per media packet once a matrix
// is complete, and a row packet right after the last packet of its row.

#include <cstdint>
#include <deque>
#include <string>

class CStreamPacketAllocator;
class IStreamPacket;
class ITraceChannel;

class CFecEncoder
{
public:
    // RTP and FEC headers in front of an FEC payload.
    static constexpr unsigned int kFecOverhead = 28;
    static constexpr std::uint8_t kFecPayloadType = 96;

    // payload: the largest media payload; columns (L) and rows (D) as the
    // streamer allows them (4 to 20); rowFec: row packets are made too.
    CFecEncoder(char const* name, unsigned int payload, unsigned int columns, unsigned int rows,
                bool rowFec, ITraceChannel* channel);
    virtual ~CFecEncoder();
    CFecEncoder(CFecEncoder const&) = delete;
    CFecEncoder& operator=(CFecEncoder const&) = delete;

    // One media packet as sent: its 12-byte RTP header and its payload.
    void addData(std::uint8_t const* header, std::uint8_t const* payload, unsigned int length);
    // Called once after every media packet: the stride (payload + 28) and
    // one column FEC packet when one is due, else 0. headerLength is the
    // media packets' RTP header length.
    unsigned int getFecA(std::uint8_t const** data, unsigned int* length, unsigned int headerLength);
    // The next row FEC packet, like getFecA.
    unsigned int getFecB(std::uint8_t const** data, unsigned int* length, unsigned int headerLength);

private:
    // A packet of the allocators with the largest payload folded into it so
    // far: every FEC packet it holds is sent that long.
    struct Buffer
    {
        IStreamPacket* packet = nullptr;
        std::uint8_t* data = nullptr;
        unsigned int largest = 0;
    };
    struct Sending
    {
        Buffer buffer;
        std::uint8_t* read = nullptr;
        unsigned int left = 0;
        bool done = false;
    };

    bool take(CStreamPacketAllocator* allocator, Buffer& buffer, char const* which);
    // Starts FEC packet `at` of a buffer with its first media packet.
    void start(std::uint8_t* at, bool row, std::uint8_t const* header, std::uint8_t const* payload,
               unsigned int length);
    void release(Buffer& buffer);
    void releaseSending(Sending& sending);
    unsigned int sentLength(Buffer const& buffer, unsigned int headerLength) const;

    std::string m_Name;
    unsigned int m_Payload;
    unsigned int m_Stride;  // payload + 28
    unsigned int m_Columns;
    unsigned int m_Rows;
    bool m_RowFec;
    ITraceChannel* m_Channel;
    CStreamPacketAllocator* m_ColumnAllocator = nullptr;
    CStreamPacketAllocator* m_RowAllocator = nullptr;

    Buffer m_Column;
    Buffer m_Row;
    unsigned int m_MatrixIndex = 0;
    unsigned int m_RowIndex = 0;
    std::deque<Buffer> m_ColumnQueue;
    std::deque<Buffer> m_RowQueue;
    Sending m_SendingColumn;
    Sending m_SendingRow;
    unsigned int m_Pacing = 0;
    std::uint16_t m_ColumnSequence;
    std::uint16_t m_RowSequence;
    std::uint32_t m_ColumnSsrc;
    std::uint32_t m_RowSsrc;
};
