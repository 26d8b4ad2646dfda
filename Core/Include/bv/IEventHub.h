#pragma once

#include <cstddef>
#include <cstdint>

#include "bv/IQueryInterface.h"

// The record every event subscriber receives. Producers that build a record
// themselves zero it first and fill only what their event carries.
struct __BV_EVENT
{
    std::uint32_t identifier;   // the event
    std::uint32_t count;        // number of data words used; 0 for most events
    std::uint32_t data[10];     // data[0]: the value of an event raised with a number
    char text[64];              // NUL-terminated: the text of an event raised with one
    std::uint32_t reserved;
};

static_assert(offsetof(__BV_EVENT, identifier) == 0, "event identifier at byte 0");
static_assert(offsetof(__BV_EVENT, data) == 8, "event value at byte 8");
static_assert(offsetof(__BV_EVENT, text) == 48, "event text from byte 48");
static_assert(sizeof(__BV_EVENT) == 116, "producers build 116-byte records");

// Longest text a record carries; longer texts are cut to this many bytes.
constexpr std::size_t BV_EVENT_TEXT_MAX = sizeof(__BV_EVENT::text) - 1;

// A subscriber's callback; its result is ignored. It runs on the raising
// thread and may subscribe or unsubscribe (itself included).
typedef BVRESULT (*BV_EVENT_CALLBACK)(void* context, __BV_EVENT* event);

// Interface 40: registration of subscribers.
class IEventSubscription : public virtual IQueryInterface
{
public:
    // Adds a subscriber; cookie receives the non-zero handle for Unsubscribe.
    // BV_FAIL for a null callback or cookie.
    virtual BVRESULT Subscribe(BV_EVENT_CALLBACK callback, void* context,
                               unsigned int* cookie) = 0;
    // Removes a subscriber; context (may be null) receives the context it
    // was registered with. BV_NOTFOUND for an unknown cookie. Once it
    // returns the callback is not called again, except when a delivery to
    // it is still running on another thread.
    virtual BVRESULT Unsubscribe(unsigned int cookie, void** context) = 0;
};

// Interface 41: raising events. Delivery is synchronous: every subscriber
// has seen the event when a raise returns. Results are BV_OK or BV_FAIL
// (null argument); producers may ignore them.
class IEventSink : public virtual IQueryInterface
{
public:
    // Delivers a copy of the record (subscribers may scribble on theirs).
    virtual BVRESULT RaiseEvent(__BV_EVENT* event) = 0;
    // A record with the identifier and the text, cut to BV_EVENT_TEXT_MAX.
    virtual BVRESULT RaiseEvent(unsigned int identifier, char const* text) = 0;
    // A record with the identifier and the value in data[0].
    virtual BVRESULT RaiseEvent(unsigned int identifier, unsigned int value) = 0;
};
