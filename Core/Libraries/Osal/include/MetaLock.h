#pragma once

#include <pthread.h>

// A read/write lock. The operations are virtual so that a derived class can
// change locking; the scoped holders below go through them.
class CMetaLock
{
public:
    CMetaLock();
    virtual ~CMetaLock();

    CMetaLock(CMetaLock const&) = delete;
    CMetaLock& operator=(CMetaLock const&) = delete;

    // Each returns the system's result: 0 on success, else an error code.
    virtual int lockRead();
    virtual int lockWrite();
    virtual int unlockRead();
    virtual int unlockWrite();

private:
    pthread_rwlock_t m_lock;
};

// Holds the read lock for its lifetime; a null lock is allowed.
class CMetaAutoLockRead
{
public:
    explicit CMetaAutoLockRead(CMetaLock* lock);
    ~CMetaAutoLockRead();

    CMetaAutoLockRead(CMetaAutoLockRead const&) = delete;
    CMetaAutoLockRead& operator=(CMetaAutoLockRead const&) = delete;

private:
    CMetaLock* m_lock;
};

// Holds the write lock for its lifetime; a null lock is allowed.
class CMetaAutoLockWrite
{
public:
    explicit CMetaAutoLockWrite(CMetaLock* lock);
    ~CMetaAutoLockWrite();

    CMetaAutoLockWrite(CMetaAutoLockWrite const&) = delete;
    CMetaAutoLockWrite& operator=(CMetaAutoLockWrite const&) = delete;

private:
    CMetaLock* m_lock;
};
