/*
 * Wraps one recursive pthread mutex, so the thread holding it may lock it again and must unlock it
 * as many times; CMetaAutoMutex holds it for its own scope and does nothing when given null, and
 * the trace channel is only stored.
 */
#include "MetaMutex.h"

#include "MetaDeadline.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kWaitForever = 0xFFFFFFFEu;

}  // namespace

CMetaMutex::CMetaMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive: a second lock from the owning thread succeeds instead of deadlocking.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CMetaMutex::CMetaMutex(char const* /*name*/, ITraceChannel* channel) : CMetaMutex()
{
    m_telemetry = channel;
}

CMetaMutex::~CMetaMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

int CMetaMutex::lock()
{
    return pthread_mutex_lock(&m_mutex);
}

// Returns 1 when the mutex was taken and 0 otherwise: kWaitForever blocks, 0 tries once, and any
// other value waits up to ms milliseconds on the monotonic clock.
int CMetaMutex::tryLock(int ms)
{
    if (static_cast<std::uint32_t>(ms) == kWaitForever)
        return pthread_mutex_lock(&m_mutex) == 0 ? 1 : 0;
    // Not waiting at all needs no deadline; and the plain attempt is one
    // that ThreadSanitizer sees, which the clock-bound wait is not.
    if (ms == 0)
        return pthread_mutex_trylock(&m_mutex) == 0 ? 1 : 0;
    timespec const deadline = metaMonotonicDeadline(ms);
    return pthread_mutex_clocklock(&m_mutex, CLOCK_MONOTONIC, &deadline) == 0 ? 1 : 0;
}

int CMetaMutex::unLock()
{
    return pthread_mutex_unlock(&m_mutex);
}

void CMetaMutex::setTelemetryChannel(char* /*name*/, ITraceChannel* channel)
{
    m_telemetry = channel;
}

CMetaAutoMutex::CMetaAutoMutex(CMetaMutex* mutex) : m_mutex(mutex)
{
    if (m_mutex)
        m_mutex->lock();
}

CMetaAutoMutex::~CMetaAutoMutex()
{
    if (m_mutex)
        m_mutex->unLock();
}
