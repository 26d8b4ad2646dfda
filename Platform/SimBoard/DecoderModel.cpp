/*
 * Models the two video decoder cores behind the FPGA on a 90 kHz clock counted from construction.
 * command() starts, stops and resets the cores. consume() checks each video request's time-stamp
 * header, feeds the bytes after it to the core's BitstreamModel, and turns the result into format,
 * picture and error lines. followTimeLine() anchors a stream's time line to the clock, and
 * decoded() schedules each picture's output from that anchor plus the latency. dueIn() holds a
 * request until its pts is due, while answer() and frameBufferRegister() report the picture count,
 * slot and reported format that both cores share.
 */
#include "DecoderModel.h"

#include <algorithm>
#include <cstring>

namespace simboard {

namespace {

using namespace yarolumo;

// The header the board library writes in front of each video request: a
// user-data-unregistered SEI message carrying the time stamp.
constexpr uint8_t kUuid[16] = {0x9F, 0x1C, 0x2B, 0xCA, 0x69, 0x1D, 0x62, 0x45,
                               0x22, 0x0B, 0x89, 0xBE, 0x2A, 0x7D, 0x70, 0xE3};
constexpr uint8_t kH264Prefix[] = {0x00, 0x00, 0x01, 0x06, 0x05, 0x18};
constexpr uint8_t kHevcPrefix[] = {0x00, 0x00, 0x01, 0x4E, 0x01, 0x05, 0x18};
// A request of exactly this size that starts with a start code and the core's end-of-stream byte
// ends the stream instead of carrying a picture.
constexpr uint32_t kEndOfStreamLength = 256;

// HEVC core status registers.
constexpr uint32_t kHevcSize = 0x48;
constexpr uint32_t kHevcChroma = 0x4C;
constexpr uint32_t kHevcDepth = 0x50;
constexpr uint32_t kHevcError = 0x6C;
constexpr uint32_t kHevcScan = 0x74;

// Frame-buffer slots cycle modulo this count, and at most this many output times stay queued in
// m_shownAt.
constexpr unsigned kSlots = 16;

// A time stamp this far (90 kHz) off the stream's time line starts a new one.
constexpr int32_t kTimeLineJump = 90000;

// Frame-buffer registers the decoder timing answers.
constexpr uint32_t kFbFrames = 0x24;
constexpr uint32_t kFbFrameLatency = 0x38;

// Sets one flag bit at bit 0, 8 or 16; any other value gives no flag. Example: 2 gives 0x100.
uint32_t chromaFlags(unsigned chroma)
{
    switch (chroma) {
    case 1:
        return 1;
    case 2:
        return 1u << 8;
    case 3:
        return 1u << 16;
    default:
        return 0;
    }
}

// Covers every field the core reports; a difference in any one of them raises the format line
// again in consume().
bool sameFormat(const SimStreamFormat& a, const SimStreamFormat& b)
{
    return a.width == b.width && a.height == b.height && a.interlaced == b.interlaced &&
           a.frameDuration == b.frameDuration && a.chroma == b.chroma &&
           a.lumaDepth == b.lumaDepth && a.chromaDepth == b.chromaDepth;
}

}  // namespace

DecoderModel::DecoderModel() : m_started(std::chrono::steady_clock::now()) {}

// Microseconds times 9/100 gives 90 kHz ticks: 1,000,000 us gives 90,000. The cast keeps the low
// 32 bits, so the count wraps, and callers compare through signed differences.
uint32_t DecoderModel::stc() const
{
    const auto elapsed = std::chrono::steady_clock::now() - m_started;
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * 9 / 100);
}

void DecoderModel::resetPictures()
{
    m_pictures = 0;
    m_firstPts = m_firstStc = m_currentPts = m_pictureStc = 0;
    m_slot = 0;
    m_frameLatency = 0;
    m_shownAt.clear();
    // With the line cleared, the next stamped request anchors a new one in followTimeLine().
    m_timeLine = false;
    m_errorPending = false;
}

