#pragma once

#include <cstdint>

#include "MediaSession.h"

// SMPTE 2022-1 recovery over the slots of one session: FEC packets of a
// FEC slot are tied to the media packets of the slot they protect, and a
// group missing exactly one packet rebuilds it into the media slot's reorder
// queue. Runs on the receive engine's thread; no locks.
class FecRecovery
{
public:
    // Intake of one packet received on a FEC slot. lastValidFec is set to
    // now for a packet with a usable header.
    static void handle_fec(media_entity& fecSlot, RtpBufferRef packet, std::uint64_t now,
                           std::uint64_t& lastValidFec);

    // A media packet into the media slot's reorder queue; once accepted it
    // joins the column and then the row FEC queue. The insert result.
    static int add_media(media_entity& media, rtp_queue_item const& item, bool lateDrop);

    // One pass over queue; 1 when it rebuilt at least one packet.
    static int do_bulk_recovery(fec_queue& queue, fec_queue* other, media_entity& media,
                                int dimension);

    // Rebuilds the one missing member of item into the FEC packet's buffer;
    // false when the group cannot be rebuilt safely.
    static bool recover_packet(fec_queue_item& item, rtp_queue_item& entry, ITraceChannel* trace);

    // The largest payload a rebuilt packet may carry.
    static constexpr std::uint32_t kMaxRecoveredPayload = 2020;

private:
    static void detect_dimension(media_entity& media, FecHeader const& header, ITraceChannel* trace);
};
