#pragma once

#include <cstdint>

// The JFIF stream header rebuilt in front of an RTP/JPEG image (RFC 2435):
// what the main header, the restart marker header and the quantization
// table header of the image's first packet say.
struct JpegFrameInfo {
    std::uint8_t type = 0;
    std::uint8_t q = 0;
    std::uint8_t width8 = 0;               // width / 8
    std::uint8_t height8 = 0;              // height / 8
    bool restart = false;
    std::uint16_t restartInterval = 0;
    std::uint8_t precision = 0;            // bit i: table i has 16-bit entries
    std::uint8_t const* tables = nullptr;  // the tables sent in band (Q >= 128)
    std::uint32_t tablesLength = 0;
};

inline constexpr std::uint32_t kJpegMaxHeader = 1100;

// The luminance and chrominance tables of a quality factor below 128, in
// the zigzag order a DQT segment holds.
void jpeg_quality_tables(int q, std::uint8_t luma[64], std::uint8_t chroma[64]);

// Writes SOI, DRI, DQT, DHT, SOF0 and SOS; the bytes written (at most
// kJpegMaxHeader).
std::uint32_t jpeg_build_header(JpegFrameInfo const& info, std::uint8_t* out);