std::vector<unsigned> DecoderModel::command(unsigned long request, const void* argument)
{
    switch (request) {
    case kIoctlDecoderReset:
        // The cores stop and forget their pictures and parameter sets; the
        // clock, the latency and the discard of the driver stay.
        resetPictures();
        // Both cores stop and lose their parsed parameter sets; clearing m_formatShown makes the
        // first format after a restart publish again.
        for (int core = 0; core < 2; ++core) {
            m_streams[core].reset();
            m_formatShown[core] = false;
            m_running[core] = false;
        }
        return {};
    case kIoctlHevcStart:
        m_running[0] = true;
        return {};
    case kIoctlH264Start:
        m_running[1] = true;
        // Only the H.264 start raises a line; the HEVC start raises none.
        return {kLineH264Running};
    case kIoctlHevcStop:
    case kIoctlH264Stop: {
        const int core = request == kIoctlH264Stop ? 1 : 0;
        m_running[core] = false;
        m_formatShown[core] = false;
        m_streams[core].reset();
        return {};
    }
    case kIoctlSetVideoDiscard:
        // The library sends 0 to discard, 1 to take the video again.
        m_discard = *static_cast<const uint32_t*>(argument) == 0;
        return {};
    case kIoctlSetLatency:
        // The argument must point to a 32-bit word in 90 kHz ticks, the unit decoded() adds to the
        // time line.
        m_latency = *static_cast<const uint32_t*>(argument);
        return {};
    default:
        return {};
    }
}

bool DecoderModel::drains(uint32_t kind) const
{
    return (kind == 4 && m_running[0]) || (kind == 5 && m_running[1]);
}

uint32_t DecoderModel::dueIn(uint32_t kind, const std::vector<uint8_t>& payload) const
{
    const int core = kind == 5 ? 1 : 0;
    uint32_t pts = 0;
    // Only a running core with an anchored time line, a parsed bitstream and a valid stamp is
    // held; anything else may go at once.
    if (!drains(kind) || !m_timeLine || !m_streams[core].isBitstream() ||
        check(core == 1, payload, &pts) != Header::Valid)
        return 0;
    // The pts's place on the line (anchor STC plus its distance from the anchor pts) minus now.
    // Example: anchored at pts 1000 and STC 5000, pts 10000 at STC 8000 gives 5000 + 9000 - 8000 =
    // 6000 ticks.
    const int32_t ahead = static_cast<int32_t>(m_lineStc + (pts - m_linePts) - stc());
    // A jump of the time line starts a new one (decoded()), it is not waited for.
    if (ahead <= 0 || ahead > kTimeLineJump)
        return 0;
    // Ticks to microseconds, widened so the product cannot overflow: 6000 * 100 / 9 = 66666 us.
    return static_cast<uint32_t>(uint64_t(ahead) * 100 / 9);
}

bool DecoderModel::frameBufferRegister(uint32_t offset, uint32_t& value) const
{
    if (offset == kFbFrameLatency) {
        // A picture already late has a negative latency, which reads as 0.
        value = m_frameLatency > 0 ? static_cast<uint32_t>(m_frameLatency) : 0;
        return true;
    }
    if (offset == kFbFrames) {
        const uint32_t now = stc();
        // Counts the queued pictures whose output time is still ahead; the signed difference keeps
        // this right across a clock wrap.
        value = static_cast<uint32_t>(std::count_if(m_shownAt.begin(), m_shownAt.end(), [now](uint32_t at) {
            return static_cast<int32_t>(at - now) > 0;
        }));
        return true;
    }
    return false;
}

bool DecoderModel::answer(unsigned long request, void* argument) const
{
    switch (request) {
    case kIoctlGetStc: {
        const uint32_t now = stc();
        std::memcpy(argument, &now, sizeof now);
        return true;
    }
    case kIoctlGetStatistics:
        fillStatistics(*static_cast<_HEVC_DECDRV_STATISTISC*>(argument));
        return true;
    case kIoctlGetFbCurrentSlots: {
        auto* slots = static_cast<_FB_CURRENT_SLOTS*>(argument);
        // For interlaced streams the second field sits in the next slot: slot 15 reports 15 and 0.
        slots->hd[0] = slots->sd[0] = m_slot;
        slots->hd[1] = slots->sd[1] =
            m_reported.interlaced ? static_cast<uint8_t>((m_slot + 1) % kSlots) : m_slot;
        return true;
    }
    case kIoctlGetTimecode: {
        auto* timecode = static_cast<_STREAM_TIMECODE*>(argument);
        *timecode = m_timecode;
        // The time code a test set, with its STC replaced by that of the last decoded picture.
        timecode->stc = m_pictureStc;
        return true;
    }
    default:
        return false;
    }
}

