#pragma once

#include <memory>

class CMetaSemaphore;
class CMetaThreadPrivate;
class ITraceChannel;

// One joinable thread that runs a routine. The object is the thread's owner:
// begin() starts it, wait() or the destructor joins it.
class CMetaThread
{
public:
    typedef unsigned int (*Routine)(void* userData);

    // The channel is not kept. No thread runs yet.
    CMetaThread(Routine routine, char const* name, ITraceChannel* channel);
    // A non-zero priority runs the thread SCHED_RR at that priority when the
    // system allows it.
    CMetaThread(Routine routine, char const* name, unsigned int priority,
                ITraceChannel* channel);
    // Waits without limit for the routine to return.
    ~CMetaThread();

    CMetaThread(CMetaThread const&) = delete;
    CMetaThread& operator=(CMetaThread const&) = delete;

    // Starts the routine with userData. 0 when started; non-zero while a
    // thread of this object exists or when the system cannot create one.
    int begin(void* userData);

    // Waits up to ms milliseconds (BV_INFINITE: without limit) for the
    // routine to return, then joins the thread: 0, after which begin may
    // start the routine again. -1 on timeout: the thread keeps running and a
    // later wait joins it. 0 when no thread exists.
    int wait(unsigned int ms);

    // The semaphore's wait: the lowest signalled slot or -1.
    static int waitSem(CMetaSemaphore* semaphore, unsigned int ms);
    // The kernel thread id of the calling thread.
    static int getCurrentPID();
    void terminate();

private:
    std::unique_ptr<CMetaThreadPrivate> m_p;
    unsigned int m_priority;
};
