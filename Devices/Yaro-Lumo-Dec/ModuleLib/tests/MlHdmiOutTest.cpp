// The HDMI transmitter on the simulated board: start-up for sinks of each
// kind, InfoFrames, audio and the sink's capabilities.

#include "MlOutputsFixture.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using simboard::HdmiSink;

// Extends the shared outputs fixture with readers for the two PLLs' reconfiguration registers, so
// tests can compare whole parameter sets after a start-up.
class MlHdmiOutTest : public mltest::OutputsFixture
{
protected:
    // What the start-up left in the PLLs' reconfiguration registers.
    std::array<uint32_t, 6> pll(unsigned space, const unsigned (&regs)[6])
    {
        std::array<uint32_t, 6> values{};
        // Reads the six addresses of the given register space in the order of regs, so the result
        // lines up with the expected arrays in the tests.
        for (int at = 0; at < 6; ++at)
            values[at] = fpga().hdmiRegister(space, regs[at]);
        return values;
    }
    // Space 0 holds the IOPLL's registers and space 1 the FPLL's. These address lists fix the
    // order in which every expected array below is written.
    std::array<uint32_t, 6> iopll() { return pll(0, {0x90, 0xA0, 0xC0, 0xC1, 0x20, 0x40}); }
    std::array<uint32_t, 6> fpll() { return pll(1, {0x12B, 0x12C, 0x133, 0x134, 0x135, 0x136}); }
};

// An HDMI 1.4 sink's EDID has no HDMI 2.0 capabilities. So 1080p25 goes out unscrambled at the
// 1/10 TMDS ratio, with no SCDC traffic.
TEST_F(MlHdmiOutTest, HdFormatToAnHdmi14Sink)
{
    fpga().setHdmiSink(HdmiSink::Hdmi14);
    // Every field starts at 1, so the test proves ReadEdid writes zeros for capabilities the sink
    // lacks rather than leaving the caller's values.
    _HDMI_EDID edid{1, 1, 1, 1, 1};
    ASSERT_EQ(ML_HdmiOut_ReadEdid(m_handle, &edid), 0);
    // The fields are unsigned, so a sum of 0 means each one is 0.
    EXPECT_EQ(edid.maxTmdsMhz + edid.scramblingBelow340 + edid.scdcPresent, 0u);

    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR, VIDEO_OUT_FORMAT_1080P25),
              0);
    const simboard::SimHdmiView hdmi = fpga().hdmi();
    EXPECT_TRUE(hdmi.running);
    EXPECT_TRUE(hdmi.hdmi);
    EXPECT_FALSE(hdmi.rgb);
    EXPECT_FALSE(hdmi.scrambling);
    EXPECT_FALSE(hdmi.tmdsRatio40);
    EXPECT_TRUE(hdmi.lowRate);
    // 33 is the CEA-861 video code for 1080p at 25 Hz.
    EXPECT_EQ(hdmi.vic, 33u);
    EXPECT_FALSE(hdmi.pixelRepetition);
    EXPECT_EQ(hdmi.sdConfiguration, 0u);
    // These satisfy 128 × fs × CTS = f_TMDS × N for 48 kHz audio. 128 × 48000 × 74250 equals 74.25
    // MHz × 6144, so CTS is the TMDS clock in kHz.
    EXPECT_EQ(hdmi.audioCts, 74250u);
    EXPECT_EQ(hdmi.audioN, 6144u);
    // YCbCr, 16:9, HD colorimetry, limited range: the sum of the frame's
    // bytes with the checksum is 0 modulo 256.
    EXPECT_EQ(fpga().reg(0x1A00C), 0x543076u);
    EXPECT_EQ(fpga().reg(0x1A01C), 0xD26u);
    EXPECT_EQ(fpga().reg(0x1A020), 0xC03u);
    EXPECT_EQ(iopll(), (std::array<uint32_t, 6>{0x404, 0x10000, 0x1010, 0x1010, 0x10, 0xC0}));
    EXPECT_EQ(fpga().hdmiRegister(0, 0), 1u);
    EXPECT_EQ(fpll(), (std::array<uint32_t, 6>{0x19, 0xA, 0x42, 0x50, 0x3, 0x21}));
    EXPECT_EQ(fpga().hdmiRegister(1, 0x100), 2u);
    EXPECT_EQ(fpga().hdmiRegister(1, 0), 3u);
    // The clock generator's ten MultiSynth 2 bytes for this HD rate, compared as a whole; the I2C
    // test holds the fractional set for comparison.
    const std::array<uint8_t, 10> integerRate{{0x00, 0x06, 0, 0, 0, 0, 0x01, 0, 0, 0}};
    EXPECT_EQ(m_board.clockGenerator().multiSynth2, integerRate);
    EXPECT_TRUE(m_board.clockGenerator().output2Enabled);
    EXPECT_TRUE(m_channel.records().empty());  // nothing to report without SCDC
}

