#pragma once

// One announced session as the SAP listener keeps it, and the readers that
// make it from a datagram: the SAP header filter and the SDP reader with
// its line-order rules. Plain code over bytes, no sockets and no threads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SapAttribute {
    std::string name;
    std::string value;  // empty when the line has no ":"
};

struct SapMedia {
    std::string address;  // the session's unless the media gives its own
    unsigned addressCount = 0;
    unsigned port = 0;
    unsigned portCount = 1;
    std::string protocol;
    std::string formats;
    std::vector<SapAttribute> attributes;
};

struct SapSession {
    bool deleted = false;
    int interfaceIndex = -1;
    uint32_t id = 0;         // the change counter when it was added
    uint32_t changedAt = 0;  // the change counter of its last change
    uint64_t averageInterval = 0;
    uint64_t lastSeen = 0;  // milliseconds of a monotonic clock
    unsigned repeats = 0;   // counted up to kSapRepeatLimit

    uint8_t origin[16] = {};  // an IPv4 origin in the last 4 bytes
    uint16_t hash = 0;

    std::string userName;
    unsigned long long sessionId = 0;
    unsigned long long sessionVersion = 0;
    unsigned addressType = 0;  // 4 or 6
    std::string unicastAddress;

    std::string name;
    std::string address;
    unsigned addressCount = 0;
    std::vector<SapAttribute> attributes;
    std::vector<SapMedia> media;
};

constexpr unsigned kSapRepeatLimit = 8;

// What the SAP header of an announcement says. `payload` points into the
// datagram.
struct SapHeader {
    uint8_t origin[16] = {};
    uint16_t hash = 0;
    const char* payload = nullptr;
    std::size_t payloadLength = 0;
};

// Accepts an unencrypted, uncompressed version 1 announcement whose payload
// is an SDP text (bare, or behind the "application/sdp" type); false for
// anything else, deletions included.
bool sap_read_header(const uint8_t* data, std::size_t size, SapHeader& header);

// Reads an SDP text into the session's origin, name, connection,
// attributes and media; false when a line breaks the format or the order
// of lines. The text ends at its length or at a NUL byte.
bool sap_read_sdp(const char* text, std::size_t length, bool keepAttributes,
                  SapSession& session);
