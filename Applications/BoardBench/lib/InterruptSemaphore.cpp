/*
 * Ties one FPGA interrupt line to a CMetaSemaphore of kSlots slots, so a caller can wait for a DMA
 * transfer to end. Semaphore_Create allocates the record and the semaphore, then enables
 * interrupts, unmasks them and binds the line. Any step that fails frees what was built and
 * returns null.
 */
#include "InterruptSemaphore.h"

#include "BasicAppReport.h"
#include "LowLevelLib.h"
#include "MetaSemaphore.h"

#include <new>

namespace {

// Enough slots for every line the bench binds.
constexpr unsigned int kSlots = 24;

}  // namespace

Semaphore* Semaphore_Create(ITraceChannel* channel, CMetaString* message, void* board,
                            unsigned int line)
{
    Semaphore* record = new (std::nothrow) Semaphore{nullptr, line};
    if (record)
        record->semaphore = new (std::nothrow) CMetaSemaphore(0, kSlots, "", nullptr);
    if (!record || !record->semaphore) {
        Semaphore_Destroy(record);  // the caller reports the failed creation
        return nullptr;
    }
    // The three settings run in order and stop at the first failure, so only that call is named in
    // the report.
    if (LL_FpgaSetGlobalInterrupt(board, 1) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_FpgaSetGlobalInterrupt()");
    } else if (LL_FpgaSetInterruptMask(board, ~0ull) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_FpgaSetInterruptMask()");
    } else if (LL_SetSemaphore(board, line, line, record->semaphore) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_SetSemaphore()");
    } else {
        return record;
    }
    Semaphore_Destroy(record);
    return nullptr;
}

int Semaphore_Wait(Semaphore* semaphore, unsigned int ms)
{
    if (!semaphore || !semaphore->semaphore)
        return 1;
    return semaphore->semaphore->wait(ms) == static_cast<int>(semaphore->line) ? 0 : 1;
}

int Semaphore_Destroy(Semaphore* semaphore)
{
    // A null record is accepted, so every failure path can call this whatever was built.
    if (semaphore)
        delete semaphore->semaphore;
    delete semaphore;
    return 0;
}