// Registers 0x134 and 0x136 are preset with every bit set. The start-up merges its field into
// each, so the result is the preset's bits outside the mask ORed with the new field.
TEST_F(MlHdmiOutTest, FpllMergeKeepsTheBitsOutsideEachMask)
{
    fpga().setHdmiSink(HdmiSink::Hdmi14);
    ASSERT_EQ(ML_HdmiOut_WriteTxRegister(m_handle, 0x134, 0xFF, 1), 0);
    ASSERT_EQ(ML_HdmiOut_WriteTxRegister(m_handle, 0x136, 0xFF, 1), 0);
    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_RGB, VIDEO_OUT_FORMAT_720P50), 0);
    // 0xFF & ~0x7C = 0x83, and with the field 0x50 that gives 0xD3.
    EXPECT_EQ(fpga().hdmiRegister(1, 0x134), 0x83u | 0x50u);  // mask 0x7C
    // 0xFF & ~0x3F = 0xC0, and with the field 0x21 that gives 0xE1.
    EXPECT_EQ(fpga().hdmiRegister(1, 0x136), 0xC0u | 0x21u);  // mask 0x3F
    EXPECT_TRUE(fpga().hdmi().rgb);
}

// An HDMI 2.0 sink advertises 600 MHz TMDS, scrambling below 340 MHz and SCDC. So 4K50, at 594
// MHz, needs the 1/40 ratio, scrambling and SCDC writes.
TEST_F(MlHdmiOutTest, UhdFiftyToAnHdmi20SinkScramblesAndTellsTheSink)
{
    fpga().setHdmiSink(HdmiSink::Hdmi20);
    _HDMI_EDID edid{};
    ASSERT_EQ(ML_HdmiOut_ReadEdid(m_handle, &edid), 0);
    EXPECT_EQ(edid.maxTmdsMhz, 600u);
    EXPECT_EQ(edid.scramblingBelow340, 1u);
    EXPECT_EQ(edid.scdcPresent, 1u);
    EXPECT_EQ(edid.scdcSinkVersion, 1u);
    EXPECT_EQ(edid.scdcSourceVersion, 1u);

    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR, VIDEO_OUT_FORMAT_UHDP50),
              0);
    const simboard::SimHdmiView hdmi = fpga().hdmi();
    EXPECT_TRUE(hdmi.running);
    EXPECT_TRUE(hdmi.tmdsRatio40);
    EXPECT_TRUE(hdmi.scrambling);
    EXPECT_FALSE(hdmi.lowRate);
    // 96 is the CEA-861 code for 3840x2160p50. CTS is again the TMDS clock in kHz: 594 MHz gives
    // 594000.
    EXPECT_EQ(hdmi.vic, 96u);
    EXPECT_EQ(hdmi.audioCts, 594000u);
    EXPECT_EQ(fpga().scdcRegister(0x20), 3u);  // ratio 1/40 and scrambling
    // SCDC offset 2 takes the source version, here 1, matching the version the sink advertised.
    EXPECT_EQ(fpga().scdcRegister(2), 1u);
    // The last FPLL register, 0x136, takes a different field here than the 0x21 of the HD rate.
    EXPECT_EQ(fpll()[5], 0x25u);
    EXPECT_TRUE(m_channel.logged(BV_TRACE_INFO, "HDMI: TMDS clock is detected"));
}

