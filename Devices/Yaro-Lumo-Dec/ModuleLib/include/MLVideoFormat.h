#pragma once

// The video output formats every output module indexes, the two FPGA scalers
// that fit the decoded picture into the output raster, and the colour
// converters in front of the SDI, HDMI and SD outputs. Register functions take
// the board handle first and return 0 on success and 1 on failure; the format
// accessors answer 0 for a value outside the table.

enum VIDEO_OUT_FORMAT : unsigned int {
    VIDEO_OUT_FORMAT_PAL = 0,
    VIDEO_OUT_FORMAT_NTSC = 1,
    VIDEO_OUT_FORMAT_720P25 = 2,
    VIDEO_OUT_FORMAT_720P29 = 3,
    VIDEO_OUT_FORMAT_720P30 = 4,
    VIDEO_OUT_FORMAT_720P50 = 5,
    VIDEO_OUT_FORMAT_720P59 = 6,
    VIDEO_OUT_FORMAT_720P60 = 7,
    VIDEO_OUT_FORMAT_1080P23 = 8,
    VIDEO_OUT_FORMAT_1080P24 = 9,
    VIDEO_OUT_FORMAT_1080P25 = 10,
    VIDEO_OUT_FORMAT_1080P29 = 11,
    VIDEO_OUT_FORMAT_1080P30 = 12,
    VIDEO_OUT_FORMAT_1080I50 = 13,
    VIDEO_OUT_FORMAT_1080I59 = 14,
    VIDEO_OUT_FORMAT_1080I60 = 15,
    VIDEO_OUT_FORMAT_1080P50 = 16,
    VIDEO_OUT_FORMAT_1080P59 = 17,
    VIDEO_OUT_FORMAT_1080P60 = 18,
    VIDEO_OUT_FORMAT_UHDP23 = 19,
    VIDEO_OUT_FORMAT_UHDP24 = 20,
    VIDEO_OUT_FORMAT_UHDP25 = 21,
    VIDEO_OUT_FORMAT_UHDP29 = 22,
    VIDEO_OUT_FORMAT_UHDP30 = 23,
    VIDEO_OUT_FORMAT_UHDP50 = 24,
    VIDEO_OUT_FORMAT_UHDP59 = 25,
    VIDEO_OUT_FORMAT_UHDP60 = 26,
    VIDEO_OUT_FORMAT_4KP23 = 27,
    VIDEO_OUT_FORMAT_4KP24 = 28,
    VIDEO_OUT_FORMAT_4KP25 = 29,
    VIDEO_OUT_FORMAT_4KP29 = 30,
    VIDEO_OUT_FORMAT_4KP30 = 31,
    VIDEO_OUT_FORMAT_4KP50 = 32,
    VIDEO_OUT_FORMAT_4KP59 = 33,
    VIDEO_OUT_FORMAT_4KP60 = 34,
    VIDEO_OUT_FORMAT_800X600P60 = 35,
    VIDEO_OUT_FORMAT_1024X768P50 = 36,
    VIDEO_OUT_FORMAT_1024X768P60 = 37,
    VIDEO_OUT_FORMAT_1024X768P75 = 38,
    VIDEO_OUT_FORMAT_1024X768P85 = 39,
    VIDEO_OUT_FORMAT_1280X800P50 = 40,
    VIDEO_OUT_FORMAT_1280X800P60 = 41,
    VIDEO_OUT_FORMAT_1366X768P50 = 42,
    VIDEO_OUT_FORMAT_1366X768P60 = 43,
    VIDEO_OUT_FORMAT_1440X900P50 = 44,
    VIDEO_OUT_FORMAT_1440X900P60 = 45,
    VIDEO_OUT_FORMAT_1600X1200P60 = 46,
    VIDEO_OUT_FORMAT_COUNT = 47,
};

// The SD formats are the only ones valid on the SD and composite outputs;
// from the first computer format on, formats are for HDMI only.
inline constexpr unsigned int ML_FIRST_HD_FORMAT = VIDEO_OUT_FORMAT_720P25;
inline constexpr unsigned int ML_FIRST_COMPUTER_FORMAT = VIDEO_OUT_FORMAT_800X600P60;

