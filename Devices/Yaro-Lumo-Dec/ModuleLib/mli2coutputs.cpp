// The output devices on the I2C buses: the composite video encoder (powered
// by GPIO 32), the SI5338 clock generator that gives the HDMI pixel clock,
// and the analog audio codec.

#include "MLOutputs.h"
#include "ModuleLib.h"

#include <cstdint>

namespace {

// One encoder register with its value for each standard; ML_CvbsOut_SetFormat picks the pal column
// only for VIDEO_OUT_FORMAT_PAL, and the ntsc column for every other accepted format.
struct EncoderWrite {
    uint8_t reg;
    uint8_t pal;
    uint8_t ntsc;
};

// The encoder's set-up for both standards, in write order.
constexpr EncoderWrite kEncoderSetUp[] = {
    {0x26, 0x00, 0x00}, {0x27, 0x00, 0x00}, {0x28, 0x21, 0x19}, {0x29, 0x1D, 0x1D},
    {0x2A, 0x00, 0x00}, {0x2B, 0x00, 0x00}, {0x2C, 0x00, 0x00}, {0x2D, 0x20, 0x20},
    {0x42, 0x80, 0x80}, {0x43, 0x80, 0x80}, {0x44, 0x80, 0x80}, {0x45, 0x80, 0x80},
    {0x46, 0x80, 0x80}, {0x47, 0x80, 0x80}, {0x48, 0x80, 0x80}, {0x49, 0x80, 0x80},
    {0x4A, 0x80, 0x80}, {0x4B, 0x80, 0x80}, {0x4C, 0x80, 0x80}, {0x4D, 0x80, 0x80},
    {0x4E, 0x3F, 0x3F}, {0x4F, 0x3F, 0x3F}, {0x50, 0x3F, 0x3F}, {0x51, 0x80, 0x80},
    {0x52, 0x80, 0x80}, {0x53, 0x80, 0x80}, {0x54, 0x0C, 0x0C}, {0x5A, 0x0F, 0x35},
    {0x5B, 0x76, 0x76}, {0x5C, 0xA5, 0xA5}, {0x5D, 0x3A, 0x3A}, {0x5E, 0x2E, 0x2E},
    {0x5F, 0x2E, 0x2E}, {0x61, 0x82, 0x95}, {0x62, 0x2F, 0x3F}, {0x63, 0xCB, 0x1F},
    {0x64, 0x8A, 0x7C}, {0x65, 0x09, 0xF0}, {0x66, 0x2A, 0x21}, {0x6B, 0x00, 0x00},
    {0x6C, 0x06, 0xF2}, {0x6D, 0x20, 0x00}, {0x6E, 0x80, 0x80}, {0x6F, 0x00, 0x00},
};
constexpr uint8_t kEncoderPattern = 0x3A;
// Indexed by the pattern number itself, so the bound of CVBS_OUT_PATTERN_ON in
// ML_CvbsOut_SetPattern must stay below this table's two entries.
constexpr uint8_t kPatternValue[2] = {0x1A, 0x9A};

// The SI5338's MultiSynth 2 parameters (registers 75 to 84) of each clock.
constexpr uint8_t kClockFirstRegister = 75;
// One row per clock number from 0 to VIDEO_OUT_REF_CLK_LAST; ML_SI5338_SetClock writes a row's ten
// bytes in order to the registers starting at kClockFirstRegister.
constexpr uint8_t kClocks[VIDEO_OUT_REF_CLK_LAST + 1][10] = {
    {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
    {0x02, 0x06, 0x18, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x00, 0x00},
    {0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
    {0xB3, 0x1B, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00},
    {0xD8, 0x14, 0x20, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00},
    {0x46, 0x10, 0xE8, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00},
    {0x15, 0x0D, 0x84, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00},
    {0x92, 0x0A, 0x08, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00},
    {0x78, 0x0F, 0x20, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00},
    {0x3A, 0x0C, 0xA8, 0x00, 0x00, 0x00, 0xA7, 0x00, 0x00, 0x00},
    {0xE0, 0x12, 0x80, 0x08, 0x00, 0x00, 0x39, 0x02, 0x00, 0x00},
    {0xE5, 0x0B, 0x04, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00},
    {0xB1, 0x0B, 0x54, 0x04, 0x00, 0x00, 0x5B, 0x01, 0x00, 0x00},
    {0x27, 0x09, 0xBC, 0x00, 0x00, 0x00, 0x47, 0x00, 0x00, 0x00},
    {0x55, 0x05, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00},
};
constexpr uint8_t kOutputDisables = 230;
// Bit 2 of register kOutputDisables; ML_SI5338_SetClock sets it while it rewrites the MultiSynth 2
// registers and clears it afterwards, leaving the register's other bits as they were read.
constexpr uint8_t kOutput2Disabled = 1u << 2;

struct CodecWrite {
    uint8_t reg;
    uint8_t value;
};
// Written in list order by ML_AudioCodec_Init with no read-back; the level registers 51, 65, 86
// and 93 start here with their unmute bits clear.
constexpr CodecWrite kCodecSetUp[] = {
    {0, 0x00},  {7, 0x0A},  {8, 0x00},  {9, 0x30},  {37, 0xC0}, {40, 0x40},
    {43, 0x00}, {44, 0x00}, {47, 0x8D}, {51, 0x06}, {64, 0x8D}, {65, 0x06},
    {82, 0x82}, {86, 0x02}, {92, 0x82}, {93, 0x02}, {101, 0x01},
};
// Output level registers (bits 0 and 3 unmute, bits 4 to 7 gain) and volume
// registers (bit 7 set, bits 0 to 6 attenuation) of both output pairs.
constexpr uint8_t kBalancedLevels[2] = {86, 93};
constexpr uint8_t kUnbalancedLevels[2] = {51, 65};
constexpr uint8_t kBalancedVolumes[2] = {82, 92};
constexpr uint8_t kUnbalancedVolumes[2] = {47, 64};
// ML_AudioCodec_Mute and ML_AudioCodec_Unmute both walk these four level registers, balanced pair
// first, and change only the kUnmuteBits bits.
constexpr uint8_t kMuteOrder[4] = {86, 93, 51, 65};
constexpr uint8_t kUnmuteBits = 0x09;
// Attenuation for any level below kQuietest: the full seven-bit field, whatever the output's
// loudest setting.
constexpr uint8_t kSilent = 127;
constexpr int kQuietest = -40;

// Read-modify-write of one codec register: bits in `keep` survive and `bits` are ORed in. Returns
// 1 if the read or the write fails; a failed read writes nothing.
int updateCodec(void const* board, uint8_t reg, uint8_t keep, uint8_t bits)
{
    unsigned char value = 0;
    if (LL_ReadI2C(board, ML_I2C_AUDIO_CODEC, reg, &value) != 0)
        return 1;
    return LL_WriteI2C(board, ML_I2C_AUDIO_CODEC, reg, (value & keep) | bits) != 0 ? 1 : 0;
}

// The attenuation and the gain of a level: attenuation down to `loudest`
// at 1 dB, gain above.
struct Volume {
    uint8_t attenuation;
    uint8_t gain;
};

// Each step of level below 1 adds 2 to the attenuation. With loudest 12, level 1 gives 12, level 0
// gives 14, level -40 gives 94, level -41 gives kSilent, and level 5 gives attenuation 12 with
// gain 4. The gain keeps only four bits, to fit bits 4 to 7 of the level registers.
Volume volumeOf(int level, int loudest)
{
    if (level < kQuietest)
        return {kSilent, 0};
    if (level <= 1)
        return {static_cast<uint8_t>(loudest + 2 - 2 * level), 0};
    return {static_cast<uint8_t>(loudest), static_cast<uint8_t>((level - 1) & 0xF)};
}

// Writes the attenuation with bit 7 set to both volume registers, then the gain into bits 4 to 7
// of both level registers, keeping their low bits so the mute state survives. Stops at the first
// failing write, so earlier registers may already hold the new volume.
int setVolume(void const* board, const uint8_t (&volumes)[2], const uint8_t (&levels)[2],
              Volume volume)
{
    for (uint8_t reg : volumes) {
        if (LL_WriteI2C(board, ML_I2C_AUDIO_CODEC, reg, volume.attenuation | 0x80) != 0)
            return 1;
    }
    for (uint8_t reg : levels) {
        if (updateCodec(board, reg, 0x0F, static_cast<uint8_t>(volume.gain << 4)) != 0)
            return 1;
    }
    return 0;
}

}  // namespace

// Turning off the encoder's power GPIO is the whole disable; no encoder register is written here.
int ML_CvbsOut_Disable(void const* board)
{
    return LL_SetGpio(board, ML_GPIO_CVBS_POWER, 0) != 0 ? 1 : 0;
}

// The encoder is powered before the format is checked, so an out-of-range format returns 1 with
// the power left on.
int ML_CvbsOut_SetFormat(void const* board, unsigned int format)
{
    if (LL_SetGpio(board, ML_GPIO_CVBS_POWER, 1) != 0 || format > VIDEO_OUT_FORMAT_NTSC)
        return 1;
    // The list goes out twice: the encoder may miss the first writes while
    // it wakes up.
    for (int pass = 0; pass < 2; ++pass) {
        for (const EncoderWrite& write : kEncoderSetUp) {
            const uint8_t value = format == VIDEO_OUT_FORMAT_PAL ? write.pal : write.ntsc;
            if (LL_WriteI2C(board, ML_I2C_CVBS_ENCODER, write.reg, value) != 0)
                return 1;
        }
    }
    return 0;
}

int ML_CvbsOut_SetPattern(void const* board, unsigned int pattern)
{
    if (pattern > CVBS_OUT_PATTERN_ON)
        return 1;
    return LL_WriteI2C(board, ML_I2C_CVBS_ENCODER, kEncoderPattern, kPatternValue[pattern]) != 0
               ? 1
               : 0;
}

// Output 2 is disabled before the ten MultiSynth 2 writes and re-enabled last, from the value read
// at the start; if any write in between fails, the function returns 1 with output 2 still
// disabled.
int ML_SI5338_SetClock(void const* board, I2C_DEV device, unsigned int clock)
{
    if (clock > VIDEO_OUT_REF_CLK_LAST)
        return 1;
    unsigned char disables = 0;
    if (LL_ReadI2C(board, device, kOutputDisables, &disables) != 0 ||
        LL_WriteI2C(board, device, kOutputDisables, disables | kOutput2Disabled) != 0)
        return 1;
    for (unsigned at = 0; at < 10; ++at) {
        if (LL_WriteI2C(board, device, static_cast<unsigned char>(kClockFirstRegister + at),
                        kClocks[clock][at]) != 0)
            return 1;
    }
    return LL_WriteI2C(board, device, kOutputDisables, disables & ~kOutput2Disabled) != 0 ? 1 : 0;
}

int ML_AudioCodec_Init(void const* board)
{
    for (const CodecWrite& write : kCodecSetUp) {
        if (LL_WriteI2C(board, ML_I2C_AUDIO_CODEC, write.reg, write.value) != 0)
            return 1;
    }
    return 0;
}

int ML_AudioCodec_Unmute(void const* board)
{
    for (uint8_t reg : kMuteOrder) {
        if (updateCodec(board, reg, 0xFF, kUnmuteBits) != 0)
            return 1;
    }
    return 0;
}

int ML_AudioCodec_Mute(void const* board)
{
    for (uint8_t reg : kMuteOrder) {
        if (updateCodec(board, reg, static_cast<uint8_t>(~kUnmuteBits), 0) != 0)
            return 1;
    }
    return 0;
}

// balancedMode 1 uses loudest 0, so level 1 gives attenuation 0 and level -40 gives 82; any other
// mode uses 24.
int ML_AudioCodec_SetBalancedVolume(void const* board, unsigned int balancedMode, int level)
{
    // The balanced mode's line level needs less attenuation for the same
    // loudness.
    const Volume volume = volumeOf(level, balancedMode == 1 ? 0 : 24);
    return setVolume(board, kBalancedVolumes, kBalancedLevels, volume);
}

int ML_AudioCodec_SetUnbalancedVolume(void const* board, int level)
{
    return setVolume(board, kUnbalancedVolumes, kUnbalancedLevels, volumeOf(level, 12));
}
