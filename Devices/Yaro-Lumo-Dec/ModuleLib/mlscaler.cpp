// The two FPGA scalers: coefficient tables and register programming.

#include "MLRegisters.h"
#include "MLScalerGeometry.h"
#include "ModuleLib.h"

#include <array>
#include <cmath>

namespace {

// ratioClass returns 0 to 6 for downscaling, or -1 for the shared unity table; kUnity is the sum
// each generated phase is rounded to.
constexpr int kClasses = 7;
constexpr int kUnity = 1024;

// Phase 0 of the widest kernels, as the hardware was tuned with them.
constexpr int kSetAClass0Phase0[ML_SCALER_TAPS] = {28, 47, 67, 88, 105, 117, 120,
                                                   117, 105, 88, 67, 47, 28};
// Each of these two rows already sums to kUnity, 1024, so they can stand in for a generated phase
// 0.
constexpr int kSetBClass0Phase0[ML_SCALER_TAPS] = {0, 1, 13, 50, 123, 204, 242,
                                                   204, 123, 50, 13, 1, 0};

// Ratio 1 or upscaling, shared by both sets.
constexpr ML_SCALER_COEFFICIENTS kUnityTable = {
    {0, 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, -102, 328, 917, -119, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, -157, 669, 669, -157, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, -119, 916, 329, -102, 0, 0, 0, 0, 0},
};

// Gaussian widths in taps per ratio class, class 0 (above 6:1) widest. Set A
// starts from the width of its listed class-0 row, set B from its own.
constexpr double kSigmaA[kClasses] = {3.5, 2.92, 2.04, 1.46, 1.02, 0.79, 0.64};
constexpr double kSigmaB[kClasses] = {1.71, 1.56, 1.31, 1.10, 0.92, 0.81, 0.73};

// One phase of a Gaussian low-pass kernel centred 6 - phase/4 taps in, as
// the unity table's phases are; rounded so the phase sums to exactly 1024.
void makePhase(double sigma, int phase, int* taps)
{
    // Phase 0 centres on tap 6, and each later phase moves a quarter tap left: phase 2 centres at
    // 5.5, between taps 5 and 6.
    const double centre = 6.0 - phase / 4.0;
    double weights[ML_SCALER_TAPS];
    double total = 0;
    for (int tap = 0; tap < ML_SCALER_TAPS; ++tap) {
        const double distance = (tap - centre) / sigma;
        weights[tap] = std::exp(-0.5 * distance * distance);
        total += weights[tap];
    }
    int sum = 0;
    int largest = 0;
    // Rounding each tap alone can miss 1024 by a few counts, so the difference goes onto the
    // largest tap (the first on a tie) and the kernel's gain stays exact: if the rounded taps sum
    // to 1022, the largest gains 2.
    for (int tap = 0; tap < ML_SCALER_TAPS; ++tap) {
        taps[tap] = static_cast<int>(std::lround(kUnity * weights[tap] / total));
        sum += taps[tap];
        if (taps[tap] > taps[largest])
            largest = tap;
    }
    taps[largest] += kUnity - sum;
}

struct CoefficientSet {
    ML_SCALER_COEFFICIENTS tables[kClasses];
};

// Every class and phase is generated from the class's sigma; then only class 0 phase 0 is replaced
// by the listed row, and the other class-0 phases stay Gaussian.
CoefficientSet makeSet(const double (&sigmas)[kClasses], const int (&class0Phase0)[ML_SCALER_TAPS])
{
    CoefficientSet set{};
    for (int cls = 0; cls < kClasses; ++cls) {
        for (int phase = 0; phase < ML_SCALER_PHASES; ++phase)
            makePhase(sigmas[cls], phase, set.tables[cls][phase]);
    }
    for (int tap = 0; tap < ML_SCALER_TAPS; ++tap)
        set.tables[0][0][tap] = class0Phase0[tap];
    return set;
}

// makeSet is not constexpr, so both sets are built by dynamic initialisation when the program
// starts.
const CoefficientSet kSetA = makeSet(kSigmaA, kSetAClass0Phase0);
const CoefficientSet kSetB = makeSet(kSigmaB, kSetBClass0Phase0);

// The ratio class of scaling `in` onto `out`; -1 for the unity table.
int ratioClass(unsigned int in, unsigned int out)
{
    // Widened so 6 * out cannot overflow. Above 6:1 gives class 0, above 4:1 class 1, 3:1 class 2,
    // 2:1 class 3, 1.5:1 class 4, 1.2:1 class 5, and up to 1.2:1 class 6. An exact boundary falls
    // to the milder class, so 1200 onto 200 is class 1; an out equal to or above in gives -1.
    const unsigned long long i = in;
    const unsigned long long o = out;
    if (6 * o < i)
        return 0;
    if (i > 4 * o)
        return 1;
    if (6 * o < 2 * i)
        return 2;
    if (6 * o < 3 * i)
        return 3;
    if (6 * o < 4 * i)
        return 4;
    if (6 * o < 5 * i)
        return 5;
    if (o >= i)
        return -1;
    return 6;
}

ML_SCALER_COEFFICIENTS const* tableOf(const CoefficientSet& set, unsigned int in,
                                      unsigned int out)
{
    const int cls = ratioClass(in, out);
    return cls < 0 ? &kUnityTable : &set.tables[cls];
}

// Keeps the low 11 bits of the two's-complement value: -102 becomes 0x79A and 1023 stays 0x3FF.
uint32_t coefficient(int value) { return static_cast<uint32_t>(value) & 0x7FF; }

// Scaler register offsets.
constexpr unsigned kControl = 0x00;
constexpr unsigned kEnable = 0x04;
constexpr unsigned kWidths = 0x08;
constexpr unsigned kInputColumns = 0x0C;
constexpr unsigned kOutputX = 0x10;
constexpr unsigned kOutputY = 0x14;
constexpr unsigned kHeights = 0x20;
constexpr unsigned kHeights2 = 0x24;
constexpr unsigned kInputTop = 0x28;
constexpr unsigned kInputBottom = 0x2C;
constexpr unsigned kHStep = 0x30;
constexpr unsigned kVStep = 0x34;
constexpr unsigned kFieldStep = 0x38;
constexpr unsigned kLoadPhase = 0x3C;
constexpr unsigned kTaps = 0x40;
constexpr unsigned kLastTap = 0x58;
constexpr unsigned kVerticalTap = 0x5C;
// Select codes for the two horizontal sets, ORed under the phase number shifted to bit 8 in the
// kLoadPhase write.
constexpr uint32_t kLoadSetA = 1;
constexpr uint32_t kLoadSetB = 3;

// The horizontal tables go in phase by phase through the tap registers.
void loadHorizontal(void const* board, unsigned base, const ML_SCALER_COEFFICIENTS& table,
                    uint32_t select)
{
    // For each phase, taps 0 to 11 go in pairs to the six registers from kTaps, even tap in the
    // low half, then the last tap goes to kLastTap, and the kLoadPhase write follows the taps of
    // its phase. Write results are not checked.
    for (int phase = 0; phase < ML_SCALER_PHASES; ++phase) {
        const int* taps = table[phase];
        for (int pair = 0; pair < ML_SCALER_TAPS / 2; ++pair)
            LL_FpgaWriteRegister(board, base + kTaps + 4 * pair,
                                 coefficient(taps[2 * pair]) |
                                     coefficient(taps[2 * pair + 1]) << 16);
        LL_FpgaWriteRegister(board, base + kLastTap, coefficient(taps[ML_SCALER_TAPS - 1]));
        LL_FpgaWriteRegister(board, base + kLoadPhase, uint32_t(phase) << 8 | select);
    }
}

// One write per tap and phase: bit 31 set, the coefficient in bits 16 to 26, the tap number from
// bit 5 and the phase in the low bits. The vertical filter gets set A only.
void loadVertical(void const* board, unsigned base, const ML_SCALER_COEFFICIENTS& table)
{
    for (int phase = 0; phase < ML_SCALER_PHASES; ++phase) {
        for (int tap = 0; tap < ML_SCALER_TAPS; ++tap)
            LL_FpgaWriteRegister(board, base + kVerticalTap,
                                 0x80000000u | coefficient(table[phase][tap]) << 16 |
                                     uint32_t(tap) << 5 | uint32_t(phase));
    }
}

}  // namespace

