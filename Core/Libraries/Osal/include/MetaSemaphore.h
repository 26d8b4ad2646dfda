#pragma once

#include "MetaString.h"

#include <memory>

class ITraceChannel;
class CMetaSemaphorePrivate;

// The argument of CMetaSemaphore::hwConnectCallback: FPGA interrupt line
// `line` signals slot `slot`; the driver speaks netlink protocol `protocol`
// (31 minus the board index).
struct BV_HW_SEM_BINDING {
    unsigned int line;
    unsigned int slot;
    unsigned int protocol;
};

// A counting semaphore with numbered slots: signal(n) counts one for slot n,
// wait() consumes the lowest slot that has a count. Any thread may signal;
// counts live in atomic counters, so no signal is lost and each is consumed by
// exactly one wait.
//
// Software mode wakes waiters through a POSIX semaphore. Hardware mode, taken
// at the first hwConnectCallback for the rest of the object's life, wakes
// them through netlink datagrams: the FPGA driver multicasts one per interrupt
// (a 16-byte netlink header and the 32-bit line value), and signal() sends
// the self-wake value 255, which no line uses, to the semaphore's own socket.
//
// Timeouts are milliseconds: 0 polls, BV_INFINITE (0xFFFFFFFE) waits without
// limit.
class CMetaSemaphore
{
public:
    static constexpr unsigned int kMaxSlots = 128;

    // `reserved` is accepted for the callers' sake and not used; a slot count
    // above kMaxSlots is taken as kMaxSlots. A reference to the channel is
    // held for the object's life; it may be null.
    CMetaSemaphore(unsigned int reserved, unsigned int slots, char const* name,
                   ITraceChannel* channel);
    ~CMetaSemaphore();

    CMetaSemaphore(CMetaSemaphore const&) = delete;
    CMetaSemaphore& operator=(CMetaSemaphore const&) = delete;

    // Counts one for the slot and wakes one waiter; returns the slot's new
    // count, or 0 (nothing done) for a slot outside the count.
    int signal(unsigned int slot);
    int release(unsigned int slot);

    // The lowest slot with a count, or -1 on timeout, failure, or a wake-up
    // that found no count.
    int wait(unsigned int ms);

    int handle() const;

    // Binds a slot to an FPGA interrupt line (a BV_HW_SEM_BINDING); a null
    // record or a slot outside the count does nothing. Returns 0. When a
    // netlink socket cannot be made or bound the semaphore stays without it
    // (reported through perror): waits fail at once and signals only count
    // until a later binding succeeds.
    int hwConnectCallback(void* binding);

private:
    std::unique_ptr<CMetaSemaphorePrivate> m_p;
    int m_hardware = 0;
    ITraceChannel* m_channel;
    CMetaString m_name;
    unsigned int m_slotCount;
    int m_pending[kMaxSlots] = {};
};
