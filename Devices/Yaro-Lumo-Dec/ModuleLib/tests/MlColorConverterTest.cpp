// The colour converters: which matrix each path gets for SD and HD formats
// and both colorimetries, the ranges, and the flush.

#include "LlTestSupport.h"
#include "ModuleLib.h"

#include <gtest/gtest.h>

namespace {

class MlColorConverterTest : public lltest::BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        open();
    }

    // Compares all nine coefficients of the converter at base, naming the row and column in any
    // failure.
    void expectMatrix(uint32_t base, const ML_COLOR_MATRIX& matrix)
    {
        const simboard::SimColorConverterView view = fpga().colorConverter(base);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                EXPECT_EQ(view.matrix[row][col], matrix[row][col]) << row << "," << col;
    }
};

// One table row holds the Init arguments and the matrices expected in the SDI-path (or SD)
// converter and, for port 1, in the HDMI converter.
struct MatrixCase {
    unsigned port;
    unsigned format;
    unsigned bt601;
    unsigned hdmiMode;
    const ML_COLOR_MATRIX* sdi;   // converter of the SDI path (or the SD one)
    const ML_COLOR_MATRIX* hdmi;  // null for port 0
    bool hdmiRgb;
};

// HD formats with bt601 set get SdToHd, SD formats with bt601 clear get HdToSd, and matching
// colorimetry gets Identity. The HDMI converter follows the SDI matrix for HDMI_YCBCR, while
// HDMI_RGB and DVI get YCbCrToRgb with RGB output.
const MatrixCase kMatrices[] = {
    {1, VIDEO_OUT_FORMAT_1080I50, 0, HDMI_OUT_MODE_HDMI_YCBCR, &ML_ColorMatrixIdentity,
     &ML_ColorMatrixIdentity, false},
    {1, VIDEO_OUT_FORMAT_1080I50, 1, HDMI_OUT_MODE_HDMI_YCBCR, &ML_ColorMatrixSdToHd,
     &ML_ColorMatrixSdToHd, false},
    {1, VIDEO_OUT_FORMAT_720P50, 1, HDMI_OUT_MODE_HDMI_RGB, &ML_ColorMatrixSdToHd,
     &ML_ColorMatrixYCbCrToRgb, true},
    {1, VIDEO_OUT_FORMAT_PAL, 0, HDMI_OUT_MODE_DVI, &ML_ColorMatrixHdToSd,
     &ML_ColorMatrixYCbCrToRgb, true},
    {1, VIDEO_OUT_FORMAT_NTSC, 1, HDMI_OUT_MODE_HDMI_YCBCR, &ML_ColorMatrixIdentity,
     &ML_ColorMatrixIdentity, false},
    {0, VIDEO_OUT_FORMAT_PAL, 0, HDMI_OUT_MODE_HDMI_YCBCR, &ML_ColorMatrixHdToSd, nullptr, false},
    {0, VIDEO_OUT_FORMAT_NTSC, 1, HDMI_OUT_MODE_HDMI_RGB, &ML_ColorMatrixIdentity, nullptr, false},
};

TEST_F(MlColorConverterTest, EachPathGetsTheMatrixOfItsColorimetry)
{
    // Rows run in sequence on one board, so a converter value left from an earlier row would show
    // up as a failure here.
    for (const MatrixCase& c : kMatrices) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " format " << c.format
                                        << " bt601 " << c.bt601 << " hdmi " << c.hdmiMode);
        ASSERT_EQ(ML_FpgaColorConverter_Init(m_handle, c.port, c.format, c.bt601, c.hdmiMode), 0);
        const uint32_t sdiBase = c.port == 1 ? ML_CSC_HD_SDI : ML_CSC_SD;
        expectMatrix(sdiBase, *c.sdi);
        EXPECT_FALSE(fpga().colorConverter(sdiBase).rgb);
        // SDI-path converters keep YCbCr output with the video high limit 0xF00.
        EXPECT_EQ(fpga().colorConverter(sdiBase).highLimit, 0xF00u);
        if (!c.hdmi)
            continue;
        expectMatrix(ML_CSC_HD_HDMI, *c.hdmi);
        const simboard::SimColorConverterView hdmi = fpga().colorConverter(ML_CSC_HD_HDMI);
        EXPECT_EQ(hdmi.rgb, c.hdmiRgb);
        // RGB for HDMI always in full range; YCbCr keeps the video range.
        EXPECT_EQ(hdmi.highLimit, c.hdmiRgb ? 0xFF0u : 0xF00u);
        EXPECT_EQ(hdmi.lowLimit, c.hdmiRgb ? 0u : 0x100u);
    }
}

TEST_F(MlColorConverterTest, LimitedRangeRgbKeepsTheVideoLevels)
{
    // With the arguments 1 and 0, the HDMI converter gives RGB in limited range: limits 0x100 to
    // 0xEB0 rather than 0 to 0xFF0.
    ASSERT_EQ(ML_FpgaColorConverter_Program(m_handle, ML_CSC_HD_HDMI, &ML_ColorMatrixYCbCrToRgb,
                                            1, 0), 0);
    const simboard::SimColorConverterView view = fpga().colorConverter(ML_CSC_HD_HDMI);
    EXPECT_TRUE(view.rgb);
    EXPECT_EQ(view.lowLimit, 0x100u);
    EXPECT_EQ(view.highLimit, 0xEB0u);
    EXPECT_EQ(reg(ML_CSC_HD_HDMI + 0x1C), 0x01000100u);
    expectMatrix(ML_CSC_HD_HDMI, ML_ColorMatrixYCbCrToRgb);
}

TEST_F(MlColorConverterTest, FlushReachesTheConvertersOfThePort)
{
    // Flushing the HD port reaches both HD converters but not the SD one. The SD port flushes only
    // ML_CSC_SD, and port 2 is refused.
    ASSERT_EQ(ML_FpgaColorConverter_Flush(m_handle, VIDEO_OUT_PORT_HD), 0);
    EXPECT_EQ(fpga().colorConverter(ML_CSC_HD_SDI).flushes, 1u);
    EXPECT_EQ(fpga().colorConverter(ML_CSC_HD_HDMI).flushes, 1u);
    EXPECT_EQ(fpga().colorConverter(ML_CSC_SD).flushes, 0u);
    ASSERT_EQ(ML_FpgaColorConverter_Flush(m_handle, VIDEO_OUT_PORT_SD), 0);
    EXPECT_EQ(fpga().colorConverter(ML_CSC_SD).flushes, 1u);
    EXPECT_EQ(ML_FpgaColorConverter_Flush(m_handle, 2), 1);
}

TEST_F(MlColorConverterTest, FailuresAndBadArgumentsAnswerOne)
{
    // Port 2, format 47 and a null matrix are refused. Once register writes fail, Init and Flush
    // answer 1 too.
    EXPECT_EQ(ML_FpgaColorConverter_Init(m_handle, 2, VIDEO_OUT_FORMAT_PAL, 0, 0), 1);
    EXPECT_EQ(ML_FpgaColorConverter_Init(m_handle, 1, 47, 0, 0), 1);
    EXPECT_EQ(ML_FpgaColorConverter_Program(m_handle, ML_CSC_SD, nullptr, 0, 0), 1);
    fpga().failRequest(yarolumo::kIoctlWriteRegister, EIO);
    EXPECT_EQ(ML_FpgaColorConverter_Init(m_handle, 1, VIDEO_OUT_FORMAT_1080I50, 0, 1), 1);
    EXPECT_EQ(ML_FpgaColorConverter_Flush(m_handle, 1), 1);
}

}  // namespace
