// The board context: opening and closing the board, identity and versions,
// logging.

#include "LLContext.h"

#include "MetaString.h"
#include "MetaTime.h"
#include "at24_eeprom.h"
#include "bv/ITraceChannel.h"
#include "sysport/SysPort.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

namespace llboard {

namespace {

// The single board context. Its address is the handle that LL_OpenBoard gives out.
_TOL_DEVICE_CONTEXT g_context;

char const* levelWord(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warning:
        return "WARN";
    case Level::Debug:
        break;
    }
    return "DEBUG";
}

}  // namespace

_TOL_DEVICE_CONTEXT& context() { return g_context; }

// Only the handle given out is accepted. Any other pointer, null included, yields nullptr, so
// calls made with a foreign handle fail.
_TOL_DEVICE_CONTEXT* contextOf(void const* board)
{
    return board == &g_context ? &g_context : nullptr;
}

// Also requires the FPGA descriptor to be open; fpgaFd is -1 before the first open and after a
// successful last close.
_TOL_DEVICE_CONTEXT* openContextOf(void const* board)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    return ctx && ctx->fpgaFd >= 0 ? ctx : nullptr;
}

// Sends the message to the trace channel when one is set, and to stderr as well when verbose. Each
// destination gets its own va_list, because a va_list consumed by one formatting call cannot be
// reused.
void log(Level level, unsigned int line, char const* file, char const* function,
         char const* format, ...)
{
    _TOL_DEVICE_CONTEXT& ctx = g_context;
    if (ctx.channel) {
        va_list args;
        va_start(args, format);
        ctx.channel->TraceV(0, static_cast<unsigned char>(level), 3, line, file, function,
                            format, args);
        va_end(args);
    }
    if (ctx.verbose) {
        va_list args;
        va_start(args, format);
        std::fprintf(stderr, "%s: ", levelWord(level));
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        va_end(args);
    }
}

// Maps the result to the library's 0/1 convention. Returns 1 for a board that is not open or for a
// failed ioctl.
int ioctlOn(void const* board, unsigned long request, void* argument)
{
    _TOL_DEVICE_CONTEXT* ctx = openContextOf(board);
    if (!ctx)
        return 1;
    return sp_ioctl(ctx->fpgaFd, request, argument) < 0 ? 1 : 0;
}

int ioctlValue(void const* board, unsigned long request, uint32_t value)
{
    // The driver receives the address of this local 32-bit copy.
    return ioctlOn(board, request, &value);
}

void* pointerOf(uint32_t address)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// The DMA records carry 32-bit addresses, so any pointer above 4 GiB is refused and *address is
// left untouched.
bool addressOf(void const* pointer, uint32_t* address)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
    if (value > UINT32_MAX)
        return false;
    *address = static_cast<uint32_t>(value);
    return true;
}

void closeDumpFile(_TOL_DEVICE_CONTEXT& ctx)
{
    std::lock_guard<std::mutex> lock(ctx.dumpMutex);
    closeDumpFileLocked(ctx);
}

// Caller must hold dumpMutex. Nulling the pointer makes a second close do nothing.
void closeDumpFileLocked(_TOL_DEVICE_CONTEXT& ctx)
{
    if (ctx.dumpFile) {
        std::fclose(ctx.dumpFile);
        ctx.dumpFile = nullptr;
    }
}

}  // namespace llboard

using namespace llboard;

