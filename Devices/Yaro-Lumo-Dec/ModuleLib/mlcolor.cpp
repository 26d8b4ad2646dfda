// The colour converters: colorimetry between SD and HD, and RGB for HDMI.

#include "MLRegisters.h"
#include "ModuleLib.h"

// Each coefficient is scaled so that 256 is the identity's diagonal entry; rows are outputs and
// columns are inputs.
const ML_COLOR_MATRIX ML_ColorMatrixIdentity = {{256, 0, 0}, {0, 256, 0}, {0, 0, 256}};
const ML_COLOR_MATRIX ML_ColorMatrixHdToSd = {{256, 25, 49}, {0, 253, -28}, {0, -19, 252}};
const ML_COLOR_MATRIX ML_ColorMatrixSdToHd = {{256, -30, -53}, {0, 261, 29}, {0, 19, 262}};
const ML_COLOR_MATRIX ML_ColorMatrixYCbCrToRgb = {{256, 0, 412}, {256, -49, -123}, {256, 486, 0}};

namespace {

// A write of 1 to this offset in a converter block is what ML_FpgaColorConverter_Flush does for
// each converter of a port.
constexpr unsigned kFlush = 0x7C;
constexpr unsigned kMatrixControl = 0x64;
constexpr unsigned kMatrixCoefficient = 0x6C;

// Offsets and limits of the output: YCbCr keeps the video range, RGB takes
// the full or the limited range.
struct OutputRange {
    // Each offset or limit appears twice: as offset or low on its own, and packed into both 16-bit
    // halves of offsets1 and offsets2; the high limits are packed into one word by the caller.
    uint32_t offset;
    uint32_t offsets1;
    uint32_t offsets2;
    uint32_t low;
    uint32_t high1;
    uint32_t high2;
};

OutputRange rangeOf(bool rgb, bool fullRange)
{
    if (!rgb)
        return {0x800, 0x08000100, 0x01000100, 0x100, 0xEB0, 0xF00};
    // fullRange is read only for RGB output; YCbCr output gets fixed values whatever fullRange
    // says.
    const uint32_t offset = fullRange ? 0 : 0x100;
    const uint32_t high = fullRange ? 0xFF0 : 0xEB0;
    // For limited range, the offset 0x100 is repeated in both halves, giving 0x01000100.
    return {offset, offset | offset << 16, offset | offset << 16, offset, high, high};
}

// The SDI path's matrix: SD colorimetry on an SD output and HD colorimetry
// on an HD one.
ML_COLOR_MATRIX const* sdiMatrix(unsigned int format, bool bt601)
{
    // With bt601 set, an HD format gets the SD-to-HD matrix and an SD format gets the identity.
    // With bt601 clear, HD gets the identity and SD gets the HD-to-SD matrix.
    if (format >= ML_FIRST_HD_FORMAT)
        return bt601 ? &ML_ColorMatrixSdToHd : &ML_ColorMatrixIdentity;
    return bt601 ? &ML_ColorMatrixIdentity : &ML_ColorMatrixHdToSd;
}

}  // namespace

int ML_FpgaColorConverter_Program(void const* board, unsigned int base,
                                  ML_COLOR_MATRIX const* matrix, unsigned int rgb,
                                  unsigned int fullRange)
{
    if (!matrix)
        return 1;
    const OutputRange range = rangeOf(rgb != 0, fullRange != 0);
    // The writes go in this order, relative to base. The matrix control word is written four times
    // in sequence, so the list keeps that order rather than using one value per offset.
    const mlboard::RegisterWrite writes[] = {
        {0x00, rgb ? 1u : 3u},
        {0x04, 0x01000100},
        {0x08, 0x100},
        {0x0C, 0x0F000EB0},
        {0x10, 0xF00},
        {0x14, 0x08000100},
        {0x18, 0x800},
        {0x1C, range.offsets1},
        {0x20, range.offset},
        {0x24, range.offsets2},
        {0x28, range.low},
        {0x2C, range.high1 | range.high2 << 16},
        {0x30, range.high2},
        {kMatrixControl, 0x80000000},
        {kMatrixControl, 0x800103FF},
        {kMatrixControl, 0x80100200},
        {kMatrixControl, 0x80110200},
    };
    if (mlboard::writeAll(board, base, writes) != 0)
        return 1;
    for (uint32_t row = 0; row < 3; ++row) {
        for (uint32_t col = 0; col < 3; ++col) {
            // Bit 31 is set, the row goes in bits 18 and up, the column in bits 16 and 17, and the
            // coefficient as an 11-bit two's complement value. For example, row 1, column 2 of the
            // HD-to-SD matrix is -28, which becomes 0x7E4, so the word is 0x800607E4. Coefficients
            // outside -1024 to 1023 would wrap.
            const uint32_t value = 0x80000000u | row << 18 | col << 16 |
                                   (static_cast<uint32_t>((*matrix)[row][col]) & 0x7FF);
            if (LL_FpgaWriteRegister(board, base + kMatrixCoefficient, value) != 0)
                return 1;
        }
    }
    return 0;
}

int ML_FpgaColorConverter_Init(void const* board, unsigned int port, unsigned int format,
                               unsigned int bt601, unsigned int hdmiMode)
{
    if (port > VIDEO_OUT_PORT_HD || format >= VIDEO_OUT_FORMAT_COUNT)
        return 1;
    // The SD port always chooses its matrix as for PAL, an SD format, whatever format is passed.
    if (port == VIDEO_OUT_PORT_SD)
        return ML_FpgaColorConverter_Program(board, ML_CSC_SD,
                                             sdiMatrix(VIDEO_OUT_FORMAT_PAL, bt601 != 0), 0, 0);
    ML_COLOR_MATRIX const* matrix = sdiMatrix(format, bt601 != 0);
    if (ML_FpgaColorConverter_Program(board, ML_CSC_HD_SDI, matrix, 0, 0) != 0)
        return 1;
    // HDMI YCbCr reuses the SDI matrix. Its fullRange of 1 has no effect, because rangeOf ignores
    // it for non-RGB output.
    if (hdmiMode == HDMI_OUT_MODE_HDMI_YCBCR)
        return ML_FpgaColorConverter_Program(board, ML_CSC_HD_HDMI, matrix, 0, 1);
    // Every other HDMI mode converts to full-range RGB.
    return ML_FpgaColorConverter_Program(board, ML_CSC_HD_HDMI, &ML_ColorMatrixYCbCrToRgb, 1, 1);
}

int ML_FpgaColorConverter_Flush(void const* board, unsigned int port)
{
    if (port == VIDEO_OUT_PORT_SD)
        return LL_FpgaWriteRegister(board, ML_CSC_SD + kFlush, 1) != 0 ? 1 : 0;
    // Ports other than SD and HD give 1 without writing anything.
    if (port != VIDEO_OUT_PORT_HD)
        return 1;
    if (LL_FpgaWriteRegister(board, ML_CSC_HD_SDI + kFlush, 1) != 0 ||
        LL_FpgaWriteRegister(board, ML_CSC_HD_HDMI + kFlush, 1) != 0)
        return 1;
    return 0;
}
