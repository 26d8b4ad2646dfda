/*
 * Counts signals per slot in m_pending and lets CMetaSemaphorePrivate wake a waiter, by a POSIX
 * semaphore post or, after a hardware binding, by a netlink message; wait then takes the lowest
 * slot with a count.
 */
#include "MetaSemaphore.h"

#include "MetaAtomic.h"
#include "MetaSemaphorePrivate.h"

#include <algorithm>

// Slots beyond kMaxSlots are dropped, and a null name becomes empty.
CMetaSemaphore::CMetaSemaphore(unsigned int /*reserved*/, unsigned int slots, char const* name,
                               ITraceChannel* channel)
    : m_channel(channel), m_name(name ? name : ""), m_slotCount(std::min(slots, kMaxSlots))
{
    m_p = std::make_unique<CMetaSemaphorePrivate>(m_pending, m_slotCount, m_name, m_channel);
}

CMetaSemaphore::~CMetaSemaphore() = default;

int CMetaSemaphore::signal(unsigned int slot)
{
    // An out-of-range slot returns 0 and wakes nobody.
    if (slot >= m_slotCount)
        return 0;
    int const count = metaAtomicIncr(&m_pending[slot]);
    m_p->wake();
    return count;
}

int CMetaSemaphore::release(unsigned int slot)
{
    return signal(slot);
}

int CMetaSemaphore::wait(unsigned int ms)
{
    return m_p->wait(ms);
}

int CMetaSemaphore::handle() const
{
    return 0;
}

int CMetaSemaphore::hwConnectCallback(void* binding)
{
    auto const* record = static_cast<BV_HW_SEM_BINDING const*>(binding);
    if (!record || record->slot >= m_slotCount)
        return 0;
    m_hardware = 1;
    m_p->bind(*record);
    return 0;
}
