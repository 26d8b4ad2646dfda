#pragma once

// The video decoders of the simulated FPGA as the driver presents them: the
// HEVC (kind 4) and H.264 (kind 5) cores take the video requests, check the
// time-stamp header in front of each, read the picture format from the
// stream's parameter sets (BitstreamModel) and count its pictures, and
// answer with the picture, format, running and error lines; a new format in
// the stream raises the format line again. The driver's statistics, the
// current frame-buffer slots, time code and an advancing system time clock
// follow the pictures, and so do the frame buffers: each decoded picture
// waits there until its presentation time plus the latency the driver was
// given, which gives the buffer's frame latency and fill.
//
// A stopped core drains nothing: the FPGA model asks drains() before it lets
// a video request complete. Bytes that are no bitstream (no start code) are
// taken one picture a request, in the format a test set (setFormat).
//
// Not locked itself: the FPGA model calls it with its mutex held.

#include "BitstreamModel.h"

#include "simboard/SimFpga.h"

#include "yarolumo_ioctl.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace simboard {

class DecoderModel
{
public:
    DecoderModel();

    // Start, stop, reset, discard and latency requests; the lines to raise.
    std::vector<unsigned> command(unsigned long request, const void* argument);
    // Fills the record of a read request the decoders answer; false for others.
    bool answer(unsigned long request, void* argument) const;
    // A video request has landed; the lines to raise after its completion.
    // `hevcRegisters` receives the core's status words.
    std::vector<unsigned> consume(uint32_t kind, const _DMA_DEC_REQ_DESC& request,
                                  const std::vector<uint8_t>& payload,
                                  std::map<uint32_t, uint32_t>& hevcRegisters);
    // Whether the core of a video kind (4 HEVC, 5 H.264) takes requests now.
    bool drains(uint32_t kind) const;
    // How long a stamped request of a stream must wait until its picture is
    // due: a core decodes on the stream's time line, so that a source faster
    // than real time is held up in front of the decoder, not in the frame
    // buffer. Microseconds, 0 when it may go now.
    uint32_t dueIn(uint32_t kind, const std::vector<uint8_t>& payload) const;
    // The frame buffers' current frame latency (+ 0x38) and frames waiting
    // for the output (+ 0x24); false for other registers.
    bool frameBufferRegister(uint32_t offset, uint32_t& value) const;

    void setFormat(const SimStreamFormat& format) { m_format = format; }
    void injectError() { m_errorPending = true; }
    void setTimecode(const _STREAM_TIMECODE& timecode) { m_timecode = timecode; }
    unsigned pictures() const { return m_pictures; }
    const SimStreamFormat& reported() const { return m_reported; }

private:
    enum class Header { Valid, NoTimeStamp, EndOfStream, Corrupt };

    static Header check(bool h264, const std::vector<uint8_t>& payload, uint32_t* pts);
    uint32_t stc() const;
    // The format the core reports: its stream's, or the one a test set.
    const SimStreamFormat& shownFormat(int core) const;
    void fillStatistics(_HEVC_DECDRV_STATISTISC& statistics) const;
    void publishFormat(const SimStreamFormat& format, std::map<uint32_t, uint32_t>& hevcRegisters) const;
    // The stream's time line starts with the first stamped request a core
    // takes after a reset, and again at a jump of the time stamps.
    void followTimeLine(uint32_t pts);
    void decoded(uint32_t pts, const SimStreamFormat& format);
    // Forgets the pictures; the clock, the stream format a test set, the
    // latency and the time code stay.
    void resetPictures();

    std::chrono::steady_clock::time_point m_started;
    SimStreamFormat m_format;
    BitstreamModel m_streams[2] = {BitstreamModel(false), BitstreamModel(true)};  // HEVC, H.264
    _STREAM_TIMECODE m_timecode{};
    bool m_running[2] = {false, false};
    bool m_formatShown[2] = {false, false};
    SimStreamFormat m_reported;  // the format last published
    bool m_discard = false;
    bool m_errorPending = false;
    unsigned m_pictures = 0;
    uint32_t m_firstPts = 0;
    uint32_t m_firstStc = 0;
    uint32_t m_currentPts = 0;
    uint32_t m_pictureStc = 0;
    uint8_t m_slot = 0;
    bool m_timeLine = false;
    uint32_t m_linePts = 0;
    uint32_t m_lineStc = 0;
    uint32_t m_latency = 45000;  // as the driver was last given, 90 kHz
    int32_t m_frameLatency = 0;  // of the last picture
    std::deque<uint32_t> m_shownAt;  // STC at which buffered pictures go out
};

}  // namespace simboard
