/*
 * Builds raw RTP packets for the queue and FEC tests. media fills a buffer from the caller's pool
 * with a header and a payload that depends on the sequence number. item wraps such a packet with
 * its receive and NACK times. fec XORs a set of media packets into one FEC packet, with a header
 * carrying the recovery fields.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "FecHeader.h"
#include "RtpPacketBuffer.h"
#include "RtpParser.h"
#include "RtpQueue.h"

// Builds RTP packets for the tests: a 12-byte header and a payload whose
// bytes are derived from the sequence number, so any mix-up shows.
namespace rtptest {

inline std::vector<std::uint8_t> payloadFor(std::uint16_t seq, std::size_t length)
{
    std::vector<std::uint8_t> p(length);
    for (std::size_t i = 0; i < length; ++i)
        p[i] = static_cast<std::uint8_t>(seq * 7 + i * 13 + (i >> 8));
    return p;
}

inline void writeHeader(std::uint8_t* d, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc,
                        int pt, bool marker)
{
    // Version 2 with no padding, extension or CSRCs. fec ORs the XOR of these low bits in
    // afterwards.
    d[0] = 0x80;
    d[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt);
    d[2] = seq >> 8;
    d[3] = seq & 0xFF;
    for (int i = 0; i < 4; ++i) {
        d[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        d[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    }
}

inline RtpBufferRef media(RtpBufferPool& pool, std::uint16_t seq, std::size_t payload = 1316,
                          std::uint32_t ssrc = 0x1234, int pt = 33)
{
    RtpBufferRef b = pool.take();
    // Seq 10 gets timestamp 10000 and the marker. Seq 11 gets 11000 and no marker.
    writeHeader(b->data, seq, 1000u * seq, ssrc, pt, seq % 5 == 0);
    std::vector<std::uint8_t> p = payloadFor(seq, payload);
    std::memcpy(b->data + kRtpFixedHeader, p.data(), p.size());
    b->length = static_cast<std::uint32_t>(kRtpFixedHeader + payload);
    rtp_parse(*b, nullptr);
    return b;
}

inline rtp_queue_item item(RtpBufferRef packet, std::uint64_t now)
{
    rtp_queue_item it;
    it.seq = rtpSequence(*packet);
    it.ssrc = rtpSsrc(*packet);
    it.receiveTime = now;
    it.nackTime = now - rtp_queue::kNackInterval;
    it.packet = std::move(packet);
    return it;
}

// The FEC packet over the given media packets, as a sender writes it.
inline RtpBufferRef fec(RtpBufferPool& pool, std::vector<RtpBufferRef> const& members,
                        std::uint16_t snBase, std::uint8_t offset, std::uint8_t na, bool row,
                        std::uint16_t fecSeq = 0)
{
    RtpBufferRef b = pool.take();
    // Zeroed first because the payload is built by XOR. Members shorter than the longest then
    // count as zero-padded.
    std::memset(b->data, 0, sizeof b->data);
    std::size_t longest = 0;
    for (RtpBufferRef const& m : members)
        longest = std::max<std::size_t>(longest, m->length - kRtpFixedHeader);
    writeHeader(b->data, fecSeq, 0, 0, 96, false);
    FecHeader h;
    h.snBase = snBase;
    h.offset = offset;
    h.na = na;
    h.rowFec = row;
    std::uint8_t first = 0;
    std::uint8_t marker = 0;
    for (RtpBufferRef const& m : members) {
        first ^= m->data[0] & 0x3F;
        marker ^= m->data[1] & 0x80;
        // Payload lengths 100 and 188 give a lengthRecovery of 100 ^ 188 = 216.
        h.lengthRecovery ^= static_cast<std::uint16_t>(m->length - kRtpFixedHeader);
        h.ptRecovery ^= m->data[1] & 0x7F;
        h.tsRecovery ^= rtpTimestamp(*m);
        for (std::size_t i = 0; i + kRtpFixedHeader < m->length; ++i)
            b->data[kFecPayloadOffset + i] ^= m->data[kRtpFixedHeader + i];
    }
    b->data[0] |= first;
    b->data[1] |= marker;
    h.write(b->data);
    // The FEC payload is as long as the longest member payload.
    b->length = static_cast<std::uint32_t>(kFecPayloadOffset + longest);
    return b;
}

}  // namespace rtptest
