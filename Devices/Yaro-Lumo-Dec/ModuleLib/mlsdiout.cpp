// The SDI output ports (port 1 HD-SDI at 0xC000, port 0 SD-SDI at 0xD000),
// their frame generators (0xE000, 0xF000), embedded audio and the
// first-generation cable driver behind the SPI master at 0x1E000.

#include "MLOutputs.h"
#include "MLRegisters.h"
#include "ModuleLib.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using mlboard::RegisterWrite;
using mlboard::updateBits;
using mlboard::writeReg;

namespace {

// Both tables are indexed by port: port 0 maps to 0xD000 and 0xF000, port 1 to 0xC000 and 0xE000.
// Every function that indexes them first refuses port > 1.
constexpr unsigned kPortBlock[2] = {0xD000, 0xC000};
constexpr unsigned kGeneratorBlock[2] = {0xF000, 0xE000};

// Register offsets added to a port block. Control and configuration are only changed by
// read-modify-write or updateBits, never written whole.
constexpr unsigned kControl = 0x00;
constexpr unsigned kStatus = 0x14;
constexpr unsigned kConfiguration = 0x10;
constexpr unsigned kAudioControl = 0x18;
constexpr unsigned kAudioPairs = 0x1C;
constexpr unsigned kFormatWord = 0x20;
constexpr uint32_t kReset = 1u << 0;
constexpr uint32_t kFormatSet = 1u << 1;
constexpr uint32_t kPortReady = 1u << 23;

// Offsets and bits inside a generator block. Bit 0 runs the generator, bit 8 is the caller's flag,
// and offset 0x20 holds the packed colour that FrameGenColor and FrameGenFormat write.
constexpr unsigned kGenColor = 0x20;
constexpr uint32_t kGenEnable = 1u << 0;
constexpr uint32_t kGenFlag = 1u << 8;
constexpr uint32_t kBlack = 0x20080040;

// Indexed by the module that LL_GetSdiModule reports. Init refuses every other module, so only the
// SDI_SPI_MODULE_1 and SDI_SPI_MODULE_2 entries are ever used.
constexpr unsigned kModuleSelect = 0x1C;
constexpr uint32_t kModuleSelectValue[3] = {0, 0x101, 0x10000};

// The first-generation driver's SPI master, with four words: register number, data byte, a command
// word that starts the transfer, and a status word whose bit 0 reports completion.
constexpr unsigned kSpiRegister = 0x1E004;
constexpr unsigned kSpiData = 0x1E008;
constexpr unsigned kSpiCommand = 0x1E000;
constexpr unsigned kSpiDone = 0x1E010;

// Indirect registers: the rate-dependent values the FPGA keeps for the
// integer and the fractional rates, copied into the active ones.
constexpr unsigned kIndirectControl = 0;
// The row is chosen by the fractional flag and the column by target. Fractional formats copy 280
// to 276 and 286 to 284; integer formats copy 279 and 285 instead.
constexpr unsigned kRateSource[2][2] = {{279, 285}, {280, 286}};  // by fractional
constexpr unsigned kRateTarget[2] = {276, 284};

// The rate class of the computer formats, which SetFormat answers by disabling the port.
constexpr uint32_t kRateClassNone = 8;

// One row per output format. rateCode, rateClass, fractional and formatCode feed the port
// registers, generatorClass feeds the frame generator, and the driver columns are used only by the
// first-generation cable driver.
struct SdiFormatRow {
    uint32_t rateCode;
    uint32_t rateClass;  // 0 SD, 1 1.5G, 3 3G, 4 6G, 7 12G, 8 not on SDI
    uint32_t fractional;
    uint32_t formatCode;
    uint32_t generatorClass;
    uint32_t driver33, driver34, driver35;  // first-generation cable driver
};

// Rows must stay in the order of the format enumeration and of kTimings, since all of them are
// indexed by the same format number.
constexpr SdiFormatRow kFormats[VIDEO_OUT_FORMAT_COUNT] = {
    {1, 0, 0, 1, 2, 168, 48, 0},  // "pal"
    {0, 0, 0, 0, 2, 168, 48, 0},  // "ntsc"
    {10, 1, 0, 4, 1, 136, 32, 0},  // "720p25"
    {9, 1, 1, 5, 1, 136, 32, 0},  // "720p29"
    {9, 1, 0, 5, 1, 136, 32, 0},  // "720p30"
    {8, 1, 0, 6, 1, 136, 32, 0},  // "720p50"
    {7, 1, 1, 7, 1, 136, 32, 0},  // "720p59"
    {7, 1, 0, 7, 1, 136, 32, 0},  // "720p60"
    {6, 1, 1, 10, 1, 136, 32, 0},  // "1080p23"
    {6, 1, 0, 10, 1, 136, 32, 0},  // "1080p24"
    {13, 1, 0, 11, 1, 136, 32, 0},  // "1080p25"
    {12, 1, 1, 12, 1, 136, 32, 0},  // "1080p29"
    {12, 1, 0, 12, 1, 136, 32, 0},  // "1080p30"
    {5, 1, 0, 8, 1, 136, 32, 0},  // "1080i50"
    {4, 1, 1, 9, 1, 136, 32, 0},  // "1080i59"
    {4, 1, 0, 9, 1, 136, 32, 0},  // "1080i60"
    {13, 3, 0, 13, 1, 136, 32, 0},  // "1080p50"
    {12, 3, 1, 14, 1, 136, 32, 0},  // "1080p59"
    {12, 3, 0, 14, 1, 136, 32, 0},  // "1080p60"
    {14, 4, 1, 15, 0, 128, 32, 48},  // "UHDp23"
    {14, 4, 0, 15, 0, 128, 32, 48},  // "UHDp24"
    {14, 4, 0, 16, 0, 128, 32, 48},  // "UHDp25"
    {14, 4, 1, 17, 0, 128, 32, 48},  // "UHDp29"
    {14, 4, 0, 17, 0, 128, 32, 48},  // "UHDp30"
    {14, 7, 0, 21, 0, 128, 32, 48},  // "UHDp50"
    {14, 7, 1, 22, 0, 128, 32, 48},  // "UHDp59"
    {14, 7, 0, 22, 0, 128, 32, 48},  // "UHDp60"
    {14, 4, 1, 18, 0, 128, 32, 48},  // "4Kp23"
    {14, 4, 0, 18, 0, 128, 32, 48},  // "4Kp24"
    {14, 4, 0, 19, 0, 128, 32, 48},  // "4Kp25"
    {14, 4, 1, 20, 0, 128, 32, 48},  // "4Kp29"
    {14, 4, 0, 20, 0, 128, 32, 48},  // "4Kp30"
    {14, 7, 0, 23, 0, 128, 32, 48},  // "4Kp50"
    {14, 7, 1, 24, 0, 128, 32, 48},  // "4Kp59"
    {14, 7, 0, 24, 0, 128, 32, 48},  // "4Kp60"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "800x600p60"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1024x768p50"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1024x768p60"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1024x768p75"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1024x768p85"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1280x800p50"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1280x800p60"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1366x768p50"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1366x768p60"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1440x900p50"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1440x900p60"
    {14, 8, 0, 25, 0, 0, 0, 0},  // "1600x1200p60"
};

// First and last active lines of both fields, total lines, second-field
// start, active and total pixels, front porch, sync width and polarity,
// vertical syncs and their polarity; -1 where a progressive format has none.
constexpr int32_t kTimings[VIDEO_OUT_FORMAT_COUNT][16] = {
    {23, 311, 336, 624, 625, 313, 720, 864, 12, 63, 0, 1, 3, 313, 316, 0},
    {17, 261, 280, 523, 525, 263, 720, 858, 19, 62, 0, 1, 3, 263, 266, 0},
    {26, 746, -1, -1, 750, -1, 1280, 3960, 2420, 40, 1, 1, 5, -1, -1, 1},
    {26, 746, -1, -1, 750, -1, 1280, 3300, 1760, 40, 1, 1, 5, -1, -1, 1},
    {26, 746, -1, -1, 750, -1, 1280, 3300, 1760, 40, 1, 1, 5, -1, -1, 1},
    {26, 746, -1, -1, 750, -1, 1280, 1980, 440, 40, 1, 1, 5, -1, -1, 1},
    {26, 746, -1, -1, 750, -1, 1280, 1650, 110, 40, 1, 1, 5, -1, -1, 1},
    {26, 746, -1, -1, 750, -1, 1280, 1650, 110, 40, 1, 1, 5, -1, -1, 1},
    {42, 1122, -1, -1, 1125, -1, 1920, 2750, 638, 44, 1, 1, 5, -1, -1, 1},
    {42, 1122, -1, -1, 1125, -1, 1920, 2750, 638, 44, 1, 1, 5, -1, -1, 1},
    {42, 1122, -1, -1, 1125, -1, 1920, 2640, 528, 44, 1, 1, 5, -1, -1, 1},
    {42, 1122, -1, -1, 1125, -1, 1920, 2200, 88, 44, 1, 1, 5, -1, -1, 1},
    {42, 1122, -1, -1, 1125, -1, 1920, 2200, 88, 44, 1, 1, 5, -1, -1, 1},
    {21, 561, 584, 1124, 1125, 564, 1920, 2640, 528, 44, 1, 1, 5, 563, 568, 1},
    {21, 561, 584, 1124, 1125, 564, 1920, 2200, 88, 44, 1, 1, 5, 563, 568, 1},
    {21, 561, 584, 1124, 1125, 564, 1920, 2200, 88, 44, 1, 1, 5, 563, 568, 1},
    {42, 1122, -1, -1, 1125, -1, 1920, 2640, 528, 44, 1, 1, 5, -1, -1, 1},
    {42, 1122, -1, -1, 1125, -1, 1920, 2200, 88, 44, 1, 1, 5, -1, -1, 1},
    {42, 1122, -1, -1, 1125, -1, 1920, 2200, 88, 44, 1, 1, 5, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 3840, 5500, 1276, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 3840, 5500, 1276, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 3840, 5280, 1056, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 3840, 4400, 176, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 3840, 4400, 176, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 3840, 5280, 1056, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 3840, 4400, 176, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 3840, 4400, 176, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 4096, 5500, 1020, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 4096, 5500, 1020, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 4096, 5280, 968, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 4096, 4400, 88, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 4096, 4400, 88, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 4096, 5280, 968, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 4096, 4400, 88, 88, 1, 1, 10, -1, -1, 1},
    {83, 2243, -1, -1, 2250, -1, 4096, 4400, 88, 88, 1, 1, 10, -1, -1, 1},
    {28, 628, -1, -1, 628, -1, 800, 1056, 40, 128, 1, 1, 4, -1, -1, 1},
    {23, 791, -1, -1, 793, -1, 1024, 1312, 40, 104, 0, 1, 4, -1, -1, 1},
    {36, 804, -1, -1, 806, -1, 1024, 1344, 24, 136, 0, 1, 6, -1, -1, 0},
    {32, 800, -1, -1, 800, -1, 1024, 1312, 16, 96, 1, 1, 3, -1, -1, 1},
    {40, 808, -1, -1, 808, -1, 1024, 1376, 48, 96, 1, 1, 3, -1, -1, 1},
    {24, 824, -1, -1, 826, -1, 1280, 1648, 56, 128, 0, 1, 6, -1, -1, 1},
    {29, 829, -1, -1, 831, -1, 1280, 1680, 72, 128, 0, 1, 6, -1, -1, 1},
    {15, 783, -1, -1, 787, -1, 1366, 1446, 8, 32, 1, 1, 8, -1, -1, 0},
    {28, 796, -1, -1, 798, -1, 1366, 1792, 70, 143, 1, 1, 3, -1, -1, 1},
    {27, 927, -1, -1, 929, -1, 1440, 1872, 72, 144, 0, 1, 6, -1, -1, 1},
    {32, 932, -1, -1, 934, -1, 1440, 1904, 80, 152, 0, 1, 6, -1, -1, 1},
    {50, 1250, -1, -1, 1250, -1, 1600, 2160, 64, 192, 1, 1, 3, -1, -1, 1},
};

// Configuration bits 0 to 3 of the test sources 2 to 8.
constexpr uint32_t kSourceOptions[7] = {0x4, 0x1, 0x0, 0x9, 0x8, 0x2, 0x0};

// Masks before shifting, so a -1 timing becomes all ones within its own field. For example,
// field(-1, 0x7FF, 0) is 0x7FF and cannot spill into neighbouring bits.
uint32_t field(int32_t value, uint32_t mask, unsigned shift)
{
    return (static_cast<uint32_t>(value) & mask) << shift;
}

// A failed query reads as SDI_SPI_MODULE_0. Init refuses that module, Disable treats it as having
// no driver to switch off, and enableCableDriver rejects it.
SDI_SPI_MODULE moduleOf(void const* board)
{
    SDI_SPI_MODULE module = SDI_SPI_MODULE_0;
    if (LL_GetSdiModule(board, &module) != 0)
        return SDI_SPI_MODULE_0;
    return module;
}

// Folds any nonzero status of the low-level read into 1, the error value every function here
// returns.
int readReg(void const* board, unsigned reg, unsigned* value)
{
    return LL_FpgaReadRegister(board, reg, value) != 0 ? 1 : 0;
}

// Sends the pairs through the first-generation SPI master in array order. It stops at the first
// failure, leaving the later pairs unwritten.
template <size_t N>
int writeDriver(void const* board, unsigned port, const RegisterWrite (&writes)[N])
{
    for (const RegisterWrite& write : writes) {
        if (ML_SdiOut_CableDriverWrite(board, port, write.reg, write.value) != 0)
            return 1;
    }
    return 0;
}

// Copies one indirect register of the port into another by reading the value and writing it back;
// nothing is written when the read fails.
int copyIndirect(void const* board, unsigned port, unsigned from, unsigned to)
{
    unsigned value = 0;
    if (LL_SdiOutReadRegister(board, port, from, &value) != 0)
        return 1;
    return LL_SdiOutWriteRegister(board, port, to, value) != 0 ? 1 : 0;
}

// Indirect control is set to 2 before the two copies and to 3 after them. fractional is reduced to
// its low bit, so only 0 or 1 selects a source row.
int setRateRegisters(void const* board, unsigned port, uint32_t fractional)
{
    const unsigned(&source)[2] = kRateSource[fractional & 1];
    if (LL_SdiOutWriteRegister(board, port, kIndirectControl, 2) != 0 ||
        copyIndirect(board, port, source[0], kRateTarget[0]) != 0 ||
        copyIndirect(board, port, source[1], kRateTarget[1]) != 0)
        return 1;
    return LL_SdiOutWriteRegister(board, port, kIndirectControl, 3) != 0 ? 1 : 0;
}

// Module 1 gets a fixed preamble, then the row's three driver values written to 35, 34 and 33 in
// that order. Module 2 only has its output switched on. Any other module fails.
int enableCableDriver(void const* board, unsigned port, const SdiFormatRow& row)
{
    switch (moduleOf(board)) {
    case SDI_SPI_MODULE_1: {
        const RegisterWrite writes[] = {
            {2, 1}, {32, 113}, {35, row.driver35}, {34, row.driver34}, {33, row.driver33}};
        return writeDriver(board, port, writes);
    }
    case SDI_SPI_MODULE_2:
        return ML_Semtech_EnableOutput(board, port);
    default:
        return 1;
    }
}

// Both words are read before either is written, so a failed read leaves the port untouched.
int setPortRegisters(void const* board, unsigned port, const SdiFormatRow& row)
{
    const unsigned block = kPortBlock[port];
    unsigned control = 0, configuration = 0;
    if (readReg(board, block + kControl, &control) != 0 ||
        readReg(board, block + kConfiguration, &configuration) != 0)
        return 1;
    // Bits 3-5 take the rate class and bit 1 is set. Other control bits, such as reset at bit 0
    // and the source selection at bits 6-7, are kept.
    control = (control & ~0x38u) | kFormatSet | (row.rateClass & 7) << 3;
    // Bits 5-10 and 12 are replaced: the rate class capped at 3 in bits 5-6, the rate code in bits
    // 7-10 and the fractional flag in bit 12. Classes 4 and 7 therefore both appear as 3 here,
    // while control still holds the full class.
    configuration = (configuration & ~0x17E0u) | std::min<uint32_t>(row.rateClass, 3) << 5 |
                    (row.rateCode & 15) << 7 | (row.fractional & 1) << 12;
    // The base is 32 below rate class 4 and 480 from it, OR the five-bit format code, plus 1024
    // for fractional rates. For example, 1080p59 gives 32 | 14 | 1024 = 1070, and UHDp59 gives 480
    // | 22 | 1024 = 1526.
    const uint32_t formatWord = (row.rateClass < 4 ? 32 : 480) | (row.formatCode & 31) |
                                (row.fractional == 1 ? 1024 : 0);
    if (writeReg(board, block + kControl, control) != 0 ||
        writeReg(board, block + kConfiguration, configuration) != 0)
        return 1;
    return writeReg(board, block + kFormatWord, formatWord);
}

}  // namespace

