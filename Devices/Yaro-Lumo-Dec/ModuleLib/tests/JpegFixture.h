#pragma once

// JPEG pictures made with TurboJPEG for the image-tool and splash tests.

#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgtest {

struct Rgb {
    uint8_t r, g, b;
};

// A picture whose left part (columns below `edge`) is one colour and the
// rest another: a sheared decoding moves the edge from row to row.
inline std::vector<uint8_t> makeJpeg(int width, int height, int subsampling, int edge, Rgb left, Rgb right)
{
    std::vector<uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb& c = x < edge ? left : right;
            uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size,
                               subsampling, 95, 0);
    tjDestroy(encoder);
    std::vector<uint8_t> bytes;
    if (rc == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

} // namespace imgtest
