// The frame buffers, the splash-screen transfer into frame memory and the
// video output block.

#include "MLRegisters.h"
#include "MLTables.h"
#include "ModuleLib.h"

using mlboard::updateBits;
using mlboard::writeReg;

namespace {

// Register offsets below are added to a port's block base; stopBoth treats index 0 as the SD block
// and index 1 as the HD block.
constexpr unsigned kFrameBuffer[2] = {0x19000, 0x10000};  // by port
constexpr unsigned kControl = 0x00;
constexpr unsigned kStillAddress = 0x04;
constexpr unsigned kGeometry = 0x08;
constexpr unsigned kLines = 0x0C;
constexpr unsigned kTrigger = 0x14;
constexpr unsigned kSlot = 0x18;
constexpr unsigned kStatus = 0x1C;
constexpr unsigned kLock = 0x28;
constexpr unsigned kTiming = 0x34;
// Status bits that StopAll and FreezeAll wait on to clear; GetStatus reports the same two bits.
constexpr uint32_t kRunning = 1u << 16;
constexpr uint32_t kFrozen = 1u << 17;
// Bit 8 of the lock register; GetStatus reports it next to the low six bits of that register.
constexpr uint32_t kStuck = 1u << 8;

// Frame memory: the still picture and the frame slots of each port.
constexpr uint32_t kStillPicture[2] = {0x1B400000, 0x1B550000};
// Slots below kFirstStillSlot map into these ranges. SD slot n is at 0x1A000000 + n * 0x140000, so
// slot 2 is 0x1A280000. HD slot n is at n * 0x1A00000 from address 0, so slot 2 is 0x3400000.
// Sixteen HD slots end at 0x1A000000, where the SD slots begin. Sixteen SD slots end at
// 0x1B400000, the SD still picture.
constexpr uint32_t kSdSlots = 0x1A000000;
constexpr uint32_t kSdSlotSize = 0x140000;
constexpr uint32_t kHdSlotSize = 0x1A00000;
constexpr unsigned kFirstStillSlot = 16;

// The splash transfer registers are absolute rather than relative to a frame-buffer block.
constexpr unsigned kSplashStart = 0x9000;
constexpr unsigned kSplashAddress = 0x9004;
constexpr unsigned kSplashLength = 0x9008;
constexpr unsigned kSplashDone = 0x9010;
constexpr uint32_t kSplashGo = 0x1C8;

constexpr unsigned kVideoOutMode = 0x21000;
constexpr unsigned kVideoOutStatus = 0x21004;
constexpr unsigned kVideoOutReset = 0x22000;
constexpr unsigned kVideoOutDelay[2] = {0x33000, 0x32000};  // by port
constexpr unsigned kOutputPath = 0x28000;
// There are 84000 cycles per millisecond. Capping at 199 ms keeps the mode-1 count within its
// 24-bit field: 199 * 84000 + 58800 = 16,774,800, below 16,777,215. At 200 ms the count without
// the fixed part is already 16,800,000.
constexpr uint32_t kCyclesPerMs = 84000;
constexpr uint32_t kMaxDelayMs = 199;
constexpr uint32_t kFixedDelayCycles = 58800;

// Round counts and interval handed to mlboard::poll and waitBits: 10 rounds for the frame-buffer
// and video-output waits, and 100 for the splash transfer.
constexpr unsigned kPollRounds = 10;
constexpr unsigned kSplashPollRounds = 100;
constexpr unsigned kPollIntervalMs = 10;

// The upper half holds 500 and the lower half 400, or 0 in ULL mode. This gives 0x01F40190
// normally and 0x01F40000 with ull.
uint32_t timing(bool ull) { return 500u << 16 | (ull ? 0 : 400); }

// Clears `bit` in both control registers (SD first) and waits until both
// report `status` clear.
int stopBoth(void const* board, uint32_t bit, uint32_t status)
{
    // Both controls are read and written before any polling, so a failure here can return 1 with
    // only the SD block changed. The read-modify-write keeps the other control bits.
    unsigned int sd = 0, hd = 0;
    if (LL_FpgaReadRegister(board, kFrameBuffer[0] + kControl, &sd) != 0 ||
        LL_FpgaReadRegister(board, kFrameBuffer[1] + kControl, &hd) != 0 ||
        writeReg(board, kFrameBuffer[0] + kControl, sd & ~bit) != 0 ||
        writeReg(board, kFrameBuffer[1] + kControl, hd & ~bit) != 0)
        return 1;
    bool sdBusy = true, hdBusy = true;
    // The callback returns -1 on a failed read, 1 once both ports report the bit clear, and 0 to
    // keep polling. stopBoth returns 0 only when poll reports success.
    const bool stopped = mlboard::poll(kPollRounds, kPollIntervalMs, [&]() {
        unsigned int value = 0;
        for (unsigned port = 0; port < 2; ++port) {
            bool& busy = port == 0 ? sdBusy : hdBusy;
            // A port already seen clear is not read again, so it counts as stopped for the rest of
            // the wait.
            if (!busy)
                continue;
            if (LL_FpgaReadRegister(board, kFrameBuffer[port] + kStatus, &value) != 0)
                return -1;
            busy = (value & status) != 0;
        }
        return !sdBusy && !hdBusy ? 1 : 0;
    });
    return stopped ? 0 : 1;
}

}  // namespace

