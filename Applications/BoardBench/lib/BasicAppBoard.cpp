/*
 * Wraps low-level board calls as bench tests that report through Basicapp_Report and return 0 or
 * 1. The version test reads four items in turn and reports each as soon as it is read, so a
 * failure leaves the earlier lines in the message text; the register test writes one register and
 * reads two back.
 */
#include "BasicAppBoard.h"

#include "BasicAppReport.h"
#include "LowLevelLib.h"
#include "MetaString.h"

namespace {

constexpr unsigned int kUnknownPcbVersion = 0xFFFFFFFF;
constexpr unsigned int kScratchRegister = 0x8;
constexpr unsigned int kComplementRegister = 0xC;
constexpr unsigned int kScratchValue = 0x0123CDEF;

}  // namespace

int Basicapp_BoardOpen(ITraceChannel* channel, CMetaString* message, void** board)
{
    if (LL_OpenBoard(0, 0, channel, 1, 0, board) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_OpenBoard()");
        return 1;
    }
    return 0;
}

int Basicapp_BoardClose(ITraceChannel* channel, CMetaString* message, void* board)
{
    if (LL_CloseBoard(board) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_CloseBoard()");
        return 1;
    }
    return 0;
}

int Basicapp_BoardVersionTest(ITraceChannel* channel, CMetaString* message, void* board)
{
    unsigned int pcb = 0;
    if (LL_GetPcbVersion(board, &pcb) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_GetPcbVersion()");
        return 1;
    }
    // An all-ones PCB word is reported as unknown instead of a number.
    if (pcb == kUnknownPcbVersion)
        BASICAPP_INFO(channel, message, "PCB version: Unknown");
    else
        BASICAPP_INFO(channel, message, "PCB version: %u", pcb);

    unsigned int fpga = 0;
    if (LL_FpgaGetRevision(board, &fpga) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_FpgaGetRevision()");
        return 1;
    }
    // The revision word is printed byte by byte from the top: 0x01020304 prints as 1.2.3.4.
    BASICAPP_INFO(channel, message, "FPGA version: %u.%u.%u.%u", fpga >> 24, (fpga >> 16) & 0xFF,
                  (fpga >> 8) & 0xFF, fpga & 0xFF);

    CMetaString software;
    if (LL_GetSoftwareVersion(board, &software) != 0) {
        BASICAPP_ERROR(channel, message, "LL_GetSoftwareVersion()");
        return 1;
    }
    BASICAPP_INFO(channel, message, "Software version: %s", software.charArray());

    CMetaString serial;
    if (LL_GetSerialNumber(board, &serial) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_GetSerialNumber()");
        return 1;
    }
    BASICAPP_INFO(channel, message, "Serial number: %s", serial.charArray());
    return 0;
}

int Basicapp_FpgaRegistersTest(ITraceChannel* channel, CMetaString* message, void* board)
{
    if (LL_FpgaWriteRegister(board, kScratchRegister, kScratchValue) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_FpgaWriteRegister()");
        return 1;
    }
    unsigned int written = 0;
    unsigned int complement = 0;
    // Both reads share one error line, so it does not say which register failed.
    if (LL_FpgaReadRegister(board, kScratchRegister, &written) != 0 ||
        LL_FpgaReadRegister(board, kComplementRegister, &complement) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_FpgaReadRegister()");
        return 1;
    }
    // Passes only when no bit is set in both reads, which holds when 0xC returns the exact
    // complement of the word read from 0x8.
    if ((written & complement) != 0) {
        BASICAPP_ERROR(channel, message, "Error at Test_CheckRegisters()");
        return 1;
    }
    return 0;
}
