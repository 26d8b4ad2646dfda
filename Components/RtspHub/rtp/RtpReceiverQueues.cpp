// The receive engine's packet path: socket intake, reorder queues, NACK
// feedback, statistics and the hand-over to the depacketizers.

#include <algorithm>

#include "FecRecovery.h"
#include "IBvParameter.h"
#include "IxParameter.h"
#include "RtpFormats.h"
#include "RtpParser.h"
#include "RtpReceiver.h"
#include "RtpSlotOutput.h"
#include "bv/ITraceChannel.h"

namespace {

// Every socket read and every NACK send waits at most this many milliseconds, so one quiet socket
// cannot stall the pass over the others.
constexpr unsigned int kReceiveTimeoutMs = 10;
// 100 000 µs: update_statistics publishes at most once every 100 ms.
constexpr std::uint64_t kStatisticsInterval = 100'000;
// FEC is reported as coming while the last valid FEC packet arrived less than 1 000 000 µs (one
// second) ago.
constexpr std::uint64_t kFecComingWindow = 1'000'000;

}  // namespace

// Reads one packet from each ready socket and routes it to RTCP, FEC recovery or the media reorder
// queue of its slot; the owning socket is found by a linear search of m_sockets, and a socket that
// is no longer registered is skipped.
void rtp_receiver::handleReadySockets(std::deque<CMetaSocket*> const& ready)
{
    for (CMetaSocket* socket : ready) {
        Registered const* from = nullptr;
        for (Registered const& r : m_sockets) {
            if (r.socket.get() == socket)
                from = &r;
        }
        if (!from)
            continue;
        // Each read needs a pool buffer first, so an empty pool ends the whole pass and leaves the
        // remaining sockets unread.
        RtpBufferRef packet = m_packets.take();
        if (!packet)
            return;  // the datagrams wait in the socket buffers
        unsigned int slotIndex = from->slot;
        SocketKind kind = from->kind;
        // An exchange connection carries every stream, so readInterleaved replaces slotIndex and
        // kind with the slot and kind named by the frame's channel byte.
        if (kind == KIND_EXCHANGE) {
            if (!readInterleaved(*from, packet, slotIndex, kind))
                return;
            // A frame on an unknown channel comes back with the buffer released; the stream stays
            // in step, so the next socket is tried.
            if (!packet)
                continue;
        } else if (!readDatagram(*from, packet)) {
            // A failed read ends the pass; the remaining ready sockets are polled again later.
            return;
        }
        media_entity& slot = m_session.slots[slotIndex];
        if (kind == KIND_RTCP)
            handle_rtcp(slot, std::move(packet));
        else if (slot.is_fec)
            FecRecovery::handle_fec(slot, std::move(packet), now(), m_lastValidFec);
        else
            handle_rtp(slot, std::move(packet));
    }
}

// Reads one whole datagram into the buffer; the length is what the socket reports, up to
// kRtpMaxPacket.
bool rtp_receiver::readDatagram(Registered const& from, RtpBufferRef& packet)
{
    unsigned int received = 0;
    if (from.socket->receive(reinterpret_cast<char*>(packet->data), kRtpMaxPacket, kReceiveTimeoutMs,
                             &received) != 0) {
        trace(4, "RTSP HUB: error while receiving RTP/RTCP packet over UDP");
        return false;
    }
    packet->length = received;
    return true;
}

bool rtp_receiver::readExactly(CMetaSocket& socket, std::uint8_t* into, unsigned int length)
{
    // A peer that stops in the middle of a frame must not hold the thread:
    // the frame has a deadline.
    std::uint64_t const deadline = now() + kExchangeDeadlineMs * 1000ull;
    unsigned int done = 0;
    while (done < length) {
        if (m_quit || now() > deadline)
            return false;
        unsigned int received = 0;
        int const result = socket.receive(reinterpret_cast<char*>(into + done), length - done,
                                          kReceiveTimeoutMs, &received);
        // A result of 6 only repeats the read; the loop still ends on m_quit or the deadline.
        if (result == 6)
            continue;
        // Any other error, or zero bytes read, abandons the frame.
        if (result != 0 || received == 0)
            return false;
        done += received;
    }
    return true;
}

