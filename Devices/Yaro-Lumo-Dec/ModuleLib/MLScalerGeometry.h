#pragma once

// How a scaler fits a decoded picture into an output format: the input
// window it reads, the output window it fills and the steps between them.
// Plain arithmetic, without the board.

#include <cstdint>

namespace mlboard {

struct ScalerInput {
    unsigned int format;
    unsigned int mode;  // ML_SCALER_MODE
    bool wide;          // compare with the 16:9 display size
    uint32_t width;
    uint32_t height;    // lines of a field for an interlaced picture
    bool interlaced;
};

struct ScalerGeometry {
    uint32_t outputWidth;   // Wo, Ho: the raster (Ho per field when both are interlaced)
    uint32_t outputHeight;
    uint32_t cropWidth;     // Wc, Hc: the input window
    uint32_t cropHeight;
    uint32_t x0;            // output offsets
    uint32_t y0;
    uint32_t activeWidth;   // Wa, Ha: the output window
    uint32_t activeHeight;
    uint32_t operatingMode; // 1 unscaled, 2 horizontal downscale, 3 otherwise
    uint32_t hFraction;
    uint32_t hInteger;
    uint32_t vFraction;
    uint32_t vInteger;
};

// False for a format outside the table, an unknown mode or an empty picture.
bool computeScalerGeometry(const ScalerInput& input, ScalerGeometry* geometry);

// The display width of a picture, correcting the pixel aspect of the SD
// sizes; never 0 for a picture at least one pixel wide.
uint32_t scalerDisplayWidth(uint32_t width, uint32_t lines);

}  // namespace mlboard