int ML_FpgaFrameBuf_Enable(void const* board, unsigned int port, unsigned int flag)
{
    if (port > VIDEO_OUT_PORT_HD)
        return 1;
    // The whole word is written, which clears any other bits. Bits 0 and 1 are the ones StopAll
    // and FreezeAll clear, 0x10 follows flag, and 0x300 is added on the SD port. SD with flag
    // gives 0x313; HD without flag gives 0x3.
    return writeReg(board, kFrameBuffer[port] + kControl,
                    3 | (flag ? 0x10 : 0) | (port == VIDEO_OUT_PORT_SD ? 0x300 : 0));
}

int ML_FpgaFrameBuf_Start(void const* board, unsigned int port, unsigned int flag)
{
    return ML_FpgaFrameBuf_Enable(board, port, flag);
}

int ML_FpgaFrameBuf_Disable(void const* board, unsigned int port)
{
    if (port > VIDEO_OUT_PORT_HD)
        return 1;
    return writeReg(board, kFrameBuffer[port] + kControl, 0);
}

int ML_FpgaFrameBuf_Configure(void const* board, unsigned int port, unsigned int format,
                              unsigned int interlaceOption, unsigned int flag)
{
    const mlboard::VideoFormatRow* row = mlboard::videoFormat(format);
    if (!row || port > VIDEO_OUT_PORT_HD)
        return 1;
    // Scan mode is 0 for progressive formats. Interlaced formats get 1 when interlaceOption is set
    // and 2 otherwise, and they are described by field lines. For a 1920x1080 interlaced row with
    // interlaceOption 0, lines is 540, the geometry word is 0x021C0780 and the lines word is
    // 0x0002021C.
    const uint32_t scan = !row->interlaced ? 0 : (interlaceOption ? 1 : 2);
    const uint32_t lines = row->interlaced ? row->height / 2 : row->height;
    const unsigned block = kFrameBuffer[port];
    // Width is masked to 13 bits and lines to 12. The timing word uses the board's current ULL
    // mode here, while RestartAll takes it from its caller. The block is enabled only after all
    // four writes succeed.
    if (writeReg(board, block + kGeometry, (row->width & 0x1FFF) | (lines & 0xFFF) << 16) != 0 ||
        writeReg(board, block + kLines, (lines & 0xFFF) | scan << 16) != 0 ||
        writeReg(board, block + kTiming, timing(LL_CheckUllMode(board) != 0)) != 0 ||
        writeReg(board, block + kStillAddress, kStillPicture[port]) != 0)
        return 1;
    return ML_FpgaFrameBuf_Enable(board, port, flag);
}

int ML_FpgaFrameBuf_StopAll(void const* board) { return stopBoth(board, 1, kRunning); }

int ML_FpgaFrameBuf_FreezeAll(void const* board) { return stopBoth(board, 2, kFrozen); }

int ML_FpgaFrameBuf_RestartAll(void const* board, unsigned int ull)
{
    if (ML_FpgaFrameBuf_StopAll(board) != 0)
        return 1;
    // Timing is rewritten only after both blocks report stopped. The run bit is then set with
    // updateBits, so the other control bits, including the freeze bit, stay as they were.
    for (unsigned block : kFrameBuffer) {
        if (writeReg(board, block + kTiming, timing(ull != 0)) != 0)
            return 1;
    }
    for (unsigned block : kFrameBuffer) {
        if (updateBits(board, block + kControl, 1, true) != 0)
            return 1;
    }
    return 0;
}

int ML_FpgaFrameBuf_Trigger(void const* board, unsigned int port)
{
    if (port > VIDEO_OUT_PORT_HD)
        return 1;
    return writeReg(board, kFrameBuffer[port] + kTrigger, 1);
}

int ML_FpgaFrameBuf_SetSlot(void const* board, unsigned int port, unsigned short* slot)
{
    if (port > VIDEO_OUT_PORT_HD)
        return 1;
    const unsigned reg = kFrameBuffer[port] + kSlot;
    // A nonzero slot is written directly with bit 0 set; slot 5 gives 0x50001.
    if (slot && *slot != 0)
        return writeReg(board, reg, uint32_t(*slot) << 16 | 1);
    // With no slot or slot 0, the register is written back with bit 0 set, and the slot it held is
    // returned in *slot.
    unsigned int value = 0;
    if (LL_FpgaReadRegister(board, reg, &value) != 0 || writeReg(board, reg, value | 1) != 0)
        return 1;
    if (slot)
        *slot = static_cast<unsigned short>(value >> 16);
    return 0;
}

