/*
 * Writes and reads bits most significant first over a caller's byte room, with the byte counter
 * held by the caller, and forms the 10-bit ANC words and the checksum word. Every read and write
 * checks full first and then calls Advance. Advance moves to the next byte after the last free bit
 * and sets full at the room's end, so nothing lands outside the room.
 */
#include "BitBuffer.h"

void CBitBuffer::Init(uint8_t* room, uint32_t roomSize, uint32_t* counter)
{
    buffer = room;
    size = roomSize;
    position = counter;
    bitsLeft = 8;
    full = *counter >= roomSize ? 1 : 0;
}

void CBitBuffer::Advance()
{
    if (bitsLeft > 1) {
        --bitsLeft;
        return;
    }
    bitsLeft = 8;
    ++*position;
    if (*position >= size)
        full = 1;
}

void CBitBuffer::WriteBit(uint32_t bit)
{
    if (full)
        return;
    // bitsLeft 8 gives mask 0x80, so the first bit of a byte lands in its top bit.
    const uint8_t mask = uint8_t(1u << (bitsLeft - 1));
    uint8_t& byte = buffer[*position];
    byte = bit ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
    Advance();
}

void CBitBuffer::WriteBits(uint32_t value, uint32_t n)
{
    // With value 5 and n 3 the bits 1, 0, 1 are written; bit numbers of 32 or more skip the shift
    // and write 0.
    for (uint32_t i = n; i-- > 0 && !full;)
        WriteBit(i < 32 ? (value >> i) & 1 : 0);
}

uint32_t CBitBuffer::ReadBit()
{
    if (full)
        return 0;
    const uint32_t bit = (buffer[*position] >> (bitsLeft - 1)) & 1;
    Advance();
    return bit;
}

uint32_t CBitBuffer::ReadBits(uint32_t n)
{
    uint32_t value = 0;
    if (full)
        return value;
    if (bitsLeft == 8 && n % 8 == 0) {
        // Bytes behind the end read as 0, as single bits would.
        for (uint32_t i = 0; i < n / 8; ++i) {
            uint32_t byte = 0;
            if (!full) {
                byte = buffer[*position];
                // bitsLeft 1 makes Advance step to the next byte and reset bitsLeft to 8, as after
                // a bit-by-bit read.
                bitsLeft = 1;
                Advance();
            }
            value = (value << 8) | byte;
        }
        return value;
    }
    for (uint32_t i = 0; i < n; ++i)
        value = (value << 1) | ReadBit();
    return value;
}

uint32_t MakeAncWord(uint32_t value, uint32_t& sum)
{
    uint32_t word = value & 0xFF;
    uint32_t parity = word;
    // The folds XOR all 8 bits into bit 0: 0x44 has two 1 bits, so parity is 0 and the word is
    // 0x244.
    parity ^= parity >> 4;
    parity ^= parity >> 2;
    parity ^= parity >> 1;
    parity &= 1;
    word |= (parity << 8) | ((parity ^ 1) << 9);
    sum += word;
    return word;
}

uint32_t MakeAncChecksumWord(uint32_t sum)
{
    const uint32_t low = sum & 0x1FF;
    // Bit 9 is the inverse of bit 8: a sum of 0x3A5 keeps 0x1A5, whose bit 8 is 1, so bit 9 stays
    // 0.
    return low | ((((low >> 8) & 1) ^ 1) << 9);
}
