/*
 * XOR-folds media packets into an SMPTE 2022-1 FEC packet. A call with first set starts a group by
 * writing the recovery fields and copying the payload, and every later call XORs the next packet
 * in. Calling it with first false over the packets that arrived cancels them out, leaving the bits
 * of the one that is missing.
 */
#include "FecFold.h"

#include <cstring>

#include "FecHeader.h"

namespace {

// Whole words first, then the tail byte by byte.
void xorBytes(std::uint8_t* into, std::uint8_t const* from, std::size_t length)
{
    // memcpy keeps the unaligned word loads defined. Example: length 10 takes two words (bytes 0
    // to 7), and the tail loop does bytes 8 and 9.
    std::size_t at = 0;
    for (; at + 4 <= length; at += 4) {
        std::uint32_t a;
        std::uint32_t b;
        std::memcpy(&a, into + at, 4);
        std::memcpy(&b, from + at, 4);
        a ^= b;
        std::memcpy(into + at, &a, 4);
    }
    for (; at < length; ++at)
        into[at] ^= from[at];
}

}  // namespace

void fec_fold_media(std::uint8_t* fec, std::uint8_t const* mediaHeader, std::uint8_t const* payload,
                    std::size_t length, bool first)
{
    std::uint8_t* h = fec + kRtpFixedHeader;
    std::uint8_t* out = fec + kFecPayloadOffset;
    std::uint16_t const protectedLength = static_cast<std::uint16_t>(length);
    if (first) {
        // Sets version 2 in the top two bits and takes the media packet's P, X and CC from its low
        // six bits.
        fec[0] = static_cast<std::uint8_t>(0x80 | (mediaHeader[0] & 0x3F));
        // The low seven bits stay the FEC packet's own payload type; only the marker bit comes
        // from the media packet.
        fec[1] = static_cast<std::uint8_t>((fec[1] & 0x7F) | (mediaHeader[1] & 0x80));
        h[0] = mediaHeader[2];
        h[1] = mediaHeader[3];
        h[2] = protectedLength >> 8;
        h[3] = protectedLength & 0xFF;
        // The top bit of this byte belongs to the writer and is kept; the low seven bits take the
        // media payload type.
        h[4] = static_cast<std::uint8_t>((h[4] & 0x80) | (mediaHeader[1] & 0x7F));
        // Media header bytes 4 to 7 (the time stamp) go into the recovery field at FEC header
        // bytes 8 to 11.
        std::memcpy(h + 8, mediaHeader + 4, 4);
        std::memcpy(out, payload, length);
        return;
    }
    // Later packets leave the version bits alone, so the version 2 set by the first packet
    // survives every fold.
    fec[0] ^= mediaHeader[0] & 0x3F;
    fec[1] ^= mediaHeader[1] & 0x80;
    h[2] ^= protectedLength >> 8;
    h[3] ^= protectedLength & 0xFF;
    h[4] ^= mediaHeader[1] & 0x7F;
    for (int i = 0; i < 4; ++i)
        h[8 + i] ^= mediaHeader[4 + i];
    xorBytes(out, payload, length);
}
