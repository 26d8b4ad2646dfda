/*
 * Takes packets from a FEC slot and rebuilds lost media packets. handle_fec checks the header,
 * sizes the media slot's depth once from the first usable dimension, and builds a group from the
 * media packets already queued. It then runs do_bulk_recovery over the column and row queues until
 * a pass rebuilds nothing. add_media is the media path: only packets the reorder queue accepts
 * join the FEC queues. recover_packet XORs the present members out of the FEC packet in place, so
 * the FEC buffer itself becomes the rebuilt packet and is shared with the reorder queue.
 */
#include "FecRecovery.h"

#include <cstring>

#include "FecFold.h"
#include "RtpParser.h"
#include "RtpTrace.h"

namespace {

// Groups longer than half the sequence space could not be told apart from
// their wrapped selves.
constexpr std::uint32_t kMaxGroupSpan = 0x7FFF;

std::uint16_t be16(std::uint8_t const* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

void FecRecovery::detect_dimension(media_entity& media, FecHeader const& h, ITraceChannel* trace)
{
    // With a single FEC stream the depth is twice na. With both streams, only column packets set
    // it, as twice na × offset; for example, na 5 and offset 10 give depth 100.
    bool const both = media.column_fec && media.row_fec;
    if (!both) {
        if (h.na != 0) {
            RTP_TRACE(2, "RTSP HUB: detected FEC dimension (%d)", h.na);
            media.setDepth(h.na * 2);
            media.dimension_detected = 1;
        } else {
            RTP_TRACE(3, "RTSP HUB: got FEC packet with wrong dimension (%d)", h.na);
        }
        return;
    }
    if (h.rowFec)
        return;
    if (h.offset != 0 && h.na != 0) {
        RTP_TRACE(2, "RTSP HUB: detected FEC dimension (%d x %d)", h.offset, h.na);
        media.setDepth(h.na * h.offset * 2);
        media.dimension_detected = 1;
    } else {
        RTP_TRACE(3, "RTSP HUB: got FEC packet with wrong dimension (%d x %d)", h.offset, h.na);
    }
}

void FecRecovery::handle_fec(media_entity& fecSlot, RtpBufferRef packet, std::uint64_t now,
                             std::uint64_t& lastValidFec)
{
    ITraceChannel* trace = fecSlot.fecTrace();
    FecHeader h;
    if (!h.parse(packet->data, packet->length)) {
        RTP_TRACE(3, "RTSP HUB: got FEC packet of %u bytes, shorter than its header",
                  packet->length);
        return;
    }
    if (!h.valid()) {
        RTP_TRACE(3,
                  "RTSP HUB: got FEC packet with wrong header: e = %d(shall be 1), mask = %d(shall be 0), "
                  "index = %d(shall be 0), type = %d(shall be 0), n = %d(shall be 0)",
                  h.e, h.mask, h.index, h.type, h.n);
        return;
    }
    // Set before the slot check, so a packet with a usable header counts even when no media slot
    // is tied to this FEC slot.
    lastValidFec = now;
    media_entity* media = fecSlot.protected_slot;
    if (!media)
        return;
    if (!media->dimension_detected)
        detect_dimension(*media, h, trace);
    // The span check keeps a group within kMaxGroupSpan, so the 16-bit distances in contains stay
    // unambiguous.
    if (h.na == 0 || h.offset == 0 || std::uint32_t(h.na - 1) * h.offset > kMaxGroupSpan) {
        RTP_TRACE(3, "RTSP HUB: got FEC packet with wrong dimension (%d x %d)", h.offset, h.na);
        return;
    }

    fec_queue_item item;
    item.snBase = h.snBase;
    item.offset = h.offset;
    item.na = h.na;
    // last may pass 0xFFFF: snBase 0xFFF0, na 5 and offset 10 give 65560.
    item.last = std::uint32_t(h.na - 1) * h.offset + h.snBase;
    item.header = h;
    // Members are gathered in the order queued() yields them; later packets join through
    // add_protected.
    for (rtp_queue_item const& entry : media->queued()) {
        if (item.contains(entry.seq))
            item.members.push_back(entry);
    }
    // The buffer is moved only after the header checks, and from here the item owns it.
    item.fec = std::move(packet);
    fecSlot.add_item(std::move(item));

    int rebuilt;
    // A packet rebuilt in one dimension joins the other dimension's groups and may complete one
    // there, so passes repeat until neither queue rebuilds anything.
    do {
        rebuilt = 0;
        if (media->column_fec)
            rebuilt |= do_bulk_recovery(*media->column_fec, media->row_fec, *media, 1);
        if (media->row_fec)
            rebuilt |= do_bulk_recovery(*media->row_fec, media->column_fec, *media, 2);
    } while (rebuilt);
}

bool FecRecovery::recover_packet(fec_queue_item& item, rtp_queue_item& entry, ITraceChannel* trace)
{
    rtp_packet_buffer& fec = *item.fec;
    std::uint8_t* d = fec.data;
    std::uint8_t* h = fec.data + kRtpFixedHeader;
    std::uint32_t const fecPayload = fec.length - kFecPayloadOffset;
    // Every member and the rebuilt packet must fit the FEC payload, or the
    // XOR would run past the FEC packet: such a group is given up before
    // anything is changed, and its members stay queued as they are.
    std::uint32_t longest = 0;
    // The FEC length field XORed with each present member's payload length leaves the missing
    // length. Example, na 2: the field holds 1000 ^ 1200, and XORing in the present 1000 leaves
    // 1200.
    std::uint16_t length = be16(h + 2);
    for (rtp_queue_item const& member : item.members) {
        std::uint32_t const bytes = member.packet->length - kRtpFixedHeader;
        longest = bytes > longest ? bytes : longest;
        length = static_cast<std::uint16_t>(length ^ bytes);
    }
    std::uint32_t payload = length;
    if (payload > kMaxRecoveredPayload) {
        RTP_TRACE(3, "RTSP HUB: recovered payload size %d is more than max payload size %lu\n",
                  payload, static_cast<unsigned long>(kMaxRecoveredPayload));
        // The length is capped before the fit check, so a capped group can still be rebuilt with a
        // shortened payload.
        payload = kMaxRecoveredPayload;
    }
    if (longest > fecPayload || payload > fecPayload) {
        RTP_TRACE(3, "RTSP HUB: FEC packet payload %u bytes is shorter than protected packet %u bytes",
                  fecPayload, longest > payload ? longest : payload);
        // Marking the group done keeps later passes from retrying it.
        item.rebuilt = true;
        return false;
    }
    // The length was worked out above; the fold's length field is not read.
    for (rtp_queue_item const& member : item.members) {
        rtp_packet_buffer const& m = *member.packet;
        fec_fold_media(d, m.data, m.data + kRtpFixedHeader, m.length - kRtpFixedHeader, false);
    }
    // After the folds, d[0] holds the missing packet's P, X and CC bits and the top bit of d[1]
    // holds its marker bit; the payload type comes from the recovery field.
    d[0] = static_cast<std::uint8_t>(0x80 | (d[0] & 0x3F));
    d[1] = static_cast<std::uint8_t>((d[1] & 0x80) | (h[4] & 0x7F));
    d[2] = static_cast<std::uint8_t>(entry.seq >> 8);
    d[3] = static_cast<std::uint8_t>(entry.seq);
    // The time stamp comes from the recovery field.
    std::memcpy(d + 4, h + 8, 4);
    // The payload moves down from behind the FEC header to behind the RTP header; memmove is
    // needed because the two ranges overlap.
    std::memmove(d + kRtpFixedHeader, d + kFecPayloadOffset, payload);
    fec.length = payload + kRtpFixedHeader;
    // Set before parsing, because the buffer is already overwritten: a failed parse also gives up
    // the group.
    item.rebuilt = true;
    if (!rtp_parse(fec, nullptr))
        return false;
    // The rebuilt entry and the item now share the one buffer.
    entry.packet = item.fec;
    return true;
}

int FecRecovery::add_media(media_entity& media, rtp_queue_item const& item, bool lateDrop)
{
    // Only packets the reorder queue newly accepts join the FEC groups; duplicates and rejected
    // packets never do.
    int const result = media.insert(item, lateDrop);
    if (result == rtp_queue::INSERT_ADDED) {
        if (media.column_fec)
            media.column_fec->add_protected(item);
        if (media.row_fec)
            media.row_fec->add_protected(item);
    }
    return result;
}

int FecRecovery::do_bulk_recovery(fec_queue& queue, fec_queue* other, media_entity& media,
                                  int dimension)
{
    ITraceChannel* trace = queue.fecTrace();
    std::vector<rtp_queue_item> rebuilt;
    for (fec_queue_item& item : queue.fecItems()) {
        // A group with nothing present gives no time or source to the rebuilt
        // packet.
        if (item.rebuilt || item.members.empty() || item.members.size() + 1 != item.na ||
            !queue.hasNewest())
            continue;
        // Counts the members that sit at their expected positions. Example: snBase 100, offset 10,
        // members 100, 110 and 130 give k 2, so 120 is missing and 130 is its neighbour. With no
        // gap inside, the missing one is the last position and its neighbour is the last member.
        std::size_t k = 0;
        while (k < item.members.size() &&
               std::uint16_t(item.members[k].seq) ==
                   std::uint16_t(item.snBase + k * item.offset))
            ++k;
        std::uint16_t const missing = static_cast<std::uint16_t>(item.snBase + k * item.offset);
        rtp_queue_item const& neighbour =
            k < item.members.size() ? item.members[k] : item.members.back();
        // The newest of a group may still be on its way.
        if (static_cast<std::int16_t>(std::uint16_t(queue.newestProtectedSeq()) - missing) <= 0)
            continue;
        rtp_queue_item entry;
        entry.seq = missing;
        entry.receiveTime = neighbour.receiveTime;
        entry.nackTime = entry.receiveTime - rtp_queue::kNackInterval;
        entry.ssrc = item.members.front().ssrc;
        if (!recover_packet(item, entry, trace))
            continue;
        // Inserting at k keeps the members ascending and makes the group full.
        item.members.insert(item.members.begin() + static_cast<std::ptrdiff_t>(k), entry);
        rebuilt.push_back(std::move(entry));
    }
    // Inserts run after the loop over this queue's items. Each accepted packet is also offered to
    // the other queue, whose groups the next pass can then complete.
    for (rtp_queue_item const& entry : rebuilt) {
        switch (media.insert(entry, false)) {
        case rtp_queue::INSERT_ADDED:
            RTP_TRACE(2, "RTSP HUB: %s: FEC %d recovered %d", media.name, dimension, int(entry.seq));
            if (other)
                other->add_protected(entry);
            break;
        case rtp_queue::INSERT_REJECTED:
            RTP_TRACE(3, "RTSP HUB: %s: FEC %d recovered %d was rejected because it's before last ready RTP packet",
                      media.name, dimension, int(entry.seq));
            break;
        case rtp_queue::INSERT_DUPLICATE:
            RTP_TRACE(3, "RTSP HUB: %s: FEC %d recovered %d was rejected because it's doubled",
                      media.name, dimension, int(entry.seq));
            break;
        default:
            RTP_TRACE(5, "RTSP HUB: internal error");
            break;
        }
    }
    return rebuilt.empty() ? 0 : 1;
}
