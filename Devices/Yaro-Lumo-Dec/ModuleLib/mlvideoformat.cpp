// The output format table, its accessors and the ancillary timing of each
// format.

#include "MLTables.h"
#include "ModuleLib.h"

#include <array>

using mlboard::AncTimingRow;
using mlboard::VideoFormatRow;

namespace {

// Rows are in VIDEO_OUT_FORMAT order, the same order as the SDI output's per-format tables. The
// accessors below and televisionRow read them by member name.
constexpr VideoFormatRow kFormats[VIDEO_OUT_FORMAT_COUNT] = {
    {"pal", 720, 576, 1, 1024, 576, 768, 576, 3600, 25, 1},
    {"ntsc", 720, 488, 1, 864, 486, 640, 480, 3003, 30000, 1001},
    {"720p25", 1280, 720, 0, 1280, 720, 960, 720, 3600, 25, 1},
    {"720p29", 1280, 720, 0, 1280, 720, 960, 720, 3003, 30000, 1001},
    {"720p30", 1280, 720, 0, 1280, 720, 960, 720, 3000, 30, 1},
    {"720p50", 1280, 720, 0, 1280, 720, 960, 720, 1800, 50, 1},
    {"720p59", 1280, 720, 0, 1280, 720, 960, 720, 1501, 60000, 1001},
    {"720p60", 1280, 720, 0, 1280, 720, 960, 720, 1500, 60, 1},
    {"1080p23", 1920, 1080, 0, 1920, 1080, 1440, 1080, 3753, 24000, 1001},
    {"1080p24", 1920, 1080, 0, 1920, 1080, 1440, 1080, 3750, 24, 1},
    {"1080p25", 1920, 1080, 0, 1920, 1080, 1440, 1080, 3600, 25, 1},
    {"1080p29", 1920, 1080, 0, 1920, 1080, 1440, 1080, 3003, 30000, 1001},
    {"1080p30", 1920, 1080, 0, 1920, 1080, 1440, 1080, 3000, 30, 1},
    {"1080i50", 1920, 1080, 1, 1920, 1080, 1440, 1080, 3600, 25, 1},
    {"1080i59", 1920, 1080, 1, 1920, 1080, 1440, 1080, 3003, 30000, 1001},
    {"1080i60", 1920, 1080, 1, 1920, 1080, 1440, 1080, 3000, 30, 1},
    {"1080p50", 1920, 1080, 0, 1920, 1080, 1440, 1080, 1800, 50, 1},
    {"1080p59", 1920, 1080, 0, 1920, 1080, 1440, 1080, 1501, 60000, 1001},
    {"1080p60", 1920, 1080, 0, 1920, 1080, 1440, 1080, 1500, 60, 1},
    {"UHDp23", 3840, 2160, 0, 3840, 2160, 2880, 2160, 3753, 24000, 1001},
    {"UHDp24", 3840, 2160, 0, 3840, 2160, 2880, 2160, 3750, 24, 1},
    {"UHDp25", 3840, 2160, 0, 3840, 2160, 2880, 2160, 3600, 25, 1},
    {"UHDp29", 3840, 2160, 0, 3840, 2160, 2880, 2160, 3003, 30000, 1001},
    {"UHDp30", 3840, 2160, 0, 3840, 2160, 2880, 2160, 3000, 30, 1},
    {"UHDp50", 3840, 2160, 0, 3840, 2160, 2880, 2160, 1800, 50, 1},
    {"UHDp59", 3840, 2160, 0, 3840, 2160, 2880, 2160, 1501, 60000, 1001},
    {"UHDp60", 3840, 2160, 0, 3840, 2160, 2880, 2160, 1500, 60, 1},
    {"4Kp23", 4096, 2160, 0, 3840, 2160, 2880, 2160, 3753, 24000, 1001},
    {"4Kp24", 4096, 2160, 0, 3840, 2160, 2880, 2160, 3750, 24, 1},
    {"4Kp25", 4096, 2160, 0, 3840, 2160, 2880, 2160, 3600, 25, 1},
    {"4Kp29", 4096, 2160, 0, 3840, 2160, 2880, 2160, 3003, 30000, 1001},
    {"4Kp30", 4096, 2160, 0, 3840, 2160, 2880, 2160, 3000, 30, 1},
    {"4Kp50", 4096, 2160, 0, 3840, 2160, 2880, 2160, 1800, 50, 1},
    {"4Kp59", 4096, 2160, 0, 3840, 2160, 2880, 2160, 1501, 60000, 1001},
    {"4Kp60", 4096, 2160, 0, 3840, 2160, 2880, 2160, 1500, 60, 1},
    {"800x600p60", 800, 600, 0, 1066, 600, 800, 600, 1492, 8384, 139},
    {"1024x768p50", 1024, 768, 0, 1366, 768, 1024, 768, 1801, 2499, 50},
    {"1024x768p60", 1024, 768, 0, 1366, 768, 1024, 768, 1500, 15541, 259},
    {"1024x768p75", 1024, 768, 0, 1366, 768, 1024, 768, 1200, 2626, 35},
    {"1024x768p85", 1024, 768, 0, 1366, 768, 1024, 768, 1059, 24564, 289},
    {"1280x800p50", 1280, 800, 0, 1422, 800, 1066, 800, 1802, 5445, 109},
    {"1280x800p60", 1280, 800, 0, 1422, 800, 1066, 800, 1505, 8194, 137},
    {"1366x768p50", 1366, 768, 0, 1366, 768, 1024, 768, 1800, 50, 1},
    {"1366x768p60", 1366, 768, 0, 1366, 768, 1024, 768, 1505, 1136, 19},
    {"1440x900p50", 1440, 900, 0, 1600, 900, 1200, 900, 1804, 20801, 417},
    {"1440x900p60", 1440, 900, 0, 1600, 900, 1200, 900, 1503, 4791, 80},
    {"1600x1200p60", 1600, 1200, 0, 2134, 1200, 1600, 1200, 1500, 60, 1},
};

// The rows of the television formats follow from their rate; the SD rows and
// the computer formats' row are fixed.
constexpr AncTimingRow kPal = {0, 1, 1, 1, 3600, 1, 9, 322, 8, 321, 10, 8, 22, 0};
constexpr AncTimingRow kNtsc = {1, 1, 1, 2, 3003, 1, 13, 276, 12, 275, 14, 12, 16, 0};
// One row shared by every format from ML_FIRST_COMPUTER_FORMAT onward.
constexpr AncTimingRow kComputer = {0, 1, 0, 2, 1500, 3, 0, 0, 0, 0, 0, 0, 0, 0};

// Derives a row from the rate. For 1080i59 (30000/1001, interlaced), rate is 60000 / 1001 = 59 and
// frame rate 29, giving fractional 1, high rate 1 and family 2. 1080p24 gives rate 24, high rate 0
// and family 0. 720p50 gives high rate 1 and family 1.
AncTimingRow televisionRow(const VideoFormatRow& format)
{
    const uint32_t numerator = format.rateNumerator;
    const uint32_t denominator = format.rateDenominator;
    // Field rate for interlaced formats, frame rate otherwise.
    const uint32_t rate = numerator * (format.interlaced ? 2 : 1) / denominator;
    // Integer division truncates, so 24000/1001 gives 23 and 60000/1001 gives 59; the thresholds
    // below work on these truncated values.
    const uint32_t frameRate = numerator / denominator;
    AncTimingRow row{};
    row.fractional = denominator == 1001 ? 1 : 0;
    row.highRate = rate >= 50 ? 1 : 0;
    row.interlaced = format.interlaced;
    // Frame rates below 25 are family 0, exact multiples of 25 (25 and 50) are family 1, and the
    // rest (29, 30, 59 and 60) are family 2.
    row.rateFamily = frameRate < 25 ? 0 : (frameRate % 25 == 0 ? 1 : 2);
    row.frameDuration = format.frameDuration;
    row.sdiStandard = 3;
    row.timecodeLine = 9;
    // Interlaced formats get second-field lines, while progressive formats get 0 for both second
    // lines.
    row.timecodeLine2 = format.interlaced ? 571 : 0;
    row.afdLine = 11;
    row.afdLine2 = format.interlaced ? 574 : 0;
    row.captionLine = 9;
    row.firstAncLine = 9;
    row.lastAncLine = format.interlaced ? 20 : (format.height == 720 ? 25 : 41);
    row.hd = 1;
    return row;
}

// PAL and NTSC take their fixed rows and the computer formats share one row; every other format is
// derived from its kFormats entry.
std::array<AncTimingRow, VIDEO_OUT_FORMAT_COUNT> makeAncTiming()
{
    std::array<AncTimingRow, VIDEO_OUT_FORMAT_COUNT> rows{};
    for (unsigned format = 0; format < VIDEO_OUT_FORMAT_COUNT; ++format) {
        if (format == VIDEO_OUT_FORMAT_PAL)
            rows[format] = kPal;
        else if (format == VIDEO_OUT_FORMAT_NTSC)
            rows[format] = kNtsc;
        else if (format >= ML_FIRST_COMPUTER_FORMAT)
            rows[format] = kComputer;
        else
            rows[format] = televisionRow(kFormats[format]);
    }
    return rows;
}

// Built during dynamic initialization because makeAncTiming is not constexpr. Code running in
// another file's static initializers must not rely on ancTiming being filled.
const std::array<AncTimingRow, VIDEO_OUT_FORMAT_COUNT> kAncTiming = makeAncTiming();

}  // namespace

