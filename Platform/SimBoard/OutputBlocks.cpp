/*
 * Decodes the registers of the simulated FPGA's output blocks into views for tests. The two
 * scalers and the three colour converters also watch writes to their blocks: load strobes copy
 * coefficients into per-port tables that storage alone does not hold, and reset clears those
 * tables. The ancillary inserter rewrites one caption status read. Frame generators are decoded
 * from storage alone. Every block is a 0x1000-byte window at a fixed base, and each view asked for
 * a port or base outside its blocks comes back default-constructed.
 */
#include "OutputBlocks.h"

namespace simboard {

namespace {

constexpr uint32_t kScalerControl = 0x00;
constexpr uint32_t kScalerWidths = 0x08;
constexpr uint32_t kScalerColumns = 0x0C;
constexpr uint32_t kScalerOutputX = 0x10;
constexpr uint32_t kScalerOutputY = 0x14;
constexpr uint32_t kScalerHeights = 0x20;
constexpr uint32_t kScalerTop = 0x28;
constexpr uint32_t kScalerHStep = 0x30;
constexpr uint32_t kScalerVStep = 0x34;
constexpr uint32_t kScalerLoad = 0x3C;
constexpr uint32_t kScalerTaps = 0x40;
constexpr uint32_t kScalerLastTap = 0x58;
constexpr uint32_t kScalerVertical = 0x5C;

constexpr uint32_t kCscLimitLow = 0x28;
constexpr uint32_t kCscLimitHigh = 0x30;
constexpr uint32_t kCscCoefficient = 0x6C;
constexpr uint32_t kCscFlush = 0x7C;
constexpr uint32_t kLoadStrobe = 0x80000000;

struct AncBlocks {
    uint32_t sdi, timecode, caption, inserter, afd;
};
constexpr AncBlocks kAnc[2] = {
    {0xD000, 0x25000, 0x27000, 0x2A000, 0x2C000},
    {0xC000, 0x24000, 0x26000, 0x29000, 0x2B000},
};
constexpr uint32_t kCaptionStatus = 0x14;

// Sign-extends the low 11 bits: 0x7FF gives (0x7FF ^ 0x400) - 0x400 = -1, while 0x3FF stays 1023.
int signed11(uint32_t value)
{
    return static_cast<int>((value & 0x7FF) ^ 0x400) - 0x400;
}

// `count` must stay below 32, or the shift that builds the mask is undefined; the callers here use
// at most 13.
uint32_t bits(uint32_t value, unsigned first, unsigned count)
{
    return (value >> first) & ((1u << count) - 1);
}

// Finds which block window of 0x1000 bytes holds `address` and gives the offset inside it. For
// example, 0x1703C in the scaler bases gives index 1 and offset 0x3C. It answers -1, leaving
// `offset` untouched, when no window matches.
template <size_t N>
int indexOf(const uint32_t (&blocks)[N], uint32_t address, uint32_t* offset)
{
    for (size_t at = 0; at < N; ++at) {
        if (address >= blocks[at] && address < blocks[at] + 0x1000) {
            *offset = address - blocks[at];
            return static_cast<int>(at);
        }
    }
    return -1;
}

// A timing field; all ones (written for "not used") reads as -1.
int timing(uint32_t word, unsigned first, unsigned count)
{
    const uint32_t value = bits(word, first, count);
    // For example, an 11-bit field of 0x7FF reads as -1, and any other value reads as itself.
    return value == (1u << count) - 1 ? -1 : static_cast<int>(value);
}

constexpr uint32_t kGenerators[2] = {0xF000, 0xE000};  // by port

}  // namespace

SimFrameGeneratorView frameGeneratorView(const RegisterFile& file, unsigned port)
{
    SimFrameGeneratorView view;
    // Only ports 0 and 1 exist; any other port gets the default view.
    if (port > 1)
        return view;
    const uint32_t base = kGenerators[port];
    auto word = [&](uint32_t offset) { return file.stored(base + offset); };
    const uint32_t control = word(0x00);
    view.enabled = control & 1;
    view.flag = bits(control, 8, 1);
    view.generatorClass = bits(control, 4, 2);
    // The line and pixel fields have different widths (11, 12, 13 or 10 bits), so each all-ones
    // "not used" value depends on the width passed.
    view.firstLine = timing(word(0x04), 0, 11);
    view.lastLine = timing(word(0x04), 16, 12);
    view.firstLine2 = timing(word(0x08), 0, 11);
    view.lastLine2 = timing(word(0x08), 16, 12);
    view.totalLines = timing(word(0x0C), 0, 12);
    view.secondField = timing(word(0x0C), 16, 12);
    view.activePixels = timing(word(0x10), 0, 13);
    view.totalPixels = timing(word(0x10), 16, 13);
    view.frontPorch = timing(word(0x14), 0, 12);
    view.syncWidth = timing(word(0x14), 16, 10);
    view.hSyncPolarity = static_cast<int>(bits(word(0x14), 28, 1));
    view.vSyncPolarity = static_cast<int>(bits(word(0x14), 29, 1));
    view.vSyncLine = timing(word(0x18), 0, 11);
    view.vSyncLines = timing(word(0x18), 16, 11);
    view.vSync2Start = timing(word(0x1C), 0, 11);
    view.vSync2End = timing(word(0x1C), 16, 11);
    const uint32_t colour = word(0x20);
    // The three colour components sit at bits 2, 12 and 22, and eight bits are taken from each.
    view.y = bits(colour, 2, 8);
    view.cb = bits(colour, 12, 8);
    view.cr = bits(colour, 22, 8);
    return view;
}

constexpr uint32_t ScalerBlock::kBlocks[2];
constexpr uint32_t ColorConverterBlock::kBlocks[3];

void ScalerBlock::written(RegisterFile& file, uint32_t address, uint32_t value)
{
    uint32_t offset = 0;
    // Writes outside both scaler windows are ignored.
    const int port = indexOf(kBlocks, address, &offset);
    if (port < 0)
        return;
    Tables& tables = m_tables[port];
    if (offset == kScalerLoad) {
        // The phase field is two bits wide, so it is always a valid index into the four phases.
        const unsigned phase = bits(value, 8, 2);
        const unsigned select = value & 0xFF;
        // Only selectors 1 (set A) and 3 (set B) load a table; any other low byte does nothing.
        if (select != 1 && select != 3)
            return;
        int(&taps)[13] = select == 1 ? tables.setA[phase] : tables.setB[phase];
        const uint32_t base = kBlocks[port];
        // The taps are taken from storage, so the six tap words and the last tap must already hold
        // their values when the load word arrives. Each word packs two signed 11-bit taps, the low
        // one at bit 0 and the next at bit 16.
        for (unsigned pair = 0; pair < 6; ++pair) {
            const uint32_t word = file.stored(base + kScalerTaps + 4 * pair);
            taps[2 * pair] = signed11(word);
            taps[2 * pair + 1] = signed11(word >> 16);
        }
        taps[12] = signed11(file.stored(base + kScalerLastTap));
    } else if (offset == kScalerVertical && (value & kLoadStrobe)) {
        const unsigned tap = bits(value, 5, 5);
        const unsigned phase = bits(value, 0, 5);
        if (tap < 13 && phase < 4)
            tables.vertical[phase][tap] = signed11(value >> 16);
    }
}

// Only the tables kept here are cleared; the registers in storage are left alone.
void ScalerBlock::reset(RegisterFile& /*file*/) { m_tables = {}; }

SimScalerView ScalerBlock::view(const RegisterFile& file, unsigned port) const
{
    SimScalerView view;
    if (port > 1)
        return view;
    const uint32_t base = kBlocks[port];
    view.control = file.stored(base + kScalerControl);
    // The operating mode is bits 1-2 of the control word.
    view.operatingMode = bits(view.control, 1, 2);
    const uint32_t widths = file.stored(base + kScalerWidths);
    const uint32_t heights = file.stored(base + kScalerHeights);
    view.cropWidth = bits(widths, 0, 13);
    view.activeWidth = bits(widths, 16, 13);
    view.cropHeight = bits(heights, 0, 13);
    view.activeHeight = bits(heights, 16, 13);
    view.inputLeft = bits(file.stored(base + kScalerColumns), 0, 13);
    // The input top and output left are taken as whole words, unlike the 13-bit masked positions
    // beside them.
    view.inputTop = file.stored(base + kScalerTop);
    view.outputLeft = file.stored(base + kScalerOutputX);
    view.outputTop = bits(file.stored(base + kScalerOutputY), 0, 13);
    const uint32_t hStep = file.stored(base + kScalerHStep);
    const uint32_t vStep = file.stored(base + kScalerVStep);
    // Each step is a 5-bit integer part at bit 16 with a 10-bit fraction at bit 0.
    view.hFraction = bits(hStep, 0, 10);
    view.hInteger = bits(hStep, 16, 5);
    view.vFraction = bits(vStep, 0, 10);
    view.vInteger = bits(vStep, 16, 5);
    const Tables& tables = m_tables[port];
    for (int phase = 0; phase < 4; ++phase) {
        for (int tap = 0; tap < 13; ++tap) {
            view.setA[phase][tap] = tables.setA[phase][tap];
            view.setB[phase][tap] = tables.setB[phase][tap];
            view.vertical[phase][tap] = tables.vertical[phase][tap];
        }
    }
    return view;
}

void ColorConverterBlock::written(RegisterFile& /*file*/, uint32_t address, uint32_t value)
{
    uint32_t offset = 0;
    const int converter = indexOf(kBlocks, address, &offset);
    if (converter < 0)
        return;
    State& state = m_states[converter];
    // Coefficient writes count only with bit 31 set. The row is bits 18-19 and the column bits
    // 16-17, and a field value of 3 is dropped by the range check.
    if (offset == kCscCoefficient && (value & kLoadStrobe)) {
        const unsigned row = bits(value, 18, 2);
        const unsigned col = bits(value, 16, 2);
        if (row < 3 && col < 3)
            state.matrix[row][col] = signed11(value);
    } else if (offset == kCscFlush && value == 1) {
        ++state.flushes;
    }
}

void ColorConverterBlock::reset(RegisterFile& /*file*/) { m_states = {}; }

SimColorConverterView ColorConverterBlock::view(const RegisterFile& file, uint32_t base) const
{
    SimColorConverterView view;
    uint32_t offset = 0;
    const int converter = indexOf(kBlocks, base, &offset);
    // `base` must be the exact start of a converter; any address inside a block but not at offset
    // 0 also gets the default view.
    if (converter < 0 || offset != 0)
        return view;
    view.rgb = file.stored(base) == 1;
    view.lowLimit = file.stored(base + kCscLimitLow);
    view.highLimit = file.stored(base + kCscLimitHigh);
    const State& state = m_states[converter];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            view.matrix[row][col] = state.matrix[row][col];
    }
    view.flushes = state.flushes;
    return view;
}

