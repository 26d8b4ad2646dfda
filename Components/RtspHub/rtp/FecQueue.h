#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "FecHeader.h"
#include "RtpQueue.h"

// One received FEC packet and the media packets of its group seen so far.
struct fec_queue_item {
    RtpBufferRef fec;
    FecHeader header;
    std::uint16_t snBase = 0;
    std::uint32_t last = 0;          // snBase + (na - 1) x offset, may pass 0xFFFF
    std::uint8_t offset = 0;
    std::uint8_t na = 0;
    bool rebuilt = false;            // done: its buffer became the rebuilt packet, or it was given up
    std::vector<rtp_queue_item> members;  // ascending

    // The group holds seq (16-bit compare unless the group wraps).
    bool contains(std::uint32_t seq) const;
};

// The FEC packets of one FEC stream (column or row), oldest first.
class fec_queue
{
public:
    static constexpr std::size_t kMaxItems = 30;

    fec_queue() = default;
    virtual ~fec_queue() = default;

    // Appends an item; the oldest go while more than kMaxItems are held.
    void add_item(fec_queue_item item);
    // Joins a media packet to the first group that holds its number.
    void add_protected(rtp_queue_item const& entry);
    void clear();

    std::deque<fec_queue_item>& fecItems() { return m_fecItems; }
    std::deque<fec_queue_item> const& fecItems() const { return m_fecItems; }
    bool hasNewest() const { return m_hasNewest; }
    std::uint32_t newestProtectedSeq() const { return m_newestSeq; }
    std::uint64_t newestProtectedTime() const { return m_newestTime; }
    void noteProtected(rtp_queue_item const& entry);
    void setFecTrace(ITraceChannel* trace) { m_fecTrace = trace; }
    ITraceChannel* fecTrace() const { return m_fecTrace; }

private:
    std::deque<fec_queue_item> m_fecItems;
    ITraceChannel* m_fecTrace = nullptr;
    bool m_hasNewest = false;
    std::uint32_t m_newestSeq = 0;
    std::uint64_t m_newestTime = 0;
};
