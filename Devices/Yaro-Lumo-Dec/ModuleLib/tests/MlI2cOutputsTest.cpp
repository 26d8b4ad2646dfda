// The output devices on the I2C buses: composite encoder, SI5338 clock
// generator and analog audio codec, on the simulated board.

#include "MlOutputsFixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using simboard::kAudioCodec;
using simboard::kClockGenerator;
using simboard::kCompositeEncoder;
using Writes = std::vector<std::pair<unsigned, unsigned>>;

// Uses the shared outputs fixture unchanged. Its i2cWrites() keeps only the single-message,
// two-byte writes addressed to one device.
class MlI2cOutputsTest : public mltest::OutputsFixture
{
};

// Each standard's register list is written to the encoder twice in a row, so the 88 writes split
// into two identical halves of 44.
TEST_F(MlI2cOutputsTest, CompositeEncoderGetsItsListTwicePerStandard)
{
    struct Case {
        unsigned format;
        simboard::CompositeStandard standard;
        unsigned register28;
    };
    // register28 is the third entry of each list, and its value tells PAL from NTSC.
    const Case cases[] = {{VIDEO_OUT_FORMAT_PAL, simboard::CompositeStandard::Pal, 0x21},
                          {VIDEO_OUT_FORMAT_NTSC, simboard::CompositeStandard::Ntsc, 0x19}};
    std::vector<Writes> lists;
    for (const Case& c : cases) {
        // Cleared for each case, so the NTSC count does not include PAL's writes.
        m_board.clearI2cTransfers();
        ASSERT_EQ(ML_CvbsOut_SetFormat(m_handle, c.format), 0);
        EXPECT_TRUE(m_board.composite().powered);
        EXPECT_EQ(m_board.composite().standard, c.standard);
        const auto all = i2cWrites(kCompositeEncoder);
        ASSERT_EQ(all.size(), 88u);
        const Writes first(all.begin(), all.begin() + 44);
        EXPECT_EQ(first, Writes(all.begin() + 44, all.end()));
        EXPECT_EQ(first[2], std::make_pair(0x28u, c.register28));
        // Each list starts at register 0x26 and ends by writing 0 to 0x6F.
        EXPECT_EQ(first.front().first, 0x26u);
        EXPECT_EQ(first.back(), std::make_pair(0x6Fu, 0u));
        lists.push_back(first);
    }
    // The same registers in the same order; ten values differ.
    unsigned differing = 0;
    // Compares the PAL and NTSC lists entry by entry, requiring equal addresses while counting
    // value differences.
    for (size_t at = 0; at < 44; ++at) {
        EXPECT_EQ(lists[0][at].first, lists[1][at].first);
        differing += lists[0][at].second != lists[1][at].second;
    }
    EXPECT_EQ(differing, 10u);
}

// The encoder is powered before the format is checked. A refused HD format therefore leaves it
// powered, with none of its registers written.
TEST_F(MlI2cOutputsTest, CompositeRefusesAnHdFormatAfterPoweringTheEncoder)
{
    EXPECT_EQ(ML_CvbsOut_SetFormat(m_handle, VIDEO_OUT_FORMAT_720P25), 1);
    EXPECT_TRUE(m_board.composite().powered);
    EXPECT_TRUE(i2cWrites(kCompositeEncoder).empty());
}

TEST_F(MlI2cOutputsTest, CompositePatternAndPowerOff)
{
    ASSERT_EQ(ML_CvbsOut_SetFormat(m_handle, VIDEO_OUT_FORMAT_PAL), 0);
    // The pattern switch toggles bit 7 of register 0x3A and keeps the other bits: 0x9A on, 0x1A
    // off.
    ASSERT_EQ(ML_CvbsOut_SetPattern(m_handle, CVBS_OUT_PATTERN_ON), 0);
    EXPECT_TRUE(m_board.composite().testPattern);
    EXPECT_EQ(m_board.i2cRegister(kCompositeEncoder, 0x3A).value_or(0), 0x9Au);
    ASSERT_EQ(ML_CvbsOut_SetPattern(m_handle, CVBS_OUT_PATTERN_OFF), 0);
    EXPECT_EQ(m_board.i2cRegister(kCompositeEncoder, 0x3A).value_or(0), 0x1Au);
    // Cleared so the refused value 2 is shown to cause no I2C transfer at all.
    m_board.clearI2cTransfers();
    EXPECT_EQ(ML_CvbsOut_SetPattern(m_handle, 2), 1);
    EXPECT_TRUE(m_board.i2cTransfers().empty());

    // Disable powers the encoder down and resets its standard, so a later valid pattern call
    // fails.
    ASSERT_EQ(ML_CvbsOut_Disable(m_handle), 0);
    EXPECT_FALSE(m_board.composite().powered);
    EXPECT_EQ(m_board.composite().standard, simboard::CompositeStandard::Unknown);
    EXPECT_EQ(ML_CvbsOut_SetPattern(m_handle, CVBS_OUT_PATTERN_OFF), 1);  // no answer
}