namespace {

// Maps the revision letter's code. Values up to 64 give module 0, 'A' to 'F' give module 1, and
// later letters give module 2; 'C' (67) gives module 1.
SDI_SPI_MODULE sdiModuleOf(int revision)
{
    if (revision <= 64)
        return SDI_SPI_MODULE_0;
    return revision <= 'F' ? SDI_SPI_MODULE_1 : SDI_SPI_MODULE_2;
}

// Resets the FPGA by writing 1 to register 0, then pauses with metaSleep(10) before anything else
// touches the FPGA.
int softReset(void const* board)
{
    if (LL_FpgaWriteRegister(board, 0, 1) != 0) {
        LL_LOG_ERROR("Could not soft-reset FPGA");
        return 1;
    }
    metaSleep(10);
    return 0;
}

void closeFpga(_TOL_DEVICE_CONTEXT& ctx)
{
    sp_close(ctx.fpgaFd);
    ctx.fpgaFd = -1;
}

// The hardware part of the first open; 0 or 1 with the board closed again.
int openHardware(_TOL_DEVICE_CONTEXT& ctx, unsigned int reset, unsigned int automation)
{
    // The steps run in order: EEPROM revision, I2C, FPGA device, optional reset, revision read,
    // then automation mode. Each failure undoes the steps already taken, in reverse.
    char letter = 0;
    if (at24_eeprom_fast_get_revision_id(&letter) != 0) {
        LL_LOG_ERROR("Could not get board ID (PCB version)");
        return 1;
    }
    ctx.revisionId = static_cast<unsigned char>(letter);
    ctx.sdiModule = sdiModuleOf(ctx.revisionId);
    LL_LOG_DEBUG("Board revision ID is %d (%c)", ctx.revisionId, letter);

    if (LL_OpenI2C(&ctx) != 0) {
        LL_LOG_ERROR("Could not open I2C");
        return 1;
    }
    // Board index 0 gives "/dev/yarolumo_dec-0".
    const std::string path =
        "/dev/" + std::string(yarolumo::kDeviceBaseName) + "-" + std::to_string(ctx.boardIndex);
    ctx.fpgaFd = sp_open_fixed(path.c_str(), O_RDWR | O_SYNC);
    if (ctx.fpgaFd < 0) {
        LL_LOG_ERROR("Could not open FPGA device %s (%s)", path.c_str(), std::strerror(errno));
        LL_CloseI2C(&ctx);
        LL_LOG_ERROR("Could not open FPGA");
        return 1;
    }
    bool failed = false;
    if (reset) {
        failed = softReset(&ctx) != 0;
        if (failed)
            LL_LOG_ERROR("Could not reset FPGA");
        else
            LL_LOG_DEBUG("FPGA has been soft-reset");
    }
    unsigned int revision = 0;
    // Reading register 4 confirms that the FPGA answers. It is skipped when the reset has already
    // failed.
    if (!failed && LL_FpgaReadRegister(&ctx, 4, &revision) != 0) {
        LL_LOG_ERROR("Could not get FPGA revision");
        failed = true;
    }
    if (failed) {
        closeFpga(ctx);
        LL_CloseI2C(&ctx);
        LL_LOG_ERROR("Could not open FPGA");
        return 1;
    }
    LL_LOG_DEBUG("FPGA revision %u.%u.%u.%u", revision >> 24, (revision >> 16) & 0xFF,
                 (revision >> 8) & 0xFF, revision & 0xFF);
    // LL_EnableAutomation also records ctx.automation, which every later open must match.
    if (LL_EnableAutomation(&ctx, automation) != 0) {
        closeFpga(ctx);
        LL_CloseI2C(&ctx);
        LL_LOG_ERROR("Could not set DMA/IRQ control mode");
        return 1;
    }
    return 0;
}

}  // namespace

int LL_OpenBoard(unsigned int boardIndex, unsigned int verbose, ITraceChannel const* channel,
                 unsigned int reset, unsigned int automation, void** handle)
{
    if (!handle)
        return 1;
    _TOL_DEVICE_CONTEXT& ctx = context();
    ITraceChannel* given = const_cast<ITraceChannel*>(channel);
    // Only the first open sets the index, verbosity and channel. Later opens must repeat the same
    // board index and automation mode; they can add a channel only when none is set, and can only
    // switch verbosity on.
    if (ctx.openCount == 0) {
        ctx.boardIndex = static_cast<int>(boardIndex);
        ctx.verbose = verbose;
        ctx.channel = given;
        if (openHardware(ctx, reset, automation) != 0) {
            // Not referenced: keeping it would leave a pointer the caller may free.
            ctx.channel = nullptr;
            return 1;
        }
    } else {
        if (automation != ctx.automation || static_cast<int>(boardIndex) != ctx.boardIndex)
            return 1;
        if (!ctx.channel && given)
            ctx.channel = given;
        if (verbose)
            ctx.verbose = 1;
    }
    if (ctx.channel) {
        // Every successful open while a channel is set takes one reference to it.
        ctx.channel->AddRef();
        ++ctx.channelReferences;
    }
    ++ctx.openCount;
    *handle = &ctx;
    return 0;
}

