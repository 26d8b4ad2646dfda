// Registers of the FPGA and the HEVC core, the indirect SDI registers, and
// the FPGA interrupts.

#include "LLContext.h"

#include "MetaSemaphore.h"

using namespace llboard;

namespace {

// Sends the register number with a zero value and copies the driver's answer out only if the
// request succeeds. A null value still performs the read but drops the result. Any nonzero ioctlOn
// result becomes 1, and *value is then left untouched.
int readRecord(void const* board, unsigned long request, unsigned int reg, unsigned int* value)
{
    yarolumo::RegisterRecord record{reg, 0};
    if (ioctlOn(board, request, &record) != 0)
        return 1;
    if (value)
        *value = record.value;
    return 0;
}

// Unlike readRecord, this hands back ioctlOn's result unchanged instead of mapping it to 1.
int writeRecord(void const* board, unsigned long request, unsigned int reg, unsigned int value)
{
    yarolumo::RegisterRecord record{reg, value};
    return ioctlOn(board, request, &record);
}

// Splits the 64-bit line set into low and high 32-bit words; for example 1ull << 37 goes out as
// low 0 and high 0x20.
int linesRequest(void const* board, unsigned long request, unsigned long long lines)
{
    yarolumo::InterruptLines record{static_cast<uint32_t>(lines),
                                    static_cast<uint32_t>(lines >> 32)};
    return ioctlOn(board, request, &record);
}

// The indirect SDI register interface of a port's register block.
constexpr unsigned int kSdiBlockHd = 0xC000;  // port 1
constexpr unsigned int kSdiBlockSd = 0xD000;  // port 0
constexpr unsigned int kSdiAddress = 0x04;
constexpr unsigned int kSdiWriteData = 0x08;
constexpr unsigned int kSdiReadData = 0x0C;
constexpr unsigned int kSdiStatus = 0x14;
constexpr unsigned int kSdiBusyBits = 0x70000;  // bits 16 to 18
// Strobe bits are ORed into the address word, so each access writes the bare address first and
// then the same address with one strobe bit set.
constexpr unsigned int kSdiReadStrobe = 0x200;
constexpr unsigned int kSdiWriteStrobe = 0x100;
// Upper bound on status reads, with no sleep between them. The tests show that nine busy polls
// still succeed and ten fail.
constexpr int kSdiPolls = 10;

// Only port 1 selects the HD block; every other port number, 2 included, falls to the port 0
// block.
unsigned int sdiBlock(unsigned int port) { return port == 1 ? kSdiBlockHd : kSdiBlockSd; }

// Waits, without delay, for the interface to finish; 0 when it did.
int sdiWaitReady(void const* board, unsigned int block)
{
    // Returns 1 both when a status read fails and when the busy bits are still set after the last
    // poll.
    for (int poll = 0; poll < kSdiPolls; ++poll) {
        unsigned int status = 0;
        if (LL_FpgaReadRegister(board, block + kSdiStatus, &status) != 0)
            return 1;
        if ((status & kSdiBusyBits) == 0)
            return 0;
    }
    return 1;
}

}  // namespace

int LL_FpgaReadRegister(void const* board, unsigned int reg, unsigned int* value)
{
    return readRecord(board, yarolumo::kIoctlReadRegister, reg, value);
}

int LL_FpgaWriteRegister(void const* board, unsigned int reg, unsigned int value)
{
    return writeRecord(board, yarolumo::kIoctlWriteRegister, reg, value);
}

int LL_HevcReadRegister(void const* board, unsigned int reg, unsigned int* value)
{
    return readRecord(board, yarolumo::kIoctlHevcReadRegister, reg, value);
}

int LL_HevcWriteRegister(void const* board, unsigned int reg, unsigned int value)
{
    return writeRecord(board, yarolumo::kIoctlHevcWriteRegister, reg, value);
}

// Passes the strobe in the same request as the register. The tests' simulated FPGA treats each
// strobe bit as a byte lane, so strobe 0x3 reads only the low two bytes.
int LL_HevcReadRegisterStrobe(void const* board, unsigned int reg, unsigned int strobe,
                              unsigned int* value)
{
    yarolumo::StrobeRegisterRecord record{reg, 0, strobe};
    if (ioctlOn(board, yarolumo::kIoctlHevcReadRegisterStrobe, &record) != 0)
        return 1;
    if (value)
        *value = record.value;
    return 0;
}

