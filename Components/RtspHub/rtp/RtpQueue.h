#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "RtpPacketBuffer.h"

class ITraceChannel;

// One received RTP packet waiting in a reorder queue. Times are monotonic
// microseconds.
struct rtp_queue_item {
    RtpBufferRef packet;
    std::uint32_t seq = 0;           // extended to 17 bits while queued
    std::uint64_t receiveTime = 0;
    std::uint64_t nackTime = 0;      // when this gap was last asked for
    std::uint32_t ssrc = 0;
};

// One generic NACK feedback entry: a lost packet and a bitmask of the 16
// packets after it.
struct rtp_nack_entry {
    std::uint16_t pid;
    std::uint16_t blp;
};

// What one release pass hands out.
struct rtp_release {
    std::vector<rtp_queue_item> packets;   // in sequence order
    std::vector<std::uint16_t> lost;       // numbers skipped in front of them
    std::vector<rtp_nack_entry> nacks;     // gaps still open and due for a request
    void clear()
    {
        packets.clear();
        lost.clear();
        nacks.clear();
    }
};

// The reorder queue of one RTP stream: packets in ascending extended
// sequence number, released in order once they have waited the latency or
// the queue grew past its depth.
class rtp_queue
{
public:
    enum : int {
        INSERT_ADDED = 0,
        INSERT_REJECTED = 1,    // too old (already released) or too far ahead
        INSERT_DUPLICATE = 2,
    };
    static constexpr std::uint64_t kNackInterval = 25000;  // microseconds

    rtp_queue() = default;
    virtual ~rtp_queue() = default;

    // With lateDrop a packet older than everything queued is dropped
    // silently (a retransmission that came too late), result 0.
    int insert(rtp_queue_item const& item, bool lateDrop);
    // Releases what is due at `now`. `budget` packets may additionally be
    // forced out before they are due (when the receive pool runs dry); it
    // shrinks by the number forced. With wantNacks the open gaps that are
    // due for a request are listed too.
    void get_ready_packets(std::uint64_t now, unsigned int& budget, bool wantNacks,
                           rtp_release& out);
    // Moves every queued item out, emptying the queue.
    void take_all(std::vector<rtp_queue_item>& out);
    // Forgets the stream: a new source starts counting afresh.
    void restart();

    std::deque<rtp_queue_item> const& queued() const { return m_items; }
    std::size_t size() const { return m_items.size(); }

    std::uint32_t latency() const { return m_latency; }
    void setLatency(std::uint32_t ms) { m_latency = ms; }
    int depth() const { return m_depth; }
    void setDepth(int depth) { m_depth = depth; }
    std::uint64_t lastReleasedTime() const { return m_lastReleasedTime; }
    void setQueueTrace(ITraceChannel* trace) { m_trace = trace; }
    ITraceChannel* queueTrace() const { return m_trace; }

private:
    bool isLate(std::uint32_t seq) const;
    void release(std::vector<rtp_queue_item>& out);

    std::deque<rtp_queue_item> m_items;
    int m_wrap = 0;
    std::uint64_t m_lastReleasedTime = 0;
    bool m_released = false;                // m_lastReleasedSeq is valid
    std::uint16_t m_lastReleasedSeq = 0;
    std::uint32_t m_latency = 100;          // milliseconds
    int m_depth = 1;
    ITraceChannel* m_trace = nullptr;
};
