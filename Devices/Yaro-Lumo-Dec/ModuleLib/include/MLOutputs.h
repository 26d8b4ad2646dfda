#pragma once

// The video and audio outputs of the board: the two SDI ports (port 1 HD,
// port 0 SD) with their frame generators, embedded audio and cable drivers,
// the composite encoder, the SI5338 clock generator, the analog audio codec
// and the HDMI transmitter. Every function takes the board handle first and
// returns 0 on success and 1 on failure; the first failing access ends a
// sequence and leaves the hardware as far as it got. Only the HDMI module
// reports its failures, on stderr and on g_ML_BvTraceChannel; the others
// leave that to their callers.

#include "LowLevelLib.h"
#include "MLVideoFormat.h"

// What an SDI port sends: its own picture path (0) or the HD path's (1, for
// an SD port repeating the HD output); 2 to 8 are the FPGA's test sources.
enum SDI_OUT_SOURCE : unsigned int {
    SDI_OUT_SOURCE_OWN = 0,
    SDI_OUT_SOURCE_HD = 1,
    SDI_OUT_SOURCE_LAST = 8,
};

enum CVBS_OUT_PATTERN : unsigned int {
    CVBS_OUT_PATTERN_OFF = 0,
    CVBS_OUT_PATTERN_ON = 1,
};

// The SI5338 output clocks: 0 integer-rate HD, 1 the x/1.001 rates, 2 SD,
// 3 to 14 the computer formats in table order.
enum VIDEO_OUT_REF_CLK : unsigned int {
    VIDEO_OUT_REF_CLK_HD = 0,
    VIDEO_OUT_REF_CLK_HD_FRACTIONAL = 1,
    VIDEO_OUT_REF_CLK_SD = 2,
    VIDEO_OUT_REF_CLK_LAST = 14,
};

// Embedded and HDMI audio: 2 and 3 are compressed (non-PCM) audio.
enum AUDIO_OUT_MODE : unsigned int {
    AUDIO_OUT_MODE_PCM = 0,
    AUDIO_OUT_MODE_LAST = 3,
};

// The HDMI sink's capabilities, all 0 when the sink has no HDMI Forum block.
struct _HDMI_EDID {
    unsigned int maxTmdsMhz;        // maximum TMDS character rate
    unsigned int scramblingBelow340;
    unsigned int scdcPresent;
    unsigned int scdcSinkVersion;
    unsigned int scdcSourceVersion;  // read back after writing ours
};

// The board's I2C devices.
inline constexpr I2C_DEV ML_I2C_SI5338 = 0x71;          // bus 0
inline constexpr I2C_DEV ML_I2C_CVBS_ENCODER = 0x44;    // bus 0
inline constexpr I2C_DEV ML_I2C_AUDIO_CODEC = 0x10018;  // bus 1
inline constexpr unsigned int ML_GPIO_CVBS_POWER = 32;

// The Semtech cable driver's configuration list, installed with the
// firmware: one "register value" pair of hexadecimal numbers a line, '#'
// starting a comment. Below the root prefix.
extern char const* const ML_SEMTECH_CONFIG_PATH;
inline constexpr unsigned int ML_SEMTECH_CONFIG_PAIRS = 1934;

// SDI ports.
int ML_SdiOut_Init(void const* board, unsigned int port);
int ML_SdiOut_Disable(void const* board, unsigned int port, unsigned int reset);
int ML_SdiOut_SoftReset(void const* board, unsigned int port);
int ML_SdiOut_SetFormat(void const* board, unsigned int port, unsigned int format);
int ML_SdiOut_SetSource(void const* board, unsigned int port, unsigned int source);
int ML_SdiOut_AudioConfigure(void const* board, unsigned int port, unsigned int pairMask,
                             unsigned int mode);
int ML_SdiOut_CableDriverWrite(void const* board, unsigned int port, unsigned int reg,
                               unsigned int value);
int ML_SdiOut_ResetAssert(void const* board, unsigned int port);
int ML_SdiOut_ResetRelease(void const* board, unsigned int port);

// SDI frame generators.
int ML_SdiOut_FrameGenEnable(void const* board, unsigned int port, unsigned int flag);
int ML_SdiOut_FrameGenDisable(void const* board, unsigned int port);
int ML_SdiOut_FrameGenFormat(void const* board, unsigned int port, unsigned int format);
// {Y, Cb, Cr}
int ML_SdiOut_FrameGenColor(void const* board, unsigned int port, unsigned char const color[3]);

// Semtech cable driver (module 2).
int ML_Semtech_WriteRegister(void const* board, unsigned int port, unsigned int reg,
                             unsigned int value);
int ML_Semtech_EnableOutput(void const* board, unsigned int port);
int ML_Semtech_DisableOutput(void const* board, unsigned int port);
int ML_Semtech_ConfigureCableDriver(void const* board, unsigned int port);

// Composite output.
int ML_CvbsOut_Disable(void const* board);
int ML_CvbsOut_SetFormat(void const* board, unsigned int format);
int ML_CvbsOut_SetPattern(void const* board, unsigned int pattern);

// Clock generator.
int ML_SI5338_SetClock(void const* board, I2C_DEV device, unsigned int clock);

// Analog audio codec. Levels in dB; below -40 is silent.
int ML_AudioCodec_Init(void const* board);
int ML_AudioCodec_Mute(void const* board);
int ML_AudioCodec_Unmute(void const* board);
int ML_AudioCodec_SetBalancedVolume(void const* board, unsigned int balancedMode, int level);
int ML_AudioCodec_SetUnbalancedVolume(void const* board, int level);

// HDMI output.
int ML_HdmiOut_SetFormat(void const* board, unsigned int mode, unsigned int format);
int ML_HdmiOut_Disable(void const* board);
int ML_HdmiOut_ReadEdid(void const* board, _HDMI_EDID* edid);
int ML_HdmiOut_AudioConfigure(void const* board, unsigned int pairs, unsigned int mode);
int ML_HdmiOut_SetAudioInfoFrame(void const* board, unsigned int pairs, unsigned int compressed);
int ML_HdmiOut_WriteTxRegister(void const* board, unsigned int reg, unsigned int value,
                               unsigned int space);
int ML_HdmiOut_ReadTxRegister(void const* board, unsigned int reg, unsigned int* value);
int ML_HdmiOut_ModifyTxRegister(void const* board, unsigned int reg, unsigned int mask,
                                unsigned int bits);
int ML_HdmiOut_WaitTxPort(void const* board);
int ML_HdmiOut_DdcRead(void const* board, unsigned int device, unsigned int reg,
                       unsigned char* value);
int ML_HdmiOut_ScdcWrite(void const* board, unsigned int reg, unsigned int value);
int ML_HdmiOut_WaitDdc(void const* board);
