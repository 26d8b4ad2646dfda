#pragma once

#include <cstddef>
#include <cstdint>

#include "RtpPacketBuffer.h"
#include "RtpQueue.h"

class ITraceChannel;

// Fields of an RTP header, read from a parsed buffer.
inline std::uint16_t rtpSequence(rtp_packet_buffer const& b)
{
    return static_cast<std::uint16_t>(b.data[2] << 8 | b.data[3]);
}
inline std::uint32_t rtpTimestamp(rtp_packet_buffer const& b)
{
    return static_cast<std::uint32_t>(b.data[4]) << 24 | b.data[5] << 16 | b.data[6] << 8 | b.data[7];
}
inline std::uint32_t rtpSsrc(rtp_packet_buffer const& b)
{
    return static_cast<std::uint32_t>(b.data[8]) << 24 | b.data[9] << 16 | b.data[10] << 8 | b.data[11];
}
inline int rtpPayloadType(rtp_packet_buffer const& b) { return b.data[1] & 0x7F; }
inline bool rtpMarker(rtp_packet_buffer const& b) { return (b.data[1] & 0x80) != 0; }

// Removes the padding a packet announces (check_padding) and locates its
// CSRC list, extension and payload (parse_header). False when the packet
// cannot hold the header it announces; the offsets are then left at none.
bool rtp_parse(rtp_packet_buffer& buffer, ITraceChannel* trace);

// The parts of one RTCP compound packet that the receiver uses.
struct rtcp_report {
    static constexpr unsigned int kMaxSdesItems = 8;
    static constexpr unsigned int kMaxNacks = 32;

    bool hasSenderReport = false;
    std::uint32_t srSsrc = 0;
    std::uint32_t ntpSeconds = 0;
    std::uint32_t ntpFraction = 0;
    std::uint32_t rtpTime = 0;

    bool hasSdes = false;
    unsigned int sdesCount = 0;
    struct {
        std::uint8_t type;
        std::uint8_t length;
        std::uint16_t offset;   // of the item's text in the buffer
    } sdes[kMaxSdesItems] = {};

    unsigned int nackCount = 0;
    rtp_nack_entry nacks[kMaxNacks] = {};
};

// Walks a compound RTCP packet; stops at the first sub-packet that is not
// version 2 or does not fit.
void rtcp_parse(std::uint8_t const* data, std::size_t length, rtcp_report& report);

// Builds generic NACK packets (RFC 4585) of at most 32 entries each into
// out (room for 8 + 4 x 32 bytes); returns the bytes written.
std::size_t rtcp_write_nack(std::uint32_t senderSsrc, std::uint32_t mediaSsrc,
                            rtp_nack_entry const* entries, unsigned int count, std::uint8_t* out);
inline constexpr std::size_t kRtcpNackMaxBytes = 8 + 4 + 4 * 32;

// The NTP-64 header extension ("urn:ietf:params:rtp-hdrext:ntp-64") in its
// one-byte form. On a mismatch `field` names the field, with the value
// found and the one expected.
struct ntp64_check {
    bool ok = false;
    char const* field = nullptr;
    int found = 0;
    int expected = 0;
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;
};
ntp64_check rtp_check_ntp64(rtp_packet_buffer const& buffer, unsigned int extensionId);

// (seconds + fraction / 2^32) x clock - rtpTime, as a 64-bit value.
std::uint64_t rtp_timestamp_shift(std::uint32_t seconds, std::uint32_t fraction,
                                  std::uint32_t clock, std::uint32_t rtpTime);
