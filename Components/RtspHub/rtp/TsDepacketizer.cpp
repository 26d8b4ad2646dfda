#include "TsDepacketizer.h"

#include <cstring>

#include "bv/ITraceChannel.h"

bool TsDepacketizer::open()
{
    if (m_open)
        return true;
    if (!m_sink.openOutput(&m_buffer, &m_size) || !m_buffer || m_size == 0)
        return false;
    m_open = true;
    m_used = 0;
    m_corrupted = m_lostOutput;
    m_lostOutput = false;
    return true;
}

void TsDepacketizer::markCorrupted()
{
    if (m_corrupted)
        return;
    m_corrupted = true;
    if (m_trace)
        m_trace->Trace(0, 3, 1, __LINE__, __FILE__, __func__, "RTSP HUB: %s: was set corrupted flag %p",
                       m_name, static_cast<void*>(m_buffer));
}

void TsDepacketizer::push(rtp_packet_buffer const& packet, bool discontinuity, std::uint64_t pts)
{
    std::uint8_t const* payload = packet.data + packet.payload;
    std::uint32_t left = packet.payloadLength();
    if (!open()) {
        // No buffer to write into: the data is lost, and the next output
        // packet says so.
        m_lostOutput = true;
        return;
    }
    if (discontinuity)
        markCorrupted();
    m_pts = pts;
    while (left > m_size - m_used) {
        std::uint32_t chunk = (m_size - m_used) / kTsPacket * kTsPacket;
        if (chunk == 0 && m_used == 0)
            chunk = m_size;  // a buffer smaller than one TS packet: fill it
        std::memcpy(m_buffer + m_used, payload, chunk);
        m_used += chunk;
        payload += chunk;
        left -= chunk;
        flush();
        if (!open()) {
            m_lostOutput = true;
            return;
        }
        m_pts = pts;
    }
    std::memcpy(m_buffer + m_used, payload, left);
    m_used += left;
}

void TsDepacketizer::flush()
{
    if (!m_open)
        return;
    m_open = false;
    m_sink.deliverOutput(m_used, m_corrupted, m_pts);
    m_buffer = nullptr;
    m_used = 0;
    m_corrupted = false;
}
