#pragma once

#include <cstddef>
#include <cstdint>

#include "RtpPacketBuffer.h"

// Receives each RTP packet a packetizer built: the whole datagram (header
// included) and the RTP clock of its format (0: none).
class RtpPacketSink
{
public:
    virtual ~RtpPacketSink() = default;
    virtual void sendRtp(std::uint8_t* packet, std::size_t length, std::uint32_t clock) = 0;
};

// Sequence numbering, SSRC, the NTP-64 extension room and the size limit
// that every packetizer shares. Packets are built in one buffer, no
// allocation per packet.
class RtpPacketWriter
{
public:
    static constexpr std::size_t kExtensionBytes = 16;  // BE DE 00 03 + 12

    RtpPacketWriter(std::uint32_t ssrc, std::uint16_t firstSequence)
        : m_ssrc(ssrc), m_sequence(firstSequence)
    {
    }

    void setLimit(std::size_t packetLimit) { m_limit = packetLimit < kRtpMaxPacket ? packetLimit : kRtpMaxPacket; }
    void setNtp64(bool on) { m_ntp64 = on; }
    bool ntp64() const { return m_ntp64; }
    std::size_t headerSize() const { return kRtpFixedHeader + (m_ntp64 ? kExtensionBytes : 0); }
    // Payload bytes a packet can take once the format's own header is in.
    std::size_t room(std::size_t formatHeader) const
    {
        std::size_t const used = headerSize() + formatHeader;
        return m_limit > used ? m_limit - used : 0;
    }
    std::uint16_t nextSequence() const { return m_sequence; }
    std::uint32_t ssrc() const { return m_ssrc; }

    // Writes the RTP header (and the empty extension) and returns where the
    // payload starts; takes one sequence number.
    std::uint8_t* begin(std::uint8_t* packet, int payloadType, bool marker, std::uint32_t rtpTime);

private:
    std::uint32_t m_ssrc;
    std::uint16_t m_sequence;
    std::size_t m_limit = 1472;
    bool m_ntp64 = false;
};

// The packetizers, one per payload format. Each returns the number of RTP
// packets handed to the sink.
struct GenericFormat {
    int payloadType;
    std::uint32_t clock;       // 0: time stamps taken unconverted
    std::size_t frameSize;     // payload cut to a multiple of it (1: any)
    bool frameBased;           // one marker and one time stamp per media packet
    std::uint32_t frameTicks;  // otherwise: clock ticks a frame lasts, added per frame sent
};
unsigned int rtp_packetize_generic(RtpPacketWriter& writer, RtpPacketSink& sink, GenericFormat const& format,
                                   std::uint8_t const* data, std::size_t size, std::uint32_t rtpTime);

// G.726 at a data rate: eight code words fill as many bytes as a code word
// has bits, so every packet holds whole groups of eight samples.
GenericFormat rtp_g726_format(std::uint32_t dataRate);

// One NAL unit (leading zero bytes skipped), whole or as FU-A (H.264) or FU
// (HEVC) fragments; the marker on the last packet when `marker` is set.
unsigned int rtp_packetize_h264(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* nal,
                                std::size_t size, bool marker, std::uint32_t rtpTime);
unsigned int rtp_packetize_hevc(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* nal,
                                std::size_t size, bool marker, std::uint32_t rtpTime);

// RTP time of a media time stamp: pts x clock / rate (the fraction reduced
// first) plus the offset, in 32 bits; without a clock pts + offset.
std::uint32_t rtp_time_of(long long pts, long long clockRate, std::uint32_t clock, std::uint32_t offset);