// Reads one interleaved frame: '$', a channel byte and a 16-bit big-endian length, then that many
// bytes. Returns false when the stream can no longer be trusted, and true with a null packet when
// the frame was read but belongs to no slot.
bool rtp_receiver::readInterleaved(Registered const& from, RtpBufferRef& packet, unsigned int& slotIndex,
                                   SocketKind& kind)
{
    std::uint8_t* header = packet->interleave;
    if (!readExactly(*from.socket, header, 4) || header[0] != '$') {
        trace(4, "RTSP HUB: error while receiving data");
        return false;
    }
    // Example: header bytes '$', 0, 0x05, 0xDC give length 0x05DC = 1500.
    unsigned int const length = static_cast<unsigned int>(header[2] << 8 | header[3]);
    if (length > kRtpMaxPacket) {
        trace(4, "RTSP HUB: RTP packet size %d more than buffer %d", length, int(kRtpMaxPacket));
        // Read the frame away so that the next one starts where it should.
        unsigned int left = length;
        while (left) {
            unsigned int const chunk = left < kRtpMaxPacket ? left : kRtpMaxPacket;
            if (!readExactly(*from.socket, packet->data, chunk))
                break;
            left -= chunk;
        }
        return false;
    }
    if (!readExactly(*from.socket, packet->data, length)) {
        trace(4, "RTSP HUB: error while receiving data");
        return false;
    }
    packet->length = length;
    unsigned int const channel = header[1];
    // The channel is matched against the interleave channels stored in rtp_port and rtcp_port;
    // back-channel slots are skipped, and the first match wins.
    for (unsigned int i = 0; i < m_session.slot_count && i < kMediaSessionSlots; ++i) {
        media_entity const& slot = m_session.slots[i];
        if (slot.back_channel)
            continue;
        if (slot.rtp_port == channel || slot.rtcp_port == channel) {
            slotIndex = i;
            kind = slot.rtp_port == channel ? KIND_RTP : KIND_RTCP;
            return true;
        }
    }
    trace(3, "RTSP HUB: got packet with undefined channel id %d, skipped", int(channel));
    packet.reset();
    return true;
}

// Drops a slot's reorder state: every queued packet is delivered at once and marked as a
// discontinuity, both FEC queues are emptied, and the slot starts over through restart().
void rtp_receiver::flushSlot(media_entity& slot)
{
    std::vector<rtp_queue_item> items;
    slot.take_all(items);
    // The slot index is the slot's position in m_session.slots, found by pointer subtraction.
    handleReadyPackets(static_cast<unsigned int>(&slot - m_session.slots), items, true);
    if (slot.column_fec) {
        trace(2, "RTSP HUB: flush corresponding FEC1 queue");
        slot.column_fec->clear();
    }
    if (slot.row_fec) {
        trace(2, "RTSP HUB: flush corresponding FEC2 queue");
        slot.row_fec->clear();
    }
    // Cleared so that the FEC matrix size is detected again from the next FEC packets.
    slot.dimension_detected = 0;
    slot.restart();
}

