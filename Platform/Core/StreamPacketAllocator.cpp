#include "StreamPacketAllocator.h"

#include <chrono>
#include <sched.h>
#include <new>
#include <thread>

#include "PacketPool.h"

namespace {

// How long a taker that finds no packet free watches for one to come back
// before it sleeps, when other processors can give one back meanwhile:
// sleeping costs the taker a system call and every return until it wakes
// another, while a consumer on another processor hands packets back within
// microseconds.
constexpr std::chrono::microseconds kFreePacketSpin{30};

}  // namespace

CStreamPacketAllocator::CStreamPacketAllocator(char const* name, unsigned long, unsigned long)
    : m_Name(name ? name : ""), m_Freed(std::make_unique<PacketFreeSignal>())
{
}

CStreamPacketAllocator::~CStreamPacketAllocator()
{
    // Packets hold references to their allocator, so none is out here.
    if (m_Pool)
        m_Pool->close();
}

IQueryInterface* CStreamPacketAllocator::CreateInstance()
{
    auto* allocator = new (std::nothrow) CStreamPacketAllocator("...", 0, 0);
    return allocator ? static_cast<IQueryInterface*>(allocator) : nullptr;
}

BVRESULT CStreamPacketAllocator::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    if (iid == BVIID_IQueryInterface)
        *out = static_cast<IQueryInterface*>(this);
    else if (iid == BVIID_IStreamPacketAllocator)
        *out = static_cast<IStreamPacketAllocator*>(this);
    else {
        *out = nullptr;
        return BV_NOINTERFACE;
    }
    AddRef();
    return BV_OK;
}

unsigned int CStreamPacketAllocator::AddRef()
{
    return m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned int CStreamPacketAllocator::Release()
{
    unsigned int const left = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

BVRESULT CStreamPacketAllocator::install(PacketPool* pool)
{
    PacketPool* previous = nullptr;
    if (pool)
        pool->setFreeSignal(m_Freed.get());
    {
        std::lock_guard<AdaptiveMutex> hold(m_Lock);
        previous = m_Pool;
        m_Pool = pool;
    }
    if (previous)
        previous->close();
    m_Freed->notify();
    return pool ? BV_OK : BV_FAIL;
}

BVRESULT CStreamPacketAllocator::activate(unsigned int count, unsigned int size)
{
    return install(count ? PacketPool::create(this, count, size) : nullptr);
}

BVRESULT CStreamPacketAllocator::deactivate()
{
    install(nullptr);
    return BV_OK;
}

BVRESULT CStreamPacketAllocator::getFreePacket(IStreamPacket** packet)
{
    if (!packet)
        return BV_FAIL;
    std::lock_guard<AdaptiveMutex> hold(m_Lock);
    *packet = m_Pool ? m_Pool->take() : nullptr;
    return *packet ? BV_OK : BV_NOTFOUND;
}

unsigned int CStreamPacketAllocator::getFreePackets(IStreamPacket** packets, unsigned int count,
                                                    unsigned int leave)
{
    if (!packets)
        return 0;
    std::lock_guard<AdaptiveMutex> hold(m_Lock);
    return m_Pool ? m_Pool->takeSome(packets, count, leave) : 0;
}

BVRESULT CStreamPacketAllocator::getFreeCount(int* count)
{
    if (!count)
        return BV_FAIL;
    std::lock_guard<AdaptiveMutex> hold(m_Lock);
    *count = m_Pool ? m_Pool->freeCount() : 0;
    return BV_OK;
}

BVRESULT CStreamPacketAllocator::getCount(int* count)
{
    if (!count)
        return BV_FAIL;
    std::lock_guard<AdaptiveMutex> hold(m_Lock);
    *count = m_Pool ? m_Pool->count() : 0;
    return BV_OK;
}

BVRESULT CStreamPacketAllocator::getInUseCount(int* count)
{
    if (!count)
        return BV_FAIL;
    std::lock_guard<AdaptiveMutex> hold(m_Lock);
    *count = m_Pool ? m_Pool->inUseCount() : 0;
    return BV_OK;
}

BVRESULT CStreamPacketAllocator::waitFreePacket(IStreamPacket** packet, unsigned int ms)
{
    if (!packet)
        return BV_FAIL;
    // A taker that finds a packet free is no waiter: counted, it would make
    // every packet that comes back meanwhile signal for nothing.
    if (getFreePacket(packet) == BV_OK || (ms != 0 && spinForFreePacket(packet)))
        return BV_OK;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Counted before the next try, so a packet that comes back after it
    // signals.
    m_Freed->waiters.fetch_add(1);
    struct Uncount
    {
        PacketFreeSignal& signal;
        ~Uncount() { signal.waiters.fetch_sub(1); }
    } const uncount{*m_Freed};
    std::unique_lock<std::mutex> wait(m_Freed->lock);
    for (;;) {
        unsigned long long const seen = m_Freed->generation;
        wait.unlock();
        if (getFreePacket(packet) == BV_OK)
            return BV_OK;
        wait.lock();
        if (!m_Freed->changed.wait_until(wait, deadline,
                                         [&] { return m_Freed->generation != seen; }))
            return BV_NOTFOUND;
    }
}

bool CStreamPacketAllocator::spinForFreePacket(IStreamPacket** packet)
{
    // Alone on one processor, spinning only keeps the packet's user from
    // giving it back.
    static bool const several = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    if (!several)
        return false;
    PacketPool* pool = nullptr;
    {
        std::lock_guard<AdaptiveMutex> hold(m_Lock);
        pool = m_Pool;
        if (pool)
            pool->hold();
    }
    if (!pool)
        return false;
    struct LetGo
    {
        PacketPool* pool;
        ~LetGo() { pool->letGo(); }
    } const letGo{pool};

    auto const until = std::chrono::steady_clock::now() + kFreePacketSpin;
    // Once more with the pool held, so that a packet coming back between
    // the caller's try and the hold is not missed.
    if (getFreePacket(packet) == BV_OK)
        return true;
    for (unsigned int round = 1;; ++round) {
        if (pool->returnsWaiting()) {
            if (getFreePacket(packet) == BV_OK)
                return true;
            if (pool->closed())
                return false;  // the wait that follows hears of the new activation
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
    }
}

BVRESULT WaitForFreePacket(IStreamPacketAllocator* allocator, IStreamPacket** packet,
                           unsigned int ms)
{
    if (!allocator || !packet)
        return BV_FAIL;
    if (auto* own = dynamic_cast<CStreamPacketAllocator*>(allocator))
        return own->waitFreePacket(packet, ms);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (allocator->getFreePacket(packet) == BV_OK && *packet)
            return BV_OK;
        if (std::chrono::steady_clock::now() >= deadline)
            return BV_NOTFOUND;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
