// Board identity and versions, the audio blocks, the DVB-ASI input and the
// front-panel LEDs.

#include "MLRegisters.h"
#include "ModuleLib.h"

#include "MetaString.h"

using mlboard::checkBits;
using mlboard::updateBits;
using mlboard::writeReg;

// Set by ML_Board_Open and cleared by ML_Board_Close, so it holds the channel of the board opened
// last; it is a single global, not one per handle.
ITraceChannel const* g_ML_BvTraceChannel = nullptr;

namespace {

constexpr unsigned kRevisionRegister = 4;
// The audio clock selection is two bits: bit 0 drives this GPIO and bit 1 drives kGpioAudioClock1.
constexpr unsigned kGpioAudioClock0 = 4;
constexpr unsigned kGpioAudioClock1 = 9;

// One control register per audio output; index 0 or 1 picks it, and ML_FpgaAudio_SetOutput rejects
// any other index.
constexpr unsigned kAudioOutput[2] = {0x14000, 0x15000};
// Base of each audio buffer block; the level is read at +0x0C, the start level is written at +0x14
// and the status is read at +0x18.
constexpr unsigned kAudioBuffer[2] = {0x13000, 0x1F000};
constexpr unsigned kAudioAnalog = 0x12000;
constexpr unsigned kAudioRouting = 0x16000;

constexpr unsigned kDvbControl = 0x2D000;
constexpr unsigned kDvbFilterCommand = 0x2D004;
constexpr unsigned kDvbTablePids = 0x2D008;
constexpr unsigned kDvbStreamPids = 0x2D00C;  // slots 0 and 1; 0x2D010 slots 2 and 3
constexpr unsigned kDvbSignal = 0x2D014;
constexpr unsigned kDvbBufferControl = 0x2E000;
constexpr unsigned kDvbPush = 0x2E004;
constexpr unsigned kDvbBuffered = 0x2E008;
constexpr unsigned kDvbStatus = 0x2E00C;
// Bit in kDvbControl that ML_FpgaDvb_EnablePidFilter sets or clears and ML_FpgaDvb_CheckPidFilter
// tests.
constexpr uint32_t kDvbFilterOn = 0x10;
// Buffer size used by ML_FpgaDvb_Enable when it is given 0.
constexpr uint32_t kDvbDefaultSize = 0x20000;
// ML_FpgaDvb_PushBufferedData accepts counts only below this value, which is 24 bits.
constexpr uint32_t kDvbPushLimit = 0x1000000;

// Indexed directly by the FRONTPANEL_LED_CTRL value, so the order of these four names must follow
// the enum's order.
const CMetaString kLedNames[] = {"Green: Decode", "Green: HD", "Green: Power", "Red:   Error"};

// Index 0 picks the first block, and every other index, not only 1, picks the second; the callers
// do no range check of their own.
unsigned audioBuffer(unsigned int index) { return index == 0 ? kAudioBuffer[0] : kAudioBuffer[1]; }

// Replaces the 13-bit PID of one half of a PID register, with the filter on.
int setPid(void const* board, unsigned int reg, bool high, unsigned int pid)
{
    // The PID register is left unchanged whenever ML_FpgaDvb_CheckPidFilter gives nonzero; the
    // caller then gets 1.
    if (ML_FpgaDvb_CheckPidFilter(board) != 0)
        return 1;
    unsigned int value = 0;
    if (LL_FpgaReadRegister(board, reg, &value) != 0)
        return 1;
    const unsigned shift = high ? 16 : 0;
    // Only the 13 bits of the chosen half change, and the other half is kept as read. For example,
    // with value 0x00200050, high set and pid 0x100: the mask clears bits 16 to 28, leaving
    // 0x00000050, and OR-ing in 0x100 << 16 gives 0x01000050.
    value = (value & ~(0x1FFFu << shift)) | (pid & 0x1FFF) << shift;
    return writeReg(board, reg, value);
}

}  // namespace

int ML_Board_Open(unsigned int boardIndex, unsigned int verbose, ITraceChannel const* channel,
                  unsigned int reset, unsigned int automation, void** handle)
{
    // The channel is stored before LL_OpenBoard runs, so the channel is already in place while the
    // board opens.
    g_ML_BvTraceChannel = channel;
    return LL_OpenBoard(boardIndex, verbose, channel, reset, automation, handle);
}

int ML_Board_Close(void const* board)
{
    g_ML_BvTraceChannel = nullptr;
    return LL_CloseBoard(board);
}

int ML_Board_Reset(void const* board) { return LL_ResetBoard(board); }

int ML_Board_GetStc(void const* board, unsigned int* stc) { return LL_GetStc(board, stc); }

