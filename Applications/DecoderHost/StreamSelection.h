#pragma once

// How a stream record becomes decoder settings: the assembly that serves
// each protocol, the checks a record must pass before anything running is
// touched, and the ordered component writes that apply it. Kept free of the
// engine so that the plan can be checked on its own; CDecoderHost carries
// it out against its containers.

#include <cstdint>
#include <string>
#include <vector>

#include "sysmng/SysMngStreamRecords.h"

// The protocol value that stands for the DVB-ASI input, used whenever the
// record's channel input is 2 whatever its protocol says.
constexpr int32_t kDvbAsiProtocol = -1;
constexpr uint32_t kDvbAsiChannelInput = 2;

struct StreamProtocol
{
    int32_t protocol;
    char const* assembly;
};

// The entry serving a protocol value, or null.
StreamProtocol const* FindStreamProtocol(int32_t protocol);
// The first entry whose assembly is named so, or null (also for null).
StreamProtocol const* FindStreamProtocolByAssembly(char const* assembly);

// Checks a record before it is applied. On success the entry to use goes to
// *entry and the result is empty; otherwise the result is the refusal text.
std::string CheckStreamRecord(stream_params_t const& record, StreamProtocol const** entry);

struct ParameterWrite
{
    enum Kind { Integer, Text, Interface };
    Kind kind;
    std::string component;
    std::string parameter;
    int32_t value;     // Integer value, or the interface number (0 or 1)
    std::string text;  // Text value

    bool operator==(ParameterWrite const& other) const
    {
        return kind == other.kind && component == other.component &&
            parameter == other.parameter && value == other.value && text == other.text;
    }
};

// The component writes that apply a checked record to the decoder
// assembly, in the order they are made. hostName names this receiver to a
// Zixi broadcaster.
std::vector<ParameterWrite> StreamWrites(stream_params_t const& record, StreamProtocol const& entry,
                                         std::string const& hostName);

// A character field of a record as text: up to its first NUL, never past
// the field, since a record from the wire need not be terminated.
template <size_t N>
std::string RecordText(char const (&field)[N])
{
    size_t length = 0;
    while (length < N && field[length])
        ++length;
    return std::string(field, length);
}