ML_SCALER_COEFFICIENTS const* ML_FpgaScaler_GetCoefficientsA(unsigned int source,
                                                             unsigned int destination)
{
    return tableOf(kSetA, source, destination);
}

ML_SCALER_COEFFICIENTS const* ML_FpgaScaler_GetCoefficientsB(unsigned int source,
                                                             unsigned int destination)
{
    return tableOf(kSetB, source, destination);
}

// Returns 1 for a port above VIDEO_OUT_PORT_HD or an input computeScalerGeometry rejects. kEnable
// is written 0 first, then the window and step registers, the coefficients, and the control
// register last.
int ML_FpgaScaler_Configure(void const* board, unsigned int port, unsigned int format,
                            unsigned int mode, unsigned int wide, unsigned int inputWidth,
                            unsigned int inputHeight, unsigned int inputInterlaced)
{
    mlboard::ScalerGeometry g{};
    const mlboard::ScalerInput input{format,      mode,       wide != 0, inputWidth,
                                     inputHeight, inputInterlaced != 0};
    if (port > VIDEO_OUT_PORT_HD || !mlboard::computeScalerGeometry(input, &g))
        return 1;
    const unsigned base = ML_SCALER_BLOCK[port];
    // Signed as the window arithmetic is: a crop wider than the picture
    // centres to the left of it.
    const uint32_t xs =
        static_cast<uint32_t>((static_cast<int>(inputWidth) - static_cast<int>(g.cropWidth)) / 2) &
        0x1FFE;
    // The subtraction is unsigned and masked to 14 bits before halving: 576 lines with a 560-line
    // crop give a top row of 8, and ye is then 568.
    const uint32_t ys = ((inputHeight - g.cropHeight) & 0x3FFF) / 2;
    const uint32_t ye = (ys + g.cropHeight) & 0x1FFF;
    const uint32_t heights = (g.cropHeight & 0x1FFF) | (g.activeHeight & 0x1FFF) << 16;
    // Half the vertical fraction, plus 0x200 when the integer step is even, with (vInteger - 1) /
    // 2 in bits 16 to 20: vInteger 3 with fraction 0x100 gives 0x10080, and vInteger 2 with
    // fraction 0 gives 0x200.
    const uint32_t fieldStep = (g.vFraction / 2 + (g.vInteger % 2 == 0 ? 0x200 : 0)) |
                               (static_cast<uint32_t>((static_cast<int>(g.vInteger) - 1) / 2) & 0x1F) << 16;
    const mlboard::RegisterWrite writes[] = {
        {kEnable, 0},
        {kWidths, (g.cropWidth & 0x1FFF) | (g.activeWidth & 0x1FFF) << 16},
        {kHeights, heights},
        {kHeights2, heights},
        {kInputColumns, xs | ((xs + g.cropWidth) & 0x1FFF) << 16},
        {kInputTop, ys},
        {kInputBottom, ye | ye << 16},
        {kOutputX, g.x0 & 0x1FFE},
        {kOutputY, (g.y0 & 0x1FFE) | (g.y0 & 0x1FFE) << 16},
        {kHStep, g.hFraction | (g.hInteger & 0x1F) << 16},
        {kVStep, g.vFraction | (g.vInteger & 0x1F) << 16},
        {kFieldStep, fieldStep},
    };
    // A failure here returns before any coefficient or control write.
    if (mlboard::writeAll(board, base, writes) != 0)
        return 1;
    // The coefficient loads are not checked: the control write below decides.
    loadHorizontal(board, base, *ML_FpgaScaler_GetCoefficientsA(g.cropWidth, g.activeWidth),
                   kLoadSetA);
    loadHorizontal(board, base, *ML_FpgaScaler_GetCoefficientsB(g.cropWidth, g.activeWidth),
                   kLoadSetB);
    loadVertical(board, base, *ML_FpgaScaler_GetCoefficientsA(g.cropHeight, g.activeHeight));
    // The operating mode goes from bit 1 up with 9 ORed in: mode 1 writes 0x0B, mode 2 writes 0x0D
    // and mode 3 writes 0x0F.
    return LL_FpgaWriteRegister(board, base + kControl, g.operatingMode << 1 | 9) != 0 ? 1 : 0;
}

// Writes kEnable 0, then control 9, the value Configure would write for operating mode 0;
// coefficients and window registers are left as they were.
int ML_FpgaScaler_Disable(void const* board, unsigned int port)
{
    if (port > VIDEO_OUT_PORT_HD)
        return 1;
    const unsigned base = ML_SCALER_BLOCK[port];
    if (LL_FpgaWriteRegister(board, base + kEnable, 0) != 0 ||
        LL_FpgaWriteRegister(board, base + kControl, 9) != 0)
        return 1;
    return 0;
}