void DecoderModel::fillStatistics(_HEVC_DECDRV_STATISTISC& statistics) const
{
    // Cleared first, so before any format or picture the driver reads all zeros.
    statistics = _HEVC_DECDRV_STATISTISC{};
    // The format is known from the format line on, the pictures' fields
    // from the first picture.
    if (!m_formatShown[0] && !m_formatShown[1] && m_pictures == 0)
        return;
    uint32_t* words = statistics.words;
    // The latency and the pts/STC words need a picture; the format words below need only a format
    // line.
    if (m_pictures != 0) {
        words[8 / 4] = m_latency;
        words[16 / 4] = m_firstPts;
        words[20 / 4] = m_firstStc;
        words[32 / 4] = m_currentPts;
    }
    const SimStreamFormat& format = m_reported;
    words[28 / 4] = format.frameDuration;
    // Width in bits 0..13, height in bits 16..29: 1920x1080 gives 0x04380780.
    words[56 / 4] = (format.width & 0x3FFF) | (format.height & 0x3FFF) << 16;
    words[60 / 4] = chromaFlags(format.chroma);
    // Luma depth in the low nibble, chroma depth at bit 8: depths 10 and 10 give 0x0A0A.
    words[64 / 4] = (format.lumaDepth & 0xF) | (format.chromaDepth & 0xF) << 8;
    words[68 / 4] = format.interlaced ? 0x100 : 0;
}

void DecoderModel::publishFormat(const SimStreamFormat& format,
                                 std::map<uint32_t, uint32_t>& hevcRegisters) const
{
    // Uses the same packing as the statistics words. It runs for either core, so an H.264 format
    // also reaches the HEVC status registers.
    hevcRegisters[kHevcSize] = (format.width & 0x3FFF) | (format.height & 0x3FFF) << 16;
    hevcRegisters[kHevcChroma] = chromaFlags(format.chroma);
    hevcRegisters[kHevcDepth] = (format.lumaDepth & 0xF) | (format.chromaDepth & 0xF) << 8;
    hevcRegisters[kHevcScan] = format.interlaced ? 0x100 : 0;
}

DecoderModel::Header DecoderModel::check(bool h264, const std::vector<uint8_t>& payload,
                                         uint32_t* pts)
{
    if (payload.size() == kEndOfStreamLength && payload[0] == 0 && payload[1] == 0 &&
        payload[2] == 1 && payload[3] == (h264 ? 0x0B : 0x48))
        return Header::EndOfStream;
    // A request too short for the header room cannot hold a header at all.
    if (payload.size() < kVideoHeaderRoom)
        return Header::Corrupt;
    const uint8_t* prefix = h264 ? kH264Prefix : kHevcPrefix;
    const size_t prefixLength = h264 ? sizeof kH264Prefix : sizeof kHevcPrefix;
    if (std::memcmp(payload.data(), prefix, prefixLength) != 0 ||
        std::memcmp(payload.data() + prefixLength, kUuid, sizeof kUuid) != 0) {
        // Without the prefix and UUID, an all-zero header area passes as unstamped; any nonzero
        // byte in it makes the request corrupt.
        for (size_t at = 0; at < kVideoHeaderRoom; ++at) {
            if (payload[at] != 0)
                return Header::Corrupt;
        }
        return Header::NoTimeStamp;
    }
    // Eight time-stamp bytes with emulation prevention, then the stop bit.
    uint64_t value = 0;
    unsigned zeros = 0;
    unsigned taken = 0;
    size_t at = prefixLength + sizeof kUuid;
    // After two zero bytes, a 0x03 is skipped uncounted and the zero run restarts. Example: 00 00
    // 03 01 yields the bytes 00 00 01.
    while (taken < 8 && at < kVideoHeaderRoom) {
        const uint8_t byte = payload[at++];
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        value = value << 8 | byte;
        zeros = byte == 0 ? zeros + 1 : 0;
        ++taken;
    }
    // All eight bytes and then the 0x80 stop byte must fit inside the header room; only the low 32
    // bits of the value become the pts.
    if (taken < 8 || at >= kVideoHeaderRoom || payload[at] != 0x80)
        return Header::Corrupt;
    *pts = static_cast<uint32_t>(value);
    return Header::Valid;
}

const SimStreamFormat& DecoderModel::shownFormat(int core) const
{
    // A core that saw a real bitstream reports the format parsed from it; otherwise the format
    // comes from setFormat.
    return m_streams[core].isBitstream() ? m_streams[core].format() : m_format;
}

void DecoderModel::followTimeLine(uint32_t pts)
{
    const uint32_t now = stc();
    const int32_t ahead = static_cast<int32_t>(m_lineStc + (pts - m_linePts) - now);
    // Re-anchors on first use, or when the pts lands more than 90000 ticks (one second) off its
    // expected place in either direction; smaller drift keeps the old anchor.
    if (!m_timeLine || ahead > kTimeLineJump || ahead < -kTimeLineJump) {
        m_timeLine = true;
        m_linePts = pts;
        m_lineStc = now;
    }
}