int LL_CloseBoard(void const* board)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    if (!ctx || ctx->openCount == 0)
        return 1;
    --ctx->openCount;
    // A channel first given by a later open holds fewer references than
    // there are opens: only those taken are given back, the rest at the last
    // close, after the closing messages have been traced through it.
    if (ctx->openCount > 0) {
        // For example, with no channel at the first open and a channel given at the second,
        // openCount is 2 and channelReferences is 1. The first close keeps that reference, because
        // 1 is not greater than 1, and the last close gives it back.
        if (ctx->channel && ctx->channelReferences > ctx->openCount) {
            --ctx->channelReferences;
            ctx->channel->Release();
        }
        return 0;
    }
    // Last close: automation is switched off before the FPGA descriptor is closed, because the
    // ioctl needs the open descriptor.
    if (LL_EnableAutomation(ctx, 0) != 0)
        LL_LOG_ERROR("Could not set DMA/IRQ control mode");
    if (sp_close(ctx->fpgaFd) != 0) {
        LL_LOG_ERROR("Could not close FPGA device");
        LL_LOG_ERROR("Could not close FPGA");
    } else {
        ctx->fpgaFd = -1;
    }
    if (LL_CloseI2C(ctx) != 0)
        LL_LOG_ERROR("Could not close I2C");
    ITraceChannel* channel = ctx->channel;
    // The context forgets the channel before the references it took are given back.
    ctx->channel = nullptr;
    for (; channel && ctx->channelReferences > 0; --ctx->channelReferences)
        channel->Release();
    return 0;
}

int LL_ResetBoard(void const* board)
{
    if (!openContextOf(board))
        return 1;
    if (softReset(board) != 0) {
        LL_LOG_ERROR("Could not reset FPGA");
        return 1;
    }
    return 0;
}

int LL_FpgaSoftReset(void const* board)
{
    // A driver ioctl without an argument, separate from the register write that softReset uses.
    return ioctlOn(board, yarolumo::kIoctlSoftReset, nullptr);
}

int LL_FpgaGetRevision(void const* board, unsigned int* revision)
{
    return LL_FpgaReadRegister(board, 4, revision);
}

int LL_H264GetRevision(void const* board, unsigned int* revision)
{
    uint32_t value = 0;
    // Reads into a local, so a null revision pointer still returns 0.
    if (ioctlOn(board, yarolumo::kIoctlH264GetRevision, &value) != 0)
        return 1;
    if (revision)
        *revision = value;
    return 0;
}

int LL_GetPcbVersion(void const* board, unsigned int* version)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    if (!ctx)
        return 1;
    // Reports the revision letter's byte stored at open, for example 71 for 'G'. This needs only a
    // valid handle, not an open FPGA.
    if (version)
        *version = static_cast<unsigned int>(ctx->revisionId);
    return 0;
}

int LL_GetSdiModule(void const* board, SDI_SPI_MODULE* module)
{
    _TOL_DEVICE_CONTEXT* ctx = contextOf(board);
    if (!ctx)
        return 1;
    if (module)
        *module = ctx->sdiModule;
    return 0;
}

int LL_GetSerialNumber(void const* /*board*/, CMetaString* text)
{
    // The board handle is not checked, and the answer is always "Unknown".
    if (text)
        *text = "Unknown";
    return 0;
}

int LL_EnableAutomation(void const* board, unsigned int on)
{
    // The driver takes the manual-control flag, the inverse of on: on == 0 sends 1. The mode is
    // recorded only after the ioctl succeeds.
    if (ioctlValue(board, yarolumo::kIoctlSetManualControl, on == 0 ? 1 : 0) != 0)
        return 1;
    context().automation = on;
    return 0;
}
