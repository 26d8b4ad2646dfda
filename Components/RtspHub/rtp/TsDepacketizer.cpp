#include "TsDepacketizer.h"

#include <cstring>

void TsDepacketizer::push(rtp_packet_buffer const& packet, bool discontinuity, std::uint64_t pts)
{
    std::uint8_t const* payload = packet.data + packet.payload;
    std::uint32_t left = packet.payloadLength();
    if (!m_out.take(m_sink)) {
        // No buffer to write into: the data is lost, and the next output
        // packet says so.
        m_out.lostOutput = true;
        return;
    }
    if (discontinuity)
        m_out.markCorrupted(m_trace, m_name);
    m_out.pts = pts;
    while (left > m_out.size - m_out.used) {
        std::uint32_t chunk = (m_out.size - m_out.used) / kTsPacket * kTsPacket;
        if (chunk == 0 && m_out.used == 0)
            chunk = m_out.size;  // a buffer smaller than one TS packet: fill it
        std::memcpy(m_out.buffer + m_out.used, payload, chunk);
        m_out.used += chunk;
        payload += chunk;
        left -= chunk;
        flush();
        if (!m_out.take(m_sink)) {
            m_out.lostOutput = true;
            return;
        }
        m_out.pts = pts;
    }
    std::memcpy(m_out.buffer + m_out.used, payload, left);
    m_out.used += left;
}

void TsDepacketizer::flush()
{
    if (!m_out.open)
        return;
    m_sink.deliverOutput(m_out.used, m_out.corrupted, m_out.pts);
    m_out.close();
}