// One past VIDEO_OUT_REF_CLK_LAST is outside the table and fails before any I2C transfer.
TEST_F(MlI2cOutputsTest, ClockOutsideTheTableIsRefusedWithoutAnyTransfer)
{
    EXPECT_EQ(ML_SI5338_SetClock(m_handle, ML_I2C_SI5338, VIDEO_OUT_REF_CLK_LAST + 1), 1);
    EXPECT_TRUE(m_board.i2cTransfers().empty());
}

// With register 230 preset to 0xF7, the change first writes 230 with bit 2 set (0xF7), then
// registers 75 to 84, then 230 with bit 2 cleared (0xF3). That is 1 + 10 + 1 = 12 writes.
TEST_F(MlI2cOutputsTest, ClockChangeHoldsOutputTwoOffWhileItsParametersChange)
{
    m_board.setI2cRegister(kClockGenerator, 230, 0xF7);
    ASSERT_EQ(ML_SI5338_SetClock(m_handle, ML_I2C_SI5338, VIDEO_OUT_REF_CLK_HD_FRACTIONAL), 0);
    const auto all = i2cWrites(kClockGenerator);
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all.front(), std::make_pair(230u, 0xF7u));
    EXPECT_EQ(all.back(), std::make_pair(230u, 0xF3u));  // the other bits as read
    for (unsigned at = 0; at < 10; ++at)
        EXPECT_EQ(all[1 + at].first, 75 + at);
    const simboard::SimClockGeneratorView clock = m_board.clockGenerator();
    EXPECT_TRUE(clock.output2Enabled);
    // Ten bytes for the fractional HD rate; the HDMI test expects the integer set at byte 0, 2 and
    // 6 differently.
    const std::array<uint8_t, 10> fractional{{0x02, 0x06, 0x18, 0, 0, 0, 0x7D, 0, 0, 0}};
    EXPECT_EQ(clock.multiSynth2, fractional);

    // While the device NACKs, SetClock answers 1.
    m_board.setI2cNack(kClockGenerator, true);
    EXPECT_EQ(ML_SI5338_SetClock(m_handle, ML_I2C_SI5338, VIDEO_OUT_REF_CLK_SD), 1);
}

// Init writes 17 registers, from (0, 0) to (101, 1). Unmute and Mute then act on all four outputs,
// two balanced and two unbalanced.
TEST_F(MlI2cOutputsTest, CodecInitialisesThenMutesAndUnmutesAllFourOutputs)
{
    ASSERT_EQ(ML_AudioCodec_Init(m_handle), 0);
    const auto all = i2cWrites(kAudioCodec);
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all.front(), std::make_pair(0u, 0u));
    EXPECT_EQ(all.back(), std::make_pair(101u, 1u));

    ASSERT_EQ(ML_AudioCodec_Unmute(m_handle), 0);
    simboard::SimAudioCodecView codec = m_board.audioCodec();
    // The view holds each group as a two-element array, so both entries of each group are checked.
    for (const auto* pair : {codec.balanced, codec.unbalanced}) {
        EXPECT_FALSE(pair[0].muted);
        EXPECT_FALSE(pair[1].muted);
    }
    EXPECT_EQ(m_board.i2cRegister(kAudioCodec, 86).value_or(0), 0x0Bu);  // bit 1 kept
    ASSERT_EQ(ML_AudioCodec_Mute(m_handle), 0);
    codec = m_board.audioCodec();
    for (const auto* pair : {codec.balanced, codec.unbalanced}) {
        EXPECT_TRUE(pair[0].muted);
        EXPECT_TRUE(pair[1].muted);
    }
    EXPECT_EQ(m_board.i2cRegister(kAudioCodec, 51).value_or(0), 0x06u);

    // After a NACK, both Init and Unmute report 1.
    m_board.setI2cNack(simboard::kAudioCodec, true);
    EXPECT_EQ(ML_AudioCodec_Init(m_handle), 1);
    EXPECT_EQ(ML_AudioCodec_Unmute(m_handle), 1);
}

