#pragma once

#include <cstdint>

// Media format identifiers carried by packets and pins. The RTP-side
// identifiers of the network components live with those components.
enum : std::uint32_t {
    // Video elementary streams.
    FID_MPEG1_VIDEO = 0x10201,
    FID_MPEG2_VIDEO = 0x10202,
    FID_H264 = 0x10300,
    FID_HEVC = 0x10302,
    FID_H264_ULL = 0x10330,     // ultra-low-latency mode
    FID_HEVC_ULL = 0x10332,
    FID_JPEG = 0x10400,

    // Audio.
    FID_PCM = 0x20000,
    FID_PCM_CAPTURE = 0x20002,  // from the capture component
    FID_PCM_DECODED = 0x20600,  // from the MPEG audio decoder, file reader, RTP (L24)
    FID_MPEG_AUDIO = 0x20100,
    FID_MPEG_AUDIO_L1 = 0x20101,
    FID_MPEG_AUDIO_L2 = 0x20102,
    FID_MPEG_AUDIO_L3 = 0x20103,
    FID_AC3 = 0x20200,          // AC-3 and E-AC-3
    FID_AAC = 0x20300,
    FID_AAC_ADTS_FRAMED = 0x20302,  // RTP receive engine, mpeg4-generic
    FID_AAC_LATM = 0x20320,
    FID_AAC_ADTS = 0x30071,
    FID_AAC_LATM_OUT_OF_BAND = 0x30072,
    FID_AAC_LATM_IN_BAND = 0x30073,
    FID_AAC_LOAS = 0x30074,
    FID_G711_ULAW = 0x20401,
    FID_G711_ALAW = 0x20402,
    FID_SMPTE_302M = 0x20501,
    FID_LPCM = 0x20601,
    FID_G726 = 0x20700,
    FID_DTS = 0x20800,

    // Transport streams: every 0x3004x value is one (see isTransportStream).
    FID_TS = 0x30040,           // packet size not stated (DVB-ASI input)
    FID_TS_188 = 0x30041,       // what the network inputs send
    FID_TS_192 = 0x30042,
    FID_TS_204 = 0x30043,

    // Metadata and side streams.
    FID_KLV = 0x50010,
    FID_KLV_SYNC = 0x50012,
    FID_RDD11 = 0x240001,       // SMPTE RDD 11 ancillary data
    FID_VOD_CONTROL = 0x510000, // RTSP server to a video-on-demand reader (VodControlRecord)
    FID_CLOCK_INFO = 0x600080,
    FID_DEMUX_EVENT = 0x23000b, // program clock reference from the demultiplexer
    FID_METADATA = 0x10000000,

    // Control packets (end of stream, flush) and packets not yet described.
    FID_NONE = 0xFFFFFFFF,
};

constexpr bool isTransportStream(std::uint32_t formatId)
{
    return (formatId & 0xFFFFFFF0u) == FID_TS;
}

// Packet flags.
enum : std::uint32_t {
    BV_SPF_DISCONTINUITY = 0x01,    // handled like a flush
    BV_SPF_END_OF_STREAM = 0x08,
    BV_SPF_RTP_RECEIVED = 0x10,     // set by the RTP receive engine on every packet
    BV_SPF_FLUSH_QUEUES = 0x40,
    BV_SPF_CORRUPTED = 0x80,        // data lost before or inside the packet
};
