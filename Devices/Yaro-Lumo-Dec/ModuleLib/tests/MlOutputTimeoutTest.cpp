// Output set-ups that wait out their hardware's time-outs (a second or more
// each): PLLs that never lock, an SDI port that never comes ready, and an
// EDID walked to its end.

#include "MlOutputsFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using simboard::HdmiSink;

class MlOutputTimeoutTest : public mltest::OutputsFixture
{
};

TEST_F(MlOutputTimeoutTest, APllThatNeverLocksFailsTheHdmiStartUp)
{
    struct Case {
        bool iopllLocks;
        bool fpllLocks;
        char const* message;
    };
    const Case cases[] = {{false, true, "Error: HDMI IOPLL lock"},
                          {true, false, "Error: HDMI FPLL lock"}};
    fpga().setHdmiSink(HdmiSink::Hdmi14);
    for (const Case& c : cases) {
        fpga().setHdmiPllLock(c.iopllLocks, c.fpllLocks);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR,
                                       VIDEO_OUT_FORMAT_1080P60),
                  1);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, std::string("ERROR: ") + c.message + "\n");
        EXPECT_TRUE(m_channel.logged(BV_TRACE_ERROR, c.message)) << c.message;
        EXPECT_FALSE(fpga().hdmi().running) << c.message;
    }
}

TEST_F(MlOutputTimeoutTest, ASinkWithoutAnHdmiBlockGetsDvi)
{
    fpga().setHdmiSink(HdmiSink::NoHdmiBlock);
    _HDMI_EDID edid{1, 1, 1, 1, 1};
    ASSERT_EQ(ML_HdmiOut_ReadEdid(m_handle, &edid), 0);
    EXPECT_EQ(edid.maxTmdsMhz + edid.scramblingBelow340 + edid.scdcPresent, 0u);
    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_DVI, VIDEO_OUT_FORMAT_1080P60), 0);
    const simboard::SimHdmiView hdmi = fpga().hdmi();
    EXPECT_TRUE(hdmi.running);
    EXPECT_FALSE(hdmi.hdmi);
    EXPECT_TRUE(hdmi.rgb);
    EXPECT_FALSE(hdmi.scrambling);
    EXPECT_EQ(fpga().scdcRegister(0x20), 0u);
}

TEST_F(MlOutputTimeoutTest, AnSdiPortThatNeverComesReadyFailsItsFormatSetUp)
{
    // The ready bit reads busy for longer than the 200 polls allowed.
    fpga().setSdiBusyPolls(1000);
    ASSERT_EQ(LL_SdiOutWriteRegister(m_handle, VIDEO_OUT_PORT_HD, 1, 0), 1);
    EXPECT_EQ(ML_SdiOut_SetFormat(m_handle, VIDEO_OUT_PORT_HD, VIDEO_OUT_FORMAT_1080I50), 1);
    EXPECT_FALSE(fpga().sdiPort(VIDEO_OUT_PORT_HD).formatSet);
}

}  // namespace
