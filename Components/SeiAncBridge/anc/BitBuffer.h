#pragma once

#include <cstdint>

// Bit writer and reader over a caller's room, most significant bit first.
//
// The byte counter lives outside the record: the caller sets it to 0 before
// Init and reads it afterwards to learn how many bytes were written. A copy
// of the record given a counter of its own (set to the current position) is
// an independent writer at that place, which is how counts known only at the
// end are filled in later.
//
// Once the position reaches the room's end the record is full: every read
// gives 0 and every write is ignored, so nothing is ever touched behind the
// room. A write that ends exactly on the last byte therefore leaves it full,
// and callers take "full after the last bit" as "did not fit".
struct CBitBuffer
{
    uint8_t* buffer;
    uint32_t size;
    uint32_t* position;
    uint32_t bitsLeft;  // free bits in the current byte, 8 down to 1
    uint32_t full;

    // A counter already at or behind the room's end (a room of 0 bytes)
    // starts full, so that not even the first bit lands outside it.
    void Init(uint8_t* room, uint32_t roomSize, uint32_t* counter);

    // Sets or clears one bit and leaves the other bits of its byte as they
    // were.
    void WriteBit(uint32_t bit);
    // Bits n-1 down to 0 of value; bit numbers of 32 or more write 0.
    void WriteBits(uint32_t value, uint32_t n);

    uint32_t ReadBit();
    // n from 0 to 32; whole bytes at once when the reader stands on a byte
    // boundary and n is a multiple of 8.
    uint32_t ReadBits(uint32_t n);

private:
    void Advance();
};

// One 10-bit ANC word: the value in bits 0-7, even parity over bits 0-8 in
// bit 8, its inverse in bit 9. The word is added to the caller's running sum.
uint32_t MakeAncWord(uint32_t value, uint32_t& sum);

// The checksum word over the running sum of the words from DID through the
// last user data word.
uint32_t MakeAncChecksumWord(uint32_t sum);
