/*
 * Builds RTP packets for raw frame formats and for H.264 and HEVC NAL units, and turns
 * presentation time stamps into RTP time. RtpPacketWriter::begin writes the fixed header, plus an
 * extension block when m_ntp64 is set, and returns where the payload starts. Every packetizer
 * calls it once per packet. rtp_packetize_generic slices raw data; the video packetizers send a
 * NAL unit whole or cut into fragmentation units through fragment.
 */
#include "RtpPacketizer.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "RtpFormats.h"

std::uint8_t* RtpPacketWriter::begin(std::uint8_t* packet, int payloadType, bool marker, std::uint32_t rtpTime)
{
    // Version 2; the X bit (0x10) is set only when the extension follows.
    packet[0] = static_cast<std::uint8_t>(0x80 | (m_ntp64 ? 0x10 : 0));
    packet[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    packet[2] = m_sequence >> 8;
    packet[3] = m_sequence & 0xFF;
    // One sequence number per packet built, so each begin call must lead to one sent packet.
    ++m_sequence;
    for (int i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<std::uint8_t>(rtpTime >> (24 - 8 * i));
        packet[8 + i] = static_cast<std::uint8_t>(m_ssrc >> (24 - 8 * i));
    }
    if (!m_ntp64)
        return packet + kRtpFixedHeader;
    std::uint8_t* x = packet + kRtpFixedHeader;
    // One-byte-header extension profile with a length of 3 words: 12 bytes after this 4-byte
    // header.
    std::uint8_t const header[4] = {0xBE, 0xDE, 0x00, 0x03};
    std::memcpy(x, header, 4);
    std::memset(x + 4, 0, 12);  // filled when sent
    return x + kExtensionBytes;
}

unsigned int rtp_packetize_generic(RtpPacketWriter& writer, RtpPacketSink& sink, GenericFormat const& format,
                                   std::uint8_t const* data, std::size_t size, std::uint32_t rtpTime)
{
    std::size_t room = writer.room(0);
    // Room is rounded down to whole frames so that no frame is split. For example 1400 bytes with
    // 6-byte frames leave 1398.
    if (format.frameSize > 1)
        room -= room % format.frameSize;
    if (room == 0 || !data)
        return 0;
    std::uint8_t packet[kRtpMaxPacket];
    unsigned int count = 0;
    for (std::size_t done = 0; done < size;) {
        std::size_t const chunk = std::min(room, size - done);
        bool const last = done + chunk == size;
        // Frame-based data marks only its last packet and keeps one time stamp. Otherwise every
        // packet is marked and the time advances by chunk / frameSize x frameTicks.
        std::uint8_t* payload = writer.begin(packet, format.payloadType, !format.frameBased || last, rtpTime);
        std::memcpy(payload, data + done, chunk);
        sink.sendRtp(packet, static_cast<std::size_t>(payload - packet) + chunk, format.clock);
        ++count;
        done += chunk;
        if (!format.frameBased)
            rtpTime += static_cast<std::uint32_t>(chunk / format.frameSize * format.frameTicks);
    }
    return count;
}

GenericFormat rtp_g726_format(std::uint32_t dataRate)
{
    unsigned int const bits = g726CodeBits(dataRate);
    return {100, 8000, bits, false, 8};
}

namespace {

// Strips leading zero bytes and shortens size to match.
std::uint8_t const* skipZeros(std::uint8_t const* nal, std::size_t& size)
{
    while (size > 0 && *nal == 0) {
        ++nal;
        --size;
    }
    return nal;
}

// The fragmentation both video formats share: the NAL header (headerBytes)
// is replaced by the format's fragment header in front of every piece.
unsigned int fragment(RtpPacketWriter& writer, RtpPacketSink& sink, int payloadType, std::uint8_t const* nal,
                      std::size_t size, bool marker, std::uint32_t rtpTime, std::uint8_t const* unitHeader,
                      std::size_t unitHeaderBytes, std::size_t nalHeaderBytes, std::uint8_t type)
{
    std::uint8_t packet[kRtpMaxPacket];
    std::size_t const whole = writer.room(0);
    // A unit that fits goes whole, with the marker as given.
    if (size <= whole) {
        std::uint8_t* payload = writer.begin(packet, payloadType, marker, rtpTime);
        std::memcpy(payload, nal, size);
        sink.sendRtp(packet, static_cast<std::size_t>(payload - packet) + size, 90000);
        return 1;
    }
    // Room leaves space for the unit header and the FU header byte. The unit's own header bytes
    // are not sent, since the walk starts at nalHeaderBytes.
    std::size_t const room = writer.room(unitHeaderBytes + 1);
    if (room == 0 || size <= nalHeaderBytes)
        return 0;
    unsigned int count = 0;
    std::size_t const end = size;
    for (std::size_t done = nalHeaderBytes; done < end;) {
        std::size_t const chunk = std::min(room, end - done);
        bool const first = done == nalHeaderBytes;
        bool const last = done + chunk == end;
        std::uint8_t* payload = writer.begin(packet, payloadType, marker && last, rtpTime);
        std::memcpy(payload, unitHeader, unitHeaderBytes);
        // FU header: start bit 0x80 on the first piece, end bit 0x40 on the last, then the
        // original type.
        payload[unitHeaderBytes] = static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
        std::memcpy(payload + unitHeaderBytes + 1, nal + done, chunk);
        sink.sendRtp(packet, static_cast<std::size_t>(payload - packet) + unitHeaderBytes + 1 + chunk, 90000);
        ++count;
        done += chunk;
    }
    return count;
}

}  // namespace

unsigned int rtp_packetize_h264(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* nal,
                                std::size_t size, bool marker, std::uint32_t rtpTime)
{
    nal = skipZeros(nal, size);
    if (size == 0)
        return 0;
    std::uint8_t const type = nal[0] & 0x1F;
    std::uint8_t nri = nal[0] & 0x60;
    // IDR, SPS and PPS get the highest NRI; SEI and types 9 to 12 get 0. For example 0x65 gives
    // the indicator 0x7C.
    if (type == 5 || type == 7 || type == 8)
        nri = 0x60;
    else if (type == 6 || (type >= 9 && type <= 12))
        nri = 0;
    std::uint8_t const indicator = static_cast<std::uint8_t>(nri | 28);
    return fragment(writer, sink, 97, nal, size, marker, rtpTime, &indicator, 1, 1, type);
}

unsigned int rtp_packetize_hevc(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* nal,
                                std::size_t size, bool marker, std::uint32_t rtpTime)
{
    nal = skipZeros(nal, size);
    if (size < 2)
        return 0;
    std::uint8_t const type = (nal[0] >> 1) & 0x3F;
    // Keeps the F bit and the top layer-id bit, puts type 49 in bits 1 to 6 and copies the second
    // header byte.
    std::uint8_t const header[2] = {static_cast<std::uint8_t>((nal[0] & 0x81) | (49 << 1)), nal[1]};
    return fragment(writer, sink, 98, nal, size, marker, rtpTime, header, 2, 2, type);
}

std::uint32_t rtp_time_of(long long pts, long long clockRate, std::uint32_t clock, std::uint32_t offset)
{
    // Without a usable clock the pts is passed through, plus the offset.
    if (clock == 0 || clockRate <= 0)
        return static_cast<std::uint32_t>(pts) + offset;
    // Scales pts from clockRate ticks to clock ticks. For example pts 450000 at 10000000 to 90000
    // gives gcd 10000, num 9 and den 1000, so 4050. The cast wraps to 32 bits as RTP time does.
    long long const g = std::gcd(static_cast<long long>(clock), clockRate);
    long long const num = clock / g;
    long long const den = clockRate / g;
    // Split so the product stays in 64 bits for any time stamp.
    long long const whole = (pts / den) * num + (pts % den) * num / den;
    return static_cast<std::uint32_t>(whole) + offset;
}
