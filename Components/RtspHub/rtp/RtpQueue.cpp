#include "RtpQueue.h"

#include <iterator>

namespace {

constexpr std::uint32_t kSeqSpace = 0x10000;
constexpr std::uint32_t kHalfSpace = 0x8000;

}  // namespace

bool rtp_queue::isLate(std::uint32_t seq) const
{
    // At or before the last number handed out: delivering it now would put
    // it behind packets that followed it.
    return m_released &&
           static_cast<std::uint16_t>(m_lastReleasedSeq - seq) < kHalfSpace;
}

int rtp_queue::insert(rtp_queue_item const& in, bool lateDrop)
{
    rtp_queue_item item = in;
    item.seq &= 0xFFFF;
    if (isLate(item.seq))
        return INSERT_REJECTED;
    if (m_items.empty()) {
        m_items.push_back(std::move(item));
        return INSERT_ADDED;
    }
    if (m_items.front().seq >= kSeqSpace) {
        for (rtp_queue_item& queued : m_items)
            queued.seq -= kSeqSpace;
        m_wrap = 0;
    }
    std::uint32_t const oldest = m_items.front().seq;
    if (item.seq < oldest && oldest - item.seq >= kHalfSpace) {
        item.seq += kSeqSpace;
        m_wrap = 1;
    }
    if (item.seq < oldest) {
        if (lateDrop)
            return INSERT_ADDED;
        item.receiveTime = m_items.front().receiveTime;
        m_items.push_front(std::move(item));
        return INSERT_ADDED;
    }
    rtp_queue_item& newest = m_items.back();
    if (item.seq > newest.seq) {
        if (item.seq - newest.seq >= kHalfSpace)
            return INSERT_REJECTED;
        if (item.seq != newest.seq + 1)
            newest.receiveTime = item.receiveTime;
        m_items.push_back(std::move(item));
        return INSERT_ADDED;
    }
    for (auto it = m_items.end(); it != m_items.begin();) {
        --it;
        if (it->seq == item.seq)
            return INSERT_DUPLICATE;
        if (it->seq < item.seq) {
            item.receiveTime = it->receiveTime;
            m_items.insert(std::next(it), std::move(item));
            return INSERT_ADDED;
        }
    }
    return INSERT_REJECTED;  // not reached: the oldest is below item.seq
}

void rtp_queue::release(std::vector<rtp_queue_item>& out)
{
    rtp_queue_item& item = m_items.front();
    m_lastReleasedTime = item.receiveTime;
    m_lastReleasedSeq = static_cast<std::uint16_t>(item.seq);
    m_released = true;
    out.push_back(std::move(item));
    m_items.pop_front();
}

void rtp_queue::get_ready_packets(std::uint64_t now, unsigned int& budget, bool wantNacks,
                                  rtp_release& out)
{
    if (m_items.empty())
        return;
    // Counting goes on from the last number handed out, so that a gap
    // between two passes is reported (and asked for) like one inside a pass.
    // Signed and wide: a gap that straddles the wrap while the front sits
    // below it starts below zero.
    std::int64_t expected = m_items.front().seq;
    if (m_released) {
        std::uint16_t const gap =
            static_cast<std::uint16_t>(m_items.front().seq - (m_lastReleasedSeq + 1u));
        if (gap < kHalfSpace)
            expected -= gap;
    }
    std::uint64_t const wait = std::uint64_t(m_latency) * 1000;
    while (!m_items.empty()) {
        rtp_queue_item const& oldest = m_items.front();
        bool const due = now >= oldest.receiveTime + wait;
        if (due && m_items.size() > static_cast<std::size_t>(m_depth > 0 ? m_depth : 0)) {
            // released below
        } else if (budget > 0) {
            --budget;
        } else {
            break;
        }
        // A gap counts as lost only once the packet behind it leaves: until
        // then FEC or a retransmission may still fill it.
        for (std::int64_t seq = expected; seq < oldest.seq; ++seq)
            out.lost.push_back(static_cast<std::uint16_t>(seq));
        expected = oldest.seq + 1;
        release(out.packets);
    }
    if (!wantNacks)
        return;
    for (rtp_queue_item& item : m_items) {
        if (item.seq != expected && item.nackTime + kNackInterval < now) {
            std::uint32_t n = static_cast<std::uint32_t>(item.seq - expected);
            while (n > 17) {
                out.nacks.push_back({static_cast<std::uint16_t>(item.seq - n), 0xFFFF});
                n -= 17;
            }
            out.nacks.push_back({static_cast<std::uint16_t>(item.seq - n),
                                 static_cast<std::uint16_t>((1u << (n - 1)) - 1)});
            item.nackTime = now;
        }
        expected = item.seq + 1;
    }
}

void rtp_queue::take_all(std::vector<rtp_queue_item>& out)
{
    while (!m_items.empty())
        release(out);
}

void rtp_queue::restart()
{
    m_items.clear();
    m_wrap = 0;
    m_released = false;
    m_lastReleasedSeq = 0;
}
