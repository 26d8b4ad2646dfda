/*
 * Parses a byte buffer, most significant bit first, into a structure header, its spaces and their
 * packets. It checks each field against the ST 291 and RDD 11 layout and records a message for
 * each failed check. Read, ReadSpace and ReadPacket call one another in that order and share the
 * bit cursor m_bit, so fields must be read in stream order. A failed check is added to
 * Rdd11Structure::errors and reading goes on, but once an error is recorded the loops start no
 * further space or packet. Bits yields zero bits past the end, so a short buffer produces errors
 * rather than reads outside it.
 */
#pragma once

// An RDD 11 / SMPTE ST 291 reader of our own for the tests, written apart
// from the writer: it takes a structure apart bit by bit and checks every
// marker and reserved field, the counts of the headers, each word's parity,
// each packet's data count and checksum, and the padding.

#include <cstdint>
#include <string>
#include <vector>

namespace rdd11test {

struct AncPacket
{
    bool dataFlag = false;  // the words 000 3FF 3FF in front
    // The 9-bit count from the packet header, which includes the three flag words when they are
    // present.
    uint32_t wordCount = 0;
    std::vector<uint32_t> words;  // from DID through the checksum
    uint32_t did = 0;
    uint32_t sdid = 0;
    uint32_t dc = 0;
    // The low eight bits of each user data word, with the parity bits dropped.
    std::vector<uint8_t> userData;
    size_t bytes = 0;  // the packet's size with its padding
};

struct AncSpace
{
    uint32_t line = 0;
    uint32_t type = 0;
    std::vector<AncPacket> packets;
};

struct Rdd11Structure
{
    // These are the values as written in the header; Read compares them with what it actually
    // parsed.
    uint32_t spaceCount = 0;
    uint32_t byteCount = 0;
    std::vector<AncSpace> spaces;
    std::vector<std::string> errors;  // empty for a sound structure
};

// Returns 1 when bits 0-7 hold an odd number of ones, so setting bit 8 to it makes the nine bits
// even: 0x01 gives 1, 0x03 gives 0.
inline uint32_t EvenParityBit(uint32_t value)
{
    uint32_t ones = 0;
    for (uint32_t i = 0; i < 8; ++i)
        ones += (value >> i) & 1;
    return ones & 1;
}

// ST 291: the 9-bit sum of bits 0-8 of DID through the last user data word,
// bit 9 the inverse of bit 8.
inline uint32_t St291Checksum(const std::vector<uint32_t>& words, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = (sum + (words[i] & 0x1FF)) % 512;
    // Example: words 0x1FF and 0x002 sum to 513 % 512 = 1; bit 8 is 0, so bit 9 is set and the
    // result is 0x201.
    return sum | ((~sum >> 8 & 1) << 9);
}

class Rdd11Reader
{
public:
    Rdd11Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    Rdd11Structure Read()
    {
        Rdd11Structure s;
        // The header is 2 + 6 + 16 + 16 = 40 bits, which is five bytes.
        if (m_size < 5) {
            Fail(s, "structure shorter than its header");
            return s;
        }
        Expect(s, Bits(2) == 3, "structure marker");
        Expect(s, Bits(6) == 0, "structure reserved bits");
        s.spaceCount = Bits(16);
        s.byteCount = Bits(16);
        // Bytes left after the last space are read as a further space, so trailing bytes surface
        // as errors.
        while (m_bit < m_size * 8 && s.errors.empty())
            s.spaces.push_back(ReadSpace(s));
        // The byte count covers only the bytes after the 5-byte header.
        Expect(s, s.byteCount == m_size - 5, "byte count against the bytes that follow");
        Expect(s, s.spaces.size() == s.spaceCount, "space count against the spaces read");
        return s;
    }

private:
    AncSpace ReadSpace(Rdd11Structure& s)
    {
        AncSpace space;
        // A space header is 1 + 3 + 12 + 1 + 3 + 2 + 10 = 32 bits.
        Expect(s, Left() >= 32, "space header cut short");
        Expect(s, Bits(1) == 1, "space first marker");
        Expect(s, Bits(3) == 0, "space reserved bits");
        space.line = Bits(12);
        Expect(s, Bits(1) == 1, "space second marker");
        space.type = Bits(3);
        // Types 4, 5 and 6 are refused.
        Expect(s, space.type <= 3 || space.type == 7, "space type");
        Expect(s, Bits(2) == 0, "space reserved bits behind the type");
        const uint32_t packets = Bits(10);
        Expect(s, packets >= 1, "space without packets");
        for (uint32_t i = 0; i < packets && s.errors.empty(); ++i)
            space.packets.push_back(ReadPacket(s));
        return space;
    }

