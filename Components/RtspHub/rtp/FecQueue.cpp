/*
 * Keeps the FEC groups of one FEC stream and joins media packets to them. The members of each
 * group stay ascending by distance from snBase. The queue also tracks the newest protected packet,
 * by receive time and then by sequence number, which the recovery uses to tell a lost packet from
 * one still on its way.
 */
#include "FecQueue.h"

#include <algorithm>

namespace {

// Position of seq in a group starting at snBase; sixteen-bit arithmetic, so
// a group running across 0xFFFF needs no special case.
std::uint16_t distance(std::uint16_t snBase, std::uint32_t seq)
{
    return static_cast<std::uint16_t>(seq - snBase);
}

}  // namespace

bool fec_queue_item::contains(std::uint32_t seq) const
{
    // A zero offset would divide by zero in the modulo below, so such a group holds nothing.
    if (na == 0 || offset == 0)
        return false;
    std::uint16_t const d = distance(snBase, seq);
    // Example: snBase 100, offset 10, na 5 spans distances 0 to 40. Seq 140 (d 40) is held, 145
    // fails the modulo, and 150 lies past the span.
    return d <= std::uint32_t(na - 1) * offset && d % offset == 0;
}

void fec_queue::add_item(fec_queue_item item)
{
    for (rtp_queue_item const& member : item.members)
        noteProtected(member);
    m_fecItems.push_back(std::move(item));
    while (m_fecItems.size() > kMaxItems)
        m_fecItems.pop_front();
}

void fec_queue::noteProtected(rtp_queue_item const& entry)
{
    // Newer means a later receive time, or the same time with a sequence ahead by signed 16-bit
    // distance, so 0x0002 counts as after 0xFFFE.
    if (!m_hasNewest || entry.receiveTime > m_newestTime ||
        (entry.receiveTime == m_newestTime &&
         static_cast<std::int16_t>(std::uint16_t(entry.seq) - std::uint16_t(m_newestSeq)) > 0)) {
        m_hasNewest = true;
        m_newestSeq = entry.seq & 0xFFFF;
        m_newestTime = entry.receiveTime;
    }
}

void fec_queue::add_protected(rtp_queue_item const& entry)
{
    noteProtected(entry);
    for (fec_queue_item& item : m_fecItems) {
        if (!item.contains(entry.seq))
            continue;
        std::uint16_t const d = distance(item.snBase, entry.seq);
        auto at = std::find_if(item.members.begin(), item.members.end(),
                               [&](rtp_queue_item const& m) { return distance(item.snBase, m.seq) >= d; });
        // A member already at this position is kept, and the new copy is dropped, so positions
        // stay unique.
        if (at != item.members.end() && distance(item.snBase, at->seq) == d)
            return;
        // Inserting in front of the first member at or beyond d keeps the members ascending.
        item.members.insert(at, entry);
        return;
    }
}

void fec_queue::clear()
{
    m_fecItems.clear();
    m_hasNewest = false;
    m_newestSeq = 0;
    m_newestTime = 0;
}
