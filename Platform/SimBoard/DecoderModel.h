#pragma once

// The video decoders of the simulated FPGA as the driver presents them: the
// HEVC (kind 4) and H.264 (kind 5) cores take the video requests, check the
// time-stamp header in front of each, and answer with the picture, format,
// running and error lines; the driver's statistics, current frame-buffer
// slots, time code and an advancing system time clock follow the pictures.
//
// Not locked itself: the FPGA model calls it with its mutex held.

#include "simboard/SimFpga.h"

#include "yarolumo_ioctl.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace simboard {

class DecoderModel
{
public:
    DecoderModel();

    // Start, stop, reset and discard requests; the lines to raise.
    std::vector<unsigned> command(unsigned long request, const void* argument);
    // Fills the record of a read request the decoders answer; false for others.
    bool answer(unsigned long request, void* argument) const;
    // A video request has landed; the lines to raise after its completion.
    // `hevcRegisters` receives the core's status words.
    std::vector<unsigned> consume(uint32_t kind, const _DMA_DEC_REQ_DESC& request,
                                  const std::vector<uint8_t>& payload,
                                  std::map<uint32_t, uint32_t>& hevcRegisters);

    void setFormat(const SimStreamFormat& format) { m_format = format; }
    void injectError() { m_errorPending = true; }
    void setTimecode(const _STREAM_TIMECODE& timecode) { m_timecode = timecode; }
    unsigned pictures() const { return m_pictures; }

private:
    enum class Header { Valid, NoTimeStamp, EndOfStream, Corrupt };

    static Header check(bool h264, const std::vector<uint8_t>& payload, uint32_t* pts);
    uint32_t stc() const;
    void fillStatistics(_HEVC_DECDRV_STATISTISC& statistics) const;
    void publishFormat(std::map<uint32_t, uint32_t>& hevcRegisters) const;

    std::chrono::steady_clock::time_point m_started;
    SimStreamFormat m_format;
    _STREAM_TIMECODE m_timecode{};
    bool m_running[2] = {false, false};  // HEVC, H.264
    bool m_formatShown[2] = {false, false};
    bool m_discard = false;
    bool m_errorPending = false;
    unsigned m_pictures = 0;
    uint32_t m_firstPts = 0;
    uint32_t m_firstStc = 0;
    uint32_t m_currentPts = 0;
    uint32_t m_pictureStc = 0;
    uint8_t m_slot = 0;
};

}  // namespace simboard
