#pragma once

// Input layout shared by the parser fuzz targets: the first byte chooses
// the options, the rest is the escaped NAL unit payload behind its header.

#include <cstddef>
#include <cstdint>

#include "../Bitstream.h"

namespace seitest {

struct FuzzInput
{
    FuzzInput(const uint8_t* data, size_t size)
        : options(size ? data[0] : 0),
          // Any distance from a word boundary, so that the escaped bytes before
          // the first aligned word are exercised too.
          bytes(std::vector<uint8_t>(size ? data + 1 : data, data + size), options & 3)
    {}

    bool Hevc() const { return options & 4; }
    bool Flag(int bit) const { return options & (1 << bit); }
    void Init(RbspReader& r) { r.InitReader(bytes.Data(), bytes.Size(), 0); }

    uint8_t options;
    AlignedBytes bytes;
};

}  // namespace seitest
