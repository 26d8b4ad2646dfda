#pragma once

#include <cstdint>
#include <vector>

#include "FecQueue.h"
#include "MetaSocket.h"
#include "MetaString.h"
#include "RtpQueue.h"

class CMetaMutex;
class IStreamPacket;
class ITraceChannel;

// Where a stream comes from or goes to. The receive engine reads the
// receiver's view, the streamers take the same record as a destination.
struct connection_parameters {
    enum : std::uint32_t { KIND_MEDIA = 0, KIND_FEC_COLUMN = 1, KIND_FEC_ROW = 2 };

    std::uint16_t exchange_port = 0;      // receiver: local TCP port of the interleaved exchange; 0 = UDP
    CMetaMutex* exchange_mutex = nullptr; // sender: held while writing an interleaved frame
    CMetaSocket* exchange_socket = nullptr;  // sender: RTSP TCP socket; null = UDP
    CMetaString address;                  // sender or group (receiver), destination (sender)
    std::uint32_t scope_id = 0;
    std::uint16_t rtp_port = 0;
    std::uint16_t rtcp_port = 0;          // 0 = no RTCP
    std::uint16_t other_rtp_port = 0;
    std::uint16_t other_rtcp_port = 0;    // receiver: where NACKs go
    std::uint8_t ttl = 0;
    _NetworkInterface network_interface;  // chosen by "Multicast interface"
    std::uint32_t kind = KIND_MEDIA;
};

inline constexpr std::uint64_t kNoSsrc = ~0ull;

// One RTP stream of a session: its reorder queue, its address, its FEC
// queue (when it carries FEC) and its description and depacketizer state.
struct media_entity : public rtp_queue, public connection_parameters, public fec_queue {
    std::uint32_t format_id = 0;          // FID_RTP_*
    std::uint8_t payload_type = 0;
    char name[128] = {};
    std::uint32_t nack_enabled = 0;       // offered as RTP/AVPF
    char encoding_name[16] = {};
    char format_parameters[512] = {};
    std::uint16_t aac_config = 0;
    std::uint32_t clock_rate = 0;
    std::uint32_t channels = 0;
    std::int16_t latm_cpresent = 1;
    std::uint8_t latm_config[514] = {};
    std::uint32_t latm_config_length = 0;

    IStreamPacket* output_packet = nullptr;
    std::uint8_t* output_buffer = nullptr;
    std::uint32_t output_used = 0;
    std::uint32_t output_free = 0;
    std::uint32_t parameter_sets_pending = 0;
    std::uint32_t sps_length = 0;
    std::uint8_t sps[512] = {};
    std::uint32_t pps_length = 0;
    std::uint8_t pps[512] = {};
    std::uint32_t vps_length = 0;
    std::uint8_t vps[512] = {};

    std::uint8_t back_channel = 0;        // the far side only receives on it
    char media_id[16] = {};
    fec_queue* column_fec = nullptr;      // of the slot carrying FEC 1 for this one
    fec_queue* row_fec = nullptr;
    std::uint32_t is_fec = 0;
    media_entity* protected_slot = nullptr;
    std::uint32_t dimension_detected = 0;
    std::uint32_t output_pin = 0;
    std::uint32_t ntp64_extension_id = 0;  // 0 = not used
    std::uint64_t timestamp_shift = 0;
    std::uint64_t ssrc = kNoSsrc;
};

inline constexpr unsigned int kMediaSessionSlots = 16;

// One media session: up to 16 streams, filled by its owner before the
// receive engine starts.
struct media_session {
    char origin_address[64] = {};
    char session_name[32] = {};
    char connection_address[64] = {};
    char session_control[64] = {};
    std::uint32_t slot_count = 0;
    media_entity slots[kMediaSessionSlots];
    std::uint32_t media_section_seen = 0;
    std::vector<CMetaString> fec_groups;   // "a=group:FEC" texts
    ITraceChannel* trace = nullptr;
};