// 1080p50 runs at 148.5 MHz, below 340, so the ratio stays 1/10. Scrambling is on only because
// this sink's EDID asks for it below 340, so SCDC 0x20 holds just the scrambling bit: 1 rather
// than 3.
TEST_F(MlHdmiOutTest, BelowThreeFortyTheSinksScramblingChoiceDecides)
{
    fpga().setHdmiSink(HdmiSink::Hdmi20);
    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR, VIDEO_OUT_FORMAT_1080P50),
              0);
    EXPECT_TRUE(fpga().hdmi().scrambling);
    EXPECT_FALSE(fpga().hdmi().tmdsRatio40);
    EXPECT_EQ(fpga().scdcRegister(0x20), 1u);
}

// When the forum's capability block does not directly follow the HDMI block, the reader treats the
// sink as having none and zeroes all five fields.
TEST_F(MlHdmiOutTest, ForumBlockNotRightAfterTheHdmiBlockCountsAsNone)
{
    fpga().setHdmiSink(HdmiSink::Hdmi20Apart);
    _HDMI_EDID edid{1, 1, 1, 1, 1};
    ASSERT_EQ(ML_HdmiOut_ReadEdid(m_handle, &edid), 0);
    EXPECT_EQ(edid.maxTmdsMhz + edid.scramblingBelow340 + edid.scdcPresent +
                  edid.scdcSinkVersion + edid.scdcSourceVersion,
              0u);
    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR, VIDEO_OUT_FORMAT_UHDP50),
              0);
    EXPECT_TRUE(fpga().hdmi().scrambling);  // from the format alone
    EXPECT_EQ(fpga().scdcRegister(0x20), 0u);  // no SCDC access
    EXPECT_EQ(fpga().scdcRegister(2), 0u);
}

// PAL and NTSC each get their own SD configuration value, and both send every pixel twice on the
// link.
TEST_F(MlHdmiOutTest, SdFormatsRepeatPixels)
{
    fpga().setHdmiSink(HdmiSink::Hdmi14);
    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR, VIDEO_OUT_FORMAT_PAL), 0);
    simboard::SimHdmiView hdmi = fpga().hdmi();
    EXPECT_EQ(hdmi.sdConfiguration, 1u);
    // 21 is the CEA-861 code for 576i at 50 Hz, 4:3.
    EXPECT_EQ(hdmi.vic, 21u);
    EXPECT_TRUE(hdmi.pixelRepetition);
    const uint32_t avi = fpga().reg(0x1A00C);
    EXPECT_EQ((avi >> 21) & 3, 1u);  // SD colorimetry
    EXPECT_EQ((avi >> 19) & 3, 1u);  // 4:3
    // The clock generator is reprogrammed for the SD rate, so byte 1 of MultiSynth 2 changes from
    // the HD value 0x06.
    EXPECT_EQ(m_board.clockGenerator().multiSynth2[1], 0x14u);
    // One call changes both the mode and the standard. DVI carries no InfoFrames and is sent as
    // RGB.
    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_DVI, VIDEO_OUT_FORMAT_NTSC), 0);
    hdmi = fpga().hdmi();
    EXPECT_EQ(hdmi.sdConfiguration, 3u);
    EXPECT_FALSE(hdmi.hdmi);
    EXPECT_TRUE(hdmi.rgb);
}

