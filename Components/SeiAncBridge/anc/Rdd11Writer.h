#pragma once

#include <cstdint>

#include "BitBuffer.h"

// One SMPTE RDD 11 ancillary data structure per output packet: a 5-byte
// header (marker 11, space count, byte count), ANC spaces with a 4-byte
// header (line, space type, packet count), and in each space ANC packets
// (marker, word count, 10-bit words, padding with 1 bits to the byte end).

enum AncSpaceType : uint32_t
{
    kAncVancChroma = 0,
    kAncVancLuma = 1,
    kAncHancChroma = 2,
    kAncHancLuma = 3,
    kAncReservedSpace = 7,  // written with line 0
};

constexpr uint32_t kAncStructureHeaderBytes = 5;
constexpr uint32_t kAncSpaceHeaderBytes = 4;
constexpr uint32_t kAncMaxSpaces = 0xFFFF;
constexpr uint32_t kAncMaxPacketsPerSpace = 1023;
constexpr uint8_t kAncStructureMarker = 0xC0;
// The byte count field has 16 bits, so a structure never grows beyond this.
constexpr uint32_t kAncMaxStructureBytes = kAncStructureHeaderBytes + 0xFFFF;

// Space header: line modulo 4096, packet count modulo 1024.
void WriteAncSpaceHeader(CBitBuffer& writer, uint32_t line, uint32_t spaceType,
                         uint32_t packetCount);

// One ANC packet through the caller's writer, which must stand on a byte
// boundary. The word count is written as 0 at once and filled in by Finish
// through a copy of the writer, so the words need not be known in advance.
class AncPacketWriter
{
public:
    explicit AncPacketWriter(CBitBuffer& writer);
    AncPacketWriter(const AncPacketWriter&) = delete;
    AncPacketWriter& operator=(const AncPacketWriter&) = delete;

    // A word as it is (the ancillary data flag), outside the checksum.
    void RawWord(uint32_t word);
    // An 8-bit value as ANC word, added to the checksum.
    void Word(uint32_t value);
    // Checksum word, padding to the byte end, word count.
    void Finish();

private:
    CBitBuffer& m_writer;
    CBitBuffer m_countWriter;
    uint32_t m_countPosition;
    uint32_t m_sum = 0;
    uint32_t m_words = 0;
};

// KLV metadata packets: DID 0x44, SDID 0x04, user data 2, packet number
// (high, low) and up to 252 payload bytes, behind the ancillary data flag.
constexpr uint32_t kKlvDid = 0x44;
constexpr uint32_t kKlvSdid = 0x04;
constexpr uint32_t kKlvMaxPayloadPerPacket = 252;

// The KLV routines report a shortage through this hook: the converter logs
// the text, a format with one "%s" for its name, as a warning.
struct AncWriterLog
{
    void (*warning)(void* context, const char* format) = nullptr;
    void* context = nullptr;

    void Warn(const char* format) const
    {
        if (warning)
            warning(context, format);
    }
};

constexpr const char* kAncSmallOutputBuffer = "%s : Small output buffer.";
constexpr const char* kAncMaxPacketNumber = "%s : Max ancillary packet number reached.";
constexpr const char* kAncMaxSpaceNumber = "%s : Max ancillary space number reached.";

// Each routine writes from out up to outEnd and consumes input from in up to
// inEnd. Both positions move only when something was written; the result is
// the number of bytes written, 0 for nothing.

// One packet of at most 252 payload bytes; 0 when it does not fit with at
// least one byte of room to spare.
uint32_t WriteAncPacket_Klv(uint32_t packetNumber, uint8_t*& out, uint8_t* outEnd,
                            const uint8_t*& in, const uint8_t* inEnd);

// One space of packets numbered from 1, as many as fit (at most 1023).
uint32_t WriteAncSpaceStructure_Klv(uint32_t line, uint32_t spaceType, uint8_t*& out,
                                    uint8_t* outEnd, const uint8_t*& in, const uint8_t* inEnd,
                                    const AncWriterLog& log);

// The whole structure: as many spaces of the same line and type as the room
// (at most kAncMaxStructureBytes of it) takes. Always writes the header when
// the room holds it, also with no space; 0 only for a room under 5 bytes.
// What does not fit stays unconsumed.
uint32_t WriteAncDataStructure_Klv(uint32_t line, uint32_t spaceType, uint8_t*& out,
                                   uint8_t* outEnd, const uint8_t*& in, const uint8_t* inEnd,
                                   const AncWriterLog& log);
