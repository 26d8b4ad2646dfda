#pragma once

#include <pthread.h>

// A mutex that spins a little before it sleeps when another thread holds
// it. For locks held only for a few instructions and taken by threads on
// different processors (a packet pool's free list, taken by the producer
// and given back by the consumer once a packet): sleeping there costs both
// sides a system call, where the holder lets go within a few hundred
// cycles. Unlike a plain spin lock it still sleeps in the end, so a holder
// preempted on the same processor is waited for, not spun against.
class AdaptiveMutex
{
public:
    AdaptiveMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_Mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&m_Mutex); }
    AdaptiveMutex(AdaptiveMutex const&) = delete;
    AdaptiveMutex& operator=(AdaptiveMutex const&) = delete;

    void lock() { pthread_mutex_lock(&m_Mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_Mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_Mutex); }

private:
    pthread_mutex_t m_Mutex;
};