// One row of the volume table: the output group, the balanced mode (unused for unbalanced rows),
// the level, and the attenuation and gain expected on both outputs.
struct VolumeCase {
    bool balanced;
    unsigned mode;  // balanced mode
    int level;
    unsigned attenuation;
    unsigned gain;
};

class MlAudioVolumeTest : public MlI2cOutputsTest,
                          public ::testing::WithParamInterface<VolumeCase>
{
};

TEST_P(MlAudioVolumeTest, LevelGivesAttenuationAndGainOnBothOutputs)
{
    const VolumeCase& c = GetParam();
    ASSERT_EQ(ML_AudioCodec_Init(m_handle), 0);
    ASSERT_EQ(ML_AudioCodec_Unmute(m_handle), 0);
    // A gain left from before must go.
    const int loud = 9;
    // Level 9 is set first so that a gain is left behind; each row then checks that its own level
    // clears or replaces it.
    if (c.balanced) {
        ASSERT_EQ(ML_AudioCodec_SetBalancedVolume(m_handle, c.mode, loud), 0);
        ASSERT_EQ(ML_AudioCodec_SetBalancedVolume(m_handle, c.mode, c.level), 0);
    } else {
        ASSERT_EQ(ML_AudioCodec_SetUnbalancedVolume(m_handle, loud), 0);
        ASSERT_EQ(ML_AudioCodec_SetUnbalancedVolume(m_handle, c.level), 0);
    }
    const simboard::SimAudioCodecView codec = m_board.audioCodec();
    const simboard::SimAudioCodecOutput* outputs = c.balanced ? codec.balanced : codec.unbalanced;
    for (int output = 0; output < 2; ++output) {
        EXPECT_EQ(outputs[output].attenuation, c.attenuation) << output;
        EXPECT_EQ(outputs[output].gain, c.gain) << output;
        EXPECT_FALSE(outputs[output].muted) << output;  // the low bits stay
    }
    // 82 and 47 are the balanced and unbalanced volume registers; bit 7 must read set after either
    // call.
    const unsigned volume = c.balanced ? 82 : 47;
    EXPECT_EQ(m_board.i2cRegister(kAudioCodec, volume).value_or(0) & 0x80, 0x80u);
}

// At -41 and below, attenuation is 127. From -40 upward, each level removes 2 (mode 0: -40 gives
// 106, 0 gives 26, 1 gives 24). Past 1, attenuation holds and the excess becomes gain: unbalanced
// 3 gives 12 and gain 2, mode 1 at 6 gives 0 and gain 5.
INSTANTIATE_TEST_SUITE_P(
    Levels, MlAudioVolumeTest,
    ::testing::Values(VolumeCase{true, 0, -41, 127, 0}, VolumeCase{true, 1, -41, 127, 0},
                      VolumeCase{true, 0, -128, 127, 0}, VolumeCase{true, 0, -40, 106, 0},
                      VolumeCase{true, 1, -40, 82, 0}, VolumeCase{true, 0, 0, 26, 0},
                      VolumeCase{true, 1, 0, 2, 0}, VolumeCase{true, 0, 1, 24, 0},
                      VolumeCase{true, 1, 1, 0, 0}, VolumeCase{true, 2, 2, 24, 1},
                      VolumeCase{true, 1, 6, 0, 5}, VolumeCase{false, 0, -41, 127, 0},
                      VolumeCase{false, 0, -40, 94, 0}, VolumeCase{false, 0, 0, 14, 0},
                      VolumeCase{false, 0, 1, 12, 0}, VolumeCase{false, 0, 3, 12, 2}));

}  // namespace