// Selects the SPI module in the FPGA and, for module 2 only, configures that driver on the given
// port. Module 1 has no further set-up in Init.
int ML_SdiOut_Init(void const* board, unsigned int port)
{
    const SDI_SPI_MODULE module = moduleOf(board);
    if (port > 1 || module == SDI_SPI_MODULE_0 || module > SDI_SPI_MODULE_2)
        return 1;
    if (writeReg(board, kModuleSelect, kModuleSelectValue[module]) != 0)
        return 1;
    return module == SDI_SPI_MODULE_2 ? ML_Semtech_ConfigureCableDriver(board, port) : 0;
}

// Switches the port's cable driver off and, when reset is nonzero, leaves the port held in reset.
// With a module other than 1 or 2, only the reset step runs.
int ML_SdiOut_Disable(void const* board, unsigned int port, unsigned int reset)
{
    if (port > 1)
        return 1;
    const SDI_SPI_MODULE module = moduleOf(board);
    if (module == SDI_SPI_MODULE_1) {
        const RegisterWrite writes[] = {{2, 1}, {32, 113}, {33, 113}, {2, 4}};
        if (writeDriver(board, port, writes) != 0)
            return 1;
    } else if (module == SDI_SPI_MODULE_2 && ML_Semtech_DisableOutput(board, port) != 0) {
        return 1;
    }
    return reset ? ML_SdiOut_ResetAssert(board, port) : 0;
}

