#pragma once

#include <cstdint>
#include <memory>

#include "Rdd11Writer.h"
#include "SeiAncPackets.h"

// The framework-free heart of the SEI converter: finds the NAL units of an
// elementary-stream packet, keeps the stream's parameter sets, reads the SEI
// messages of each access unit into AncItems and hands every access unit
// that gave anything to a sink, which writes the output packet.
//
// One object per component; Process runs on the delivering thread and
// Reset on the engine's thread while no packet is processed. Nothing is
// allocated after construction.

constexpr uint32_t kMaxNalUnits = 256;

struct NalUnitEntry
{
    const uint8_t* start;  // the start code
    uint32_t length;       // from the start code to the next one, or to the end
    uint32_t startCodeLength;  // 3 or 4
    uint8_t header;        // the first NAL header byte
};

// Fills the table with the units of an Annex B byte stream. A start code
// followed by a byte with the forbidden bit set is no unit; everything
// behind the 256th start code belongs to the 256th unit.
uint32_t ScanNalUnits(const uint8_t* data, uint32_t size, NalUnitEntry (&table)[kMaxNalUnits]);

// The video format block a packet may carry: 32-bit words, of which the
// converter writes width, height, field coding, time scale and frame
// duration; word 2 is not its own.
enum VideoFormatWord : uint32_t
{
    kFormatWidth = 0,
    kFormatHeight = 1,
    kFormatFieldCoded = 3,
    kFormatTimeScale = 4,
    kFormatFrameDuration = 5,
    kVideoFormatWords = 6,
};

// The parameter values of the outputs, as the component holds them.
struct SeiAncParameters
{
    long long ccLine, ccType;
    long long afdLine, afdType;
    long long vitc1Line, vitc2Line, vitcType;
    long long timeStampLine, timeStampType;
};

// Lines limited to 0..999; a negative type is 0, 4 or more switches the
// output off, and a line below 1 makes it the reserved space 7 on line 0.
// A VITC output moved to the reserved space carries both fields on line 0.
SeiAncSettings MakeSeiAncSettings(const SeiAncParameters& parameters);

// Writes the output of one access unit; false ends the input packet (no
// room, no packet).
class AncItemsSink
{
public:
    virtual bool Write(const AncItems& items) = 0;

protected:
    ~AncItemsSink() = default;
};

class SeiAncConverter
{
public:
    SeiAncConverter();
    ~SeiAncConverter();
    SeiAncConverter(const SeiAncConverter&) = delete;
    SeiAncConverter& operator=(const SeiAncConverter&) = delete;

    // Forgets the stream; the caption counter starts at the given value.
    void Reset(uint16_t captionSequence);

    // One packet of the stream. formatBlock (may be null) receives the
    // picture geometry and timing of the parameter sets. readSei false
    // passes SEI units over unparsed. Returns 1 when the sink refused an
    // access unit (the rest of the packet is dropped), else 0.
    uint32_t Process(SeiCodec codec, const uint8_t* data, uint32_t size, uint8_t* formatBlock,
                     uint32_t formatLength, bool readSei, AncItemsSink& sink);

    SeiStreamState& State() { return m_state; }
    const SeiStreamState& State() const { return m_state; }

private:
    void H264Sps(const NalUnitEntry& unit, uint8_t* formatBlock, uint32_t formatLength);
    void HevcVps(const NalUnitEntry& unit, uint8_t* formatBlock, uint32_t formatLength);
    void HevcSps(const NalUnitEntry& unit, uint8_t* formatBlock, uint32_t formatLength);
    void ReadSeiMessages(SeiCodec codec, const NalUnitEntry& unit, uint32_t headerLength,
                         AncItems& items);
    void KeepTiming(uint32_t timeScale, uint32_t numUnitsInTick, uint32_t fieldFactor);

    SeiStreamState m_state;
    // The scratch parse of an HEVC sequence parameter set, too large for the
    // stack of a delivering thread.
    std::unique_ptr<CHevcSpsInfo> m_hevcSpsScratch;
};
