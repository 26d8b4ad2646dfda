#pragma once

// The reference values of the fixture streams: the syntax elements that
// ffmpeg's trace_headers printed, one "<bit> <name> <bits> <value>" line per
// element under a line naming each structure (see fixtures/generate.sh).

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Bitstream.h"

namespace seitest {

struct TraceField
{
    std::string name;  // with any "[i]" index
    std::string bits;
    int64_t value;

    // The bits as an unsigned number (trace_headers prints some signed).
    uint64_t Unsigned() const { return std::stoull(bits, nullptr, 2); }
    // The name without its "[i]" index.
    std::string Base() const { return name.substr(0, name.find('[')); }
    int Index() const
    {
        const size_t open = name.find('[');
        return open == std::string::npos ? -1 : std::stoi(name.substr(open + 1));
    }
};

struct TraceBlock
{
    std::string title;
    std::vector<TraceField> fields;
};

inline std::vector<TraceBlock> ReadTrace(const std::string& path)
{
    std::ifstream in(path);
    std::vector<TraceBlock> blocks;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] < '0' || line[0] > '9') {
            blocks.push_back({line, {}});
            continue;
        }
        std::istringstream fields(line);
        uint64_t bit;
        TraceField f;
        if (fields >> bit >> f.name >> f.bits >> f.value && !blocks.empty())
            blocks.back().fields.push_back(f);
    }
    return blocks;
}

inline std::vector<TraceBlock> BlocksTitled(const std::vector<TraceBlock>& all,
                                            const std::string& title)
{
    std::vector<TraceBlock> out;
    for (const TraceBlock& b : all)
        if (b.title == title)
            out.push_back(b);
    return out;
}

}  // namespace seitest
