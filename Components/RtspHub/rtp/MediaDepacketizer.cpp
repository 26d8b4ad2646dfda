/*
 * Turns the RTP packets of one stream into whole media units, written into output buffers that the
 * sink lends. push gets a buffer through m_out.take and lets formatStep strip or rebuild the
 * payload header for the stream's format. It then copies the rest of the payload, and at the RTP
 * marker (or at every packet for G.711 and G.726) finishUnit closes the format's framing and flush
 * hands the buffer on. m_formatId and m_formatBlock describe the unit being built: they are set
 * while it is written and cleared after each delivery. The parameter sets from the session
 * description go once in front of the first video unit.
 */
#include "MediaDepacketizer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "JpegHeader.h"
#include "RtpFormats.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaRecords.h"

namespace {

// Annex B start code put in front of every NAL unit written; writing it fails only when fewer than
// 4 bytes are free.
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr std::uint32_t kAdtsHeader = 7;

// Big-endian 16-bit read; callers check that two bytes are there. For example {0x01, 0x2C} gives
// 300.
std::uint16_t be16(std::uint8_t const* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

MediaDepacketizer::MediaDepacketizer(IMediaOutputSink& sink, MediaStreamSetup setup, ITraceChannel* trace,
                                     char const* name)
    : m_sink(sink), m_setup(std::move(setup)), m_trace(trace), m_name(name)
{
}

// All or nothing: a chunk that does not fit writes no byte and returns false, so framing whose
// parts must stay together is checked for room by the caller first.
bool MediaDepacketizer::write(std::uint8_t const* bytes, std::uint32_t length)
{
    if (length > freeBytes())
        return false;
    std::memcpy(m_out.buffer + m_out.used, bytes, length);
    m_out.used += length;
    return true;
}

bool MediaDepacketizer::writeStartCode() { return write(kStartCode, sizeof kStartCode); }

void MediaDepacketizer::addNal(std::vector<std::uint8_t> const& unit)
{
    // Room for the start code and the unit is checked together, so a start code is never left
    // without its unit.
    if (unit.empty())
        return;
    if (freeBytes() < unit.size() + 4) {
        if (m_trace)
            m_trace->Trace(0, 3, 1, __LINE__, __FILE__, __func__,
                           "RTSP HUB: NAL reqires %u bytes, but buffer has only %u bytes free",
                           unsigned(unit.size() + 4), freeBytes());
        return;
    }
    writeStartCode();
    write(unit.data(), static_cast<std::uint32_t>(unit.size()));
}

// Runs only at the start of an empty output buffer, and only while the flag is set. The flag is
// cleared even when a set is dropped for lack of room, so the sets are never retried. The VPS is
// written only for HEVC.
void MediaDepacketizer::insertParameterSets()
{
    if (!m_setup.parameterSetsPending || m_out.used != 0)
        return;
    if (m_setup.rtpFormat == FID_RTP_HEVC)
        addNal(m_setup.vps);
    addNal(m_setup.sps);
    addNal(m_setup.pps);
    m_setup.parameterSetsPending = false;
}

void MediaDepacketizer::push(rtp_packet_buffer const& packet, bool discontinuity, std::uint64_t pts)
{
    if (!m_out.take(m_sink)) {
        // No buffer to write into: the data is lost, and the next output
        // packet says so.
        m_out.lostOutput = true;
        return;
    }
    if (discontinuity)
        m_out.markCorrupted(m_trace, m_name);
    // Each packet overwrites the time stamp, so an output carries the pts of the last packet that
    // landed in it.
    m_out.pts = pts;
    Cursor payload{packet.data + packet.payload, packet.payloadLength()};
    // false from the format step drops the rest of this payload; true with nothing left copies
    // nothing.
    if (formatStep(payload) && payload.left) {
        if (payload.left > freeBytes()) {
            if (m_trace)
                m_trace->Trace(0, 5, 1, __LINE__, __FILE__, __func__,
                               "RTSP HUB: %s: chunk is %d bytes, but buffer has only %d bytes free", m_name,
                               int(payload.left), int(freeBytes()));
            // Truncated to the free space: the output keeps what fits and loses the tail.
            payload.left = freeBytes();
        }
        write(payload.data, payload.left);
    }
    bool const everyPacket = m_setup.rtpFormat == FID_RTP_G711_ULAW || m_setup.rtpFormat == FID_RTP_G711_ALAW ||
                             m_setup.rtpFormat == FID_RTP_G726;
    // The marker is the top bit of the second RTP header byte; a packet shorter than two bytes
    // counts as unmarked.
    bool const marker = packet.length > 1 && (packet.data[1] & 0x80);
    // Nothing of the unit arrived (its start was lost): the buffer stays
    // for the next one rather than leaving empty.
    if ((marker || everyPacket) && m_out.used > 0) {
        finishUnit();
        flush();
    }
}

// Completes the unit just before delivery: ADTS gets its length, LATM gets a format block with the
// in-band or out-of-band configuration, and JPEG gets its EOI marker.
void MediaDepacketizer::finishUnit()
{
    switch (m_setup.rtpFormat) {
    case FID_RTP_AAC: adtsFinish(); break;
    case FID_RTP_AAC_LATM:
        if (m_setup.latmCpresent == 1)
            audioBlock(FID_AAC_LATM_IN_BAND, nullptr, 0);
        else
            audioBlock(FID_AAC_LATM_OUT_OF_BAND, m_setup.latmConfig.data(),
                       static_cast<std::uint32_t>(m_setup.latmConfig.size()));
        break;
    case FID_RTP_JPEG: {
        static constexpr std::uint8_t kEoi[2] = {0xFF, 0xD9};
        // When the two bytes do not fit, the last two bytes written are overwritten with EOI
        // instead.
        if (!write(kEoi, sizeof kEoi) && m_out.used >= 2) {
            // A full buffer still ends as a complete image.
            m_out.buffer[m_out.used - 2] = 0xFF;
            m_out.buffer[m_out.used - 1] = 0xD9;
        }
        break;
    }
    default: break;
    }
}

// No-op when no buffer is open. formatBlock points into m_formatBlock, which is cleared right
// after deliverMedia, so the sink must use or copy it during the call.
void MediaDepacketizer::flush()
{
    if (!m_out.open)
        return;
    MediaOutput output;
    output.used = m_out.used;
    output.corrupted = m_out.corrupted;
    output.pts = m_out.pts;
    output.formatId = m_formatId;
    output.formatBlock = m_formatBlock.empty() ? nullptr : m_formatBlock.data();
    output.formatBlockLength = static_cast<std::uint32_t>(m_formatBlock.size());
    m_sink.deliverMedia(output);
    m_out.close();
    m_formatId = 0;
    m_formatBlock.clear();
}

// H.264, HEVC, JPEG, MPEG and AAC return from their own step. The other formats fall through and
// get their format id from mediaFormatOfRtp, and L24 gets its format block, only when the buffer
// is still empty.
bool MediaDepacketizer::formatStep(Cursor& payload)
{
    switch (m_setup.rtpFormat) {
    case FID_RTP_H264: return h264Unit(payload);
    case FID_RTP_HEVC: return hevcUnit(payload);
    case FID_RTP_JPEG: return jpegHeader(payload);
    case FID_RTP_MPEG_VIDEO:
    case FID_RTP_MPEG_AUDIO: return mpegHeader(payload);
    case FID_RTP_AAC: return adtsStart(payload);
    case FID_RTP_L24:
        if (m_out.used == 0)
            l24Block();
        break;
    default: break;
    }
    if (m_out.used == 0)
        m_formatId = mediaFormatOfRtp(m_setup.rtpFormat);
    return true;
}

// NAL type 24 is an aggregation packet whose units are written here; false keeps push from copying
// the payload again. Type 28 is a fragment whose FU header is at byte 1.
bool MediaDepacketizer::h264Unit(Cursor& payload)
{
    insertParameterSets();
    if (payload.left < 1)
        return false;
    unsigned const type = payload.data[0] & 0x1F;
    if (type == 24) {
        payload.skip(1);
        aggregationUnits(payload);
        return false;
    }
    if (type == 28) {
        if (payload.left < 2)
            return false;
        std::uint8_t const fu = payload.data[1];
        // On the start bit, the NAL header is rebuilt from the F and NRI bits of the indicator and
        // the type of the FU header. For example indicator 0x7C with FU header 0x85 gives 0x60 |
        // 0x05 = 0x65.
        if (fu & 0x80) {
            std::uint8_t const header = static_cast<std::uint8_t>((payload.data[0] & 0xE0) | (fu & 0x1F));
            // Five bytes: the start code and the rebuilt header, so both land together.
            if (freeBytes() < 5)
                return false;
            writeStartCode();
            write(&header, 1);
            m_formatId = FID_H264;
        } else if (m_out.used == 0) {
            return false;
        }
        payload.skip(2);
        return true;
    }
    // Single NAL unit: start code only; push copies the whole payload, NAL header included.
    if (!writeStartCode())
        return false;
    m_formatId = FID_H264;
    return true;
}

bool MediaDepacketizer::hevcUnit(Cursor& payload)
{
    insertParameterSets();
    if (payload.left < 2)
        return false;
    // The HEVC type sits in bits 1 to 6 of the first header byte; 48 is an aggregation packet and
    // 49 a fragment with its FU header at byte 2.
    unsigned const type = (payload.data[0] & 0x7E) >> 1;
    if (type == 48) {
        payload.skip(2);
        aggregationUnits(payload);
        return false;
    }
    if (type == 49) {
        if (payload.left < 3)
            return false;
        std::uint8_t const fu = payload.data[2];
        if (fu & 0x80) {
            // Keeps the F bit and the top layer-id bit and puts the FU type in bits 1 to 6. For
            // example 0x62 0x01 with FU header 0x93 gives 0x26 0x01 (type 19).
            std::uint8_t const header[2] = {static_cast<std::uint8_t>((payload.data[0] & 0x81) | (fu & 0x3F) << 1),
                                            payload.data[1]};
            if (freeBytes() < 6)
                return false;
            writeStartCode();
            write(header, 2);
            m_formatId = FID_HEVC;
        } else if (m_out.used == 0) {
            return false;
        }
        payload.skip(3);
        return true;
    }
    // Type 50 is copied as it stands, with no start code.
    if (type == 50)
        return true;
    if (!writeStartCode())
        return false;
    m_formatId = FID_HEVC;
    return true;
}

// Each unit is a 16-bit size and that many bytes. The walk stops at a zero size, at a size beyond
// the payload, or when the start code and unit do not fit. For example 10 bytes left with size 5
// writes 5 bytes and leaves 3, so the loop goes on.
void MediaDepacketizer::aggregationUnits(Cursor& payload)
{
    std::uint32_t const formatId = m_setup.rtpFormat == FID_RTP_HEVC ? FID_HEVC : FID_H264;
    while (payload.left > 2) {
        std::uint32_t const size = be16(payload.data);
        if (size == 0 || payload.left < size + 2 || size + 4 > freeBytes())
            return;
        writeStartCode();
        write(payload.data + 2, size);
        m_formatId = formatId;
        payload.skip(size + 2);
    }
}

// Bytes 4 to 7 of the main header are type, Q, width/8 and height/8. The restart header (type bit
// 0x40) is skipped on every packet so that the cursor lands on scan data. The stream header is
// built only when the buffer is empty. With Q of 128 or more the table header follows: precision
// in byte 1 and a 16-bit length in bytes 2 and 3, then the tables.
bool MediaDepacketizer::jpegHeader(Cursor& payload)
{
    constexpr std::uint32_t kMain = 8;
    constexpr std::uint32_t kRestart = 4;
    if (payload.left < kMain)
        return false;
    JpegFrameInfo info;
    info.type = payload.data[4];
    info.q = payload.data[5];
    info.width8 = payload.data[6];
    info.height8 = payload.data[7];
    info.restart = (info.type & 0x40) != 0;
    payload.skip(kMain);
    if (info.restart) {
        if (payload.left < kRestart)
            return false;
        info.restartInterval = be16(payload.data);
        payload.skip(kRestart);
    }
    if (m_out.used != 0)
        return true;
    // The first packet of an image as this side sees it: the stream header.
    if (info.q >= 128) {
        if (payload.left < 4)
            return false;
        info.precision = payload.data[1];
        std::uint32_t const length = be16(payload.data + 2);
        payload.skip(4);
        if (payload.left < length)
            return false;
        info.tables = payload.data;
        info.tablesLength = length;
        payload.skip(length);
    }
    // jpeg_build_header writes without a bound, so the full worst case must be free first.
    if (freeBytes() < kJpegMaxHeader)
        return false;
    m_out.used += jpeg_build_header(info, m_out.buffer + m_out.used);
    m_formatId = FID_JPEG;
    return true;
}

// Drops the 4-byte header; on MPEG video the T bit (0x04 of the first byte) adds 4 more. The
// format id is set at the first packet of an output.
bool MediaDepacketizer::mpegHeader(Cursor& payload)
{
    if (m_out.used == 0)
        m_formatId = m_setup.rtpFormat == FID_RTP_MPEG_VIDEO ? FID_MPEG2_VIDEO : FID_MPEG_AUDIO;
    if (payload.left < 4)
        return false;
    // MPEG-2 video adds an extension header (T bit).
    bool const extension = m_setup.rtpFormat == FID_RTP_MPEG_VIDEO && (payload.data[0] & 0x04);
    payload.skip(extension ? 8 : 4);
    return true;
}

// Skips 4 bytes of every payload. Only the first packet of a unit writes the 7-byte ADTS header
// (protection-absent bit set), with its length left zero for adtsFinish. For example config 0x1210
// gives byte 2 = 0x50 (LC, sampling index 4) and byte 3 = 0x80 (2 channels).
bool MediaDepacketizer::adtsStart(Cursor& payload)
{
    if (payload.left < 4)
        return false;
    payload.skip(4);
    if (m_out.used != 0)
        return true;
    if (freeBytes() < kAdtsHeader)
        return false;
    std::uint16_t const config = m_setup.aacConfig;
    std::uint8_t const header[kAdtsHeader] = {
        0xFF, 0xF9, static_cast<std::uint8_t>(0x40 | ((config >> 5) & 0x3F)),
        static_cast<std::uint8_t>(((config >> 3) & 3) << 6), 0, 0, 0};
    write(header, kAdtsHeader);
    m_formatId = FID_AAC_ADTS_FRAMED;
    return true;
}

void MediaDepacketizer::adtsFinish()
{
    if (m_formatId != FID_AAC_ADTS_FRAMED || m_out.used < kAdtsHeader)
        return;
    // The 13-bit frame length counts the header, since used includes it, and is capped at 0x1FFF.
    // For example 371 = 0x173 gives byte 4 0x2E and byte 5 0x60, with nothing added to byte 3.
    std::uint32_t const length = std::min<std::uint32_t>(m_out.used, 0x1FFF);
    m_out.buffer[3] = static_cast<std::uint8_t>(m_out.buffer[3] | ((length >> 11) & 3));
    m_out.buffer[4] = static_cast<std::uint8_t>(length >> 3);
    m_out.buffer[5] = static_cast<std::uint8_t>((length & 7) << 5);
    audioBlock(FID_AAC_ADTS, nullptr, 0);
}

// Stores the raw bytes of a BV_COMPRESSEDAUDIOINFO as the format block; the configuration is cut
// to kMaxConfig bytes.
void MediaDepacketizer::audioBlock(std::uint32_t formatWord, std::uint8_t const* config, std::uint32_t configLength)
{
    BV_COMPRESSEDAUDIOINFO block{};
    block.formatId = formatWord;
    configLength = std::min<std::uint32_t>(configLength, BV_COMPRESSEDAUDIOINFO::kMaxConfig);
    if (configLength)
        std::memcpy(block.config, config, configLength);
    block.configLength = static_cast<std::uint8_t>(configLength);
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(&block);
    m_formatBlock.assign(bytes, bytes + sizeof block);
}

// Describes packed 24-bit PCM. For example 2 channels at 48000 Hz give 6 bytes per frame and a
// data rate of 3 x 2 x 48000 x 8 = 2304000 bits per second.
void MediaDepacketizer::l24Block()
{
    BV_COMPRESSEDAUDIOINFO block{};
    std::uint32_t const channels = m_setup.channels;
    block.audio.sampleRate = m_setup.clockRate;
    block.audio.bitsPerSample = 24;
    block.audio.bytesPerFrame = 3 * channels;
    block.audio.channels = channels;
    block.audio.dataRate = 3 * channels * m_setup.clockRate * 8;
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(&block);
    m_formatBlock.assign(bytes, bytes + sizeof block);
}
