#pragma once

#include <cstdint>

#include "bv/MediaFormats.h"

// RTP-side format identifiers of the network components and their map to
// media formats, payload types, SDP encodings and RTP clocks. Every network
// component (RTP, RTSP, UDP) reads this one table.
enum : std::uint32_t {
    FID_RTP_H264 = 0x501010,
    FID_RTP_JPEG = 0x501020,
    FID_RTP_HEVC = 0x501030,
    FID_RTP_MPEG_VIDEO = 0x501040,
    FID_RTP_AAC = 0x502011,        // mpeg4-generic (AAC-hbr)
    FID_RTP_AAC_LATM = 0x502012,   // MP4A-LATM
    FID_RTP_L24 = 0x502020,        // receive side only
    FID_RTP_G711_ULAW = 0x502031,
    FID_RTP_G711_ALAW = 0x502032,
    FID_RTP_G726 = 0x502050,
    FID_RTP_MPEG_AUDIO = 0x502070,
    FID_RTP_TS = 0x503000,
    FID_RTP_FEC = 0x504000,        // SMPTE 2022-1 column or row FEC
    FID_RTP_VOD_CONTROL = 0x510000,
};

// An RTP clock of 0 means: the sampling frequency of the stream.
struct RtpFormatEntry {
    std::uint32_t mediaFirst;   // media format range, inclusive
    std::uint32_t mediaLast;
    std::uint32_t rtpFormat;
    int payloadType;            // -1: none
    char const* encoding;       // SDP rtpmap name, null: none
    std::uint32_t clock;
};

// Media to RTP side, first match wins. The metadata stream has no RTP-side
// identifier of its own and is therefore not in the table.
inline constexpr RtpFormatEntry kRtpFormatMap[] = {
    {FID_MPEG1_VIDEO, FID_MPEG2_VIDEO, FID_RTP_MPEG_VIDEO, 32, "MPV", 90000},
    {FID_H264, FID_H264, FID_RTP_H264, 97, "H264", 90000},
    {FID_H264_ULL, FID_H264_ULL, FID_RTP_H264, 97, "H264", 90000},
    {FID_HEVC, FID_HEVC, FID_RTP_HEVC, 98, "H265", 90000},
    {FID_HEVC_ULL, FID_HEVC_ULL, FID_RTP_HEVC, 98, "H265", 90000},
    {FID_JPEG, FID_JPEG, FID_RTP_JPEG, 26, nullptr, 90000},
    {0x20100, 0x201FF, FID_RTP_MPEG_AUDIO, 14, "MPA", 0},
    {FID_AAC, FID_AAC_ADTS_FRAMED, FID_RTP_AAC, 99, "mpeg4-generic", 0},
    {FID_AAC_LATM, FID_AAC_LATM, FID_RTP_AAC_LATM, 99, "MP4A-LATM", 0},
    {FID_G711_ULAW, FID_G711_ULAW, FID_RTP_G711_ULAW, 0, nullptr, 8000},
    {FID_G711_ALAW, FID_G711_ALAW, FID_RTP_G711_ALAW, 8, nullptr, 8000},
    {FID_G726, FID_G726, FID_RTP_G726, 100, "G726", 8000},
    {FID_PCM_CAPTURE, FID_PCM_CAPTURE, FID_RTP_L24, 103, "L24", 0},
    {FID_PCM_DECODED, FID_PCM_DECODED, FID_RTP_L24, 103, "L24", 0},
    {0x30040, 0x3004F, FID_RTP_TS, 33, "MP2T", 90000},
};

inline constexpr int kRtpMetadataPayloadType = 101;
inline constexpr int kRtpFecPayloadType = 96;
inline constexpr int kRtpTsPayloadType = 33;

// Bits per G.726 code word at a data rate: 16, 24 and 32 kbit/s give 2, 3
// and 4, any other rate 5 (40 kbit/s).
constexpr unsigned int g726CodeBits(std::uint32_t dataRate)
{
    return dataRate == 16000 ? 2 : dataRate == 24000 ? 3 : dataRate == 32000 ? 4 : 5;
}

// The table row of a media format, null when it has none.
constexpr RtpFormatEntry const* rtpFormatEntry(std::uint32_t mediaFormat)
{
    for (RtpFormatEntry const& entry : kRtpFormatMap) {
        if (mediaFormat >= entry.mediaFirst && mediaFormat <= entry.mediaLast)
            return &entry;
    }
    return nullptr;
}

// The RTP-side identifier of a media format; anything unknown travels as a
// transport stream (the caller warns).
constexpr std::uint32_t rtpFormatOf(std::uint32_t mediaFormat)
{
    RtpFormatEntry const* entry = rtpFormatEntry(mediaFormat);
    return entry ? entry->rtpFormat : FID_RTP_TS;
}

// Receive side: the media format written on output packets.
struct RtpOutputFormat {
    std::uint32_t rtpFormat;
    std::uint32_t mediaFormat;
};
inline constexpr RtpOutputFormat kRtpOutputFormats[] = {
    {FID_RTP_H264, FID_H264},
    {FID_RTP_HEVC, FID_HEVC},
    {FID_RTP_JPEG, FID_JPEG},
    {FID_RTP_MPEG_VIDEO, FID_MPEG2_VIDEO},
    {FID_RTP_MPEG_AUDIO, FID_MPEG_AUDIO},
    {FID_RTP_AAC, FID_AAC_ADTS_FRAMED},
    {FID_RTP_AAC_LATM, FID_AAC},
    {FID_RTP_L24, FID_PCM_DECODED},
    {FID_RTP_G711_ULAW, FID_G711_ULAW},
    {FID_RTP_G711_ALAW, FID_G711_ALAW},
    {FID_RTP_G726, FID_G726},
    {FID_RTP_TS, FID_TS_188},
};

constexpr std::uint32_t mediaFormatOfRtp(std::uint32_t rtpFormat)
{
    for (RtpOutputFormat const& entry : kRtpOutputFormats) {
        if (entry.rtpFormat == rtpFormat)
            return entry.mediaFormat;
    }
    return FID_TS_188;
}

// Which receive-side pool serves a format's output packets.
enum class RtpOutputPool { Video, Audio, Ts };
constexpr RtpOutputPool rtpOutputPool(std::uint32_t rtpFormat)
{
    if ((rtpFormat & 0xFFF000u) == 0x501000u)
        return RtpOutputPool::Video;
    if ((rtpFormat & 0xFFF000u) == 0x502000u)
        return RtpOutputPool::Audio;
    return RtpOutputPool::Ts;
}

// Format block of the RTP-side transport stream format: four 32-bit words,
// the fourth the data rate in bits per second.
struct RtpTsFormatBlock {
    std::uint32_t reserved[3];
    std::uint32_t dataRate;
};
static_assert(sizeof(RtpTsFormatBlock) == 16, "the block is 16 bytes on the wire");

// Format block of the media transport stream formats (all bits of 0x30040
// set): 180 bytes whose first two words are data rates in bits per second.
inline constexpr int kTsFormatBlockSize = 180;
