/*
 * Lays out KLV data as an RDD 11 structure of spaces of packets. Each level reserves its header,
 * writes its children behind it and stores the header only once the counts are known.
 * AncPacketWriter fills in its word count through a copy of the writer that has its own counter.
 * The space and structure levels write their headers through separate writers over just the header
 * bytes. A level whose writer ends full reports 0 and leaves out and in where they were.
 */
#include "Rdd11Writer.h"

#include <algorithm>
#include <cstddef>

namespace {

// The ancillary data flag in front of KLV packets.
constexpr uint32_t kAncDataFlag[3] = {0x000, 0x3FF, 0x3FF};
constexpr uint32_t kKlvPacketType = 2;

uint32_t RoomSize(const uint8_t* out, const uint8_t* outEnd)
{
    const ptrdiff_t room = outEnd - out;
    // A negative or empty room gives 0; rooms beyond 32 bits are cut to UINT32_MAX.
    return room <= 0 ? 0 : uint32_t(std::min<ptrdiff_t>(room, UINT32_MAX));
}

}  // namespace

void WriteAncSpaceHeader(CBitBuffer& writer, uint32_t line, uint32_t spaceType,
                         uint32_t packetCount)
{
    // 1+3+12+1+3+2+10 bits make exactly the 4 header bytes.
    writer.WriteBits(1, 1);
    writer.WriteBits(0, 3);
    writer.WriteBits(line & 0xFFF, 12);
    writer.WriteBits(1, 1);
    writer.WriteBits(spaceType & 7, 3);
    writer.WriteBits(0, 2);
    writer.WriteBits(packetCount & 0x3FF, 10);
}

AncPacketWriter::AncPacketWriter(CBitBuffer& writer)
    : m_writer(writer), m_countWriter(writer), m_countPosition(0)
{
    m_writer.WriteBits(1, 1);
    m_writer.WriteBits(0, 6);
    // After the marker bit and six 0 bits the count starts in bit 0 of this byte; the copy carries
    // bitsLeft 1, so its 9 bits cover that bit and all of the next byte.
    m_countPosition = *m_writer.position;
    m_countWriter = m_writer;
    m_countWriter.position = &m_countPosition;
    m_writer.WriteBits(0, 9);
}

void AncPacketWriter::RawWord(uint32_t word)
{
    m_writer.WriteBits(word, 10);
    ++m_words;
}

void AncPacketWriter::Word(uint32_t value)
{
    m_writer.WriteBits(MakeAncWord(value, m_sum), 10);
    ++m_words;
}

void AncPacketWriter::Finish()
{
    m_writer.WriteBits(MakeAncChecksumWord(m_sum), 10);
    ++m_words;
    // bitsLeft 8 means the writer is on a byte boundary, and & 7 turns that into no padding;
    // otherwise the remaining bitsLeft bits are set to 1. A one-byte payload takes 126 bits and
    // gets 2 bits of padding.
    m_writer.WriteBits(0xFF, m_writer.bitsLeft & 7);
    m_countWriter.WriteBits(m_words, 9);
}

uint32_t WriteAncPacket_Klv(uint32_t packetNumber, uint8_t*& out, uint8_t* outEnd,
                            const uint8_t*& in, const uint8_t* inEnd)
{
    // The data count n + 3 covers the packet type and the two packet number words ahead of the
    // payload.
    const uint32_t n = uint32_t(std::min<ptrdiff_t>(inEnd - in, kKlvMaxPayloadPerPacket));
    uint32_t written = 0;
    CBitBuffer writer;
    writer.Init(out, RoomSize(out, outEnd), &written);

    AncPacketWriter packet(writer);
    for (uint32_t word : kAncDataFlag)
        packet.RawWord(word);
    for (uint32_t value : {kKlvDid, kKlvSdid, n + 3, kKlvPacketType, packetNumber >> 8,
                           packetNumber})
        packet.Word(value);
    for (uint32_t i = 0; i < n; ++i)
        packet.Word(in[i]);
    packet.Finish();

    // Full also covers a packet that ends exactly on the last byte; bytes it put into the room
    // stay there, but out and in do not move.
    if (writer.full)
        return 0;
    in += n;
    out += written;
    return written;
}

uint32_t WriteAncSpaceStructure_Klv(uint32_t line, uint32_t spaceType, uint8_t*& out,
                                    uint8_t* outEnd, const uint8_t*& in, const uint8_t* inEnd,
                                    const AncWriterLog& log)
{
    if (RoomSize(out, outEnd) < kAncSpaceHeaderBytes)
        return 0;
    uint8_t* packetOut = out + kAncSpaceHeaderBytes;
    uint32_t packets = 0;
    while (in < inEnd) {
        // The 10-bit packet count field holds at most 1023.
        if (packets == kAncMaxPacketsPerSpace) {
            log.Warn(kAncMaxPacketNumber);
            break;
        }
        if (!WriteAncPacket_Klv(packets + 1, packetOut, outEnd, in, inEnd)) {
            log.Warn(kAncSmallOutputBuffer);
            break;
        }
        ++packets;
    }
    // With no packet the header bytes are left unwritten and out stays put.
    if (!packets)
        return 0;

    uint32_t headerPosition = 0;
    CBitBuffer header;
    // The header writer covers just these 4 bytes, so the packets behind them are not touched.
    header.Init(out, kAncSpaceHeaderBytes, &headerPosition);
    WriteAncSpaceHeader(header, line, spaceType, packets);
    const uint32_t written = uint32_t(packetOut - out);
    out = packetOut;
    return written;
}

uint32_t WriteAncDataStructure_Klv(uint32_t line, uint32_t spaceType, uint8_t*& out,
                                   uint8_t* outEnd, const uint8_t*& in, const uint8_t* inEnd,
                                   const AncWriterLog& log)
{
    // Capping the room keeps the byte count within its 16-bit field.
    const uint32_t room = std::min(RoomSize(out, outEnd), kAncMaxStructureBytes);
    if (room < kAncStructureHeaderBytes)
        return 0;
    uint8_t* const end = out + room;
    uint8_t* spaceOut = out + kAncStructureHeaderBytes;
    uint32_t spaces = 0;
    while (in < inEnd) {
        if (spaces == kAncMaxSpaces) {
            log.Warn(kAncMaxSpaceNumber);
            break;
        }
        // A space fails when fewer than 4 bytes remain or when its first packet does not fit; in
        // the second case both levels log the warning.
        if (!WriteAncSpaceStructure_Klv(line, spaceType, spaceOut, end, in, inEnd, log)) {
            log.Warn(kAncSmallOutputBuffer);
            break;
        }
        ++spaces;
    }

    // written includes the header; the stored byte count leaves its 5 bytes out.
    const uint32_t written = uint32_t(spaceOut - out);
    uint32_t headerPosition = 0;
    CBitBuffer header;
    header.Init(out, kAncStructureHeaderBytes, &headerPosition);
    header.WriteBits(kAncStructureMarker, 8);
    header.WriteBits(spaces, 16);
    header.WriteBits(written - kAncStructureHeaderBytes, 16);
    out = spaceOut;
    return written;
}
