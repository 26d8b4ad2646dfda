#include "DecoderModel.h"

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
constexpr uint32_t kEndOfStreamLength = 256;

// HEVC core status registers.
constexpr uint32_t kHevcSize = 0x48;
constexpr uint32_t kHevcChroma = 0x4C;
constexpr uint32_t kHevcDepth = 0x50;
constexpr uint32_t kHevcError = 0x6C;
constexpr uint32_t kHevcScan = 0x74;

// The latency the frame buffers report: 500 ms.
constexpr uint32_t kFrameBufferLatency = 45000;
constexpr unsigned kSlots = 16;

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

}  // namespace

DecoderModel::DecoderModel() : m_started(std::chrono::steady_clock::now()) {}

uint32_t DecoderModel::stc() const
{
    const auto elapsed = std::chrono::steady_clock::now() - m_started;
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * 9 / 100);
}

std::vector<unsigned> DecoderModel::command(unsigned long request, const void* argument)
{
    switch (request) {
    case kIoctlDecoderReset: {
        // The cores forget their pictures; the clock and the stream go on.
        const SimStreamFormat format = m_format;
        const _STREAM_TIMECODE timecode = m_timecode;
        const auto started = m_started;
        *this = DecoderModel();
        m_format = format;
        m_timecode = timecode;
        m_started = started;
        return {};
    }
    case kIoctlHevcStart:
        m_running[0] = true;
        return {};
    case kIoctlH264Start:
        m_running[1] = true;
        return {kLineH264Running};
    case kIoctlHevcStop:
        m_running[0] = false;
        m_formatShown[0] = false;
        return {};
    case kIoctlH264Stop:
        m_running[1] = false;
        m_formatShown[1] = false;
        return {};
    case kIoctlSetVideoDiscard:
        // The library sends 0 to discard, 1 to take the video again.
        m_discard = *static_cast<const uint32_t*>(argument) == 0;
        return {};
    default:
        return {};
    }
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
        slots->hd[0] = slots->sd[0] = m_slot;
        slots->hd[1] = slots->sd[1] =
            m_format.interlaced ? static_cast<uint8_t>((m_slot + 1) % kSlots) : m_slot;
        return true;
    }
    case kIoctlGetTimecode: {
        auto* timecode = static_cast<_STREAM_TIMECODE*>(argument);
        *timecode = m_timecode;
        timecode->stc = m_pictureStc;
        return true;
    }
    default:
        return false;
    }
}

void DecoderModel::fillStatistics(_HEVC_DECDRV_STATISTISC& statistics) const
{
    statistics = _HEVC_DECDRV_STATISTISC{};
    // The format is known from the format line on, the pictures' fields
    // from the first picture.
    if (!m_formatShown[0] && !m_formatShown[1] && m_pictures == 0)
        return;
    uint32_t* words = statistics.words;
    if (m_pictures != 0) {
        words[8 / 4] = kFrameBufferLatency;
        words[16 / 4] = m_firstPts;
        words[20 / 4] = m_firstStc;
        words[32 / 4] = m_currentPts;
    }
    words[28 / 4] = m_format.frameDuration;
    words[56 / 4] = (m_format.width & 0x3FFF) | (m_format.height & 0x3FFF) << 16;
    words[60 / 4] = chromaFlags(m_format.chroma);
    words[64 / 4] = (m_format.lumaDepth & 0xF) | (m_format.chromaDepth & 0xF) << 8;
    words[68 / 4] = m_format.interlaced ? 0x100 : 0;
}

void DecoderModel::publishFormat(std::map<uint32_t, uint32_t>& hevcRegisters) const
{
    hevcRegisters[kHevcSize] = (m_format.width & 0x3FFF) | (m_format.height & 0x3FFF) << 16;
    hevcRegisters[kHevcChroma] = chromaFlags(m_format.chroma);
    hevcRegisters[kHevcDepth] = (m_format.lumaDepth & 0xF) | (m_format.chromaDepth & 0xF) << 8;
    hevcRegisters[kHevcScan] = m_format.interlaced ? 0x100 : 0;
}

DecoderModel::Header DecoderModel::check(bool h264, const std::vector<uint8_t>& payload,
                                         uint32_t* pts)
{
    if (payload.size() == kEndOfStreamLength && payload[0] == 0 && payload[1] == 0 &&
        payload[2] == 1 && payload[3] == (h264 ? 0x0B : 0x48))
        return Header::EndOfStream;
    if (payload.size() < kVideoHeaderRoom)
        return Header::Corrupt;
    const uint8_t* prefix = h264 ? kH264Prefix : kHevcPrefix;
    const size_t prefixLength = h264 ? sizeof kH264Prefix : sizeof kHevcPrefix;
    if (std::memcmp(payload.data(), prefix, prefixLength) != 0 ||
        std::memcmp(payload.data() + prefixLength, kUuid, sizeof kUuid) != 0) {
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
    if (taken < 8 || at >= kVideoHeaderRoom || payload[at] != 0x80)
        return Header::Corrupt;
    *pts = static_cast<uint32_t>(value);
    return Header::Valid;
}

std::vector<unsigned> DecoderModel::consume(uint32_t kind, const _DMA_DEC_REQ_DESC& /*request*/,
                                            const std::vector<uint8_t>& payload,
                                            std::map<uint32_t, uint32_t>& hevcRegisters)
{
    const bool h264 = kind == 5;
    const int core = h264 ? 1 : 0;
    if (!m_running[core])
        return {};
    uint32_t pts = m_currentPts;
    const Header header = check(h264, payload, &pts);
    if (header == Header::Corrupt || m_errorPending) {
        m_errorPending = false;
        if (!h264)
            hevcRegisters[kHevcError] |= 1u << 16;
        return {h264 ? kLineH264Error : kLineHevcError};
    }
    if (header == Header::EndOfStream)
        return {};
    // A discarding core still parses the stream: it reports the format and
    // drops the pictures.
    std::vector<unsigned> lines;
    if (!m_formatShown[core]) {
        m_formatShown[core] = true;
        publishFormat(hevcRegisters);
        lines.push_back(h264 ? kLineH264Format : kLineHevcFormat);
    }
    if (m_discard)
        return lines;
    if (m_pictures == 0) {
        m_firstPts = pts;
        m_firstStc = stc();
    }
    ++m_pictures;
    m_currentPts = pts;
    m_pictureStc = stc();
    m_slot = static_cast<uint8_t>((m_slot + (m_format.interlaced ? 2 : 1)) % kSlots);
    lines.push_back(h264 ? kLineH264Picture : kLineHevcPicture);
    return lines;
}

}  // namespace simboard
