#pragma once

#include <cstdint>

#include "BitBuffer.h"
#include "H264Sps.h"
#include "HevcParameterSets.h"
#include "SeiPayloads.h"

// The ancillary packets made from the SEI messages of one access unit:
// captions as a caption distribution packet (DID 0x61, SDID 0x01), the
// active format description (0x41, 0x05), the precision time stamp as a KLV
// item (0x44, 0x04) and VITC as ancillary time code (0x60, 0x60). Each goes
// into a space of its own holding that one packet, without the ancillary
// data flag.

// A space type that switches an output off.
constexpr uint32_t kAncSpaceOff = 4;

struct AncOutput
{
    uint32_t line;
    uint32_t spaceType;  // kAncSpaceOff: nothing written
};

// The converter's settings in use.
struct SeiAncSettings
{
    AncOutput captions;
    AncOutput afd;
    AncOutput vitc;  // line: the first field's (and the frame's) line
    uint32_t vitc2Line;
    AncOutput timeStamp;
};

// What the SEI messages of one access unit gave.
struct AncItems
{
    CCcDataInfo cc;  // cc_count 0: no captions
    uint8_t afd;     // the second afd_data byte as received; 0: none
    CPrecisionTimeStamp timeStamp;
    CPicTimingInfo clock;  // count 0: no clock time stamps
    uint32_t picStruct;
};

// The converter's stream state, kept across input packets.
struct SeiStreamState
{
    uint16_t ccSequence = 0;  // advanced after each caption packet
    uint32_t timeScale = 0;
    uint32_t numUnitsInTick = 0;
    uint32_t frameRate = 0;  // whole frames per second, rounded up
    uint32_t fractionalRate = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t widescreen = 1;
    uint32_t parameterSetSeen = 0;
    CH264SpsInfo h264Sps{};
    CHevcVpsInfo hevcVps{};
    CHevcSpsInfo hevcSps{};
};

constexpr uint32_t kMaxCdpBytes = 3 * kMaxCcCount + 13;

// cdp_frame_rate from the kept rate, or from the caption count when the rate
// has no code of its own.
uint32_t CdpFrameRateCode(uint32_t frameRate, uint32_t fractionalRate, uint32_t ccCount);

// The caption distribution packet of cc's triples; returns its length.
uint32_t BuildCdp(const CCcDataInfo& cc, uint32_t frameRateCode, uint16_t sequence,
                  uint8_t (&cdp)[kMaxCdpBytes]);

constexpr uint32_t kVitcWords = 16;

struct VitcTimeCode
{
    uint32_t line;  // the space's line
    uint8_t words[kVitcWords];
};

// The VITC packet the first clock time stamp and pic_struct call for; false
// when they call for none.
bool SelectVitc(const AncItems& items, SeiCodec codec, const SeiStreamState& state,
                const SeiAncSettings& settings, VitcTimeCode* out);

// Writes the structure of one access unit through writer, which stands at
// the start of the output room: the header, then the caption, AFD, precision
// time stamp and VITC spaces that the items, settings and stream state call
// for. When the writer is not full at the end, the space count and the byte
// count are stored into the header; a full writer means the structure did
// not fit. Returns the number of spaces written.
uint32_t WriteSeiAncStructure(CBitBuffer& writer, const SeiAncSettings& settings,
                              const AncItems& items, SeiCodec codec, SeiStreamState& state);