// The first argument and the mode set both the transmitter's audio register and the audio
// InfoFrame words at 0x1A024 and 0x1A028.
TEST_F(MlHdmiOutTest, AudioConfigurationAndItsInfoFrame)
{
    ASSERT_EQ(ML_HdmiOut_AudioConfigure(m_handle, 4, AUDIO_OUT_MODE_PCM), 0);
    EXPECT_EQ(fpga().hdmi().audioConfiguration, 0x78u);
    EXPECT_EQ((fpga().reg(0x1A024) >> 8) & 7, 7u);  // channel count
    EXPECT_EQ(fpga().reg(0x1A024), 0x60F2Fu);
    EXPECT_EQ(fpga().reg(0x1A028), 0x1Fu);
    ASSERT_EQ(ML_HdmiOut_AudioConfigure(m_handle, 2, 2), 0);
    EXPECT_EQ(fpga().hdmi().audioConfiguration, 0x1Du);
    // Compressed: coding type 2, no channel count or frequency.
    EXPECT_EQ(fpga().reg(0x1A024), 0x1032u);
    // Cleared so the empty-log check below covers only the two refused calls.
    fpga().clearLog();
    // 5 as the first argument and 4 as the mode are each refused before any FPGA access, with an
    // error trace.
    EXPECT_EQ(ML_HdmiOut_AudioConfigure(m_handle, 5, 0), 1);
    EXPECT_EQ(ML_HdmiOut_AudioConfigure(m_handle, 1, 4), 1);
    EXPECT_TRUE(fpga().log().empty());
    EXPECT_TRUE(m_channel.logged(BV_TRACE_ERROR, "Error: HDMI audio configure"));
}

// A mode of 3, the format count itself and a null EDID pointer each fail with 1 before any FPGA or
// I2C traffic.
TEST_F(MlHdmiOutTest, RefusedArgumentsTouchNothing)
{
    EXPECT_EQ(ML_HdmiOut_SetFormat(m_handle, 3, VIDEO_OUT_FORMAT_720P50), 1);
    EXPECT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_DVI, VIDEO_OUT_FORMAT_COUNT), 1);
    EXPECT_EQ(ML_HdmiOut_ReadEdid(m_handle, nullptr), 1);
    EXPECT_TRUE(fpga().log().empty());
    EXPECT_TRUE(m_board.i2cTransfers().empty());
}

// With no sink on the simulator, every DDC read fails, yet SetFormat still starts the output;
// reading the EDID is not needed to start.
TEST_F(MlHdmiOutTest, WithoutASinkTheCapabilitiesFailAndTheOutputStillStarts)
{
    _HDMI_EDID edid{};
    EXPECT_EQ(ML_HdmiOut_ReadEdid(m_handle, &edid), 1);
    EXPECT_EQ(ML_HdmiOut_DdcRead(m_handle, 0xA0, 0, nullptr), 1);
    unsigned char byte = 0;
    EXPECT_EQ(ML_HdmiOut_DdcRead(m_handle, 0xA0, 0, &byte), 1);  // the DDC reports an error
    ASSERT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR, VIDEO_OUT_FORMAT_720P60),
              0);
    EXPECT_TRUE(fpga().hdmi().running);
    ASSERT_EQ(ML_HdmiOut_Disable(m_handle), 0);
    // Disable leaves 0x1A004 at 0x1E01 and the transmitter stopped.
    EXPECT_EQ(fpga().reg(0x1A004), 0x1E01u);
    EXPECT_FALSE(fpga().hdmi().running);
}

// A NACK from the clock generator aborts SetFormat before the transmitter starts. The error goes
// both to stderr with an "ERROR: " prefix and to the channel as an error trace.
TEST_F(MlHdmiOutTest, AFailedClockSetUpStopsTheStartUpWithItsMessage)
{
    m_board.setI2cNack(simboard::kClockGenerator, true);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ML_HdmiOut_SetFormat(m_handle, HDMI_OUT_MODE_HDMI_YCBCR, VIDEO_OUT_FORMAT_720P60),
              1);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("ERROR: Error: HDMI SI5338 clock configuration\n"), std::string::npos)
        << printed;
    EXPECT_TRUE(m_channel.logged(BV_TRACE_ERROR, "Error: HDMI SI5338 clock configuration"));
    EXPECT_FALSE(fpga().hdmi().running);
}

}  // namespace