// Parses one media packet and queues it for ordering. A payload type other than the slot's drops
// the packet unless payload_replace is set.
void rtp_receiver::handle_rtp(media_entity& slot, RtpBufferRef packet)
{
    if (!rtp_parse(*packet, m_settings.trace))
        return;
    int const payloadType = rtpPayloadType(*packet);
    if (payloadType != slot.payload_type && !m_settings.payload_replace) {
        trace(3, "RTSP HUB: %s: got payload %d, expected %d and payload replace wasn't requested", slot.name,
              payloadType, int(slot.payload_type));
        return;
    }
    rtp_queue_item item;
    item.seq = rtpSequence(*packet);
    item.receiveTime = now();
    // Backdated by one NACK interval, so the new item already counts as one interval past its last
    // NACK.
    item.nackTime = item.receiveTime - rtp_queue::kNackInterval;
    item.ssrc = rtpSsrc(*packet);
    item.packet = std::move(packet);
    // kNoSsrc marks a slot that has no stream yet; a new SSRC on a running slot flushes the old
    // stream before the new one is queued, so the two streams' sequence numbers never mix in one
    // queue.
    if (slot.ssrc != kNoSsrc && slot.ssrc != item.ssrc) {
        trace(2, "RTSP HUB: SSRC was changed from %llu to %u, flush RTP queue",
              static_cast<unsigned long long>(slot.ssrc), item.ssrc);
        flushSlot(slot);
    }
    slot.ssrc = item.ssrc;
    int const seq = static_cast<int>(item.seq);
    // add_media inserts the item into the slot's queue, with NACK tracking on when the slot
    // enables it; the outcomes are only traced here, and the packet goes back to the pool with the
    // item when it is not kept.
    switch (FecRecovery::add_media(slot, item, slot.nack_enabled != 0)) {
    case rtp_queue::INSERT_ADDED:
        break;
    case rtp_queue::INSERT_REJECTED:
        trace(2, "RTSP HUB: %s: packet %d was rejected because before last ready RTP packet", slot.name, seq);
        break;
    case rtp_queue::INSERT_DUPLICATE:
        trace(2, "RTSP HUB: %s: packet %d was rejected because it's doubled. Was recovered earlier?", slot.name,
              seq);
        break;
    default:
        trace(5, "RTSP HUB: internal error");
        break;
    }
}

// Only a sender report has an effect: its NTP time and RTP time set the slot's timestamp_shift,
// which later becomes part of each PTS.
void rtp_receiver::handle_rtcp(media_entity& slot, RtpBufferRef packet)
{
    rtcp_report report;
    rtcp_parse(packet->data, packet->length, report);
    if (report.hasSenderReport)
        slot.timestamp_shift =
            rtp_timestamp_shift(report.ntpSeconds, report.ntpFraction, slot.clock_rate, report.rtpTime);
}

// Collects the packets each media slot may release now, sends NACKs, traces losses and delivers. A
// discontinuity is flagged whenever packets were given up as lost.
void rtp_receiver::handleRTPQueues(unsigned int ready)
{
    // The budget is nonzero only when the pool has fewer free buffers than `ready`; it is then set
    // to `ready`.
    unsigned int budget = m_packets.freeCount() < ready ? ready : 0;
    std::uint64_t const at = now();
    for (unsigned int i = 0; i < m_session.slot_count && i < kMediaSessionSlots; ++i) {
        media_entity& slot = m_session.slots[i];
        if (slot.back_channel || slot.is_fec)
            continue;
        m_release.clear();
        // NACKs go out over UDP only; a slot carried on the exchange connection (exchange_port
        // set) never sends NACKs.
        bool const nack = slot.nack_enabled && slot.exchange_port == 0;
        slot.get_ready_packets(at, budget, nack, m_release);
        if (nack && !m_release.nacks.empty())
            sendNacks(slot, m_release.nacks);
        if (!m_release.lost.empty())
            reportLost(slot, m_release.lost);
        handleReadyPackets(i, m_release.packets, !m_release.lost.empty());
    }
}

// Traces each NACK entry, then sends the entries as RTCP NACK packets to the slot's peer RTCP
// port, at most rtcp_report::kMaxNacks entries per packet.
void rtp_receiver::sendNacks(media_entity& slot, std::vector<rtp_nack_entry> const& nacks)
{
    for (rtp_nack_entry const& entry : nacks) {
        char blp[17];
        // The bitmask is printed with the highest bit first: blp 0x8001 gives "1000000000000001".
        for (int bit = 0; bit < 16; ++bit)
            blp[bit] = (entry.blp >> (15 - bit)) & 1 ? '1' : '0';
        blp[16] = 0;
        trace(2, "RTSP HUB: %s: generated RTCP NACK, PID = %d, BLP = %s", slot.name, int(entry.pid), blp);
    }
    if (!m_nackSocketReady)
        return;
    // The media SSRC comes from the oldest queued item, or 0 on an empty queue; the sender SSRC is
    // the stream's SSRC plus one.
    std::uint32_t const media = slot.size() ? slot.queued().front().ssrc : 0;
    std::uint32_t const sender = static_cast<std::uint32_t>(slot.ssrc) + 1;
    std::uint8_t out[kRtcpNackMaxBytes];
    for (std::size_t first = 0; first < nacks.size(); first += rtcp_report::kMaxNacks) {
        std::size_t const count = std::min<std::size_t>(rtcp_report::kMaxNacks, nacks.size() - first);
        std::size_t const bytes =
            rtcp_write_nack(sender, media, nacks.data() + first, static_cast<unsigned int>(count), out);
        unsigned int sent = 0;
        m_nackSocket.send(reinterpret_cast<char const*>(out), static_cast<unsigned int>(bytes), slot.address,
                          slot.other_rtcp_port, kReceiveTimeoutMs, &sent);
    }
}

