#pragma once

#include <cstdint>

// The arithmetic of the load monitor, kept apart from the thread that feeds
// it so that wrap-around and empty intervals can be checked directly.
namespace load_monitor {

// The processor counts of the first line of /proc/stat, in clock ticks.
struct CpuCounts
{
    std::uint32_t user = 0;
    std::uint32_t nice = 0;
    std::uint32_t system = 0;
    std::uint32_t idle = 0;
};

// The two processor figures published per interval, in percent.
struct CpuLoad
{
    long long totalPercent = 0;  // 100 minus the idle share
    long long kernelPercent = 0;  // the system share
};

// Reads "<label> <user> <nice> <system> <idle> ..."; false (counts
// unchanged) when the line does not hold four numbers after the label.
bool parseCpuLine(char const* line, CpuCounts& counts);

// A reading exists once a pass has stored counts (user or idle not 0).
bool isReading(CpuCounts const& counts);

// The growth of a 32-bit counter from one reading to the next; a counter
// that went backwards has wrapped and counts (current - previous - 1)
// modulo 2^32.
std::uint32_t counterDelta(std::uint32_t previous, std::uint32_t current);

// The load of the interval between two readings, rounded to the nearest
// percent in 32-bit arithmetic. An interval without ticks reports 0 for
// both figures rather than a full load.
CpuLoad computeCpuLoad(CpuCounts const& previous, CpuCounts const& current);

// Used memory, RAM plus swap, in KiB, from the numbers sysinfo gives in
// units of `unit` bytes.
unsigned long long usedMemoryKiB(unsigned long long totalRam, unsigned long long freeRam,
                                 unsigned long long totalSwap, unsigned long long freeSwap,
                                 unsigned int unit);

}  // namespace load_monitor
