#pragma once

// The module library's per-format tables, shared by its blocks.

#include <cstdint>

namespace mlboard {

struct VideoFormatRow {
    char const* name;
    uint32_t width;
    uint32_t height;
    uint32_t interlaced;
    uint32_t displayWidth169;
    uint32_t displayHeight169;
    uint32_t displayWidth43;
    uint32_t displayHeight43;
    uint32_t frameDuration;  // 90 kHz ticks
    uint32_t rateNumerator;
    uint32_t rateDenominator;
};

// The ancillary timing of a format: how its ancillary inserters are set up.
struct AncTimingRow {
    uint32_t fractional;    // x/1.001 rates
    uint32_t highRate;      // 50, 59.94 and 60 Hz frame or field rates
    uint32_t interlaced;
    uint32_t rateFamily;    // 0: 23.98 and 24, 1: 25 and 50, 2: 29.97 to 60
    uint32_t frameDuration;
    uint32_t sdiStandard;   // 1 SD, 3 HD and above
    uint32_t timecodeLine;
    uint32_t timecodeLine2;
    uint32_t afdLine;
    uint32_t afdLine2;
    uint32_t captionLine;
    uint32_t firstAncLine;
    uint32_t lastAncLine;
    uint32_t hd;
};

// Null outside the table.
VideoFormatRow const* videoFormat(unsigned int format);
AncTimingRow const* ancTiming(unsigned int format);

}  // namespace mlboard
