#include "MetaThread.h"

#include "MetaSemaphore.h"
#include "MetaSemaphorePrivate.h"
#include "MetaString.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace {

// The kernel keeps 15 bytes of a thread name.
constexpr std::size_t kSystemNameBytes = 15;

}  // namespace

class CMetaThreadPrivate
{
public:
    CMetaThreadPrivate(CMetaThread::Routine routine, char const* name)
        : routine(routine), name(name ? name : "")
    {
    }

    static void* run(void* self);

    pthread_t handle{};
    bool running = false;  // a thread exists that is not joined yet
    CMetaThread::Routine routine;
    // Posted by the thread as its last act; wait() joins only after it, so a
    // timed wait never blocks in pthread_join.
    std::unique_ptr<CMetaSemaphorePrivate> completion;
    void* userData = nullptr;
    CMetaString name;
};

// Touches no lock; after the completion post it touches nothing of its owner.
void* CMetaThreadPrivate::run(void* self)
{
    auto* p = static_cast<CMetaThreadPrivate*>(self);
    char systemName[kSystemNameBytes + 1] = {};
    strncpy(systemName, p->name.charArray(), kSystemNameBytes);
    prctl(PR_SET_NAME, systemName, 0, 0, 0);
    if (p->routine)
        p->routine(p->userData);
    p->completion->post();
    return nullptr;
}

CMetaThread::CMetaThread(Routine routine, char const* name, ITraceChannel* channel)
    : CMetaThread(routine, name, 0, channel)
{
}

CMetaThread::CMetaThread(Routine routine, char const* name, unsigned int priority,
                         ITraceChannel* /*channel*/)
    : m_p(std::make_unique<CMetaThreadPrivate>(routine, name)), m_priority(priority)
{
}

CMetaThread::~CMetaThread()
{
    wait(0xFFFFFFFEu);
}

int CMetaThread::begin(void* userData)
{
    if (m_p->running)
        return 1;
    m_p->completion = std::make_unique<CMetaSemaphorePrivate>(nullptr, 0, m_p->name, nullptr);
    m_p->userData = userData;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    int const result = pthread_create(&m_p->handle, &attributes, &CMetaThreadPrivate::run,
                                      m_p.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        m_p->completion.reset();
        return result;
    }
    m_p->running = true;

    if (m_priority != 0) {
        // Real-time scheduling needs privileges; without them the thread
        // simply runs at the default policy.
        sched_param parameters{};
        parameters.sched_priority = static_cast<int>(m_priority);
        pthread_setschedparam(m_p->handle, SCHED_RR, &parameters);
    }
    return 0;
}

int CMetaThread::wait(unsigned int ms)
{
    if (!m_p->running)
        return 0;
    // A signal handler must not cut the wait short: the destructor relies on
    // the join.
    if (!m_p->completion->awaitPost(ms, true))
        return -1;
    pthread_join(m_p->handle, nullptr);
    m_p->running = false;
    m_p->completion.reset();
    return 0;
}

int CMetaThread::waitSem(CMetaSemaphore* semaphore, unsigned int ms)
{
    return semaphore->wait(ms);
}

int CMetaThread::getCurrentPID()
{
    return static_cast<int>(syscall(SYS_gettid));
}

void CMetaThread::terminate()
{
}
