/*
 * Writes the JPEG header that goes in front of a frame's scan data, as SOI, an optional DRI, then
 * DQT, DHT, SOF0 and SOS, using the standard Huffman tables. The quantization tables are either
 * derived from a quality factor below 128 or copied from the tables the frame carries. Out writes
 * without bounds checks, so the caller's buffer must hold the whole header. The return value is
 * the header length, the offset where the scan data goes.
 */
#include "JpegHeader.h"

#include <algorithm>
#include <cstring>

namespace {

// ITU-T T.81 Annex K.1, in natural order.
constexpr std::uint8_t kLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
constexpr std::uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ITU-T T.81 Annex K.3: the code-length counts and the values of the four
// Huffman tables.
constexpr std::uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// classAndId carries the table class in its high nibble (0 DC, 1 AC) and the table id in its low
// nibble, as a DHT segment stores them.
struct HuffmanTable {
    std::uint8_t classAndId;
    std::uint8_t const* bits;
    std::uint8_t const* values;
    std::uint32_t valueCount;
};
constexpr HuffmanTable kHuffmanTables[] = {
    {0x00, kDcLumaBits, kDcValues, sizeof kDcValues},
    {0x01, kDcChromaBits, kDcValues, sizeof kDcValues},
    {0x10, kAcLumaBits, kAcLumaValues, sizeof kAcLumaValues},
    {0x11, kAcChromaBits, kAcChromaValues, sizeof kAcChromaValues},
};

// A plain write cursor with no bounds checks; written() is the header length so far.
class Out
{
public:
    explicit Out(std::uint8_t* p) : m_start(p), m_p(p) {}
    void byte(unsigned v) { *m_p++ = static_cast<std::uint8_t>(v); }
    void word(unsigned v)
    {
        byte(v >> 8);
        byte(v);
    }
    void bytes(std::uint8_t const* b, std::uint32_t n)
    {
        std::memcpy(m_p, b, n);
        m_p += n;
    }
    std::uint32_t written() const { return static_cast<std::uint32_t>(m_p - m_start); }

private:
    std::uint8_t* m_start;
    std::uint8_t* m_p;
};

void writeDqt(Out& out, unsigned id, bool wide, std::uint8_t const* table)
{
    // Segment length is the table plus 2 length bytes and 1 precision/id byte: 67 for 8-bit
    // tables, 131 for 16-bit ones.
    std::uint32_t const size = wide ? 128 : 64;
    out.word(0xFFDB);
    out.word(size + 3);
    out.byte((wide ? 0x10 : 0) | id);
    out.bytes(table, size);
}

// The DQT segments; the number of tables written.
unsigned writeTables(Out& out, JpegFrameInfo const& info)
{
    // A q below 128 means derive the tables; any higher q takes them from info.tables.
    if (info.q < 128) {
        std::uint8_t luma[64];
        std::uint8_t chroma[64];
        jpeg_quality_tables(info.q, luma, chroma);
        writeDqt(out, 0, false, luma);
        writeDqt(out, 1, false, chroma);
        return 2;
    }
    // A DQT can name tables 0 to 3 only.
    unsigned count = 0;
    std::uint32_t offset = 0;
    while (count < 4) {
        // Bit count of precision selects a 16-bit table. Example: precision 2 gives table 0 with
        // 64 bytes and table 1 with 128 bytes from offset 64, which needs a tablesLength of at
        // least 192.
        bool const wide = (info.precision >> count) & 1;
        std::uint32_t const size = wide ? 128 : 64;
        // Stops at the first table not fully present, so short table data writes fewer tables.
        if (offset + size > info.tablesLength)
            break;
        writeDqt(out, count, wide, info.tables + offset);
        offset += size;
        ++count;
    }
    return count;
}

}  // namespace

void jpeg_quality_tables(int q, std::uint8_t luma[64], std::uint8_t chroma[64])
{
    int const factor = std::clamp(q, 1, 99);
    // Example: q 50 gives scale 100 and the base tables unchanged; q 25 gives 200, doubling them;
    // q 75 gives 50, halving them.
    int const scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < 64; ++i) {
        // Reading the natural-order table through kZigzag yields zigzag order, the order a DQT
        // stores. Each entry is rounded and kept in 1 to 255; for example, 16 at scale 50 becomes
        // (800 + 50) / 100 = 8.
        luma[i] = static_cast<std::uint8_t>(std::clamp((kLuma[kZigzag[i]] * scale + 50) / 100, 1, 255));
        chroma[i] = static_cast<std::uint8_t>(std::clamp((kChroma[kZigzag[i]] * scale + 50) / 100, 1, 255));
    }
}

std::uint32_t jpeg_build_header(JpegFrameInfo const& info, std::uint8_t* buffer)
{
    Out out(buffer);
    out.word(0xFFD8);
    if (info.restart) {
        out.word(0xFFDD);
        // The DRI length covers its 2 length bytes and the 2-byte interval.
        out.word(4);
        out.word(info.restartInterval);
    }
    unsigned const tables = writeTables(out, info);
    for (HuffmanTable const& table : kHuffmanTables) {
        out.word(0xFFC4);
        // The length counts 2 length bytes, 1 class/id byte, the 16 counts and the values.
        out.word(3 + 16 + table.valueCount);
        out.byte(table.classAndId);
        out.bytes(table.bits, 16);
        out.bytes(table.values, table.valueCount);
    }
    // Types 64 and 65 are types 0 and 1 with restart markers.
    unsigned const type = info.type & 0x3F;
    // With a single table, the chroma components share table 0 with luma.
    unsigned const chromaTable = tables >= 2 ? 1 : 0;
    out.word(0xFFC0);
    // 17 = 2 length bytes, 1 precision byte, 2 bytes each for height and width, 1 component count
    // byte, and 3 bytes for each of the 3 components.
    out.word(17);
    out.byte(8);
    // Dimensions arrive in 8-pixel units; for example, width8 80 gives 640.
    out.word(info.height8 * 8u);
    out.word(info.width8 * 8u);
    out.byte(3);
    out.byte(1);
    // Types 0 and 1 each map to their own luma sampling byte; any other type is written as that
    // byte itself.
    out.byte(type == 0 ? 0x21 : type == 1 ? 0x22 : type);
    out.byte(0);
    // Components 2 and 3 share one sampling byte and the chroma table chosen above.
    for (unsigned id = 2; id <= 3; ++id) {
        out.byte(id);
        out.byte(0x11);
        out.byte(chromaTable);
    }
    static constexpr std::uint8_t kSos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02,
                                            0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    out.bytes(kSos, sizeof kSos);
    // The header length, where the scan data starts in buffer.
    return out.written();
}
