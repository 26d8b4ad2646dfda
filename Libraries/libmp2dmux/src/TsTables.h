// Stream classification tables of the transport stream parser and the
// MPEG-2 section checksum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp2dmux {

struct Classification {
    uint32_t key; // 0 ends a table
    int category;
    int format;
};

// Each lookup overwrites category and format when the key is listed and
// leaves them as they are otherwise.
void ClassifyByStreamType(int streamType, int* category, int* format);            // always first
void ClassifyByRegisteredType(uint32_t registration, int streamType, int* category,
                              int* format);                                        // HDMV, GA94, SCTE
void ClassifyByRegistration(uint32_t formatIdentifier, int* category, int* format); // stream's tag 5
void ClassifyByDescriptor(int tag, int* category, int* format);                    // other tags
void ClassifyUnknown(int streamType, int* category, int* format);                  // report-unknown only

constexpr uint32_t FourCc(const char (&text)[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

uint32_t Crc32Mpeg2(const uint8_t* data, size_t size);

} // namespace mp2dmux