int ML_FpgaFrameBuf_GetStatus(void const* board, unsigned int port, ML_FRAMEBUF_STATUS* status)
{
    if (!status || port > VIDEO_OUT_PORT_HD)
        return 1;
    const unsigned block = kFrameBuffer[port];
    // The reads are in the order of the fields in the status initializer below. The lock register
    // supplies its low six bits and bit 8, and the status register supplies bits 16 and 17. A
    // failed read returns 1 before *status is touched.
    const unsigned offsets[] = {0x20, 0x38, 0x24, 0x3C, 0x30, kLock, kStatus};
    unsigned int values[7] = {};
    for (int at = 0; at < 7; ++at) {
        if (LL_FpgaReadRegister(board, block + offsets[at], &values[at]) != 0)
            return 1;
    }
    *status = {{values[0], values[1], values[2], values[3], values[4], values[5] & 0x3F,
                (values[5] >> 8) & 1, (values[6] >> 16) & 1, (values[6] >> 17) & 1}};
    return 0;
}

int ML_FpgaFrameBuf_CheckLocked(void const* board)
{
    // A failed read counts as not stuck: only a stuck reading restarts
    // decoding.
    for (unsigned block : kFrameBuffer) {
        if (mlboard::checkBits(board, block + kLock, kStuck) != 0)
            return 1;
    }
    return 0;
}

int ML_FpgaFrameBuf_SplashScreenInit(void const* board, unsigned int port, unsigned int slot,
                                     unsigned int width, unsigned int height)
{
    if (port > VIDEO_OUT_PORT_HD)
        return 1;
    // The byte count is width * height * 3, computed in 64 bits and cut to 26 bits, then rounded
    // down to a multiple of 48. 1920x1080 gives 6,220,800, which is already a multiple of 48. 4x3
    // gives 36, which rounds to 0 and is refused.
    const uint32_t bytes = static_cast<uint32_t>(uint64_t(width) * height * 3) & 0x3FFFFFF;
    const uint32_t length = (48 * (bytes / 48)) & 0x3FFFFFF;
    if (length == 0)
        return 1;
    uint32_t address = kStillPicture[port];
    // Slots 16 and up fall back to the port's still picture.
    if (slot < kFirstStillSlot)
        address = port == VIDEO_OUT_PORT_HD ? slot * kHdSlotSize : kSdSlots + slot * kSdSlotSize;
    // The start word goes last so the transfer uses the new address and length. Completion is left
    // to ML_FpgaFrameBuf_SplashScreenWait.
    if (writeReg(board, kSplashAddress, address) != 0 ||
        writeReg(board, kSplashLength, length) != 0 || writeReg(board, kSplashStart, kSplashGo) != 0)
        return 1;
    return 0;
}

int ML_FpgaFrameBuf_SplashScreenWait(void const* board)
{
    // Waits for bit 0 of the done register to be set.
    const bool done =
        mlboard::waitBits(board, kSplashDone, 1, true, kSplashPollRounds, kPollIntervalMs);
    return done ? 0 : 1;
}

int ML_FpgaVideoOut_Reset(void const* board) { return writeReg(board, kVideoOutReset, 0); }

int ML_FpgaVideoOut_SetMode(void const* board, unsigned int mode)
{
    // Any mode other than 1 writes 0.
    return writeReg(board, kVideoOutMode, mode == 1 ? 1 : 0);
}

int ML_FpgaVideoOut_WaitIdle(void const* board)
{
    // Waits for bit 1 of the status register to clear.
    const bool idle =
        mlboard::waitBits(board, kVideoOutStatus, 2, false, kPollRounds, kPollIntervalMs);
    return idle ? 0 : 1;
}

int ML_FpgaVideoOut_SetDelay(void const* board, unsigned int port, unsigned int mode,
                             unsigned int milliseconds)
{
    if (port > VIDEO_OUT_PORT_HD || mode > 2)
        return 1;
    // Mode 0 writes 0. Mode 1 adds the fixed 58800 cycles and sets bit 0, and mode 2 sets 0x11.
    // For example, 40 ms in mode 2 gives 3,360,000 cycles and the word 0x33450011, and 0 ms in
    // mode 1 gives 0xE5B001.
    const uint32_t cycles = kCyclesPerMs * (milliseconds <= kMaxDelayMs ? milliseconds : kMaxDelayMs);
    uint32_t value = 0;
    if (mode == 1)
        value = 1 | ((cycles + kFixedDelayCycles) & 0xFFFFFF) << 8;
    else if (mode == 2)
        value = 0x11 | (cycles & 0xFFFFFF) << 8;
    return writeReg(board, kVideoOutDelay[port], value);
}

int ML_OutputPath_Enable(void const* board) { return writeReg(board, kOutputPath, 3); }

int ML_OutputPath_Disable(void const* board) { return writeReg(board, kOutputPath, 0); }
