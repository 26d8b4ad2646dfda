#pragma once

#include <cstddef>
#include <cstdint>

#include "Backchannel.h"

// The talkback format record the RTSP client offers the server, kept up to
// date from the packets that arrive on its input.

// Little-endian 32-bit words of the record.
std::uint32_t record_word(std::uint8_t const (&record)[kBackchannelRecordSize], unsigned int index);
void put_record_word(std::uint8_t (&record)[kBackchannelRecordSize], unsigned int index, std::uint32_t value);

inline constexpr unsigned int kRecordSampleRate = 0;
inline constexpr unsigned int kRecordChannels = 4;
inline constexpr unsigned int kRecordFormat = 7;

// AAC with an ADTS header sets format, sample rate and channels; LATM takes
// a 28- or 100-byte format block (a rate of 0 read as 48000); any other
// format clears the format word.
void update_backchannel_record(std::uint8_t (&record)[kBackchannelRecordSize], int formatId,
                               std::uint8_t const* data, std::size_t length, std::uint8_t const* block,
                               int blockLength);
