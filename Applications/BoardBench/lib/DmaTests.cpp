#include "DmaTests.h"

#include "BasicAppReport.h"
#include "DmaBuffer.h"
#include "InterruptSemaphore.h"
#include "LowLevelLib.h"

#include <cstring>
#include <memory>

namespace {

constexpr unsigned int kCheckerKind = 1;
constexpr unsigned int kFeederKind = 0;
constexpr unsigned int kTransferTimeoutMs = 1000;
constexpr unsigned int kCheckerStatusRegister = 0x3C008;

struct SemaphoreDeleter {
    void operator()(Semaphore* semaphore) const { Semaphore_Destroy(semaphore); }
};
struct DmaBufferDeleter {
    void operator()(DmaBuffer* buffer) const { DmaBuffer_Destroy(buffer); }
};

// The interrupt semaphore and the DMA buffer of one test, given back
// together on every way out.
struct TestResources {
    std::unique_ptr<Semaphore, SemaphoreDeleter> semaphore;
    std::unique_ptr<DmaBuffer, DmaBufferDeleter> buffer;
    unsigned int length = 0;  // bytes per transfer
};

// Creates both and checks the parameters against the buffer; false after
// reporting why.
bool prepare(ITraceChannel* channel, CMetaString* message, void* board, unsigned int kind,
             unsigned int blockSize, unsigned int loops, TestResources& test)
{
    const unsigned int line = kind;  // the bench binds each kind's transfers to its line
    test.semaphore.reset(Semaphore_Create(channel, message, board, line));
    if (!test.semaphore) {
        BASICAPP_ERROR(channel, message, "Error at Semaphore_Create()");
        return false;
    }
    test.buffer.reset(DmaBuffer_Create(channel, message, board, kind));
    if (!test.buffer) {
        BASICAPP_ERROR(channel, message, "Error at DmaBuffer_Create()");
        return false;
    }
    const unsigned int size = test.buffer->taken.size;
    if (size < blockSize || loops == 0 || blockSize <= 7) {
        BASICAPP_ERROR(channel, message, "Incorrect parameters");
        return false;
    }
    BASICAPP_INFO(channel, message, "Block size: %u", blockSize);
    BASICAPP_INFO(channel, message, "Number of loops: %u", loops);
    test.length = blockSize & ~7u;
    if (test.length > size)
        test.length = size;
    return true;
}

uint32_t* words(DmaBuffer const& buffer)
{
    return reinterpret_cast<uint32_t*>(DmaBuffer_Data(&buffer));
}

void fillPattern(uint32_t* word, unsigned int count)
{
    uint32_t value = kDmaPatternStart;
    for (unsigned int at = 0; at < count; ++at) {
        word[at] = value;
        value = DmaPattern_Next(value);
    }
}

// The generator may be anywhere in its sequence, but the sequence never
// holds a zero word (only zero follows zero): zeros are the cleared buffer
// of a transfer that delivered nothing, not a pattern.
bool followsPattern(uint32_t const* word, unsigned int count)
{
    if (count > 0 && word[0] == 0)
        return false;
    for (unsigned int at = 1; at < count; ++at) {
        if (word[at] != DmaPattern_Next(word[at - 1]))
            return false;
    }
    return true;
}

// One transfer of the test's length and its wait and completion; false
// after reporting which step failed in this loop.
bool transfer(ITraceChannel* channel, CMetaString* message, TestResources& test,
              unsigned int loop, int (*start)(DmaBuffer*, unsigned int), char const* startName)
{
    if (start(test.buffer.get(), test.length) != 0) {
        BASICAPP_ERROR(channel, message, "Loop %u, error at %s()", loop, startName);
        return false;
    }
    if (Semaphore_Wait(test.semaphore.get(), kTransferTimeoutMs) != 0) {
        BASICAPP_ERROR(channel, message, "Loop %u, error at Semaphore_Wait()", loop);
        return false;
    }
    DmaBuffer_Complete(test.buffer.get());
    return true;
}

}  // namespace

int DmaCheckerTest(ITraceChannel* channel, CMetaString* message, void* board,
                   unsigned int blockSize, unsigned int loops, bool verify)
{
    TestResources test;
    if (!prepare(channel, message, board, kCheckerKind, blockSize, loops, test))
        return 1;
    fillPattern(words(*test.buffer), test.length / 4);
    for (unsigned int loop = 1; loop <= loops; ++loop) {
        if (!transfer(channel, message, test, loop, DmaBuffer_Write, "DmaBuffer_Write"))
            return 1;
        if (!verify)
            continue;
        unsigned int status = 0;
        if (LL_FpgaReadRegister(board, kCheckerStatusRegister, &status) != 0) {
            BASICAPP_ERROR(channel, message, "Loop %u, error at LL_FpgaReadRegister()", loop);
            return 1;
        }
        if ((status & 0xFF) != 0) {
            BASICAPP_ERROR(channel, message, "Loop %u, error at Test_DmaChecker()", loop);
            return 1;
        }
    }
    return 0;
}

int DmaFeederTest(ITraceChannel* channel, CMetaString* message, void* board,
                  unsigned int blockSize, unsigned int loops, bool verify)
{
    TestResources test;
    if (!prepare(channel, message, board, kFeederKind, blockSize, loops, test))
        return 1;
    uint32_t* data = words(*test.buffer);
    for (unsigned int loop = 1; loop <= loops; ++loop) {
        if (verify)
            std::memset(data, 0, test.length);
        if (!transfer(channel, message, test, loop, DmaBuffer_Read, "DmaBuffer_Read"))
            return 1;
        if (verify && !followsPattern(data, test.length / 4)) {
            BASICAPP_ERROR(channel, message, "Loop %u, error at Test_DmaFeeder()", loop);
            return 1;
        }
    }
    return 0;
}