int ML_Board_GetVersionPcb(void const* board, CMetaString* text)
{
    unsigned int version = 0;
    if (LL_GetPcbVersion(board, &version) != 0)
        return 1;
    // The PCB version is read even when text is null; in that case the call returns success and
    // only the read is checked.
    if (!text)
        return 0;
    *text = version == 0xFFFFFFFF ? CMetaString("Unknown") : CMetaString(version, "%08X");
    return 0;
}

int ML_Board_GetVersionFpga(void const* board, CMetaString* text)
{
    unsigned int revision = 0;
    // A null text, a failed read, or a revision of all ones all give 1, and in each of these cases
    // text is left unchanged.
    if (!text || LL_FpgaReadRegister(board, kRevisionRegister, &revision) != 0 ||
        revision == 0xFFFFFFFF)
        return 1;
    *text = CMetaString("%u.%u.%u.%u", 1, revision >> 24, (revision >> 16) & 0xFF,
                        (revision >> 8) & 0xFF, revision & 0xFF);
    return 0;
}

int ML_Board_GetVersionSoftware(void const* board, CMetaString* text)
{
    return LL_GetSoftwareVersion(board, text);
}

int ML_Board_GetSerialNumber(void const* board, CMetaString* text)
{
    return LL_GetSerialNumber(board, text);
}

int ML_Board_SetVcxo(void const* board, unsigned int genlock, unsigned int value,
                     unsigned int increment, unsigned int incrementPeriod)
{
    return LL_SetVcxo(board, genlock, value, increment, incrementPeriod);
}

int ML_Board_SetAudioClockFreq(void const* board, unsigned int frequency)
{
    // Values above AUDIO_CLOCK_FREQ_3 are rejected before any GPIO is touched. For example, 2 sets
    // GPIO 4 to 0 and GPIO 9 to 1. If the second GPIO write fails, the first one has already taken
    // effect.
    if (frequency > AUDIO_CLOCK_FREQ_3 || LL_SetGpio(board, kGpioAudioClock0, frequency & 1) != 0 ||
        LL_SetGpio(board, kGpioAudioClock1, (frequency >> 1) & 1) != 0)
        return 1;
    return 0;
}

int ML_Board_SetInterrupts(void const* board, unsigned long long mask)
{
    // The global interrupt switch is on exactly when the mask is nonzero, and it is set before the
    // mask. A mask of 0 therefore turns the global switch off and then clears the mask.
    if (LL_FpgaSetGlobalInterrupt(board, mask != 0 ? 1 : 0) != 0 ||
        LL_FpgaSetInterruptMask(board, mask) != 0)
        return 1;
    return 0;
}

int ML_Board_SetSemaphore(void const* board, unsigned int line, unsigned int slot,
                          CMetaSemaphore* semaphore)
{
    return LL_SetSemaphore(board, line, slot, semaphore);
}

int ML_FpgaAudio_SetOutput(void const* board, unsigned int index, unsigned int a, unsigned int b,
                           unsigned int mode)
{
    if (index > 1 || mode > 3)
        return 1;
    // a goes in bit 0, b in bit 4 and mode in bits 8 and 9. For example, a=1, b=1 and mode=2 write
    // 0x211. Only the low bit of a and of b is kept.
    return writeReg(board, kAudioOutput[index], (a & 1) | (b & 1) << 4 | mode << 8);
}

int ML_FpgaAudio_ResetBuffer(void const* board, unsigned int index)
{
    return writeReg(board, audioBuffer(index), 2);
}

int ML_FpgaAudio_StartBuffer(void const* board, unsigned int index, unsigned int count,
                             unsigned int level, unsigned int flag)
{
    const unsigned block = audioBuffer(index);
    // The level is written before the control word because the control word carries start bit 0.
    // count keeps 4 bits and flag 1 bit: count 3 with flag 1 gives 0x311.
    if (writeReg(board, block + 0x14, level) != 0)
        return 1;
    return writeReg(board, block, 1 | (flag & 1) << 4 | (count & 15) << 8);
}

int ML_FpgaAudio_GetBufferLevel(void const* board, unsigned int index, unsigned int* level)
{
    unsigned int value = 0;
    // The level is the low 13 bits of the register at +0x0C, so it ranges from 0 to 8191.
    if (!level || LL_FpgaReadRegister(board, audioBuffer(index) + 0x0C, &value) != 0)
        return 1;
    *level = value & 0x1FFF;
    return 0;
}

int ML_FpgaAudio_GetBufferStatus(void const* board, unsigned int index, unsigned int* status)
{
    if (!status)
        return 1;
    // The raw status word is passed through without any masking.
    return LL_FpgaReadRegister(board, audioBuffer(index) + 0x18, status) != 0 ? 1 : 0;
}

