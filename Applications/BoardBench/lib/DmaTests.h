#pragma once

// The bench's host DMA tests, which also serve its throughput benchmarks.
// The checker sends a test pattern to the FPGA's DMA checker (stream kind 1,
// interrupt line 1), which counts mismatches in the low byte of register
// 0x3C008; the feeder reads from the FPGA's pattern generator (stream kind
// 0, interrupt line 0) into a cleared buffer and checks the pattern's
// sequence from whatever word it starts with, a zero word failing it. Each transfer
// moves the block size rounded down to a multiple of 8 bytes; each loop
// waits at most 1 s for the transfer's interrupt. Without verify only the
// transfers run. 0 on success, 1 on failure, reported as BasicAppReport.h
// says; the channel and the message text may be null.

#include <cstdint>

class CMetaString;
class ITraceChannel;

int DmaCheckerTest(ITraceChannel* channel, CMetaString* message, void* board,
                   unsigned int blockSize, unsigned int loops, bool verify);
int DmaFeederTest(ITraceChannel* channel, CMetaString* message, void* board,
                  unsigned int blockSize, unsigned int loops, bool verify);

// The test pattern: 32-bit words from kDmaPatternStart, each the previous
// shifted left by one bit, exclusive-or kDmaPatternTap when the previous
// word's top bit was set.
inline constexpr uint32_t kDmaPatternStart = 0x80000000u;
inline constexpr uint32_t kDmaPatternTap = 0xFBAB01F1u;

inline constexpr uint32_t DmaPattern_Next(uint32_t word)
{
    return (word << 1) ^ ((word & 0x80000000u) ? kDmaPatternTap : 0u);
}
