#pragma once

#include <cstdint>

// Bit reader over the payload of one NAL unit as it lies in the byte stream:
// emulation-prevention bytes (a 0x03 behind two zero bytes) are removed while
// the words are loaded, so the unit is never copied to an unescaped buffer.
//
// Reads past the end of the data return 0 and mark the reader exhausted;
// once exhausted, every read returns 0 and consumes nothing. A parser keeps
// its result only when the reader is not exhausted after its last element,
// that is when at least one bit of the data is left unread.
class RbspReader
{
public:
    // Reads the bytes from data + first up to data + end. Nothing before
    // data + first counts towards a run of zeros, nothing at or beyond
    // data + end is ever touched (such bytes read as zero).
    void InitReader(const uint8_t* data, uint32_t end, uint32_t first);

    // u(n), n from 1 to 32.
    uint32_t ReadBits(uint32_t n);
    uint32_t ReadFlag() { return ReadBits(1); }
    // ue(v). A code with 32 or more leading zeros lies outside every value
    // either standard allows: it is taken as broken data, returns 0 and
    // exhausts the reader, so the parse that met it stores nothing.
    uint32_t ReadUe();
    int32_t ReadSe();
    // Skips n bytes of unescaped data, stopping once the reader is exhausted.
    void SkipBytes(uint32_t n);
    // Skips any number of bits, at most 32 at a time.
    void SkipBits(uint64_t n);

    bool IsExhausted() const { return m_exhausted; }
    // Unescaped bits handed out since InitReader; a payload's length is
    // counted in unescaped bytes, so this is what payload ends are measured
    // against.
    uint64_t BitsRead() const { return m_bitsRead; }
    // True when the next bit is 1 and the rest of its byte is 0 (the start of
    // rbsp_trailing_bits), without consuming anything.
    bool AtTrailingBits();

private:
    void LoadHead(uint64_t firstByte);
    void Refill();
    void Consume(uint32_t bits);
    void UpdateExhausted();
    uint8_t ByteAt(uint64_t pos) const;
    uint32_t LoadWord(uint64_t pos) const;

    // Positions count from the data start rounded down to a multiple of 4,
    // so that words are loaded on aligned addresses; m_lead is the distance
    // from that aligned base to m_data.
    const uint8_t* m_data = nullptr;
    uint64_t m_lead = 0;
    uint64_t m_end = 0;           // bytes from the aligned base
    uint64_t m_wordPos = 0;       // bits from the aligned base of the next word
    uint32_t m_zeroState = 2;     // 2 - zero bytes (max 2) before the next byte
    uint32_t m_cache = 0;         // left-aligned, next bit is bit 31
    uint32_t m_cacheBits = 0;
    bool m_exhausted = false;
    uint64_t m_bitsRead = 0;
};

// 2 to the power of a decoded exponent. Exponents come from the stream as a
// value plus a constant, so both the sum and the shift are kept out of 32-bit
// overflow: a power that does not fit in 32 bits is 0.
inline uint32_t PowerOfTwo(uint64_t exponent)
{
    return exponent < 32 ? uint32_t(1) << exponent : 0;
}
