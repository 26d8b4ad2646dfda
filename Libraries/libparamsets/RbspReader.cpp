#include "RbspReader.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxLeadingZeros = 32;

uint32_t TrailingZeroBytes(uint32_t word)
{
    if (word & 0xFF)
        return 0;
    return (word & 0xFF00) ? 1 : 2;
}

}  // namespace

void RbspReader::InitReader(const uint8_t* data, uint32_t end, uint32_t first)
{
    m_data = data;
    m_lead = reinterpret_cast<uintptr_t>(data) & 3u;
    m_end = m_lead + end;
    m_wordPos = 8 * (m_lead + first);
    m_zeroState = 2;
    m_cache = 0;
    m_cacheBits = 0;
    m_exhausted = false;
    m_bitsRead = 0;
    if ((m_lead + first) % 4 != 0)
        LoadHead(m_lead + first);
}

uint8_t RbspReader::ByteAt(uint64_t pos) const
{
    return pos < m_end ? m_data[pos - m_lead] : 0;
}

uint32_t RbspReader::LoadWord(uint64_t pos) const
{
    if (pos + 4 <= m_end) {
        uint8_t b[4];
        std::memcpy(b, m_data + (pos - m_lead), 4);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    uint32_t word = 0;
    for (uint64_t i = 0; i < 4; ++i)
        word = word << 8 | ByteAt(pos + i);
    return word;
}

// The one to three bytes before the first aligned word go into the cache at
// once; zeros before the first byte do not exist for the escaping rule.
void RbspReader::LoadHead(uint64_t firstByte)
{
    const uint64_t next = (firstByte + 3) & ~uint64_t(3);
    uint32_t zeros = 0;
    for (uint64_t pos = firstByte; pos < next; ++pos) {
        const uint8_t b = ByteAt(pos);
        if (b == 3 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        m_cache |= uint32_t(b) << (24 - m_cacheBits);
        m_cacheBits += 8;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    m_zeroState = 2 - (zeros < 2 ? zeros : 2);
    m_wordPos = 8 * next;
}

// With z zero bytes still missing before an escape (2 - the zeros that ended
// the previous word), byte z of the new word is an emulation-prevention byte
// when the bytes before it are zero; a word ending in 00 00 03 loses its last
// byte. Valid escaped data never holds three zero bytes in a row, so these
// two checks find every escape.
void RbspReader::Refill()
{
    const uint32_t word = LoadWord(m_wordPos / 8);
    m_wordPos += 32;
    const uint32_t z = m_zeroState;
    const bool dropFirst = (word >> (8 * (3 - z))) == 3;
    const bool dropLast = (word & 0xFFFFFF) == 3;
    m_zeroState = 2 - TrailingZeroBytes(word);
    if (!dropFirst && !dropLast) {
        m_cache = word;
        m_cacheBits = 32;
        return;
    }
    m_cache = 0;
    m_cacheBits = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if ((dropFirst && i == z) || (dropLast && i == 3))
            continue;
        m_cache |= ((word >> (24 - 8 * i)) & 0xFF) << (24 - m_cacheBits);
        m_cacheBits += 8;
    }
}

void RbspReader::UpdateExhausted()
{
    if ((m_wordPos - m_cacheBits) / 8 >= m_end)
        m_exhausted = true;
}

void RbspReader::Consume(uint32_t bits)
{
    m_cache = bits >= 32 ? 0 : m_cache << bits;
    m_cacheBits -= bits;
    m_bitsRead += bits;
}

uint32_t RbspReader::ReadBits(uint32_t n)
{
    if (m_exhausted)
        return 0;
    uint64_t value = 0;
    for (uint32_t left = n; left != 0;) {
        if (m_cacheBits == 0)
            Refill();
        const uint32_t take = left < m_cacheBits ? left : m_cacheBits;
        value = value << take | (m_cache >> (32 - take));
        Consume(take);
        left -= take;
    }
    UpdateExhausted();
    return uint32_t(value);
}

uint32_t RbspReader::ReadUe()
{
    if (m_exhausted)
        return 0;
    uint32_t zeros = 0;
    for (;;) {
        if (m_cacheBits == 0)
            Refill();
        if (m_cache != 0) {
            // Bits below the valid ones are always zero, so the first set
            // bit lies inside the cache.
            const uint32_t lz = uint32_t(__builtin_clz(m_cache));
            zeros += lz;
            if (zeros >= kMaxLeadingZeros)
                break;
            Consume(lz + 1);
            UpdateExhausted();
            const uint32_t bits = zeros != 0 ? ReadBits(zeros) : 0;
            return (uint32_t(1) << zeros) - 1 + bits;
        }
        zeros += m_cacheBits;
        Consume(m_cacheBits);
        UpdateExhausted();
        if (m_exhausted)
            return 0;
        if (zeros >= kMaxLeadingZeros)
            break;
    }
    m_exhausted = true;
    return 0;
}

int32_t RbspReader::ReadSe()
{
    const uint32_t k = ReadUe();
    if (k & 1)
        return int32_t((k + 1) / 2);
    return -int32_t(k / 2);
}

void RbspReader::SkipBits(uint64_t n)
{
    while (n != 0 && !m_exhausted) {
        const uint32_t take = n < 32 ? uint32_t(n) : 32;
        ReadBits(take);
        n -= take;
    }
}

void RbspReader::SkipBytes(uint32_t n)
{
    SkipBits(uint64_t(n) * 8);
}

bool RbspReader::AtTrailingBits()
{
    RbspReader ahead = *this;
    const uint32_t toBoundary = 8 - uint32_t(m_bitsRead % 8);
    return ahead.ReadBits(toBoundary) == (uint32_t(1) << (toBoundary - 1));
}
