#pragma once

// The whole content of a file as bytes; empty when it cannot be read.

#include <fstream>
#include <iterator>
#include <string>

namespace bvtest {

inline std::string fileText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bvtest
