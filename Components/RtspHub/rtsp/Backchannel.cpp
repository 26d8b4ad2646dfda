/*
 * Converts the talkback record to and from its base64 header text. Reading accepts only text that
 * decodes in full to exactly one record.
 */
#include "Backchannel.h"

#include <cstring>
#include <vector>

#include "Base64.h"

std::string backchannel_value(std::uint8_t const (&record)[kBackchannelRecordSize])
{
    char text[base64_encoded_size(kBackchannelRecordSize)];
    return std::string(text, base64_encode(record, sizeof record, text));
}

bool read_backchannel(char const* value, std::uint8_t (&record)[kBackchannelRecordSize])
{
    if (!value)
        return false;
    std::size_t const length = std::strlen(value);
    // Room for every full group of four characters plus one partial group, so decoding cannot
    // outgrow the vector.
    std::vector<std::uint8_t> decoded(length / 4 * 3 + 3);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (!base64_decode(value, length, decoded.data(), &consumed, &produced) ||
        consumed != length || produced != kBackchannelRecordSize)
        return false;
    std::memcpy(record, decoded.data(), kBackchannelRecordSize);
    return true;
}
