#pragma once

#include <cstddef>
#include <cstdint>

// Format blocks and payloads that media packets carry between component
// libraries. All are little-endian 32- and 64-bit words in the layouts below,
// the same on the 32-bit board and on a 64-bit host; the format identifiers
// they go with are in MediaFormats.h.

// The audio information block: put on audio packets and queried from
// connections by the audio components. The data-rate unit depends on the
// writer (bytes per second on PCM from the MPEG audio decoder, bits per
// second elsewhere, 0 from the capture).
struct AudioInfo
{
    std::uint32_t sampleRate;      // Hz
    std::uint32_t frameLength;     // samples per frame, 0 for PCM
    std::uint32_t bitsPerSample;
    std::uint32_t bytesPerFrame;   // bytes per sample frame, all channels
    std::uint32_t channels;
    std::uint32_t reserved;        // zero
    std::uint32_t dataRate;
};

// The compressed-audio format record: the format block of audio format
// packets and the value of the RTSP "backchannel" header.
struct BV_COMPRESSEDAUDIOINFO
{
    static constexpr std::size_t kMaxConfig = 64;

    AudioInfo audio;
    std::uint32_t formatId;        // for AAC FID_AAC_ADTS or one of the LATM forms
    std::uint8_t config[kMaxConfig];  // AudioSpecificConfig or LATM configuration
    std::uint8_t configLength;     // valid bytes of config, 0 to 64
    std::uint8_t reserved[3];      // zero
};

// A parameter set the video format block points at (an H.264 or HEVC NAL
// unit with its header). The pointer sits in an 8-byte slot so that the
// block keeps one layout whatever the pointer size.
struct VideoParameterSet
{
    union {
        std::uint8_t const* data;
        std::uint64_t slot;
    };
    std::uint32_t length;
    std::uint32_t reserved;
};

// The video format block, 160 bytes. The demultiplexer fills only formatId;
// the RTP receive side fills the parameter sets that the SDP writer reads.
struct VideoFormatInfo
{
    std::uint32_t width;           // pictures, in pixels
    std::uint32_t height;
    std::uint32_t reserved0;
    std::uint32_t fieldCoded;      // non-zero for field-coded pictures
    std::uint32_t timeScale;       // ticks per second of frameDuration
    std::uint32_t frameDuration;
    std::uint8_t reserved1[56];
    std::uint32_t formatId;        // the stream's media format identifier
    std::uint32_t level;           // HEVC
    std::uint32_t profile;         // HEVC profile code
    std::uint32_t tier;            // HEVC, 1 = high
    VideoParameterSet vps;         // HEVC only
    VideoParameterSet sps;
    VideoParameterSet pps;
    std::uint8_t reserved2[16];
};

// The format block of a transport stream (any 0x3004x identifier): two data
// rates in bits per second and room the readers ignore; the UDP receiver
// answers with an all-zero block.
struct TsFormatInfo
{
    std::uint32_t dataRate;
    std::uint32_t peakDataRate;
    std::uint8_t reserved[172];
};

// The payload of a clock-information packet (FID_CLOCK_INFO), from the
// decoder board and the audio render to the clock-control component.
struct ClockInfo
{
    std::int64_t currentFill;      // microseconds of buffered media
    std::uint64_t targetFill;      // microseconds
    std::uint64_t sendTime;        // wall clock in 100 ns units
};

// The payload of the demultiplexer's event packet (FID_DEMUX_EVENT): the
// transport stream's program clock reference in 27 MHz ticks (33-bit base
// times 300 plus the extension), low word first.
struct PcrEvent
{
    std::uint32_t low;
    std::uint32_t high;

    static PcrEvent fromTicks(std::uint64_t ticks)
    {
        return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
    }
    std::uint64_t ticks() const { return static_cast<std::uint64_t>(high) << 32 | low; }
};

// The payload of a video-on-demand control packet (FID_VOD_CONTROL) that the
// RTSP server sends the reader on its output pin r (the packet's original
// stream identifier): open a file, play from the current position, stop.
struct VodControlRecord
{
    enum : std::uint32_t { Open = 0, Play = 1, Stop = 2 };

    std::uint32_t command;
    std::uint32_t reserved;        // zero
    union {
        void const* path;          // Open: the full path (a CMetaString), valid during the delivery
        std::uint64_t slot;
    };
    std::int64_t position;         // Play: -1, from the current position
};

static_assert(sizeof(VodControlRecord) == 24, "video-on-demand control record");
static_assert(sizeof(AudioInfo) == 28, "audio information block");
static_assert(sizeof(BV_COMPRESSEDAUDIOINFO) == 100, "compressed-audio record");
static_assert(offsetof(BV_COMPRESSEDAUDIOINFO, formatId) == 28, "compressed-audio format word");
static_assert(offsetof(BV_COMPRESSEDAUDIOINFO, config) == 32, "compressed-audio configuration");
static_assert(offsetof(BV_COMPRESSEDAUDIOINFO, configLength) == 96, "compressed-audio length byte");
static_assert(sizeof(VideoParameterSet) == 16, "parameter-set slot");
static_assert(sizeof(VideoFormatInfo) == 160, "video format block");
static_assert(offsetof(VideoFormatInfo, frameDuration) == 20, "video frame duration word");
static_assert(offsetof(VideoFormatInfo, formatId) == 80, "video format word");
static_assert(offsetof(VideoFormatInfo, vps) == 96, "video parameter sets");
static_assert(sizeof(TsFormatInfo) == 180, "transport stream format block");
static_assert(sizeof(ClockInfo) == 24, "clock-information payload");
static_assert(offsetof(ClockInfo, sendTime) == 16, "clock-information send time");
static_assert(sizeof(PcrEvent) == 8, "demultiplexer event payload");
