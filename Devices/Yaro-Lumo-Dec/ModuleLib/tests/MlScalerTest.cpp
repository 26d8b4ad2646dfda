// The scaler: windows and steps for each fit mode, the coefficient tables,
// and what a set-up leaves in the simulated FPGA's scaler.

#include "LlTestSupport.h"
#include "MLScalerGeometry.h"
#include "ModuleLib.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using mlboard::ScalerGeometry;
using mlboard::ScalerInput;

// One kGeometry row: the input for computeScalerGeometry and each field expected back, in the
// order the test compares them; mode is the expected operatingMode.
struct GeometryCase {
    const char* what;
    ScalerInput input;
    uint32_t outputHeight, cropWidth, cropHeight, x0, y0, activeWidth, activeHeight, mode;
    uint32_t hFraction, hInteger, vFraction, vInteger;
};

// Steps are source pixels per output pixel in 1/1024, split into an integer and a fraction: 1280
// onto 1920 is 1280 / 1920 × 1024 = 682.7, kept as 683, while 3840 onto 1920 is the integer 2. In
// these rows the mode is 1 at unity, 2 for an integer step and 3 for a fractional one. x0 and y0
// count from 1: 800 lines boxed into 1080 start at (1080 - 800) / 2 + 1 = 141.
const GeometryCase kGeometry[] = {
    {"same raster, stretch", {VIDEO_OUT_FORMAT_1080P60, 0, true, 1920, 1080, false},
     1080, 1920, 1080, 1, 1, 1920, 1080, 1, 0, 1, 0, 1},
    {"same raster, box", {VIDEO_OUT_FORMAT_1080P60, 1, true, 1920, 1080, false},
     1080, 1920, 1080, 1, 1, 1920, 1080, 1, 0, 1, 0, 1},
    {"same raster, crop", {VIDEO_OUT_FORMAT_1080P60, 2, true, 1920, 1080, false},
     1080, 1920, 1080, 1, 1, 1920, 1080, 1, 0, 1, 0, 1},
    {"fields onto an interlaced format", {VIDEO_OUT_FORMAT_1080I50, 0, true, 1920, 540, true},
     540, 1920, 540, 1, 1, 1920, 540, 1, 0, 1, 0, 1},
    {"SD crop on a 16:9 HD format", {VIDEO_OUT_FORMAT_1080P25, 2, true, 720, 576, false},
     1080, 720, 432, 1, 1, 1920, 1080, 3, 384, 0, 410, 0},
    {"cinema picture letterboxed", {VIDEO_OUT_FORMAT_1080P25, 1, true, 1920, 800, false},
     1080, 1920, 800, 1, 141, 1920, 800, 1, 0, 1, 0, 1},
    {"720p stretched up", {VIDEO_OUT_FORMAT_1080P25, 0, true, 1280, 720, false},
     1080, 1280, 720, 1, 1, 1920, 1080, 3, 683, 0, 683, 0},
    {"UHD stretched down", {VIDEO_OUT_FORMAT_1080P25, 0, true, 3840, 2160, false},
     1080, 3840, 2160, 1, 1, 1920, 1080, 2, 0, 2, 0, 2},
    {"4:3 picture pillarboxed", {VIDEO_OUT_FORMAT_720P50, 1, true, 960, 720, false},
     720, 960, 720, 161, 1, 960, 720, 1, 0, 1, 0, 1},
};

TEST(MlScalerGeometryTest, WindowsAndStepsForEachFitMode)
{
    for (const GeometryCase& c : kGeometry) {
        // SCOPED_TRACE tags failures with the row's name; a failed ASSERT ends the whole test, so
        // later rows go unchecked.
        SCOPED_TRACE(c.what);
        ScalerGeometry g{};
        ASSERT_TRUE(mlboard::computeScalerGeometry(c.input, &g));
        EXPECT_EQ(g.outputHeight, c.outputHeight);
        // In the SD crop row the horizontal step is 720 / 1920 × 1024 = 384 exactly, and the
        // vertical step for 432 lines onto 1080 is 432 / 1080 × 1024 = 409.6, kept as 410.
        EXPECT_EQ(g.cropWidth, c.cropWidth);
        EXPECT_EQ(g.cropHeight, c.cropHeight);
        EXPECT_EQ(g.x0, c.x0);
        EXPECT_EQ(g.y0, c.y0);
        EXPECT_EQ(g.activeWidth, c.activeWidth);
        EXPECT_EQ(g.activeHeight, c.activeHeight);
        EXPECT_EQ(g.operatingMode, c.mode);
        EXPECT_EQ(g.hFraction, c.hFraction);
        EXPECT_EQ(g.hInteger, c.hInteger);
        EXPECT_EQ(g.vFraction, c.vFraction);
        EXPECT_EQ(g.vInteger, c.vInteger);
    }
}

