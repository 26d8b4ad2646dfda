#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "RtpPacketBuffer.h"

// The last 1024 RTP packets sent, for retransmission. Written by the
// sending thread, read by the feedback thread, hence its own mutex.
class CRTPCache
{
public:
    static constexpr unsigned int kSlots = 1024;

    CRTPCache();
    void clear();
    void put(std::uint8_t const* packet, std::size_t length);
    enum class Lookup { Found, OtherNumber, Missing };
    // Copies the packet of that sequence number; `held` receives the number
    // found in its slot (OtherNumber), `oldest` and `newest` the cached range.
    Lookup get(std::uint16_t sequence, rtp_packet_buffer& out, std::uint16_t* held, std::uint16_t* oldest,
               std::uint16_t* newest) const;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<rtp_packet_buffer[]> m_slots;
    int m_write = -1;
    unsigned int m_oldest = 0;
    bool m_full = false;
};

// Receives each FEC packet the generator completes; kind 1 column, 2 row.
class FecPacketSink
{
public:
    virtual ~FecPacketSink() = default;
    virtual void sendFec(std::uint8_t const* packet, std::size_t length, unsigned int kind) = 0;
};

// SMPTE 2022-1 column and row FEC over the media packets as sent: L
// columns, D rows; row packets only when L > 1, column packets only when
// D >= 2.
class FecGenerator
{
public:
    FecGenerator(unsigned int columns, unsigned int rows, std::uint16_t columnSequence, std::uint16_t rowSequence);
    void add(std::uint8_t const* packet, std::size_t length, FecPacketSink& sink);

private:
    struct Packet {
        std::uint8_t data[kRtpMaxPacket + 28] = {};
        std::size_t length = 0;  // longest protected payload so far
        bool empty = true;
    };
    void prepare(Packet& packet, bool row);
    void accumulate(Packet& fec, std::uint8_t const* packet, std::size_t length);
    void send(Packet& fec, unsigned int kind, FecPacketSink& sink);

    unsigned int m_columns;
    unsigned int m_rows;
    unsigned int m_position = 1;
    unsigned int m_row = 1;
    std::uint16_t m_sequence[3];
    std::vector<Packet> m_packets;  // 0 the row packet, 1..L the columns
};

// NTP time (RFC 5905 era) of a wall-clock time in microseconds since 1970.
struct NtpTime {
    std::uint32_t seconds;
    std::uint32_t fraction;
};
NtpTime ntp_of_microseconds(std::uint64_t microseconds);

// A sender report without report blocks and a source description with the
// CNAME and the tool name; returns the bytes written (0 when out is short).
struct SenderReport {
    std::uint32_t ssrc;
    NtpTime ntp;
    std::uint32_t rtpTime;
    std::uint32_t packets;
    std::uint32_t octets;
    char const* cname;
};
inline constexpr char kRtcpTool[] = "RTSP HUB svn-93885";
std::size_t rtcp_write_sender_report(SenderReport const& report, std::uint8_t* out, std::size_t room);

// Whether a NACK from `from` may be answered for a destination: on a
// multicast destination from anyone, on a unicast one only from the
// receiver's own address (IPv4-mapped forms and scope ids compared, ports
// ignored).
bool rtp_nack_source_accepted(char const* destination, bool multicast, char const* from);

// Caps the resends of a streamer per second: generous, so that a full NACK
// of 17 packets for each lost run is answered, but a flood of NACKs cannot
// turn the sender into an amplifier.
class ResendLimiter
{
public:
    static constexpr unsigned int kPerSecond = 2048;
    // now in microseconds on the monotonic clock.
    bool allow(std::uint64_t now);

private:
    std::uint64_t m_windowStart = 0;
    unsigned int m_used = 0;
    bool m_started = false;
};