namespace mlboard {

// Returns null for any format at or beyond VIDEO_OUT_FORMAT_COUNT. The SDI configure functions
// check the range first and dereference the result directly.
VideoFormatRow const* videoFormat(unsigned int format)
{
    return format < VIDEO_OUT_FORMAT_COUNT ? &kFormats[format] : nullptr;
}

AncTimingRow const* ancTiming(unsigned int format)
{
    return format < VIDEO_OUT_FORMAT_COUNT ? &kAncTiming[format] : nullptr;
}

}  // namespace mlboard

namespace {

// Reads one uint32_t member chosen at compile time. An unknown format yields 0, which callers
// cannot tell apart from a real zero.
template <uint32_t VideoFormatRow::*Column>
unsigned int column(unsigned int format)
{
    const VideoFormatRow* row = mlboard::videoFormat(format);
    return row ? row->*Column : 0;
}

}  // namespace

unsigned int ML_VideoFormat_GetWidth(unsigned int format)
{
    return column<&VideoFormatRow::width>(format);
}

unsigned int ML_VideoFormat_GetHeight(unsigned int format)
{
    return column<&VideoFormatRow::height>(format);
}

// 0 means either progressive or an unknown format.
unsigned int ML_VideoFormat_IsInterlaced(unsigned int format)
{
    return column<&VideoFormatRow::interlaced>(format);
}