enum VIDEO_OUT_PORT : unsigned int {
    VIDEO_OUT_PORT_SD = 0,  // SD-SDI and composite
    VIDEO_OUT_PORT_HD = 1,  // HD-SDI and HDMI
};

enum HDMI_OUT_MODE : unsigned int {
    HDMI_OUT_MODE_DVI = 0,
    HDMI_OUT_MODE_HDMI_YCBCR = 1,
    HDMI_OUT_MODE_HDMI_RGB = 2,
};

// Register blocks of the scalers and colour converters.
inline constexpr unsigned int ML_SCALER_BLOCK[2] = {0x18000, 0x17000};  // by port
inline constexpr unsigned int ML_CSC_SD = 0x1C000;
inline constexpr unsigned int ML_CSC_HD_SDI = 0x1B000;
inline constexpr unsigned int ML_CSC_HD_HDMI = 0x1D000;

// Scaler modes: stretch, keep the aspect by shrinking the output window
// (letter- or pillarbox), keep it by cropping the input.
enum ML_SCALER_MODE : unsigned int {
    ML_SCALER_STRETCH = 0,
    ML_SCALER_BOX = 1,
    ML_SCALER_CROP = 2,
};

// A coefficient table: four phases of thirteen taps in units of 1/1024.
inline constexpr int ML_SCALER_PHASES = 4;
inline constexpr int ML_SCALER_TAPS = 13;
typedef int ML_SCALER_COEFFICIENTS[ML_SCALER_PHASES][ML_SCALER_TAPS];

// A colour matrix applied to (Y, Cb, Cr), rows in order, in units of 1/256.
typedef int ML_COLOR_MATRIX[3][3];
extern const ML_COLOR_MATRIX ML_ColorMatrixIdentity;   // unchanged
extern const ML_COLOR_MATRIX ML_ColorMatrixHdToSd;     // HD colorimetry to SD
extern const ML_COLOR_MATRIX ML_ColorMatrixSdToHd;     // SD colorimetry to HD
extern const ML_COLOR_MATRIX ML_ColorMatrixYCbCrToRgb;

// Format accessors.
unsigned int ML_VideoFormat_GetWidth(unsigned int format);
unsigned int ML_VideoFormat_GetHeight(unsigned int format);
unsigned int ML_VideoFormat_IsInterlaced(unsigned int format);
unsigned int ML_VideoFormat_GetDisplayWidth169(unsigned int format);
unsigned int ML_VideoFormat_GetDisplayHeight169(unsigned int format);
unsigned int ML_VideoFormat_GetDisplayWidth43(unsigned int format);
unsigned int ML_VideoFormat_GetDisplayHeight43(unsigned int format);
unsigned int ML_VideoFormat_GetFrameDuration(unsigned int format);  // 90 kHz ticks
unsigned int ML_VideoFormat_GetRateNumerator(unsigned int format);
unsigned int ML_VideoFormat_GetRateDenominator(unsigned int format);
// The format's name on the board tools' command line ("pal", "1080i50",
// ...), or null outside the table.
char const* ML_VideoFormat_GetName(unsigned int format);

// Scaler.
int ML_FpgaScaler_Configure(void const* board, unsigned int port, unsigned int format,
                            unsigned int mode, unsigned int wide, unsigned int inputWidth,
                            unsigned int inputHeight, unsigned int inputInterlaced);
int ML_FpgaScaler_Disable(void const* board, unsigned int port);
// The table for scaling `source` pixels or lines onto `destination`.
ML_SCALER_COEFFICIENTS const* ML_FpgaScaler_GetCoefficientsA(unsigned int source,
                                                             unsigned int destination);
ML_SCALER_COEFFICIENTS const* ML_FpgaScaler_GetCoefficientsB(unsigned int source,
                                                             unsigned int destination);

// Colour converters.
int ML_FpgaColorConverter_Init(void const* board, unsigned int port, unsigned int format,
                               unsigned int bt601, unsigned int hdmiMode);
int ML_FpgaColorConverter_Program(void const* board, unsigned int base,
                                  ML_COLOR_MATRIX const* matrix, unsigned int rgb,
                                  unsigned int fullRange);
int ML_FpgaColorConverter_Flush(void const* board, unsigned int port);