// Sets control bit 0 through updateBits, then sleeps once before returning. Disable and SoftReset
// both go through this function.
int ML_SdiOut_ResetAssert(void const* board, unsigned int port)
{
    if (port > 1 || updateBits(board, kPortBlock[port] + kControl, kReset, true) != 0)
        return 1;
    metaSleep(1);
    return 0;
}

// Clears the reset bit, then waits for ready bit 23 in the status word. A port that never reports
// ready returns 1 even though its reset has already been released.
int ML_SdiOut_ResetRelease(void const* board, unsigned int port)
{
    if (port > 1 || updateBits(board, kPortBlock[port] + kControl, kReset, false) != 0)
        return 1;
    const unsigned status = kPortBlock[port] + kStatus;
    const bool ready = mlboard::waitBits(board, status, kPortReady, true, 200, 10);
    return ready ? 0 : 1;
}

// Asserts and then releases reset; the release is skipped when asserting fails.
int ML_SdiOut_SoftReset(void const* board, unsigned int port)
{
    if (ML_SdiOut_ResetAssert(board, port) != 0)
        return 1;
    return ML_SdiOut_ResetRelease(board, port);
}

// The port leaves reset, then receives port, rate and driver settings in that order, and a final
// soft reset restarts it with them. The first failure returns 1 and skips the remaining steps.
int ML_SdiOut_SetFormat(void const* board, unsigned int port, unsigned int format)
{
    if (port > 1 || format >= VIDEO_OUT_FORMAT_COUNT)
        return 1;
    const SdiFormatRow& row = kFormats[format];
    // Computer formats (rate class 8) switch the driver off and leave the port held in reset; the
    // result of that step is returned.
    if (row.rateClass == kRateClassNone)
        return ML_SdiOut_Disable(board, port, 1);
    if (ML_SdiOut_ResetRelease(board, port) != 0 || setPortRegisters(board, port, row) != 0 ||
        setRateRegisters(board, port, row.fractional) != 0 ||
        enableCableDriver(board, port, row) != 0)
        return 1;
    return ML_SdiOut_SoftReset(board, port);
}

