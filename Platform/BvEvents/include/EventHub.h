#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "bv/IEventHub.h"

// The event hub of an assembly container: components and the engine raise
// events through IEventSink, applications subscribe through
// IEventSubscription.
//
// Delivery runs synchronously on the raising thread, without any lock of the
// hub held, so a callback may take its own locks, raise, subscribe or
// unsubscribe. A raise delivers to the subscribers registered when it
// starts, minus those unsubscribed before their turn comes; a subscriber
// added during a delivery receives the next event.
//
// The hub belongs to whoever created it and is destroyed with delete; the
// reference count serves QueryInterface users (components keep the sink
// between Initialize and UnInitialize) and never destroys the hub. It must
// outlive every raise in progress.
class CEventHub : public IEventSubscription, public IEventSink
{
public:
    CEventHub();
    CEventHub(CEventHub const&) = delete;
    CEventHub& operator=(CEventHub const&) = delete;
    virtual ~CEventHub();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    BVRESULT Subscribe(BV_EVENT_CALLBACK callback, void* context, unsigned int* cookie) override;
    BVRESULT Unsubscribe(unsigned int cookie, void** context) override;

    // Every subscriber receives its own copy of the record.
    BVRESULT RaiseEvent(__BV_EVENT* event) override;
    BVRESULT RaiseEvent(unsigned int identifier, char const* text) override;
    BVRESULT RaiseEvent(unsigned int identifier, unsigned int value) override;

private:
    struct Subscriber
    {
        unsigned int cookie;
        BV_EVENT_CALLBACK callback;
        void* context;
        std::atomic<bool> active{true};
    };
    using SubscriberList = std::vector<std::shared_ptr<Subscriber>>;

    std::shared_ptr<SubscriberList const> snapshot();
    unsigned int nextCookieLocked();

    std::atomic<unsigned int> m_references{1};
    std::mutex m_mutex;
    // Replaced, never edited in place, so that a raise holds a stable list
    // after copying this pointer under the mutex.
    std::shared_ptr<SubscriberList const> m_subscribers;
    unsigned int m_lastCookie = 0;
};
