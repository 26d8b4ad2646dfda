// The H.264 core behind its register window, with its microcode, and the
// HEVC core's status registers.

#include "MLRegisters.h"
#include "ModuleLib.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

using mlboard::checkBits;
using mlboard::updateBits;
using mlboard::writeReg;

namespace {

constexpr unsigned kRevisionRegister = 4;
constexpr unsigned kDecoderReady = 0x18;
constexpr unsigned kDecoderEnable = 0x28;
constexpr uint32_t kHevcBit = 1u << 0;
constexpr uint32_t kH264EnableBit = 1u << 4;
constexpr uint32_t kH264ReadyBit = 1u << 2;

// Indirect window into the H.264 core: the register number, data and command go through these FPGA
// registers. A read result appears at kWindowReadData.
constexpr unsigned kWindowRegister = 0x20000;
constexpr unsigned kWindowData = 0x20004;
constexpr unsigned kWindowCommand = 0x20008;
constexpr unsigned kWindowReadData = 0x2000C;
constexpr uint32_t kWindowWrite = 1;
constexpr uint32_t kWindowRead = 2;

// Core registers reached through the window. kCoreIndex sets the word index before each word goes
// to a microcode unit register.
constexpr unsigned kCoreHold = 1;
constexpr unsigned kCoreIndex = 2;
constexpr unsigned kCoreUnit[2] = {3, 4};
constexpr unsigned kCoreConfig = 16;
constexpr unsigned kCoreApply = 9;
constexpr uint32_t kHeld = 3;
// An FPGA revision below this value means ML_H264Dec_GetState reports that there is no microcode.
constexpr uint32_t kFirstMicrocodeRevision = 0x02030000;
char const* const kMicrocodeFiles[2] = {"/lib/firmware/h264/uc0_prog.bin",
                                        "/lib/firmware/h264/uc1_prog.bin"};

constexpr unsigned kHevcFlags = 40;
constexpr unsigned kHevcSize = 0x48;
constexpr unsigned kHevcChroma = 0x4C;
constexpr unsigned kHevcDepth = 0x50;
constexpr unsigned kHevcErrors = 0x6C;
constexpr unsigned kHevcScan = 0x74;

// A read-only file under the root prefix, closed with its owner.
class MicrocodeFile
{
public:
    // A failed open leaves m_fd negative; isOpen reports that, and the destructor then closes
    // nothing.
    explicit MicrocodeFile(char const* path) : m_fd(sp_open_fixed(path, O_RDONLY | O_CLOEXEC)) {}
    ~MicrocodeFile()
    {
        if (m_fd >= 0)
            sp_close(m_fd);
    }
    // Copying is deleted so that the descriptor is closed exactly once.
    MicrocodeFile(const MicrocodeFile&) = delete;
    MicrocodeFile& operator=(const MicrocodeFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Feeds every little-endian word of the file to the unit; false on a
    // read error. A trailing part word is not a word and is left out.
    bool upload(void const* board, unsigned unitRegister)
    {
        uint8_t chunk[4096];
        size_t held = 0;
        uint32_t index = 0;
        for (;;) {
            // Each read appends after the bytes carried over from the last read, so a word split
            // across two reads is still assembled whole.
            const ssize_t got = sp_read(m_fd, chunk + held, sizeof chunk - held);
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            held += static_cast<size_t>(got);
            size_t at = 0;
            // Each whole word is built from its bytes in little-endian order. The index is written
            // before the word, and the index counts from 0 for each file. For example, a read of
            // 4095 bytes yields 1023 words and carries 3 bytes forward.
            for (; at + 4 <= held; at += 4) {
                const uint32_t word = uint32_t(chunk[at]) | uint32_t(chunk[at + 1]) << 8 |
                                      uint32_t(chunk[at + 2]) << 16 | uint32_t(chunk[at + 3]) << 24;
                ML_H264Dec_WriteRegister(board, kCoreIndex, index++);
                ML_H264Dec_WriteRegister(board, unitRegister, word);
            }
            // The leftover bytes (0 to 3) move to the front. At end of file, any still held are
            // dropped.
            std::memmove(chunk, chunk + at, held - at);
            held -= at;
        }
    }

private:
    int m_fd;
};

}  // namespace

int ML_H264Dec_WriteRegister(void const* board, unsigned int reg, unsigned int value)
{
    // The register number and data must be in place before the command register is written,
    // because writing the command carries out the write. Only 16 bits of reg are used.
    if (writeReg(board, kWindowRegister, reg & 0xFFFF) != 0 ||
        writeReg(board, kWindowData, value) != 0 ||
        writeReg(board, kWindowCommand, kWindowWrite) != 0)
        return 1;
    return 0;
}

int ML_H264Dec_ReadRegister(void const* board, unsigned int reg, unsigned int* value)
{
    // The read command is issued before the result register is read, so the result belongs to this
    // reg.
    if (!value || writeReg(board, kWindowRegister, reg & 0xFFFF) != 0 ||
        writeReg(board, kWindowCommand, kWindowRead) != 0 ||
        LL_FpgaReadRegister(board, kWindowReadData, value) != 0)
        return 1;
    return 0;
}

int ML_H264Dec_SetConfig(void const* board, unsigned int value)
{
    // The value is written first and then 1 is written to the apply register. If the first write
    // fails, the apply write is not made.
    if (ML_H264Dec_WriteRegister(board, kCoreConfig, value) != 0)
        return 1;
    return ML_H264Dec_WriteRegister(board, kCoreApply, 1);
}

int ML_H264Dec_UploadMicrocode(void const* board)
{
    // Both files are opened before the core is held, so a missing file returns 1 without touching
    // the core.
    MicrocodeFile first(kMicrocodeFiles[0]);
    MicrocodeFile second(kMicrocodeFiles[1]);
    if (!first.isOpen() || !second.isOpen())
        return 1;
    // The core is held throughout the upload. The first file goes to unit 3 and the second to unit
    // 4.
    if (ML_H264Dec_WriteRegister(board, kCoreHold, kHeld) != 0)
        return 1;
    if (!first.upload(board, kCoreUnit[0]) || !second.upload(board, kCoreUnit[1]))
        return 1;
    // The hold is released only after both uploads succeed. If either upload fails, the function
    // returns with the core still held.
    ML_H264Dec_WriteRegister(board, kCoreHold, 0);
    return 0;
}

int ML_H264Dec_GetState(void const* board, unsigned int* state)
{
    unsigned int revision = 0;
    if (!state || LL_FpgaReadRegister(board, kRevisionRegister, &revision) != 0)
        return 1;
    // Revisions below kFirstMicrocodeRevision are reported without any window access.
    if (revision < kFirstMicrocodeRevision) {
        *state = ML_H264_NO_MICROCODE;
        return 0;
    }
    unsigned int hold = 0;
    if (ML_H264Dec_ReadRegister(board, kCoreHold, &hold) != 0)
        return 1;
    *state = (hold & kHeld) != 0 ? ML_H264_HELD : ML_H264_RUNNING;
    return 0;
}

int ML_H264Dec_GetRevision(void const* board, unsigned int* revision)
{
    return LL_H264GetRevision(board, revision);
}

int ML_H264Dec_Enable(void const* board, unsigned int on)
{
    // H.264 uses bit 4 and HEVC uses bit 0 of the same register; updateBits changes only the bit
    // it is given.
    return updateBits(board, kDecoderEnable, kH264EnableBit, on != 0);
}

int ML_H264Dec_CheckReady(void const* board) { return checkBits(board, kDecoderReady, kH264ReadyBit); }

int ML_HevcDec_ReadRegister(void const* board, unsigned int reg, unsigned int* value)
{
    return LL_HevcReadRegister(board, reg, value);
}

int ML_HevcDec_SetByteFlag(void const* board, unsigned int byte)
{
    if (byte > 3)
        return 1;
    // byte must be 0 to 3. The first mask selects bit byte and the second selects bit 0 of that
    // byte. For example, byte 2 passes 0x4 and 0x10000.
    return LL_HevcWriteRegisterStrobe(board, kHevcFlags, 1u << byte, 1u << (8 * byte)) != 0 ? 1 : 0;
}

int ML_HevcDec_GetPictureSize(void const* board, unsigned int* interlaced, unsigned int* width,
                              unsigned int* height)
{
    unsigned int size = 0, scan = 0;
    // Both registers are read before any output is written, so a failure leaves every output
    // unchanged. Null outputs are skipped.
    if (LL_HevcReadRegister(board, kHevcSize, &size) != 0 ||
        LL_HevcReadRegister(board, kHevcScan, &scan) != 0)
        return 1;
    if (interlaced)
        *interlaced = (scan >> 8) & 1;
    if (width)
        *width = size & 0x3FFF;
    if (height)
        *height = (size >> 16) & 0x3FFF;
    return 0;
}

int ML_HevcDec_GetErrorFlag(void const* board, unsigned int* flag)
{
    unsigned int value = 0;
    if (!flag || LL_HevcReadRegister(board, kHevcErrors, &value) != 0)
        return 1;
    *flag = (value >> 16) & 1;
    return 0;
}

int ML_HevcDec_GetStreamInfo(void const* board, ML_HEVC_STREAM_INFO* info)
{
    unsigned int size = 0, chroma = 0, depth = 0, scan = 0;
    // All four reads must succeed before info is written at all.
    if (!info || LL_HevcReadRegister(board, kHevcSize, &size) != 0 ||
        LL_HevcReadRegister(board, kHevcChroma, &chroma) != 0 ||
        LL_HevcReadRegister(board, kHevcDepth, &depth) != 0 ||
        LL_HevcReadRegister(board, kHevcScan, &scan) != 0)
        return 1;
    info->width = size & 0x3FFF;
    info->height = (size >> 16) & 0x3FFF;
    // The lowest of bits 0, 8 and 16 that is set decides the value; for example, 0x10100 gives 2,
    // and none set gives 0.
    info->chroma = (chroma & 1) ? 1 : (chroma & 0x100) ? 2 : (chroma & 0x10000) ? 3 : 0;
    info->lumaDepth = depth & 0xF;
    info->chromaDepth = (depth >> 8) & 0xF;
    info->interlaced = (scan >> 8) & 1;
    return 0;
}

int ML_HevcDec_Enable(void const* board, unsigned int on)
{
    return updateBits(board, kDecoderEnable, kHevcBit, on != 0);
}

int ML_HevcDec_CheckReady(void const* board) { return checkBits(board, kDecoderReady, kHevcBit); }