// Source HD sets control bits 6-7 to 2. Any higher source sets them to 1 and copies its
// kSourceOptions entry, counted from source 2, into configuration bits 0-3. Lower sources clear
// the two bits and keep configuration as read.
int ML_SdiOut_SetSource(void const* board, unsigned int port, unsigned int source)
{
    if (port > 1 || source > SDI_OUT_SOURCE_LAST)
        return 1;
    const unsigned block = kPortBlock[port];
    unsigned control = 0, configuration = 0;
    if (readReg(board, block + kControl, &control) != 0 ||
        readReg(board, block + kConfiguration, &configuration) != 0)
        return 1;
    control &= ~0xC0u;
    if (source == SDI_OUT_SOURCE_HD) {
        control |= 2u << 6;
    } else if (source > SDI_OUT_SOURCE_HD) {
        control |= 1u << 6;
        configuration = (configuration & ~0xFu) | kSourceOptions[source - 2];
    }
    // Configuration is written before control, so a failure on the first write leaves the source
    // selection unchanged.
    if (writeReg(board, block + kConfiguration, configuration) != 0)
        return 1;
    return writeReg(board, block + kControl, control);
}

int ML_SdiOut_AudioConfigure(void const* board, unsigned int port, unsigned int pairMask,
                             unsigned int mode)
{
    if (port > 1 || mode > AUDIO_OUT_MODE_LAST)
        return 1;
    const unsigned block = kPortBlock[port];
    unsigned control = 0;
    if (readReg(board, block + kAudioControl, &control) != 0)
        return 1;
    // Bits 0-3 and 8-10 are replaced: bit 0 is set, the mode goes from bit 8, and bit 10 is also
    // set for modes 2 and above. Mode 2 gives 1 | 0x200 | 0x400 = 0x601.
    control = (control & ~0x70Fu) | 1u | mode << 8 | (mode >= 2 ? 0x400u : 0u);
    if (writeReg(board, block + kAudioControl, control) != 0)
        return 1;
    // Only the low 16 bits of pairMask reach the pairs register; higher bits are dropped without
    // error.
    return writeReg(board, block + kAudioPairs, pairMask & 0xFFFF);
}

