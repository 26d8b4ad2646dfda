#pragma once

// How a stream record becomes decoder settings: the assembly that serves
// each protocol, the checks a record must pass before anything running is
// touched, and the ordered component writes that apply it. Kept free of the
// engine so that the plan can be checked on its own; CDecoderHost carries
// it out against its containers.

#include <cstdint>
#include <cstring>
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

// Reading a stream back from the parameters of its input component. The
// texts go into the record's fields bounded by them (an address at most 45
// characters, a channel name at most 254); numbers missing from the text
// stay 0.

// "host:port" or "host:port:fec1:fec2" ("[host]" for IPv6) of the RTP client
// into ipAddress, port, fecPort1 and fecPort2.
void ReadRtpSource(std::string const& text, stream_params_t& record);
// "rtsp://host:port/channel" ("[host]" for IPv6) into ipAddress, port and
// channelName.
void ReadRtspUri(std::string const& text, stream_params_t& record);
// The text a secret reads back as: never the secret itself, only whether
// one is set.
char const* MaskedSecret(std::string const& secret);

// The interface (0 or 1) an item of an interface enumeration stands for,
// by the start of its text ("eth0 (192.0.2.2)"); -1 for any other item.
int InterfaceOfItem(char const* text);
// The start of the item texts of interface 0 or 1.
char const* InterfaceItemPrefix(uint32_t interface);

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

// Text into a record's character field, cut to leave room for its
// terminator and zero-filled behind it.
template <size_t N>
void PutRecordText(char (&field)[N], std::string const& text)
{
    size_t const length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}
