/*
 * Wraps one pthread read-write lock: each CMetaLock call returns pthread's code, 0 on success, and
 * the guards below hold a read or a write lock for their own lifetime, doing nothing when given
 * null.
 */
#include "MetaLock.h"

CMetaLock::CMetaLock()
{
    pthread_rwlock_init(&m_lock, nullptr);
}

CMetaLock::~CMetaLock()
{
    pthread_rwlock_destroy(&m_lock);
}

int CMetaLock::lockRead()
{
    return pthread_rwlock_rdlock(&m_lock);
}

int CMetaLock::lockWrite()
{
    return pthread_rwlock_wrlock(&m_lock);
}

int CMetaLock::unlockRead()
{
    return pthread_rwlock_unlock(&m_lock);
}

// Same call as unlockRead: pthread releases whichever hold the calling thread has.
int CMetaLock::unlockWrite()
{
    return pthread_rwlock_unlock(&m_lock);
}

CMetaAutoLockRead::CMetaAutoLockRead(CMetaLock* lock) : m_lock(lock)
{
    if (m_lock)
        m_lock->lockRead();
}

CMetaAutoLockRead::~CMetaAutoLockRead()
{
    if (m_lock)
        m_lock->unlockRead();
}

CMetaAutoLockWrite::CMetaAutoLockWrite(CMetaLock* lock) : m_lock(lock)
{
    if (m_lock)
        m_lock->lockWrite();
}

CMetaAutoLockWrite::~CMetaAutoLockWrite()
{
    if (m_lock)
        m_lock->unlockWrite();
}
