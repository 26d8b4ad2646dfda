#pragma once

#include <cstddef>
#include <cstdint>

class ITraceChannel;

// The media blocks of the session descriptions the RTSP server writes, from
// the values of an input's format packet. Lines end with CR LF.

struct sdp_parameter_set {
    std::uint8_t const* data = nullptr;  // from its NAL unit header on; leading zeros are skipped
    std::uint32_t length = 0;
};

// What a block is written from: the format packet's identifier and data
// length, and the fields of its data (video format record, audio record or
// audio information block) that the blocks use.
struct sdp_media_input {
    std::uint32_t format_id = 0;
    std::uint32_t data_length = 0;
    // Video: H.264 and HEVC parameter sets, HEVC level, profile code and tier.
    sdp_parameter_set vps, sps, pps;
    std::uint32_t level = 0;
    std::uint32_t profile = 0;
    std::uint32_t tier = 0;             // 1 = high
    // Audio: the audio information block.
    std::uint32_t sample_rate = 0;
    std::uint32_t bits_per_sample = 0;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t channels = 0;
    std::uint32_t data_rate = 0;
    // Audio, the compressed-audio record only (data_length 100).
    std::uint32_t record_format = 0;
    std::uint8_t const* config = nullptr;
    std::uint32_t config_length = 0;    // 0 to 64
};

// Writes the media block of one input for port; avpf offers NACK feedback.
// Returns the block's length, 0 (buffer empty) when the format cannot be
// described (logged) or the block does not fit.
std::size_t sdp_media_block(sdp_media_input const& input, unsigned int port, bool avpf,
                            char* buffer, std::size_t size, ITraceChannel* trace);

// The block of one FEC stream: track and media identifier are the same.
std::size_t sdp_fec_block(unsigned int port, unsigned int track, char* buffer, std::size_t size);

// The 16-bit AAC-LC AudioSpecificConfig. A sample rate outside the
// frequency table takes the index of the nearest rate in it: the 16-bit form
// has no room for an explicit rate.
std::uint16_t aac_audio_specific_config(std::uint32_t sampleRate, std::uint32_t channels);
