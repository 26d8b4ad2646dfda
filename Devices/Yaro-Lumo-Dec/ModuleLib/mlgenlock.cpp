// The genlock (clock recovery) block and the state the decoder shows for it.

#include "MLRegisters.h"
#include "ModuleLib.h"

#include <atomic>

using mlboard::writeReg;

namespace {

constexpr unsigned kControl = 0x31000;
constexpr unsigned kStatus = 0x31010;
constexpr unsigned kPhase = 0x31014;
constexpr unsigned kCounters = 0x31018;
constexpr uint32_t kLocked = 1u << 0;
constexpr uint32_t kRelocked = 1u << 4;
constexpr uint32_t kAcknowledge = 1u << 1;

// Module-wide genlock state. It starts as DISABLED, is set by Enable and Disable, and is advanced
// only by GetStatus.
std::atomic<unsigned int> g_state{ML_GENLOCK_DISABLED};

constexpr mlboard::RegisterWrite kSetUp[] = {
    {0x31000, 15}, {0x31004, 0xF3323}, {0x31008, 0xC0004000}, {0x3100C, 0x8000}};

// When bit 0 is set, WAITING becomes LOCKED and LOST becomes RELOCKED. When it is clear, WAITING,
// LOCKED and RELOCKED fall to LOST. Bit 4 then turns LOCKED into RELOCKED. DISABLED never changes
// here.
unsigned int nextState(unsigned int state, uint32_t status)
{
    if (status & kLocked) {
        if (state == ML_GENLOCK_WAITING)
            state = ML_GENLOCK_LOCKED;
        else if (state == ML_GENLOCK_LOST)
            state = ML_GENLOCK_RELOCKED;
    } else if (state == ML_GENLOCK_WAITING || state == ML_GENLOCK_LOCKED ||
               state == ML_GENLOCK_RELOCKED) {
        state = ML_GENLOCK_LOST;
    }
    if ((status & kRelocked) && state == ML_GENLOCK_LOCKED)
        state = ML_GENLOCK_RELOCKED;
    return state;
}

}  // namespace

int ML_Genlock_Enable(void const* board)
{
    // The state moves to WAITING only after both the set-up table and the VCXO call succeed.
    if (mlboard::writeAll(board, 0, kSetUp) != 0 || LL_SetVcxo(board, 1, 0x8000, 8, 0) != 0)
        return 1;
    g_state = ML_GENLOCK_WAITING;
    return 0;
}

int ML_Genlock_Disable(void const* board)
{
    if (writeReg(board, kControl, 2) != 0)
        return 1;
    g_state = ML_GENLOCK_DISABLED;
    return 0;
}

int ML_Genlock_GetStatus(void const* board, ML_GENLOCK_STATUS* status)
{
    unsigned int s = 0, u = 0, t = 0;
    if (LL_FpgaReadRegister(board, kStatus, &s) != 0)
        return 1;
    // The phase register is read only while locked; otherwise its fields report 0.
    if ((s & kLocked) && LL_FpgaReadRegister(board, kPhase, &u) != 0)
        return 1;
    g_state = nextState(g_state, s);
    if (LL_FpgaReadRegister(board, kCounters, &t) != 0)
        return 1;
    // A null status still advances the state and sets the acknowledge bit.
    if (status)
        *status = {{g_state.load(), (s >> 16) & 0x7FF, (s >> 8) & 1, u & 0x3F, (u >> 8) & 0x1FFFFF,
                    (t >> 16) & 0xFFFF, t & 0xFFFF}};
    return mlboard::updateBits(board, kControl, kAcknowledge, true);
}
