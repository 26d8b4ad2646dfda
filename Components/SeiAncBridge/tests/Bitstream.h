#pragma once

// Test-side helpers for the bitstream parser tests and fuzz targets: a bit
// writer for hand-made syntax, emulation prevention, Annex B splitting and
// the SEI message loop.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RbspReader.h"

namespace seitest {

// The parts one after the other.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class BitWriter
{
public:
    BitWriter& U(uint32_t n, uint64_t value)
    {
        for (uint32_t i = n; i-- > 0;)
            Bit((value >> i) & 1);
        return *this;
    }
    BitWriter& Flag(bool value) { return U(1, value); }
    // ue(v) with exactly `zeros` leading zeros is written by UeRaw.
    BitWriter& Ue(uint32_t value)
    {
        const uint64_t code = uint64_t(value) + 1;
        uint32_t bits = 0;
        while ((code >> bits) > 1)
            ++bits;
        return UeRaw(bits, code);
    }
    BitWriter& UeRaw(uint32_t zeros, uint64_t code)
    {
        U(zeros, 0);
        return U(zeros + 1, code);
    }
    BitWriter& Se(int32_t value)
    {
        const int64_t v = value;
        return Ue(uint32_t(v > 0 ? 2 * v - 1 : -2 * v));
    }
    BitWriter& Bytes(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes)
            U(8, b);
        return *this;
    }
    // rbsp_trailing_bits: a stop bit and zeros up to the byte boundary.
    BitWriter& Trailing()
    {
        Bit(1);
        return AlignZero();
    }
    BitWriter& AlignZero()
    {
        while (m_bits % 8)
            Bit(0);
        return *this;
    }
    uint64_t BitCount() const { return m_bits; }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    void Bit(uint64_t b)
    {
        if (m_bits % 8 == 0)
            m_data.push_back(0);
        if (b)
            m_data.back() |= uint8_t(0x80 >> (m_bits % 8));
        ++m_bits;
    }

    std::vector<uint8_t> m_data;
    uint64_t m_bits = 0;
};

// Records filled with a pattern that no parse writes whole, to tell whether
// a parse left its output untouched.
constexpr uint8_t kMarkByte = 0xA5;

template <typename T>
T Marked()
{
    T record;
    std::memset(&record, kMarkByte, sizeof record);
    return record;
}

// For the large HEVC record.
template <typename T>
std::unique_ptr<T> MarkedOnHeap()
{
    auto record = std::make_unique<T>();
    std::memset(record.get(), kMarkByte, sizeof *record);
    return record;
}

template <typename T>
bool Untouched(const T& record)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::all_of(bytes, bytes + sizeof record, [](uint8_t b) { return b == kMarkByte; });
}

// Inserts an emulation-prevention byte wherever two zero bytes are followed
// by a byte of 0 to 3.
inline std::vector<uint8_t> Escape(const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Keeps bytes at a chosen distance from a 4-byte boundary (heap blocks are
// at least 8-byte aligned), ending exactly where the allocation ends so that
// the address sanitizer sees any read behind them.
class AlignedBytes
{
public:
    AlignedBytes(const std::vector<uint8_t>& bytes, uint32_t misalign)
        : m_storage(misalign + bytes.size()), m_misalign(misalign)
    {
        std::copy(bytes.begin(), bytes.end(), m_storage.begin() + misalign);
    }
    const uint8_t* Data() const { return m_storage.data() + m_misalign; }
    uint32_t Size() const { return uint32_t(m_storage.size() - m_misalign); }

private:
    std::vector<uint8_t> m_storage;
    uint32_t m_misalign;
};

struct NalUnit
{
    const uint8_t* start;  // the start code
    uint32_t length;       // start code included
    uint32_t startCodeLength;
    uint8_t header;
};

// Annex B start codes (00 00 01, or 00 00 00 01) in front of each unit.
inline std::vector<NalUnit> SplitAnnexB(const uint8_t* data, size_t size)
{
    std::vector<NalUnit> units;
    for (size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || i + 3 >= size)
            continue;
        const size_t begin = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
        if (!units.empty())
            units.back().length = uint32_t(begin - (units.back().start - data));
        units.push_back({data + begin, uint32_t(size - begin), uint32_t(i + 3 - begin),
                         data[i + 3]});
        i += 2;
    }
    return units;
}

inline uint32_t H264Type(const NalUnit& u) { return u.header & 0x1F; }
inline uint32_t HevcType(const NalUnit& u) { return (u.header >> 1) & 0x3F; }

// The reader over a unit's payload, behind its start code and header.
inline void InitOverUnit(RbspReader& r, const NalUnit& u, uint32_t headerLength)
{
    r.InitReader(u.start, u.length, u.startCodeLength + headerLength);
}

inline uint32_t ReadFfCoded(RbspReader& r)
{
    uint32_t value = 0;
    uint32_t byte;
    while ((byte = r.ReadBits(8)) == 0xFF)
        value += 0xFF;
    return value + byte;
}

// Calls handle(type, size, payloadReader) for each SEI message; each payload
// gets its own copy of the reader, and the loop goes on at the payload's end
// whatever the handler read.
template <typename Handler>
void ForEachSeiMessage(RbspReader& r, Handler&& handle)
{
    while (!r.IsExhausted() && !r.AtTrailingBits()) {
        const uint32_t type = ReadFfCoded(r);
        const uint32_t size = ReadFfCoded(r);
        if (r.IsExhausted())
            return;
        RbspReader payload = r;
        handle(type, size, payload);
        r.SkipBytes(size);
    }
}

}  // namespace seitest