int LL_HevcWriteRegisterStrobe(void const* board, unsigned int reg, unsigned int strobe,
                               unsigned int value)
{
    yarolumo::StrobeRegisterRecord record{reg, value, strobe};
    return ioctlOn(board, yarolumo::kIoctlHevcWriteRegisterStrobe, &record);
}

int LL_SdiOutReadRegister(void const* board, unsigned int port, unsigned int reg,
                          unsigned int* value)
{
    _TOL_DEVICE_CONTEXT* ctx = openContextOf(board);
    if (!ctx)
        return 1;
    // The lock keeps the address, strobe and data steps of two callers from interleaving on the
    // shared block, and it is released on every return path.
    CMetaAutoMutex lock(&ctx->mutex);
    const unsigned int block = sdiBlock(port);
    // Only the low 10 bits of the register number are kept, moved to bits 10 to 19: register 0x123
    // gives 0x48C00, and 0x400 wraps to 0.
    const unsigned int address = (reg & 0x3FF) << 10;
    if (LL_FpgaWriteRegister(board, block + kSdiAddress, address) != 0 ||
        LL_FpgaWriteRegister(board, block + kSdiAddress, address | kSdiReadStrobe) != 0 ||
        sdiWaitReady(board, block) != 0)
        return 1;
    // The data word is read only after the busy bits have cleared; a failure at any earlier step
    // returns 1 without touching *value.
    return LL_FpgaReadRegister(board, block + kSdiReadData, value);
}

int LL_SdiOutWriteRegister(void const* board, unsigned int port, unsigned int reg,
                           unsigned int value)
{
    _TOL_DEVICE_CONTEXT* ctx = openContextOf(board);
    if (!ctx)
        return 1;
    CMetaAutoMutex lock(&ctx->mutex);
    const unsigned int block = sdiBlock(port);
    const unsigned int address = (reg & 0x3FF) << 10;
    // The order is address, then data, then address with the write strobe. The call's result is
    // only whether the busy bits cleared within kSdiPolls reads.
    if (LL_FpgaWriteRegister(board, block + kSdiAddress, address) != 0 ||
        LL_FpgaWriteRegister(board, block + kSdiWriteData, value) != 0 ||
        LL_FpgaWriteRegister(board, block + kSdiAddress, address | kSdiWriteStrobe) != 0)
        return 1;
    return sdiWaitReady(board, block);
}

int LL_FpgaSetGlobalInterrupt(void const* board, unsigned int enable)
{
    // Any nonzero enable, such as 7, is sent as 1.
    return ioctlValue(board, yarolumo::kIoctlSetGlobalInterrupt, enable ? 1 : 0);
}

int LL_FpgaSetInterruptMask(void const* board, unsigned long long mask)
{
    return linesRequest(board, yarolumo::kIoctlSetInterruptMask, mask);
}

int LL_FpgaMaskInterrupt(void const* board, unsigned long long lines)
{
    return linesRequest(board, yarolumo::kIoctlMaskInterrupt, lines);
}

int LL_FpgaUnmaskInterrupt(void const* board, unsigned long long lines)
{
    return linesRequest(board, yarolumo::kIoctlUnmaskInterrupt, lines);
}

int LL_FpgaClearInterrupt(void const* board, unsigned long long lines)
{
    return linesRequest(board, yarolumo::kIoctlClearInterrupt, lines);
}

int LL_FpgaGetInterruptStatus(void const* board, unsigned long long* status)
{
    uint64_t value = 0;
    if (ioctlOn(board, yarolumo::kIoctlGetInterruptStatus, &value) != 0)
        return 1;
    if (status)
        *status = value;
    return 0;
}

int LL_SetSemaphore(void const* board, unsigned int line, unsigned int slot,
                    CMetaSemaphore* semaphore)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    if (!ctx || !semaphore)
        return 1;
    // The third binding member counts down from 31 by board index, so board 0 gives 31 and board 1
    // gives 30; the call returns 0 once the semaphore has the binding.
    BV_HW_SEM_BINDING binding{line, slot, static_cast<unsigned int>(31 - ctx->boardIndex)};
    semaphore->hwConnectCallback(&binding);
    return 0;
}
