#pragma once

// A process's memory as the kernel counts it, for tests that bound what a
// server holds while clients load it.

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace bvtest {

// The resident size of the process now, in bytes; 0 when it cannot be read.
inline size_t residentBytes(pid_t pid, const char* field = "VmRSS")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string const prefix = std::string(field) + ":\t";
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stoul(line.substr(prefix.size())) * 1024;
    return 0;
}

// The largest resident size the process has had, in bytes.
inline size_t peakResidentBytes(pid_t pid)
{
    return residentBytes(pid, "VmHWM");
}

}  // namespace bvtest
