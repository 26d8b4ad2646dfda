#pragma once

// Register access helpers of the module library: each answers 0 or 1 like
// the functions built on them.

#include "LowLevelLib.h"
#include "MetaTime.h"

#include <cstddef>
#include <cstdint>

namespace mlboard {

inline int writeReg(void const* board, unsigned int reg, uint32_t value)
{
    return LL_FpgaWriteRegister(board, reg, value) != 0 ? 1 : 0;
}

struct RegisterWrite {
    unsigned int reg;  // an address, or an offset in a block
    uint32_t value;
};

// Writes the sequence in order at `base` + each register; 1 at the first
// failure.
template <size_t N>
int writeAll(void const* board, unsigned int base, const RegisterWrite (&writes)[N])
{
    for (const RegisterWrite& write : writes) {
        if (writeReg(board, base + write.reg, write.value) != 0)
            return 1;
    }
    return 0;
}

// Read, set or clear `bits`, write back.
inline int updateBits(void const* board, unsigned int reg, uint32_t bits, bool on)
{
    unsigned int value = 0;
    if (LL_FpgaReadRegister(board, reg, &value) != 0)
        return 1;
    return writeReg(board, reg, on ? (value | bits) : (value & ~bits));
}

// 0 when all `bits` of the register read set; 1 when not or the read fails.
inline int checkBits(void const* board, unsigned int reg, uint32_t bits)
{
    unsigned int value = 0;
    if (LL_FpgaReadRegister(board, reg, &value) != 0)
        return 1;
    return (value & bits) == bits ? 0 : 1;
}

// Asks done() up to `rounds` times, `intervalMs` apart: 1 when it answers
// true, 0 when not yet, -1 when a read failed. True once it is done.
template <class Done>
bool poll(unsigned rounds, unsigned intervalMs, Done done)
{
    for (unsigned round = 0; round < rounds; ++round) {
        const int state = done();
        if (state != 0)
            return state > 0;
        metaSleep(intervalMs);
    }
    return false;
}

// Reads the register up to `rounds` times, `intervalMs` apart, until all
// `bits` read set (or, with set false, all clear). False on a time-out or a
// failed read.
inline bool waitBits(void const* board, unsigned int reg, uint32_t bits, bool set,
                     unsigned rounds, unsigned intervalMs)
{
    return poll(rounds, intervalMs, [&] {
        unsigned int value = 0;
        if (LL_FpgaReadRegister(board, reg, &value) != 0)
            return -1;
        return (value & bits) == (set ? bits : 0) ? 1 : 0;
    });
}

}  // namespace mlboard
