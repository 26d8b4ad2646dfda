#pragma once

// Reading one message from a peer of the service: the header with one read,
// then the payload once the header has passed its checks.

#include "SysMngConnection.h"

#include <cstdint>
#include <vector>

enum SysMngReadResult {
    SYSMNG_READ_OK = 0,
    SYSMNG_READ_FAILED = -1,     // the peer closed, or the read was short or failed
    SYSMNG_READ_BAD_SIZE = -2,   // size below 13
    SYSMNG_READ_TOO_LARGE = -3,  // size above SYSMNG_MAX_MESSAGE_SIZE; the peer is dropped
    SYSMNG_READ_CHECKSUM = -4,   // payload read whole, checksum wrong
};

// One read of 13 bytes. A header announcing more than the service ever
// accepts drops the peer before anything is allocated for it: the rest of
// its stream can no longer be told apart from the next message.
SysMngReadResult SysMngReadHeader(SysMngConnection* connection, SysMngHeader& header);

// The payload of a header read by SysMngReadHeader, with one read, into
// `payload` (resized to size - 13), and its checksum verified. A header above
// the cap is refused without touching `payload`.
SysMngReadResult SysMngReadPayload(SysMngConnection* connection, SysMngHeader const& header,
                                   std::vector<uint8_t>& payload);
