// The ancillary-data inserters of the two SDI outputs: time code, AFD and
// closed captions.

#include "MLRegisters.h"
#include "MLTables.h"
#include "ModuleLib.h"

using mlboard::AncTimingRow;
using mlboard::writeReg;

namespace {

// The blocks of a port's inserters.
struct AncBlocks {
    unsigned sdi;
    unsigned timecode;
    unsigned caption;
    unsigned inserter;
    unsigned afd;
};

// Indexed by port number, row 0 for port 0 and row 1 for port 1. Each entry is a block base: the
// kSdi offsets below are added to sdi, and kCaptionStatus to caption.
constexpr AncBlocks kBlocks[2] = {
    {0xD000, 0x25000, 0x27000, 0x2A000, 0x2C000},  // port 0, SD
    {0xC000, 0x24000, 0x26000, 0x29000, 0x2B000},  // port 1, HD
};

// Offsets inside a port's sdi block that hold each inserter's line word. kCaptionStatus is instead
// an offset in the caption block, polled by ML_SdiOut_CaptionCheckBoth.
constexpr unsigned kSdiCaptionLines = 0x24;
constexpr unsigned kSdiAfdLines = 0x28;
constexpr unsigned kSdiAfdEnable = 0x2C;
constexpr unsigned kSdiTimecodeLines = 0x30;
constexpr unsigned kCaptionStatus = 0x14;
// Written unchanged to the caption block's third register, while its second register gets half the
// format's frame duration.
constexpr uint32_t kCaptionTicks = 45000;

// The mode argument of the three configure functions; validArguments refuses any value above
// kPass.
enum Mode : unsigned { kOff = 0, kInsert = 1, kPass = 2 };

// Takes the caller's line unless it is negative, otherwise the format's standard line, and keeps
// 11 bits. A line of 2100 is therefore not refused but becomes 2100 & 0x7FF = 52.
uint32_t lineOr(int line, uint32_t standard)
{
    return (line < 0 ? standard : static_cast<uint32_t>(line)) & 0x7FF;
}

// The line word shared by the time-code and AFD inserters: enable nibble,
// first and second field line.
uint32_t lineWord(uint32_t line, uint32_t secondLine) { return 1 | line << 4 | secondLine << 15; }

// Packs the time as BCD digits: hour tens at bits 24-25, hour units at 20-23, minute tens at
// 17-19, minute units at 13-16, second tens at 10-12, second units at 6-9, frame tens at 4-5 and
// frame units at 0-3. For 12:34:56:07 that is 1<<24 | 2<<20 | 3<<17 | 4<<13 | 5<<10 | 6<<6 | 7.
uint32_t bcdTime(const ML_TIMECODE& time)
{
    return ((time.hours / 10) & 3) << 24 | (time.hours % 10) << 20 |
           ((time.minutes / 10) % 6) << 17 | (time.minutes % 10) << 13 |
           ((time.seconds / 10) % 6) << 10 | (time.seconds % 10) << 6 |
           ((time.frames / 10) & 3) << 4 | (time.frames % 10);
}

// Loads the time and starts the inserter with the format's rate; stops at
// the first failed write.
void startTimecode(void const* board, unsigned control, const AncTimingRow& row,
                   ML_TIMECODE const* time)
{
    // Clearing the control word first stops the inserter before the time at control + 8 changes; a
    // null time loads zero. The final word sets bit 0 with the fractional, high-rate, two-bit
    // family and interlaced flags at bits 1, 2, 3-4 and 5.
    if (writeReg(board, control, 0) != 0 || writeReg(board, control + 8, time ? bcdTime(*time) : 0) != 0)
        return;
    writeReg(board, control,
             1 | row.fractional << 1 | row.highRate << 2 | (row.rateFamily & 3) << 3 |
                 row.interlaced << 5);
}

// Gates every public entry in this file. It keeps the kBlocks index and the ancTiming lookup in
// range, which is why callers dereference ancTiming's result without a null check.
bool validArguments(unsigned int port, unsigned int format, unsigned int mode)
{
    return port <= VIDEO_OUT_PORT_HD && format < VIDEO_OUT_FORMAT_COUNT && mode <= kPass;
}

}  // namespace

