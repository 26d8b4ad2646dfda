#pragma once

// What one decoder core makes of the elementary stream it is fed: the
// picture format its parameter sets carry (H.264 SPS; HEVC SPS, with the VPS
// for the timing an SPS leaves out) and where its pictures begin (the first
// slice of each). Pictures before the first parameter set cannot be decoded
// and are not counted. Bytes without any start code are not a bitstream: a
// core fed only such bytes is told so, and the caller falls back to a
// format it was given.
//
// Not locked itself; used by the decoder model under the FPGA's mutex.

#include "simboard/SimFpga.h"

#include <cstddef>
#include <cstdint>

namespace simboard {

class BitstreamModel
{
public:
    explicit BitstreamModel(bool h264) : m_h264(h264) {}

    struct Fed {
        unsigned pictures = 0;   // decodable pictures that began in the bytes
        bool formatSeen = false;  // a parameter set gave (again) a format
    };
    Fed feed(const uint8_t* data, size_t size);

    // A start code was ever seen since the last reset.
    bool isBitstream() const { return m_bitstream; }
    bool formatKnown() const { return m_formatKnown; }
    // The format of the last sequence parameter set; the frame duration is
    // 0 when neither set carried timing.
    const SimStreamFormat& format() const { return m_format; }
    void reset();

private:
    void parameterSet(unsigned type, const uint8_t* data, size_t end, size_t first);
    bool firstSliceOfPicture(unsigned type, const uint8_t* data, size_t at, size_t size) const;

    const bool m_h264;
    bool m_bitstream = false;
    bool m_formatKnown = false;
    SimStreamFormat m_format;
    uint32_t m_vpsDuration = 0;  // HEVC timing from the VPS
};

}  // namespace simboard