TEST(MlScalerGeometryTest, SdPicturesAreWidenedToTheirDisplayAspect)
{
    // 768 is 576 × 4 / 3 and 640 is 480 × 4 / 3; 352 × 288 is widened by the same 768 / 720 as 720
    // × 576, 375.5 rounded down to 375, and 1920 × 1080 stays as it is.
    EXPECT_EQ(mlboard::scalerDisplayWidth(720, 576), 768u);
    EXPECT_EQ(mlboard::scalerDisplayWidth(720, 480), 640u);
    EXPECT_EQ(mlboard::scalerDisplayWidth(352, 288), 375u);
    EXPECT_EQ(mlboard::scalerDisplayWidth(1920, 1080), 1920u);
    // The sizes are matched by their pixel count, so a one-pixel column of
    // the same count must still have a width to divide by.
    EXPECT_EQ(mlboard::scalerDisplayWidth(1, 21120), 1u);
}

// Picture sizes from a stream that drove a window to nothing.
const ScalerInput kDegenerate[] = {
    {VIDEO_OUT_FORMAT_PAL, 1, false, 4096, 8, false},
    {VIDEO_OUT_FORMAT_NTSC, 1, false, 4096, 8, false},
    {VIDEO_OUT_FORMAT_720P50, 1, true, 4096, 8, false},
    {VIDEO_OUT_FORMAT_720P50, 1, true, 8, 2160, false},
    {VIDEO_OUT_FORMAT_1080P25, 1, true, 8, 2160, false},
    {VIDEO_OUT_FORMAT_1080I50, 1, true, 2, 1080, true},
    {VIDEO_OUT_FORMAT_720P50, 2, true, 1, 2160, false},
    {VIDEO_OUT_FORMAT_1080P25, 2, true, 4096, 1, false},
    {VIDEO_OUT_FORMAT_1080P25, 1, true, 1, 21120, false},
    {VIDEO_OUT_FORMAT_1366X768P60, 1, true, 8191, 1, false},
};

TEST(MlScalerGeometryTest, DegenerateSizesKeepEveryWindowOpen)
{
    for (const ScalerInput& input : kDegenerate) {
        SCOPED_TRACE(testing::Message() << input.format << " " << input.width << "x"
                                        << input.height << " mode " << input.mode);
        ScalerGeometry g{};
        ASSERT_TRUE(mlboard::computeScalerGeometry(input, &g));
        // Each window must keep at least one pixel each way, and the crop must never exceed the
        // picture it is cut from.
        EXPECT_GT(g.activeWidth, 0u);
        EXPECT_GT(g.activeHeight, 0u);
        EXPECT_GT(g.cropWidth, 0u);
        EXPECT_GT(g.cropHeight, 0u);
        EXPECT_LE(g.cropWidth, input.width);
        EXPECT_LE(g.cropHeight, input.height);
    }
}

TEST(MlScalerGeometryTest, EmptyPicturesUnknownModesAndFormatsAreRefused)
{
    ScalerGeometry g{};
    // Each call changes one thing from a valid PAL stretch: zero width, zero height, fit mode 3,
    // and format 47, one past the last of the 47 formats in the format table.
    EXPECT_FALSE(mlboard::computeScalerGeometry({VIDEO_OUT_FORMAT_PAL, 0, false, 0, 576, false}, &g));
    EXPECT_FALSE(mlboard::computeScalerGeometry({VIDEO_OUT_FORMAT_PAL, 0, false, 720, 0, false}, &g));
    EXPECT_FALSE(mlboard::computeScalerGeometry({VIDEO_OUT_FORMAT_PAL, 3, false, 720, 576, false}, &g));
    EXPECT_FALSE(mlboard::computeScalerGeometry({47, 0, false, 720, 576, false}, &g));
}