int ML_FpgaAudio_EnableAnalog(void const* board, unsigned int on)
{
    return writeReg(board, kAudioAnalog, on & 1);
}

int ML_FpgaAudio_SetRouting(void const* board, unsigned int output, unsigned int value)
{
    if (output > 3)
        return 1;
    // Outputs 0 to 3 map to consecutive words starting at kAudioRouting; value is written as
    // given.
    return writeReg(board, kAudioRouting + 4 * output, value);
}

int ML_FpgaDvb_Enable(void const* board, unsigned int size)
{
    if (writeReg(board, kDvbControl, 0x111101) != 0)
        return 1;
    // A size of 0 selects kDvbDefaultSize. The size is shifted left by 8 with 7 in the low byte,
    // so the default writes 0x2000007 and any size bits above bit 23 are lost.
    return writeReg(board, kDvbBufferControl, (size ? size : kDvbDefaultSize) << 8 | 7);
}

int ML_FpgaDvb_Disable(void const* board)
{
    // The stream control is cleared before the buffer control, which is the reverse of the order
    // ML_FpgaDvb_Enable uses.
    if (writeReg(board, kDvbControl, 0) != 0)
        return 1;
    return writeReg(board, kDvbBufferControl, 0);
}

int ML_FpgaDvb_CheckSignal(void const* board) { return checkBits(board, kDvbSignal, 1); }

unsigned int ML_FpgaDvb_GetBufferedBytes(void const* board)
{
    unsigned int value = 0;
    // A failed read gives 0, the same result as an empty buffer.
    return LL_FpgaReadRegister(board, kDvbBuffered, &value) != 0 ? 0 : value;
}

unsigned int ML_FpgaDvb_GetStatus(void const* board)
{
    unsigned int value = 0;
    // The status keeps only 16 bits, so 0xFFFFFFFF can only mean that the read failed.
    return LL_FpgaReadRegister(board, kDvbStatus, &value) != 0 ? 0xFFFFFFFF : value & 0xFFFF;
}

int ML_FpgaDvb_PushBufferedData(void const* board, unsigned int bytes)
{
    if (bytes >= kDvbPushLimit)
        return 1;
    return writeReg(board, kDvbPush, bytes);
}

int ML_FpgaDvb_CheckPidFilter(void const* board)
{
    return checkBits(board, kDvbControl, kDvbFilterOn);
}

int ML_FpgaDvb_EnablePidFilter(void const* board, unsigned int on)
{
    // The bit is updated first. Turning the filter off stops there and leaves the programmed PIDs
    // as they are.
    if (updateBits(board, kDvbControl, kDvbFilterOn, on != 0) != 0)
        return 1;
    if (!on)
        return 0;
    // Turning the filter on writes the filter command and then zeroes both table PIDs and all four
    // stream PIDs. Any earlier PIDs are lost, so they must be set again after enabling.
    if (writeReg(board, kDvbFilterCommand, 0x110000) != 0 ||
        writeReg(board, kDvbTablePids, 0) != 0 || writeReg(board, kDvbStreamPids, 0) != 0 ||
        writeReg(board, kDvbStreamPids + 4, 0) != 0)
        return 1;
    return 0;
}

int ML_FpgaDvb_SetTablePid(void const* board, unsigned int slot, unsigned int pid)
{
    if (slot > 1)
        return 1;
    return setPid(board, kDvbTablePids, slot == 1, pid);
}

int ML_FpgaDvb_SetStreamPid(void const* board, unsigned int slot, unsigned int pid)
{
    if (slot > 3)
        return 1;
    // Two slots share each register. Slots 0 and 1 use kDvbStreamPids and slots 2 and 3 use the
    // next word, with odd slots in the high half. For example, slot 3 gives register 0x2D010, high
    // half.
    return setPid(board, kDvbStreamPids + 4 * (slot / 2), slot % 2 == 1, pid);
}

int ML_Led_GetName(void const* board, FRONTPANEL_LED_CTRL led, CMetaString* name)
{
    // The board handle is only checked for null here; the name comes from the table alone.
    if (!board || !name || led > FRONTPANEL_LED_ERROR)
        return 1;
    *name = kLedNames[led];
    return 0;
}

int ML_Led_SetStatus(void const* board, FRONTPANEL_LED_CTRL led, unsigned int on)
{
    return LL_LedSetStatus(board, led, on);
}

int ML_Led_SetBlink(void const* board, FRONTPANEL_LED_CTRL led, unsigned int periodMs)
{
    return LL_LedSetBlink(board, led, periodMs);
}