// Traces the total and then each run of consecutive numbers, with 16-bit wrap-around. Example:
// lost {65534, 65535, 0, 5} gives "3 packets absent, 65534 - 0" and "1 packets absent, 5 - 5".
void rtp_receiver::reportLost(media_entity& slot, std::vector<std::uint16_t> const& lost)
{
    trace(3, "RTSP HUB: %s: %d packets absent in all", slot.name, int(lost.size()));
    std::size_t run = 0;
    for (std::size_t i = 1; i <= lost.size(); ++i) {
        if (i < lost.size() && std::uint16_t(lost[i - 1] + 1) == lost[i])
            continue;
        trace(3, "RTSP HUB: %s: %d packets absent, %d - %d", slot.name, int(i - run), int(lost[run]),
              int(lost[i - 1]));
        run = i;
    }
}

// Hands each released item to the slot's output in order, updating the latency average and
// timestamp_shift first. Then it returns each buffer to the pool and leaves `items` empty for
// reuse.
void rtp_receiver::handleReadyPackets(unsigned int slotIndex, std::vector<rtp_queue_item>& items,
                                      bool discontinuity)
{
    media_entity& slot = m_session.slots[slotIndex];
    RtpSlotOutput* output = m_outputs[slotIndex].get();
    std::uint64_t const at = now();
    for (rtp_queue_item& item : items) {
        // A running average weighted towards recent packets: 4000 µs so far and a 2000 µs wait
        // give 3000 µs.
        m_averageLatency = (m_averageLatency + (at - item.receiveTime)) / 2;
        rtp_packet_buffer const& packet = *item.packet;
        // An NTP-64 header extension updates timestamp_shift for this packet and the ones after
        // it; a failed check with a named field is only traced.
        if (slot.ntp64_extension_id && packet.extension) {
            ntp64_check const check = rtp_check_ntp64(packet, slot.ntp64_extension_id);
            if (check.ok)
                slot.timestamp_shift =
                    rtp_timestamp_shift(check.seconds, check.fraction, slot.clock_rate, rtpTimestamp(packet));
            else if (check.field)
                trace(3, "RTSP HUB: %s is %d, shall be %d", check.field, check.found, check.expected);
        }
        // Example: timestamp_shift 1 000 000 and RTP timestamp 9000 give PTS 1 009 000, in the
        // slot's clock units.
        std::uint64_t const pts = slot.timestamp_shift + rtpTimestamp(packet);
        if (output)
            output->push(packet, discontinuity, pts);
        item.packet.reset();
    }
    items.clear();
}

// Publishes the averaged latency in milliseconds to the parameter and the trace counter, and the
// FEC flag. It runs at most once per kStatisticsInterval, however often it is called.
void rtp_receiver::update_statistics()
{
    std::uint64_t const at = now();
    if (at < m_nextStatistics)
        return;
    long long const latencyMs = static_cast<long long>(m_averageLatency / 1000);
    if (m_actualLatency)
        m_actualLatency->setValue64(latencyMs);
    if (m_hasCounter)
        m_settings.trace->AddSample(m_latencyCounter, latencyMs);
    if (m_fecIsComing)
        m_fecIsComing->put_Value(m_lastValidFec && at - m_lastValidFec < kFecComingWindow ? 1 : 0);
    m_nextStatistics = at + kStatisticsInterval;
}
