// The scaler's geometry: which part of the picture it reads, where in the
// raster it writes it, and the steps in between.

#include "MLScalerGeometry.h"
#include "MLTables.h"
#include "MLVideoFormat.h"

#include <algorithm>
#include <cstdlib>

namespace mlboard {

namespace {

// Windows closer than this to each other are not worth scaling between.
constexpr int64_t kCloseWidth = 16;
constexpr int64_t kCloseHeight = 8;
constexpr int64_t kMaxRatio = 16;
// The smallest output window: below it the centred active window rounds to
// nothing and the steps would divide by zero.
constexpr int64_t kMinOutputWindow = 4;

struct SdAspect {
    uint32_t width;
    uint32_t lines;
    uint32_t numerator;
    uint32_t denominator;
};

// SD pictures whose pixels are not square, by their size in pixels times lines.
constexpr SdAspect kSdAspects[] = {
    {176, 120, 8, 9}, {352, 240, 8, 9}, {704, 480, 8, 9},   {704, 486, 8, 9},
    {704, 487, 8, 9}, {704, 488, 8, 9}, {720, 480, 8, 9},   {720, 486, 8, 9},
    {720, 487, 8, 9}, {720, 488, 8, 9}, {176, 144, 16, 15}, {352, 288, 16, 15},
    {704, 576, 16, 15}, {720, 576, 16, 15},
};

int64_t roundUpEven(int64_t value) { return (value + 1) & ~int64_t(1); }

// Steps of one direction: fraction and integer part of crop / active.
void steps(int64_t crop, int64_t active, uint32_t* fraction, uint32_t* integer)
{
    *fraction = static_cast<uint32_t>(((active / 2 + 1024 * crop) / active) & 0x3FF);
    *integer = static_cast<uint32_t>(crop / active);
}

}  // namespace

uint32_t scalerDisplayWidth(uint32_t width, uint32_t lines)
{
    const uint64_t product = uint64_t(width) * lines;
    for (const SdAspect& aspect : kSdAspects) {
        if (product == uint64_t(aspect.width) * aspect.lines) {
            const uint64_t display = uint64_t(width) * aspect.numerator / aspect.denominator;
            return static_cast<uint32_t>(std::max<uint64_t>(display, 1));
        }
    }
    return width;
}

bool computeScalerGeometry(const ScalerInput& input, ScalerGeometry* geometry)
{
    const VideoFormatRow* format = videoFormat(input.format);
    if (!format || input.mode > ML_SCALER_CROP || input.width == 0 || input.height == 0)
        return false;
    const bool formatInterlaced = format->interlaced != 0;
    const int64_t wi = input.width;
    const int64_t hi = input.height;
    const int64_t wo = format->width;
    const int64_t ho = formatInterlaced && input.interlaced ? format->height / 2 : format->height;

    int64_t ws = wo, hs = ho, wc = wi, hc = hi;
    if (wi != wo || hi != ho) {
        const int64_t k = !formatInterlaced && input.interlaced ? 2 : 1;
        const int64_t dw = input.wide ? format->displayWidth169 : format->displayWidth43;
        int64_t dh = input.wide ? format->displayHeight169 : format->displayHeight43;
        int64_t hd = hi;
        if (input.interlaced) {
            hd = 2 * hi;
            if (formatInterlaced)
                dh /= 2;
        }
        const int64_t wd = scalerDisplayWidth(input.width, static_cast<uint32_t>(hd));
        const int64_t x = dh * wd;
        const int64_t y = dw * hi * k;
        if (x != y && input.mode == ML_SCALER_BOX) {
            if (y <= x)
                hs = y / wd;
            else
                ws = x / hi / k;
        } else if (x != y && input.mode == ML_SCALER_CROP) {
            if (y <= x)
                wc = roundUpEven(y / dh);
            else
                hc = roundUpEven(x / dw / k);
        }
        if (std::llabs(ws - wc) <= kCloseWidth)
            ws = wc = std::min(ws, wc);
        if (std::llabs(hs - hc) <= kCloseHeight)
            hs = hc = std::min(hs, hc);
        // A crop of a sliver, or a window matched to an empty one, would
        // leave the scaler nothing to read.
        wc = std::max(wc, std::min<int64_t>(wi, 2));
        hc = std::max(hc, std::min<int64_t>(hi, 2));
        ws = std::min(ws, kMaxRatio * wc);
        hs = std::min(hs, kMaxRatio * hc);
        if (kMaxRatio * ws < wc)
            ws = (wc + kMaxRatio) / kMaxRatio;
        if (kMaxRatio * hs < hc)
            hs = (hc + kMaxRatio) / kMaxRatio;
        ws = std::max(ws, kMinOutputWindow);
        hs = std::max(hs, kMinOutputWindow);
    }

    const int64_t x0 = (wo - ws) / 2 + 1;
    const int64_t y0 = (ho - hs) / 2 + 1;
    const int64_t wa = wo - 2 * (x0 & ~int64_t(1));
    const int64_t ha = ho - 2 * (y0 & ~int64_t(1));

    ScalerGeometry result{};
    result.outputWidth = static_cast<uint32_t>(wo);
    result.outputHeight = static_cast<uint32_t>(ho);
    result.cropWidth = static_cast<uint32_t>(wc);
    result.cropHeight = static_cast<uint32_t>(hc);
    result.x0 = static_cast<uint32_t>(x0);
    result.y0 = static_cast<uint32_t>(y0);
    result.activeWidth = static_cast<uint32_t>(wa);
    result.activeHeight = static_cast<uint32_t>(ha);
    if (wa == wc && ha == hc) {
        result.operatingMode = 1;
        result.hInteger = result.vInteger = 1;
    } else {
        result.operatingMode = wc > wa ? 2 : 3;
        steps(wc, wa, &result.hFraction, &result.hInteger);
        steps(hc, ha, &result.vFraction, &result.vInteger);
    }
    *geometry = result;
    return true;
}

}  // namespace mlboard
