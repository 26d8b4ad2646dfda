#pragma once

#include "MetaSemaphore.h"
#include "MetaString.h"

#include <linux/netlink.h>
#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ITraceChannel;

// The machinery behind CMetaSemaphore (and the completion signal of
// CMetaThread, a body without slots): the wake-up path of either mode and
// the netlink sockets of hardware mode. The pending counters belong to the
// owner; the body only reads and changes them atomically.
class CMetaSemaphorePrivate
{
public:
    CMetaSemaphorePrivate(int* pending, unsigned int slotCount, CMetaString const& name,
                          ITraceChannel* channel);
    ~CMetaSemaphorePrivate();

    CMetaSemaphorePrivate(CMetaSemaphorePrivate const&) = delete;
    CMetaSemaphorePrivate& operator=(CMetaSemaphorePrivate const&) = delete;

    // One wake-up, then the lowest pending slot; -1 when the wake-up failed
    // or found nothing.
    int wait(unsigned int ms);
    // Wakes one waiter after a count was added.
    void wake();
    void bind(BV_HW_SEM_BINDING const& binding);

    // Software mode only: waits for one post. With retryInterrupted a signal
    // handler does not end the wait early. True when a post was taken.
    bool awaitPost(unsigned int ms, bool retryInterrupted);
    void post();

private:
    enum Mode { kSoftware = 0, kHardware = 1 };

    bool receive(unsigned int ms);
    bool countMessage(unsigned char const* message, ssize_t length);
    int takeLowestPending(bool* stillPending);
    void sendSelfWake();
    void joinGroup(std::uint32_t line);
    void openSockets(std::uint32_t protocol);

    std::atomic<int> m_mode{kSoftware};
    sem_t m_posts;
    int* m_pending;
    unsigned int m_slotCount;
    std::unique_ptr<std::atomic<std::uint32_t>[]> m_lines;
    std::uint32_t m_portId = 0;  // given by the first binding
    std::atomic<int> m_receiveSocket{-1};
    sockaddr_nl m_bindAddress{};
    std::atomic<int> m_signalSocket{-1};
    sockaddr_nl m_destination{};
    std::unique_ptr<unsigned char[]> m_selfWake;
    ITraceChannel* m_channel;
    CMetaString m_name;
    std::mutex m_bindLock;
};