TEST(MlScalerCoefficientsTest, RatioClassesPickTheirTables)
{
    // Tables are compared by address, so equality means the same table is returned; equal sizes
    // and the 1280 onto 1920 upscale share one unity table in both sets, with 1023 on centre tap 6
    // of phase 0.
    const ML_SCALER_COEFFICIENTS* unity = ML_FpgaScaler_GetCoefficientsA(1920, 1920);
    EXPECT_EQ(ML_FpgaScaler_GetCoefficientsA(1280, 1920), unity);
    EXPECT_EQ(ML_FpgaScaler_GetCoefficientsB(1920, 1920), unity);  // shared by both sets
    EXPECT_EQ((*unity)[0][6], 1023);
    // One source size per class, 0 (above 6:1) to 6 (just above 1:1).
    const unsigned sources[] = {7000, 5000, 3500, 2500, 1750, 1300, 1100};
    for (unsigned cls = 0; cls < 7; ++cls) {
        // Each class needs its own table, different from every other class, from unity and from
        // set B's table for the same ratio.
        for (unsigned other = cls + 1; other < 7; ++other)
            EXPECT_NE(ML_FpgaScaler_GetCoefficientsA(sources[cls], 1000),
                      ML_FpgaScaler_GetCoefficientsA(sources[other], 1000));
        EXPECT_NE(ML_FpgaScaler_GetCoefficientsA(sources[cls], 1000), unity);
        EXPECT_NE(ML_FpgaScaler_GetCoefficientsB(sources[cls], 1000),
                  ML_FpgaScaler_GetCoefficientsA(sources[cls], 1000));
    }
    // A ratio must exceed a class's bound to enter it: 1921 / 1920 is class 6, 11521 / 1920 is
    // just above 6:1 (6 × 1920 = 11520) and so class 0, while exactly 6:1 is class 1.
    EXPECT_EQ(ML_FpgaScaler_GetCoefficientsA(1921, 1920), ML_FpgaScaler_GetCoefficientsA(1100, 1000));
    EXPECT_EQ(ML_FpgaScaler_GetCoefficientsA(11521, 1920), ML_FpgaScaler_GetCoefficientsA(7000, 1000));
    EXPECT_EQ(ML_FpgaScaler_GetCoefficientsA(11520, 1920), ML_FpgaScaler_GetCoefficientsA(5000, 1000));
    // Both phase-0 rows sum to 1024, but A spreads the weight over all 13 taps while B keeps 996
    // of it on taps 3 to 9.
    const int a0[13] = {28, 47, 67, 88, 105, 117, 120, 117, 105, 88, 67, 47, 28};
    const int b0[13] = {0, 1, 13, 50, 123, 204, 242, 204, 123, 50, 13, 1, 0};
    for (int tap = 0; tap < 13; ++tap) {
        EXPECT_EQ((*ML_FpgaScaler_GetCoefficientsA(7000, 1000))[0][tap], a0[tap]);
        EXPECT_EQ((*ML_FpgaScaler_GetCoefficientsB(7000, 1000))[0][tap], b0[tap]);
    }
}

// Mean distance of a phase's weight from its centre tap, in 1/1024 taps.
long spread(const int (&taps)[13])
{
    long total = 0;
    // For b0 the total is 2 × (5 × 1 + 4 × 13 + 3 × 50 + 2 × 123 + 204) = 1314 and for a0 it is
    // 2524, so A's class-0 kernel is the wider one.
    for (int tap = 0; tap < 13; ++tap)
        total += std::labs(long(tap) - 6) * taps[tap];
    return total;
}

TEST(MlScalerCoefficientsTest, DownscalingKernelsAreUnitSymmetricAndWidenWithTheRatio)
{
    const unsigned sources[] = {7000, 5000, 3500, 2500, 1750, 1300, 1100};
    for (auto get : {&ML_FpgaScaler_GetCoefficientsA, &ML_FpgaScaler_GetCoefficientsB}) {
        // The first class always passes against 2^30; as the sources run from the largest ratio
        // down, each later class must show a strictly smaller spread, and the check restarts for
        // set B.
        long wider = 1L << 30;
        for (unsigned source : sources) {
            SCOPED_TRACE(source);
            const ML_SCALER_COEFFICIENTS& table = *get(source, 1000);
            for (int phase = 0; phase < ML_SCALER_PHASES; ++phase) {
                int sum = 0;
                for (int tap = 0; tap < ML_SCALER_TAPS; ++tap) {
                    sum += table[phase][tap];
                    // Taps must fit a signed 11-bit range and each phase must sum to 1024, so a
                    // flat picture keeps its level.
                    EXPECT_GE(table[phase][tap], -1024);
                    EXPECT_LE(table[phase][tap], 1023);
                }
                EXPECT_EQ(sum, 1024) << "phase " << phase;
            }
            for (int tap = 0; tap < 6; ++tap)
                EXPECT_EQ(table[0][tap], table[0][12 - tap]);
            EXPECT_LT(spread(table[0]), wider);
            wider = spread(table[0]);
        }
    }
}

// Each test starts from an opened board; expectTable compares the four phases of 13 taps held by a
// simulated scaler table with a library table, tap by tap.
class MlScalerBoardTest : public lltest::BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        open();
    }

    static void expectTable(const int (&seen)[4][13], const ML_SCALER_COEFFICIENTS& table)
    {
        for (int phase = 0; phase < 4; ++phase)
            for (int tap = 0; tap < 13; ++tap)
                EXPECT_EQ(seen[phase][tap], table[phase][tap]) << phase << "/" << tap;
    }
};

