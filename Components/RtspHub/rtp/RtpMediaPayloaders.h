#pragma once

#include <cstddef>
#include <cstdint>

#include "RtpPacketizer.h"

// The payload formats with a header of their own: JPEG (RFC 2435), MPEG
// video and audio (RFC 2250) and AAC from ADTS frames (RFC 3640, AAC-hbr).
// Each returns the number of RTP packets handed to the sink; 0 when the
// media packet holds nothing it can send.

unsigned int rtp_packetize_jpeg(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* image,
                                std::size_t size, std::uint32_t rtpTime);

unsigned int rtp_packetize_mpeg_video(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* picture,
                                      std::size_t size, std::uint32_t rtpTime);

// The sampling frequency of an MPEG audio frame header, 0 when it has none.
std::uint32_t mpeg_audio_sampling(std::uint8_t const* header, std::size_t size);
unsigned int rtp_packetize_mpeg_audio(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* frames,
                                      std::size_t size, std::uint32_t rtpTime, std::uint32_t clock);

// The sampling frequency of the first ADTS header, 0 when there is none.
std::uint32_t adts_sampling(std::uint8_t const* data, std::size_t size);
// `rtpTime` is that of the first frame; the k-th adds k x 1024.
unsigned int rtp_packetize_adts(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* data,
                                std::size_t size, std::uint32_t rtpTime, std::uint32_t clock);