int ML_SdiOut_CableDriverWrite(void const* board, unsigned int port, unsigned int reg,
                               unsigned int value)
{
    // The master takes the three words without answering; only its done bit
    // tells whether the transfer went out.
    LL_FpgaWriteRegister(board, kSpiRegister, reg & 0x7F);
    LL_FpgaWriteRegister(board, kSpiData, value & 0xFF);
    // Port 0 starts the transfer with 0x11 and any other port value with 1, since the port is not
    // range-checked here. The register is cut to 7 bits and the value to 8.
    LL_FpgaWriteRegister(board, kSpiCommand, port == 0 ? 0x11 : 1);
    return mlboard::waitBits(board, kSpiDone, 1, true, 100, 1) ? 0 : 1;
}

int ML_SdiOut_FrameGenEnable(void const* board, unsigned int port, unsigned int flag)
{
    if (port > 1)
        return 1;
    const unsigned control = kGeneratorBlock[port];
    unsigned value = 0;
    if (readReg(board, control, &value) != 0)
        return 1;
    // Sets bit 0 and makes bit 8 follow flag. All other bits are kept, including the class that
    // FrameGenFormat wrote at bits 4-5.
    value = (value & ~kGenFlag) | kGenEnable | (flag ? kGenFlag : 0);
    return writeReg(board, control, value);
}

