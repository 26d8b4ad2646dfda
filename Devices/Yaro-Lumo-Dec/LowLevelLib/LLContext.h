#pragma once

// The board context of the low-level library and the helpers its units
// share: logging, handle checks and the single-ioctl calls.

#include "LowLevelLib.h"
#include "MetaMutex.h"
#include "lli2c.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

// The process's one board context; the handle is its address.
struct _TOL_DEVICE_CONTEXT {
    _TOL_DEVICE_CONTEXT() = default;
    _TOL_DEVICE_CONTEXT(const _TOL_DEVICE_CONTEXT&) = delete;
    _TOL_DEVICE_CONTEXT& operator=(const _TOL_DEVICE_CONTEXT&) = delete;

    unsigned int verbose = 0;
    ITraceChannel* channel = nullptr;
    // References held on the channel: one per open made since it was stored,
    // so that closes give back exactly what opens took.
    unsigned int channelReferences = 0;
    unsigned int openCount = 0;
    int boardIndex = -1;
    int revisionId = -1;
    int fpgaFd = -1;
    CMetaMutex mutex;  // serialises the indirect SDI register access
    lli2c_ctx* i2cBus0 = nullptr;
    lli2c_ctx* i2cBus1 = nullptr;
    SDI_SPI_MODULE sdiModule = SDI_SPI_MODULE_0;
    unsigned int automation = 0;
    unsigned int ullMode = 0;
    // The dump is shared by every thread that sends video: dumpMutex guards
    // the three fields below.
    std::mutex dumpMutex;
    unsigned int dumpOn = 0;
    FILE* dumpFile = nullptr;
    char dumpPath[4096] = {};
};

namespace llboard {

_TOL_DEVICE_CONTEXT& context();

// The context behind a handle; null when the handle is not the context.
_TOL_DEVICE_CONTEXT* contextOf(void const* board);
// The context when its FPGA device is open, else null.
_TOL_DEVICE_CONTEXT* openContextOf(void const* board);

enum class Level : unsigned char { Debug = 1, Warning = 3, Error = 4 };

// To the stored trace channel (module 3) and, when verbose, to stderr.
void log(Level level, unsigned int line, char const* file, char const* function,
         char const* format, ...) __attribute__((format(printf, 5, 6)));

// One ioctl on the FPGA device of an open board: 0 or 1.
int ioctlOn(void const* board, unsigned long request, void* argument);
// The same for an ioctl that passes one 32-bit value.
int ioctlValue(void const* board, unsigned long request, uint32_t value);

// The process address of a 32-bit record field, and back; false when the
// address does not fit in 32 bits.
void* pointerOf(uint32_t address);
bool addressOf(void const* pointer, uint32_t* address);

// Closes the dump file if one is open (the dump itself stays on); takes the
// dump lock.
void closeDumpFile(_TOL_DEVICE_CONTEXT& ctx);
// The same with the dump lock already held.
void closeDumpFileLocked(_TOL_DEVICE_CONTEXT& ctx);

}  // namespace llboard

#define LL_LOG_ERROR(...) \
    ::llboard::log(::llboard::Level::Error, __LINE__, __FILE__, __func__, __VA_ARGS__)
#define LL_LOG_WARN(...) \
    ::llboard::log(::llboard::Level::Warning, __LINE__, __FILE__, __func__, __VA_ARGS__)
#define LL_LOG_DEBUG(...) \
    ::llboard::log(::llboard::Level::Debug, __LINE__, __FILE__, __func__, __VA_ARGS__)