    AncPacket ReadPacket(Rdd11Structure& s)
    {
        AncPacket p;
        // Marks the start of the packet, so that bytes counts the header, the words and the
        // padding together.
        const size_t first = m_bit;
        Expect(s, Left() >= 16, "packet header cut short");
        Expect(s, Bits(1) == 1, "packet marker");
        Expect(s, Bits(6) == 0, "packet reserved bits");
        p.wordCount = Bits(9);
        // Returning early leaves the packet without words, and the recorded error stops the
        // caller's loops.
        if (!Expect(s, Left() >= uint64_t(p.wordCount) * 10, "packet words run past the end"))
            return p;
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < p.wordCount; ++i)
            words.push_back(Bits(10));
        // Padding bits up to the next byte boundary must all be 1. For example, 16 header bits and
        // 262 words make 2636 bits, so 4 padding bits give 330 bytes.
        while (m_bit % 8)
            Expect(s, Bits(1) == 1, "padding bit");
        p.bytes = (m_bit - first) / 8;

        size_t at = 0;
        // The flag is optional: a leading 0x000 word must be followed by two 0x3FF words, which
        // are then skipped.
        if (!words.empty() && words[0] == 0x000) {
            p.dataFlag = true;
            Expect(s, words.size() >= 3 && words[1] == 0x3FF && words[2] == 0x3FF,
                   "ancillary data flag");
            at = 3;
        }
        if (!Expect(s, words.size() >= at + 4, "packet too short for DID, SDID, DC, checksum"))
            return p;
        p.words.assign(words.begin() + at, words.end());
        // The words now run DID, SDID, DC, user data, checksum, so the number of user data words
        // is checksumAt - 3.
        const size_t checksumAt = p.words.size() - 1;
        // The checksum word is left out. For every other word, bit 8 must be the even parity of
        // bits 0-7 and bit 9 its inverse.
        for (size_t i = 0; i < checksumAt; ++i) {
            const uint32_t w = p.words[i];
            const uint32_t bit8 = (w >> 8) & 1;
            Expect(s, bit8 == EvenParityBit(w & 0xFF) && ((w >> 9) & 1) == (bit8 ^ 1),
                   "parity of word " + std::to_string(i));
        }
        p.did = p.words[0] & 0xFF;
        p.sdid = p.words[1] & 0xFF;
        p.dc = p.words[2] & 0xFF;
        // DC's parity bits are masked off, so only its low eight bits are compared.
        Expect(s, p.dc == checksumAt - 3, "data count against the user data words");
        for (size_t i = 3; i < checksumAt; ++i)
            p.userData.push_back(uint8_t(p.words[i]));
        Expect(s, p.words[checksumAt] == St291Checksum(p.words, checksumAt), "checksum");
        return p;
    }

    // The number of bits of the buffer not yet read.
    uint64_t Left() const { return m_size * 8 - m_bit; }

    // Reads n bits, taking bit 7 of each byte first. Past the end it returns zeros but still
    // advances m_bit. n must be at most 32.
    uint32_t Bits(uint32_t n)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++m_bit) {
            const uint32_t bit = m_bit < m_size * 8 ? (m_data[m_bit / 8] >> (7 - m_bit % 8)) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }

    // Returns ok so that callers can stop after a failed check.
    bool Expect(Rdd11Structure& s, bool ok, const std::string& what)
    {
        if (!ok)
            Fail(s, what);
        return ok;
    }
    void Fail(Rdd11Structure& s, const std::string& what)
    {
        // The bit position given is where the cursor stood after the failing field was read.
        s.errors.push_back(what + " (bit " + std::to_string(m_bit) + ")");
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_bit = 0;
};

inline Rdd11Structure ReadRdd11(const uint8_t* data, size_t size)
{
    return Rdd11Reader(data, size).Read();
}

inline Rdd11Structure ReadRdd11(const std::vector<uint8_t>& bytes)
{
    return ReadRdd11(bytes.data(), bytes.size());
}

}  // namespace rdd11test
