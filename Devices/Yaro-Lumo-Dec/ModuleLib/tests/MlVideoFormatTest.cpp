// The output format table through its accessors, and the ancillary lines
// of each format.

#include "ModuleLib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row per format number, in order: the name, stored size, 1 if interlaced, the display sizes
// for 16:9 and 4:3, the frame duration and the rate as numerator over denominator.
struct FormatRow {
    const char* name;
    unsigned width, height, interlaced, width169, height169, width43, height43, duration,
        numerator, denominator;
};

// The formats as the board's users know them.
const FormatRow kExpected[] = {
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

TEST(MlVideoFormatTest, EveryFormatAnswersItsRow)
{
    // The assert keeps the table the length of VIDEO_OUT_FORMAT_COUNT, so adding a format fails to
    // build until it gets a row here; rows are looked up by format number.
    static_assert(sizeof kExpected / sizeof kExpected[0] == VIDEO_OUT_FORMAT_COUNT, "47 formats");
    for (unsigned format = 0; format < VIDEO_OUT_FORMAT_COUNT; ++format) {
        const FormatRow& row = kExpected[format];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::string(ML_VideoFormat_GetName(format)), row.name);
        EXPECT_EQ(ML_VideoFormat_GetWidth(format), row.width);
        // Stored and display sizes can differ: NTSC stores 488 lines but shows 486 or 480, and 4K
        // stores 4096 columns but reports UHD's 3840 and 2880 display widths.
        EXPECT_EQ(ML_VideoFormat_GetHeight(format), row.height);
        EXPECT_EQ(ML_VideoFormat_IsInterlaced(format), row.interlaced);
        EXPECT_EQ(ML_VideoFormat_GetDisplayWidth169(format), row.width169);
        EXPECT_EQ(ML_VideoFormat_GetDisplayHeight169(format), row.height169);
        EXPECT_EQ(ML_VideoFormat_GetDisplayWidth43(format), row.width43);
        EXPECT_EQ(ML_VideoFormat_GetDisplayHeight43(format), row.height43);
        // For the broadcast rows the duration is 90000 × denominator / numerator rounded down:
        // 25/1 gives 3600, 30000/1001 gives 3003, and 60000/1001 gives 1501.5, kept as 1501.
        EXPECT_EQ(ML_VideoFormat_GetFrameDuration(format), row.duration);
        EXPECT_EQ(ML_VideoFormat_GetRateNumerator(format), row.numerator);
        EXPECT_EQ(ML_VideoFormat_GetRateDenominator(format), row.denominator);
    }
}

TEST(MlVideoFormatTest, FormatsOutsideTheTableAnswerZero)
{
    // 47 is the first number past the table; 100 and 0xFFFFFFFF show that larger values, up to the
    // largest unsigned, are answered the same way, with 0 from every accessor and a null name.
    for (unsigned format : {47u, 100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ML_VideoFormat_GetWidth(format), 0u);
        EXPECT_EQ(ML_VideoFormat_GetHeight(format), 0u);
        EXPECT_EQ(ML_VideoFormat_IsInterlaced(format), 0u);
        EXPECT_EQ(ML_VideoFormat_GetDisplayWidth169(format), 0u);
        EXPECT_EQ(ML_VideoFormat_GetDisplayHeight43(format), 0u);
        EXPECT_EQ(ML_VideoFormat_GetFrameDuration(format), 0u);
        EXPECT_EQ(ML_VideoFormat_GetRateNumerator(format), 0u);
        EXPECT_EQ(ML_VideoFormat_GetRateDenominator(format), 0u);
        EXPECT_EQ(ML_VideoFormat_GetName(format), nullptr);
    }
}

TEST(MlVideoFormatTest, AncillaryLinesFollowTheScanOfEachFormat)
{
    // Expected lines in the struct's order: first and last, then timecode, AFD and caption.
    struct Case {
        unsigned format;
        ML_ANC_LINES lines;
    };
    const Case cases[] = {
        {VIDEO_OUT_FORMAT_PAL, {8, 22, 9, 8, 10}},
        {VIDEO_OUT_FORMAT_NTSC, {12, 16, 13, 12, 14}},
        {VIDEO_OUT_FORMAT_720P59, {9, 25, 9, 11, 9}},
        {VIDEO_OUT_FORMAT_1080P25, {9, 41, 9, 11, 9}},
        {VIDEO_OUT_FORMAT_4KP60, {9, 41, 9, 11, 9}},
        {VIDEO_OUT_FORMAT_1080I59, {9, 20, 9, 11, 9}},
        {VIDEO_OUT_FORMAT_1600X1200P60, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Starting every field at 1 shows the call writes each one, zeros included, rather than
        // leaving the struct as it was.
        ML_ANC_LINES lines{1, 1, 1, 1, 1};
        ASSERT_EQ(ML_VideoFormat_GetAncLines(c.format, &lines), 0);
        EXPECT_EQ(lines.firstLine, c.lines.firstLine);
        EXPECT_EQ(lines.lastLine, c.lines.lastLine);
        EXPECT_EQ(lines.timecodeLine, c.lines.timecodeLine);
        EXPECT_EQ(lines.afdLine, c.lines.afdLine);
        EXPECT_EQ(lines.captionLine, c.lines.captionLine);
    }
    ML_ANC_LINES lines{};
    // Format 47 and a null struct are both refused with 1; the null case uses format 0, PAL, which
    // is otherwise valid.
    EXPECT_EQ(ML_VideoFormat_GetAncLines(47, &lines), 1);
    EXPECT_EQ(ML_VideoFormat_GetAncLines(0, nullptr), 1);
}

}  // namespace