// Only the status word at caption + 0x14 of either port is intercepted, and false for every other
// address leaves the read to the caller. Bit 0 reports whether the low two control bits of that
// port's caption block are both set, and the other bits come from storage.
bool AncInserterBlock::read(RegisterFile& file, uint32_t address, uint32_t& value)
{
    for (const AncBlocks& blocks : kAnc) {
        if (address == blocks.caption + kCaptionStatus) {
            const bool running = (file.stored(blocks.caption) & 3) == 3;
            value = (file.stored(address) & ~1u) | (running ? 1 : 0);
            return true;
        }
    }
    return false;
}

SimAncInserterView AncInserterBlock::view(const RegisterFile& file, unsigned port) const
{
    SimAncInserterView view;
    if (port > 1)
        return view;
    const AncBlocks& blocks = kAnc[port];
    const uint32_t tcLines = file.stored(blocks.sdi + 0x30);
    const uint32_t time = file.stored(blocks.timecode + 8);
    // The time-code counts as enabled only when the inserter word holds exactly 3.
    view.timecodeEnabled = file.stored(blocks.inserter) == 3;
    view.timecodeControl = file.stored(blocks.timecode);
    view.timecodeRunning = (view.timecodeControl & 1) != 0;
    view.timecodeLine = bits(tcLines, 4, 11);
    view.timecodeLine2 = bits(tcLines, 15, 11);
    view.timecodePassThrough = bits(tcLines, 26, 1) != 0;
    view.timecodeStandard = bits(tcLines, 27, 3);
    // The time is in BCD with tens and units fields. For example, tens bits 24-25 = 2 and units
    // bits 20-23 = 3 give 23 hours.
    view.hours = bits(time, 24, 2) * 10 + bits(time, 20, 4);
    view.minutes = bits(time, 17, 3) * 10 + bits(time, 13, 4);
    view.seconds = bits(time, 10, 3) * 10 + bits(time, 6, 4);
    view.frames = bits(time, 4, 2) * 10 + bits(time, 0, 4);
    const uint32_t afdLines = file.stored(blocks.sdi + 0x28);
    // AFD needs both the AFD block at 3 and sdi + 0x2C at exactly 1.
    view.afdEnabled = file.stored(blocks.afd) == 3 && file.stored(blocks.sdi + 0x2C) == 1;
    view.afdLine = bits(afdLines, 4, 11);
    view.afdLine2 = bits(afdLines, 15, 11);
    view.afdCode = bits(afdLines, 26, 4);
    view.afdHd = bits(afdLines, 30, 1) != 0;
    view.afdPassThrough = bits(afdLines, 31, 1) != 0;
    const uint32_t captionLines = file.stored(blocks.sdi + 0x24);
    view.captionRunning = (file.stored(blocks.caption) & 3) == 3;
    // The caption lines pack two 11-bit fields at bits 0 and 11, unlike the time-code and AFD
    // lines, which start at bit 4.
    view.captionLine = bits(captionLines, 0, 11);
    view.captionLine2 = bits(captionLines, 11, 11);
    view.captionHalfFrame = file.stored(blocks.caption + 4);
    return view;
}

}  // namespace simboard