int ML_SdiOut_TimecodeConfigure(void const* board, unsigned int port, unsigned int format,
                                unsigned int mode, int line, int secondLine,
                                ML_TIMECODE const* time)
{
    if (!validArguments(port, format, mode))
        return 1;
    const AncBlocks& blocks = kBlocks[port];
    const AncTimingRow& row = *mlboard::ancTiming(format);
    // From here the inserter settles whatever a write answers.
    if (mode != kInsert)
        writeReg(board, blocks.timecode, 0);
    uint32_t lines = 0;
    if (mode != kOff)
        lines = lineWord(lineOr(line, row.timecodeLine), lineOr(secondLine, row.timecodeLine2)) |
                (mode == kPass ? 1u << 26 : 0) | (row.sdiStandard & 7) << 27;
    writeReg(board, blocks.sdi + kSdiTimecodeLines, lines);
    // Both insert and pass give the inserter block 3, and off gives it 0. Only insert restarts the
    // time-code generator; in the other modes it stays stopped by the earlier write.
    writeReg(board, blocks.inserter, mode == kOff ? 0 : 3);
    if (mode == kInsert)
        startTimecode(board, blocks.timecode, row, time);
    return 0;
}

int ML_SdiOut_AfdConfigure(void const* board, unsigned int port, unsigned int format,
                           unsigned int mode, int line, int secondLine, unsigned int afd)
{
    // AFD codes are four bits, so an afd above 15 is refused before any write.
    if (!validArguments(port, format, mode) || afd > 15)
        return 1;
    const AncBlocks& blocks = kBlocks[port];
    const AncTimingRow& row = *mlboard::ancTiming(format);
    // Off clears the enable, the line word and the AFD block in that order, and reports the first
    // write that fails.
    if (mode == kOff) {
        if (writeReg(board, blocks.sdi + kSdiAfdEnable, 0) != 0 ||
            writeReg(board, blocks.sdi + kSdiAfdLines, 0) != 0 || writeReg(board, blocks.afd, 0) != 0)
            return 1;
        return 0;
    }
    uint32_t lines = lineWord(lineOr(line, row.afdLine), lineOr(secondLine, row.afdLine2));
    // Insert puts the code at bits 26-29 and the format's hd flag at bit 30. Pass sets only bit
    // 31, so afd is ignored in that mode.
    lines |= mode == kInsert ? (afd << 26 | (row.hd & 1) << 30) : 1u << 31;
    if (writeReg(board, blocks.sdi + kSdiAfdEnable, 1) != 0 ||
        writeReg(board, blocks.sdi + kSdiAfdLines, lines) != 0 || writeReg(board, blocks.afd, 3) != 0)
        return 1;
    return 0;
}

int ML_SdiOut_CaptionConfigure(void const* board, unsigned int port, unsigned int format,
                               unsigned int mode, int line, int secondLine)
{
    if (!validArguments(port, format, mode))
        return 1;
    const AncBlocks& blocks = kBlocks[port];
    const AncTimingRow& row = *mlboard::ancTiming(format);
    // Captions treat insert and pass alike: any mode but off builds the same line word.
    if (mode == kOff) {
        if (writeReg(board, blocks.sdi + kSdiCaptionLines, 0) != 0)
            return 1;
        // Only the line-word write above is checked; this stop write's result is not used.
        writeReg(board, blocks.caption, 0);
        return 0;
    }
    // The first line goes at bits 0-10 and the second at bits 11-21. The second line has no format
    // default, so a negative secondLine gives 0. Bits 22 and 26 are always set.
    const uint32_t lines = lineOr(line, row.captionLine) | lineOr(secondLine, 0) << 11 |
                           1u << 22 | 1u << 26;
    // After this checked write, the caption block is held at 2 while +4 takes half the frame
    // duration and +8 the tick count; only then is it set to 3. A frame duration of 3003 gives
    // 1501, with the remainder dropped.
    if (writeReg(board, blocks.sdi + kSdiCaptionLines, lines) != 0)
        return 1;
    // The rest of the sequence settles on its own: a failure ends it quietly.
    if (writeReg(board, blocks.caption, 2) == 0 &&
        writeReg(board, blocks.caption + 4, row.frameDuration / 2) == 0 &&
        writeReg(board, blocks.caption + 8, kCaptionTicks) == 0)
        writeReg(board, blocks.caption, 3);
    return 0;
}

int ML_SdiOut_CaptionCheckBoth(void const* board)
{
    // Port 0's row comes first, so a report from port 0 returns 1 without checking port 1.
    for (const AncBlocks& blocks : kBlocks) {
        if (mlboard::checkBits(board, blocks.caption + kCaptionStatus, 1) != 0)
            return 1;
    }
    return 0;
}