TEST_F(MlScalerBoardTest, ConfigureProgramsWindowsStepsAndTables)
{
    ASSERT_EQ(ML_FpgaScaler_Configure(m_handle, VIDEO_OUT_PORT_HD, VIDEO_OUT_FORMAT_1080P25, 0, 1,
                                      3840, 2160, 0), 0);
    simboard::SimScalerView view = fpga().scaler(VIDEO_OUT_PORT_HD);
    // Both steps are the integer 2, so control carries mode 2 from bit 1 over the 9 that Disable
    // leaves: 2 << 1 | 9 = 13.
    EXPECT_EQ(view.control, 2u << 1 | 9);
    EXPECT_EQ(view.cropWidth, 3840u);
    EXPECT_EQ(view.activeWidth, 1920u);
    EXPECT_EQ(view.cropHeight, 2160u);
    EXPECT_EQ(view.activeHeight, 1080u);
    EXPECT_EQ(view.hInteger, 2u);
    EXPECT_EQ(view.vInteger, 2u);
    expectTable(view.setA, *ML_FpgaScaler_GetCoefficientsA(3840, 1920));
    expectTable(view.setB, *ML_FpgaScaler_GetCoefficientsB(3840, 1920));
    expectTable(view.vertical, *ML_FpgaScaler_GetCoefficientsA(2160, 1080));
    EXPECT_EQ(fpga().scaler(VIDEO_OUT_PORT_SD).control, 0u);  // the other port untouched

    // An SD picture cropped onto the SD output, centred in the input.
    ASSERT_EQ(ML_FpgaScaler_Configure(m_handle, VIDEO_OUT_PORT_SD, VIDEO_OUT_FORMAT_PAL, 2, 0,
                                      1920, 1080, 0), 0);
    view = fpga().scaler(VIDEO_OUT_PORT_SD);
    // With wide off the window is 4:3, 1080 × 4 / 3 = 1440 of the 1920 columns, centred at (1920 -
    // 1440) / 2 = 240.
    EXPECT_EQ(view.cropWidth, 1440u);
    EXPECT_EQ(view.inputLeft, 240u);
    EXPECT_EQ(view.activeWidth, 720u);
    expectTable(view.setA, *ML_FpgaScaler_GetCoefficientsA(1440, 720));

    ASSERT_EQ(ML_FpgaScaler_Disable(m_handle, VIDEO_OUT_PORT_SD), 0);
    // Disable puts 9 in the control register, the same base value the mode bits sat on above.
    EXPECT_EQ(fpga().scaler(VIDEO_OUT_PORT_SD).control, 9u);
}

TEST_F(MlScalerBoardTest, DegenerateSizesProgramTheScaler)
{
    for (const ScalerInput& input : kDegenerate) {
        SCOPED_TRACE(testing::Message() << input.width << "x" << input.height);
        const unsigned port = input.format <= VIDEO_OUT_FORMAT_NTSC ? 0 : 1;
        ASSERT_EQ(ML_FpgaScaler_Configure(m_handle, port, input.format, input.mode, input.wide,
                                          input.width, input.height, input.interlaced), 0);
        EXPECT_GT(fpga().scaler(port).activeWidth, 0u);
        EXPECT_GT(fpga().scaler(port).activeHeight, 0u);
    }
}

TEST_F(MlScalerBoardTest, RefusedSetUpsWriteNothing)
{
    fpga().clearLog();
    // Configure returns 1 on refusal; fit mode 3, a zero size, port 2 and format 47 are each
    // refused, and the empty log shows none of them wrote a register.
    EXPECT_EQ(ML_FpgaScaler_Configure(m_handle, 1, VIDEO_OUT_FORMAT_1080P25, 3, 1, 1280, 720, 0), 1);
    EXPECT_EQ(ML_FpgaScaler_Configure(m_handle, 1, VIDEO_OUT_FORMAT_1080P25, 0, 1, 0, 0, 0), 1);
    EXPECT_EQ(ML_FpgaScaler_Configure(m_handle, 2, VIDEO_OUT_FORMAT_1080P25, 0, 1, 1280, 720, 0), 1);
    EXPECT_EQ(ML_FpgaScaler_Configure(m_handle, 1, 47, 0, 1, 1280, 720, 0), 1);
    EXPECT_TRUE(fpga().log().empty());
    // While the simulated register-write request fails with EIO, Configure and Disable both return
    // 1.
    fpga().failRequest(yarolumo::kIoctlWriteRegister, EIO);
    EXPECT_EQ(ML_FpgaScaler_Configure(m_handle, 1, VIDEO_OUT_FORMAT_1080P25, 0, 1, 1280, 720, 0), 1);
    EXPECT_EQ(ML_FpgaScaler_Disable(m_handle, 1), 1);
}

}  // namespace
