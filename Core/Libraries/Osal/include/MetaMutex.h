#pragma once

#include <pthread.h>

class ITraceChannel;

// A recursive mutex: the owner may lock it again and must unlock it as often.
// The operations are virtual so that a derived class can change locking; the
// scoped CMetaAutoMutex goes through them.
class CMetaMutex
{
public:
    CMetaMutex();
    // The name is not kept; the channel is held for telemetry only.
    CMetaMutex(char const* name, ITraceChannel* channel);
    virtual ~CMetaMutex();

    CMetaMutex(CMetaMutex const&) = delete;
    CMetaMutex& operator=(CMetaMutex const&) = delete;

    // 0 when locked, else the system's error code.
    virtual int lock();
    // BV_INFINITE (0xFFFFFFFE) locks without limit; any other value waits up
    // to ms milliseconds. 1 when locked, 0 when not.
    virtual int tryLock(int ms);
    virtual int unLock();

    void setTelemetryChannel(char* name, ITraceChannel* channel);

private:
    pthread_mutex_t m_mutex;
    ITraceChannel* m_telemetry = nullptr;
};

// Holds a mutex locked for its lifetime; a null mutex is allowed.
class CMetaAutoMutex
{
public:
    explicit CMetaAutoMutex(CMetaMutex* mutex);
    ~CMetaAutoMutex();

    CMetaAutoMutex(CMetaAutoMutex const&) = delete;
    CMetaAutoMutex& operator=(CMetaAutoMutex const&) = delete;

private:
    CMetaMutex* m_mutex;
};
