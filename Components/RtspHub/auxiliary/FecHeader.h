#pragma once

#include <cstddef>
#include <cstdint>

#include "RtpPacketBuffer.h"

// The SMPTE 2022-1 FEC header that follows the 12-byte RTP header of every
// FEC packet, and the offsets of an FEC packet. Written by the send engine
// and the FEC encoder, read by the receive engine's recovery.
inline constexpr std::size_t kFecHeaderSize = 16;
inline constexpr std::size_t kFecPayloadOffset = kRtpFixedHeader + kFecHeaderSize;  // 28

struct FecHeader {
    std::uint16_t snBase = 0;          // first protected sequence number
    std::uint16_t lengthRecovery = 0;  // XOR of the protected lengths minus 12
    bool e = true;                     // must be 1
    std::uint8_t ptRecovery = 0;       // XOR of the payload types
    std::uint32_t mask = 0;            // 24 bits, must be 0
    std::uint32_t tsRecovery = 0;      // XOR of the time stamps
    bool n = false;                    // must be 0
    bool rowFec = false;               // the D bit: 0 column FEC, 1 row FEC
    std::uint8_t type = 0;             // 3 bits, 0 = XOR
    std::uint8_t index = 0;            // 3 bits, must be 0
    std::uint8_t offset = 0;           // column: L, row: 1
    std::uint8_t na = 0;               // column: D, row: L
    std::uint8_t snBaseExt = 0;

    // Reads the header of an FEC packet (RTP header included in packet);
    // false when the packet is too short to hold one.
    bool parse(std::uint8_t const* packet, std::size_t length)
    {
        if (!packet || length < kFecPayloadOffset)
            return false;
        std::uint8_t const* h = packet + kRtpFixedHeader;
        snBase = static_cast<std::uint16_t>(h[0] << 8 | h[1]);
        lengthRecovery = static_cast<std::uint16_t>(h[2] << 8 | h[3]);
        e = (h[4] & 0x80) != 0;
        ptRecovery = h[4] & 0x7F;
        mask = static_cast<std::uint32_t>(h[5]) << 16 | h[6] << 8 | h[7];
        tsRecovery = static_cast<std::uint32_t>(h[8]) << 24 | h[9] << 16 | h[10] << 8 | h[11];
        n = (h[12] & 0x80) != 0;
        rowFec = (h[12] & 0x40) != 0;
        type = (h[12] >> 3) & 7;
        index = h[12] & 7;
        offset = h[13];
        na = h[14];
        snBaseExt = h[15];
        return true;
    }

    void write(std::uint8_t* packet) const
    {
        std::uint8_t* h = packet + kRtpFixedHeader;
        h[0] = snBase >> 8;
        h[1] = snBase & 0xFF;
        h[2] = lengthRecovery >> 8;
        h[3] = lengthRecovery & 0xFF;
        h[4] = static_cast<std::uint8_t>((e ? 0x80 : 0) | (ptRecovery & 0x7F));
        h[5] = (mask >> 16) & 0xFF;
        h[6] = (mask >> 8) & 0xFF;
        h[7] = mask & 0xFF;
        h[8] = tsRecovery >> 24;
        h[9] = (tsRecovery >> 16) & 0xFF;
        h[10] = (tsRecovery >> 8) & 0xFF;
        h[11] = tsRecovery & 0xFF;
        h[12] = static_cast<std::uint8_t>((n ? 0x80 : 0) | (rowFec ? 0x40 : 0) |
                                          (type & 7) << 3 | (index & 7));
        h[13] = offset;
        h[14] = na;
        h[15] = snBaseExt;
    }

    // The only layout the recovery understands: XOR, no mask, no extension.
    bool valid() const { return e && mask == 0 && !n && type == 0 && index == 0; }
};
