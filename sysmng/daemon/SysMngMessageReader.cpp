/*
 * Reads one message from a peer in two steps. First the fixed header, then, once its size passes
 * the bounds, exactly size minus 13 payload bytes, checked against the header's checksum. Callers
 * must read the header first and pass it on unchanged.
 */
#include "SysMngMessageReader.h"

#include <new>

SysMngReadResult SysMngReadHeader(SysMngConnection* connection, SysMngHeader& header)
{
    size_t length = sizeof header;
    if (SysMngConnectionReceive(connection, &header, &length) != 0 || length != sizeof header)
        return SYSMNG_READ_FAILED;
    // Too small a size is reported but the peer is kept.
    if (header.size < SYSMNG_HEADER_SIZE)
        return SYSMNG_READ_BAD_SIZE;
    if (header.size > SYSMNG_MAX_MESSAGE_SIZE) {
        SysMngConnectionDropPeer(connection);
        return SYSMNG_READ_TOO_LARGE;
    }
    return SYSMNG_READ_OK;
}

SysMngReadResult SysMngReadPayload(SysMngConnection* connection, SysMngHeader const& header,
                                   std::vector<uint8_t>& payload)
{
    if (header.size < SYSMNG_HEADER_SIZE)
        return SYSMNG_READ_BAD_SIZE;
    if (header.size > SYSMNG_MAX_MESSAGE_SIZE)
        return SYSMNG_READ_TOO_LARGE;
    // For example, a size of 17 leaves 4 payload bytes, and a size of 13 leaves none, so no read
    // is made.
    size_t const expected = header.size - SYSMNG_HEADER_SIZE;
    try {
        payload.resize(expected);
    } catch (std::bad_alloc const&) {
        return SYSMNG_READ_FAILED;
    }
    if (expected > 0) {
        size_t length = expected;
        if (SysMngConnectionReceive(connection, payload.data(), &length) != 0 || length != expected)
            return SYSMNG_READ_FAILED;
    }
    // Checksum failure is reported only after the whole payload was consumed, so the stream stays
    // in step for the next header.
    return SysMngChecksumVerify(&header, payload.data()) == SYSMNG_OK ? SYSMNG_READ_OK
                                                                       : SYSMNG_READ_CHECKSUM;
}
