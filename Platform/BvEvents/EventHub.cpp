/*
 * Delivers event records from producers to registered callbacks. Subscribe and Unsubscribe build a
 * new subscriber list under the mutex and swap it in. Each raise copies the current list pointer
 * under the mutex, then calls the callbacks without holding it and hands each one a private copy
 * of the record. An active flag on each subscriber carries an unsubscription to raises already
 * walking an older list. The text and value raises build a zeroed record and go through the record
 * raise.
 */
#include "EventHub.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The text as it fits the record: at most BV_EVENT_TEXT_MAX bytes, cut
// before a UTF-8 continuation byte so no character is split.
void copyText(char (&target)[sizeof(__BV_EVENT::text)], char const* text)
{
    // Scanning at most BV_EVENT_TEXT_MAX + 1 bytes is enough to tell a long text from one that
    // fits. With MAX - 1 x's followed by the two bytes of "é", the cut lands on the second byte, a
    // continuation byte, and backs up to MAX - 1, so the whole character is dropped.
    size_t length = ::strnlen(text, BV_EVENT_TEXT_MAX + 1);
    if (length > BV_EVENT_TEXT_MAX) {
        length = BV_EVENT_TEXT_MAX;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(target, text, length);
    target[length] = '\0';
}

} // namespace

CEventHub::CEventHub() : m_subscribers(std::make_shared<SubscriberList const>())
{
}

CEventHub::~CEventHub() = default;

BVRESULT CEventHub::QueryInterface(__BVIID__ iid, void** out)
{
    if (out == nullptr) {
        return BV_FAIL;
    }
    *out = nullptr;
    switch (iid) {
    case BVIID_IQueryInterface:
        *out = static_cast<IQueryInterface*>(this);
        break;
    case BVIID_IEventSubscription:
        *out = static_cast<IEventSubscription*>(this);
        break;
    case BVIID_IEventSink:
        *out = static_cast<IEventSink*>(this);
        break;
    default:
        return BV_NOINTERFACE;
    }
    // The caller owns the reference that a successful answer adds.
    AddRef();
    return BV_OK;
}

unsigned int CEventHub::AddRef()
{
    // The count only reports; reaching zero destroys nothing.
    return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned int CEventHub::Release()
{
    return m_references.fetch_sub(1, std::memory_order_relaxed) - 1;
}

// Cookies count up and skip 0 and any still in use after a wrap-around.
unsigned int CEventHub::nextCookieLocked()
{
    auto const inUse = [this](unsigned int cookie) {
        return std::any_of(m_subscribers->begin(), m_subscribers->end(),
                           [cookie](auto const& s) { return s->cookie == cookie; });
    };
    do {
        // Unsigned overflow wraps to 0, which the loop skips.
        ++m_lastCookie;
    } while (m_lastCookie == 0 || inUse(m_lastCookie));
    return m_lastCookie;
}

BVRESULT CEventHub::Subscribe(BV_EVENT_CALLBACK callback, void* context, unsigned int* cookie)
{
    if (callback == nullptr || cookie == nullptr) {
        return BV_FAIL;
    }
    try {
        auto subscriber = std::make_shared<Subscriber>();
        subscriber->callback = callback;
        subscriber->context = context;
        std::lock_guard<std::mutex> guard(m_mutex);
        // The list is copied and then replaced, so raises that already hold the old list keep
        // walking it unchanged.
        auto list = std::make_shared<SubscriberList>(*m_subscribers);
        subscriber->cookie = nextCookieLocked();
        list->push_back(subscriber);
        m_subscribers = std::move(list);
        *cookie = subscriber->cookie;
        return BV_OK;
    } catch (std::bad_alloc const&) {
        return BV_FAIL;
    }
}

BVRESULT CEventHub::Unsubscribe(unsigned int cookie, void** context)
{
    try {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto const found = std::find_if(m_subscribers->begin(), m_subscribers->end(),
                                        [cookie](auto const& s) { return s->cookie == cookie; });
        if (found == m_subscribers->end()) {
            return BV_NOTFOUND;
        }
        // Raises in progress hold the old list; the flag keeps them from
        // calling this subscriber once its turn comes.
        (*found)->active.store(false);
        if (context != nullptr) {
            *context = (*found)->context;
        }
        auto list = std::make_shared<SubscriberList>(*m_subscribers);
        // The offset found in the old list is valid in its copy, which has the same order.
        list->erase(list->begin() + (found - m_subscribers->begin()));
        m_subscribers = std::move(list);
        return BV_OK;
    } catch (std::bad_alloc const&) {
        return BV_FAIL;
    }
}

std::shared_ptr<CEventHub::SubscriberList const> CEventHub::snapshot()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_subscribers;
}

BVRESULT CEventHub::RaiseEvent(__BV_EVENT* event)
{
    if (event == nullptr) {
        return BV_FAIL;
    }
    // Only the pointer copy happens under the lock; the callbacks below run with no hub lock held.
    std::shared_ptr<SubscriberList const> const subscribers = snapshot();
    for (auto const& subscriber : *subscribers) {
        if (subscriber->active.load()) {
            // Each subscriber gets a fresh copy, so one callback's changes to the record never
            // reach the next subscriber or the producer.
            __BV_EVENT copy = *event;
            subscriber->callback(subscriber->context, &copy);
        }
    }
    return BV_OK;
}

BVRESULT CEventHub::RaiseEvent(unsigned int identifier, char const* text)
{
    if (text == nullptr) {
        return BV_FAIL;
    }
    // Value-initialized, so every field not set below stays zero.
    __BV_EVENT event{};
    event.identifier = identifier;
    copyText(event.text, text);
    return RaiseEvent(&event);
}

BVRESULT CEventHub::RaiseEvent(unsigned int identifier, unsigned int value)
{
    __BV_EVENT event{};
    event.identifier = identifier;
    event.data[0] = value;
    return RaiseEvent(&event);
}
