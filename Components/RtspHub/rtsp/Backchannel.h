#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The value of the RTSP "backchannel" header: the 100-byte compressed-audio
// record of the talkback stream in base64.
inline constexpr std::size_t kBackchannelRecordSize = 100;

std::string backchannel_value(std::uint8_t const (&record)[kBackchannelRecordSize]);
// True when the value is base64 of exactly one record, which goes to record.
bool read_backchannel(char const* value, std::uint8_t (&record)[kBackchannelRecordSize]);
