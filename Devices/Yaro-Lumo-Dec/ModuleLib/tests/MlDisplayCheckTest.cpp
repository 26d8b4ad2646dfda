// Every output set to one HD and one SD format with a fixed colour from the
// frame generators, in the order the bench's display check uses, and the
// state that leaves in the simulated board.

#include "MlOutputsFixture.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned kHd = VIDEO_OUT_PORT_HD;
constexpr unsigned kSd = VIDEO_OUT_PORT_SD;
const unsigned char kColour[3] = {0x51, 0x5A, 0xF0};

struct DisplayCase {
    unsigned hdFormat;
    unsigned sdFormat;
    bool copy;  // the SD port repeats the HD output
    // What the simulator should show.
    unsigned hdRateCode;
    unsigned sdRateCode;
    unsigned vic;
    int hdTotalLines;
    simboard::CompositeStandard standard;
};

class MlDisplayCheckTest : public mltest::OutputsFixture,
                           public ::testing::WithParamInterface<DisplayCase>
{
protected:
    MlDisplayCheckTest() : OutputsFixture(mltest::firstGeneration()) {}

    // The results are not looked at, as on the bench; the state is.
    void displayCheck(const DisplayCase& c)
    {
        const unsigned sdPortFormat = c.copy ? c.hdFormat : c.sdFormat;
        ML_CvbsOut_Disable(m_handle);
        ML_SdiOut_FrameGenDisable(m_handle, kHd);
        ML_SdiOut_FrameGenDisable(m_handle, kSd);
        ML_SdiOut_Init(m_handle, kHd);
        ML_SdiOut_Init(m_handle, kSd);
        ML_SdiOut_SetFormat(m_handle, kHd, c.hdFormat);
        ML_SdiOut_SetFormat(m_handle, kSd, sdPortFormat);
        ML_SdiOut_SetSource(m_handle, kHd, SDI_OUT_SOURCE_OWN);
        ML_SdiOut_SetSource(m_handle, kSd, c.copy ? SDI_OUT_SOURCE_HD : SDI_OUT_SOURCE_OWN);
        ML_SdiOut_AudioConfigure(m_handle, kHd, 15, AUDIO_OUT_MODE_PCM);
        ML_SdiOut_AudioConfigure(m_handle, kSd, 15, AUDIO_OUT_MODE_PCM);
        ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR, c.hdFormat);
        ML_HdmiOut_AudioConfigure(m_handle, 4, AUDIO_OUT_MODE_PCM);
        ML_CvbsOut_SetFormat(m_handle, c.sdFormat);
        ML_CvbsOut_SetPattern(m_handle, CVBS_OUT_PATTERN_OFF);
        ML_FpgaColorConverter_Init(m_handle, kHd, c.hdFormat, 0, 1);
        ML_FpgaColorConverter_Init(m_handle, kSd, c.sdFormat, 0, 1);
        ML_FpgaColorConverter_Flush(m_handle, kHd);
        ML_FpgaColorConverter_Flush(m_handle, kSd);
        ML_SdiOut_FrameGenFormat(m_handle, kHd, c.hdFormat);
        ML_SdiOut_FrameGenFormat(m_handle, kSd, c.sdFormat);
        ML_SdiOut_FrameGenEnable(m_handle, kHd, 0);
        ML_SdiOut_FrameGenEnable(m_handle, kSd, 0);
        ML_SdiOut_FrameGenColor(m_handle, kHd, kColour);
        ML_SdiOut_FrameGenColor(m_handle, kSd, kColour);
    }
};

TEST_P(MlDisplayCheckTest, EveryOutputShowsItsFormatAndTheColour)
{
    const DisplayCase& c = GetParam();
    fpga().setHdmiSink(simboard::HdmiSink::Hdmi14);
    displayCheck(c);
    ASSERT_EQ(ML_Board_Close(m_handle), 0);  // the hardware keeps the settings
    m_handle = nullptr;

    EXPECT_EQ(fpga().reg(0x1C), 0x101u);
    mltest::expectDisplayCheckOutputs(m_board, {c.hdRateCode, c.sdRateCode, c.copy, c.vic,
                                                 c.hdTotalLines, c.standard});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MlDisplayCheckTest,
    ::testing::Values(DisplayCase{VIDEO_OUT_FORMAT_1080I50, VIDEO_OUT_FORMAT_PAL, false, 5, 1, 20,
                                  1125, simboard::CompositeStandard::Pal},
                      DisplayCase{VIDEO_OUT_FORMAT_720P50, VIDEO_OUT_FORMAT_PAL, true, 8, 8, 19,
                                  750, simboard::CompositeStandard::Pal},
                      DisplayCase{VIDEO_OUT_FORMAT_720P59, VIDEO_OUT_FORMAT_NTSC, false, 7, 0, 4,
                                  750, simboard::CompositeStandard::Ntsc}));

}  // namespace