unsigned int ML_VideoFormat_GetDisplayWidth169(unsigned int format)
{
    return column<&VideoFormatRow::displayWidth169>(format);
}

unsigned int ML_VideoFormat_GetDisplayHeight169(unsigned int format)
{
    return column<&VideoFormatRow::displayHeight169>(format);
}

unsigned int ML_VideoFormat_GetDisplayWidth43(unsigned int format)
{
    return column<&VideoFormatRow::displayWidth43>(format);
}

unsigned int ML_VideoFormat_GetDisplayHeight43(unsigned int format)
{
    return column<&VideoFormatRow::displayHeight43>(format);
}

// Returns the column as stored, for example 3003 for the 30000/1001 formats and 1501 for the
// 60000/1001 formats.
unsigned int ML_VideoFormat_GetFrameDuration(unsigned int format)
{
    return column<&VideoFormatRow::frameDuration>(format);
}

unsigned int ML_VideoFormat_GetRateNumerator(unsigned int format)
{
    return column<&VideoFormatRow::rateNumerator>(format);
}

unsigned int ML_VideoFormat_GetRateDenominator(unsigned int format)
{
    return column<&VideoFormatRow::rateDenominator>(format);
}

// Returns null for an unknown format, where the numeric accessors return 0.
char const* ML_VideoFormat_GetName(unsigned int format)
{
    const VideoFormatRow* row = mlboard::videoFormat(format);
    return row ? row->name : nullptr;
}

// Returns 1 without writing when the format is out of range or lines is null. Otherwise it fills
// the first and last ancillary lines, then the time-code, AFD and caption lines, and returns 0.
int ML_VideoFormat_GetAncLines(unsigned int format, ML_ANC_LINES* lines)
{
    const AncTimingRow* row = mlboard::ancTiming(format);
    if (!row || !lines)
        return 1;
    *lines = {row->firstAncLine, row->lastAncLine, row->timecodeLine, row->afdLine,
              row->captionLine};
    return 0;
}