// Clears only the enable bit, so the flag and class stay in place for the next FrameGenEnable.
int ML_SdiOut_FrameGenDisable(void const* board, unsigned int port)
{
    if (port > 1)
        return 1;
    return updateBits(board, kGeneratorBlock[port], kGenEnable, false);
}

int ML_SdiOut_FrameGenFormat(void const* board, unsigned int port, unsigned int format)
{
    if (port > 1 || format >= VIDEO_OUT_FORMAT_COUNT)
        return 1;
    // Each timing word packs two kTimings columns into the halves of one register, under fixed
    // high bits. For PAL the first word is 0xF000F800 | 23 | 311 << 16. For a progressive format,
    // the -1 second-field lines become 0x7FF and 0xFFF.
    const int32_t(&t)[16] = kTimings[format];
    // Writing the class first also stops the generator while its timing
    // changes.
    const RegisterWrite writes[] = {
        {0x00, (kFormats[format].generatorClass & 3) << 4},
        {0x20, kBlack},
        {0x04, 0xF000F800 | field(t[0], 0x7FF, 0) | field(t[1], 0xFFF, 16)},
        {0x08, 0xF000F800 | field(t[2], 0x7FF, 0) | field(t[3], 0xFFF, 16)},
        {0x0C, 0xF000F000 | field(t[4], 0xFFF, 0) | field(t[5], 0xFFF, 16)},
        {0x10, 0xE000E000 | field(t[6], 0x1FFF, 0) | field(t[7], 0x1FFF, 16)},
        {0x14, 0xCC00F000 | field(t[8], 0xFFF, 0) | field(t[9], 0x3FF, 16) |
                   field(t[10], 1, 28) | field(t[15], 1, 29)},
        {0x18, 0xF800F800 | field(t[11], 0x7FF, 0) | field(t[12], 0x7FF, 16)},
        {0x1C, 0xF800F800 | field(t[13], 0x7FF, 0) | field(t[14], 0x7FF, 16)},
        {0x24, 0},
    };
    // The generator stays off after this list, because no word sets bit 0, until FrameGenEnable
    // runs.
    return mlboard::writeAll(board, kGeneratorBlock[port], writes);
}

// Packs three 8-bit components into bits 2-9, 12-19 and 22-29, so each sits at the top of a 10-bit
// slot with two zero bits below. A null colour is refused before any write.
int ML_SdiOut_FrameGenColor(void const* board, unsigned int port, unsigned char const color[3])
{
    if (port > 1 || !color)
        return 1;
    const uint32_t word = uint32_t(color[0]) << 2 | uint32_t(color[1]) << 12 |
                          uint32_t(color[2]) << 22;
    return writeReg(board, kGeneratorBlock[port] + kGenColor, word);
}