void DecoderModel::decoded(uint32_t pts, const SimStreamFormat& format)
{
    const uint32_t now = stc();
    // The first picture since a reset fixes the first pts and STC shown in the statistics.
    if (m_pictures == 0) {
        m_firstPts = pts;
        m_firstStc = now;
    }
    ++m_pictures;
    m_currentPts = pts;
    m_pictureStc = now;
    // An interlaced picture takes two slots, one per field: from slot 15, a progressive picture
    // moves to 0 and an interlaced one to 1.
    m_slot = static_cast<uint8_t>((m_slot + (format.interlaced ? 2 : 1)) % kSlots);
    // The picture goes out at its place on the stream's time line plus the
    // latency; what is left of that wait is the frame latency the buffer
    // shows.
    const uint32_t out = m_lineStc + m_latency + (pts - m_linePts);
    // Example: anchor pts 1000 at STC 5000, latency 45000 and pts 4600 give out = 53600; at now
    // 9000, the frame latency is 44600.
    m_frameLatency = static_cast<int32_t>(out - now);
    // Pictures already out leave the queue before the new one is added, and the oldest entries are
    // dropped beyond kSlots.
    while (!m_shownAt.empty() && static_cast<int32_t>(m_shownAt.front() - now) <= 0)
        m_shownAt.pop_front();
    m_shownAt.push_back(out);
    while (m_shownAt.size() > kSlots)
        m_shownAt.pop_front();
}

std::vector<unsigned> DecoderModel::consume(uint32_t kind, const _DMA_DEC_REQ_DESC& /*request*/,
                                            const std::vector<uint8_t>& payload,
                                            std::map<uint32_t, uint32_t>& hevcRegisters)
{
    const bool h264 = kind == 5;
    const int core = h264 ? 1 : 0;
    // A stopped core drops the request and raises nothing.
    if (!m_running[core])
        return {};
    uint32_t pts = 0;
    const Header header = check(h264, payload, &pts);
    // A corrupt header or an injected error consumes the pending error and raises the core's error
    // line without feeding the stream; only the HEVC core also sets bit 16 of its error register.
    if (header == Header::Corrupt || m_errorPending) {
        m_errorPending = false;
        if (!h264)
            hevcRegisters[kHevcError] |= 1u << 16;
        return {h264 ? kLineH264Error : kLineHevcError};
    }
    // End of stream raises nothing and leaves the stream state as it was.
    if (header == Header::EndOfStream)
        return {};
    if (header == Header::Valid)
        followTimeLine(pts);
    BitstreamModel& stream = m_streams[core];
    // The stream data always starts after the fixed header room, stamped or not.
    const BitstreamModel::Fed fed =
        stream.feed(payload.data() + kVideoHeaderRoom, payload.size() - kVideoHeaderRoom);
    // Bytes that are no bitstream stand for one picture each.
    const unsigned pictures = stream.isBitstream() ? fed.pictures : 1;
    // Until its parameter sets give a format, a real bitstream raises no lines and decodes no
    // picture.
    if (stream.isBitstream() && !stream.formatKnown())
        return {};
    SimStreamFormat format = shownFormat(core);
    // A stream without its own frame duration takes the one from setFormat.
    if (format.frameDuration == 0)
        format.frameDuration = m_format.frameDuration;
    // A discarding core still parses the stream: it reports the format and
    // drops the pictures.
    std::vector<unsigned> lines;
    // The format line goes up on a core's first format and whenever the format differs from the
    // last one published, which both cores share.
    if (!m_formatShown[core] || !sameFormat(format, m_reported)) {
        m_formatShown[core] = true;
        m_reported = format;
        publishFormat(format, hevcRegisters);
        lines.push_back(h264 ? kLineH264Format : kLineHevcFormat);
    }
    if (m_discard)
        return lines;
    for (unsigned picture = 0; picture < pictures; ++picture) {
        // A picture without its own time stamp follows the one before.
        const bool stamped = header == Header::Valid && picture == 0;
        // Only the first picture of a stamped request takes its pts; each other one adds a frame
        // duration to the last pts. Example: last pts 3000 and duration 1800 give 4800, then 6600.
        const uint32_t at = stamped ? pts : m_currentPts + (m_pictures ? format.frameDuration : 0);
        decoded(at, format);
        lines.push_back(h264 ? kLineH264Picture : kLineHevcPicture);
    }
    return lines;
}

}  // namespace simboard
