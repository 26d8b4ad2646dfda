/*
 * Tests the hub through its public interfaces: the byte layout of raised records, per-subscriber
 * copies, and the cutting of long text. It also covers changes to subscriptions made from inside a
 * callback, cookie and argument checks, reference counting through QueryInterface, destruction
 * with subscribers left, and concurrent raising while subscriptions churn. The Recorder keeps what
 * it receives and can run one nested action from inside its callback.
 */
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EventHub.h"

namespace {

// A subscriber that keeps every record it receives and may run a one-shot
// action from inside its callback.
struct Recorder
{
    std::vector<__BV_EVENT> events;
    std::function<void()> onEvent;
    unsigned int cookie = 0;

    static BVRESULT callback(void* context, __BV_EVENT* event)
    {
        auto* self = static_cast<Recorder*>(context);
        self->events.push_back(*event);
        std::memset(event, 0xA5, sizeof *event);   // later subscribers must not see this
        if (self->onEvent) {
            // The action is moved out and cleared before it runs, so it runs once even when it
            // raises events that reach this same recorder again.
            std::function<void()> const action = std::move(self->onEvent);
            self->onEvent = nullptr;
            action();
        }
        return BV_OK;
    }
};

class EventHubTest : public ::testing::Test
{
protected:
    void subscribe(Recorder& recorder)
    {
        ASSERT_EQ(BV_OK, m_hub.Subscribe(&Recorder::callback, &recorder, &recorder.cookie));
        ASSERT_NE(0u, recorder.cookie);
    }

    static std::uint32_t wordAt(__BV_EVENT const& event, size_t offset)
    {
        std::uint32_t word;
        // memcpy reads the word without assuming the record's alignment at that offset.
        std::memcpy(&word, reinterpret_cast<unsigned char const*>(&event) + offset, sizeof word);
        return word;
    }

    static bool zeroBetween(__BV_EVENT const& event, size_t from, size_t to)
    {
        auto const* bytes = reinterpret_cast<unsigned char const*>(&event);
        for (size_t i = from; i < to; ++i) {
            if (bytes[i] != 0) {
                return false;
            }
        }
        return true;
    }

    CEventHub m_hub;
};

TEST_F(EventHubTest, EverySubscriberSeesTheRecordLayout)
{
    Recorder first;
    Recorder second;
    subscribe(first);
    subscribe(second);
    EXPECT_EQ(BV_OK, m_hub.RaiseEvent(0x9000u, "Decoder"));
    EXPECT_EQ(BV_OK, m_hub.RaiseEvent(0x20001u, 7u));

    // The text raise leaves bytes 4 to 48 zero and puts the text at offset 48, followed by zeros.
    // The value raise keeps the word at 4 zero and puts the value at offset 8, the first data
    // word.
    for (Recorder const* recorder : {&first, &second}) {
        ASSERT_EQ(2u, recorder->events.size());
        __BV_EVENT const& byText = recorder->events[0];
        EXPECT_EQ(0x9000u, wordAt(byText, 0));
        EXPECT_TRUE(zeroBetween(byText, 4, 48));
        EXPECT_STREQ("Decoder", reinterpret_cast<char const*>(&byText) + 48);
        EXPECT_TRUE(zeroBetween(byText, 48 + 7, sizeof byText));

        __BV_EVENT const& byValue = recorder->events[1];
        EXPECT_EQ(0x20001u, wordAt(byValue, 0));
        EXPECT_EQ(0u, wordAt(byValue, 4));
        EXPECT_EQ(7u, wordAt(byValue, 8));
        EXPECT_TRUE(zeroBetween(byValue, 12, sizeof byValue));
    }
}

TEST_F(EventHubTest, RaisedRecordReachesEachSubscriberUnchanged)
{
    Recorder first;
    Recorder second;
    subscribe(first);
    subscribe(second);
    __BV_EVENT event{};
    event.identifier = 0x10000;
    event.data[0] = 1;
    event.data[9] = 0xDEADBEEF;
    std::strcpy(event.text, "Writer");
    event.reserved = 3;
    // Every kind of field is set and compared byte for byte after delivery. The first recorder's
    // memset would show up in the second recorder's copy if both shared one record.
    EXPECT_EQ(BV_OK, m_hub.RaiseEvent(&event));

    for (Recorder const* recorder : {&first, &second}) {
        ASSERT_EQ(1u, recorder->events.size());
        EXPECT_EQ(0, std::memcmp(&event, &recorder->events[0], sizeof event));
    }
    EXPECT_EQ(0x10000u, event.identifier);   // the producer's record is not touched
}

TEST_F(EventHubTest, LongTextIsCutToTheRecordWithoutSplittingACharacter)
{
    Recorder recorder;
    subscribe(recorder);
    std::string const max(BV_EVENT_TEXT_MAX, 'x');
    // A text of exactly BV_EVENT_TEXT_MAX bytes passes whole. Anything longer is cut to that many
    // bytes, or to fewer where the cut would fall inside a character.
    struct Case
    {
        std::string raised;
        std::string received;
    } const cases[] = {
        {"", ""},
        {max, max},
        {max + "y", max},
        {std::string(500, 'z'), std::string(BV_EVENT_TEXT_MAX, 'z')},
        // "é" is two bytes; its first would be the 63rd.
        {std::string(BV_EVENT_TEXT_MAX - 1, 'x') + "\xC3\xA9", std::string(BV_EVENT_TEXT_MAX - 1, 'x')},
    };
    for (Case const& c : cases) {
        recorder.events.clear();
        ASSERT_EQ(BV_OK, m_hub.RaiseEvent(1u, c.raised.c_str()));
        ASSERT_EQ(1u, recorder.events.size());
        __BV_EVENT const& event = recorder.events[0];
        // The last byte of the text field must be zero in every case.
        ASSERT_EQ('\0', event.text[sizeof event.text - 1]);
        EXPECT_EQ(c.received, event.text) << c.raised.size();
    }
}

TEST_F(EventHubTest, CallbackMayUnsubscribeItselfOrOthers)
{
    Recorder earlier;
    Recorder self;
    Recorder later;
    Recorder last;
    for (Recorder* recorder : {&earlier, &self, &later, &last}) {
        subscribe(*recorder);
    }
    // The subscribers are earlier, self, later and last. The first raise reaches earlier and self,
    // and self unsubscribes three of them; later is then skipped by its cleared flag and last is
    // still served. The second raise reaches last alone.
    self.onEvent = [&] {
        EXPECT_EQ(BV_OK, m_hub.Unsubscribe(self.cookie, nullptr));
        EXPECT_EQ(BV_OK, m_hub.Unsubscribe(later.cookie, nullptr));
        EXPECT_EQ(BV_OK, m_hub.Unsubscribe(earlier.cookie, nullptr));
    };
    m_hub.RaiseEvent(1u, 1u);
    m_hub.RaiseEvent(2u, 2u);

    EXPECT_EQ(1u, earlier.events.size());   // already served, not served twice
    EXPECT_EQ(1u, self.events.size());
    EXPECT_EQ(0u, later.events.size());     // removed before its turn
    EXPECT_EQ(2u, last.events.size());      // nobody skipped
}

TEST_F(EventHubTest, SubscriberAddedDuringDeliveryGetsTheNextEvent)
{
    Recorder adder;
    Recorder added;
    subscribe(adder);
    // The nested raise starts after added is subscribed, so its list includes added; the outer
    // raise took its list before and does not.
    adder.onEvent = [&] {
        subscribe(added);
        EXPECT_EQ(BV_OK, m_hub.RaiseEvent(2u, "nested"));
    };
    m_hub.RaiseEvent(1u, "outer");

    ASSERT_EQ(2u, adder.events.size());
    // The outer event is recorded first because the callback stores the record before it runs the
    // action.
    EXPECT_EQ(1u, adder.events[0].identifier);
    EXPECT_EQ(2u, adder.events[1].identifier);
    ASSERT_EQ(1u, added.events.size());
    EXPECT_EQ(2u, added.events[0].identifier);
}

TEST_F(EventHubTest, UnsubscribeReturnsTheContextOnceAndRefusesUnknownCookies)
{
    Recorder recorder;
    subscribe(recorder);
    void* context = nullptr;
    // cookie + 1 was never handed out, and 0 never is, since cookies skip 0.
    EXPECT_EQ(BV_NOTFOUND, m_hub.Unsubscribe(recorder.cookie + 1, &context));
    EXPECT_EQ(BV_NOTFOUND, m_hub.Unsubscribe(0, &context));
    // A failed unsubscribe leaves the context untouched.
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ(BV_OK, m_hub.Unsubscribe(recorder.cookie, &context));
    EXPECT_EQ(&recorder, context);
    // A second unsubscribe of the same cookie finds nothing.
    EXPECT_EQ(BV_NOTFOUND, m_hub.Unsubscribe(recorder.cookie, &context));
    m_hub.RaiseEvent(1u, 1u);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(EventHubTest, BadArgumentsAreRefused)
{
    Recorder recorder;
    unsigned int cookie = 0;
    EXPECT_EQ(BV_FAIL, m_hub.Subscribe(nullptr, &recorder, &cookie));
    EXPECT_EQ(BV_FAIL, m_hub.Subscribe(&Recorder::callback, &recorder, nullptr));
    subscribe(recorder);
    // The casts pick the overload; a bare nullptr would match both pointer overloads.
    EXPECT_EQ(BV_FAIL, m_hub.RaiseEvent(1u, static_cast<char const*>(nullptr)));
    EXPECT_EQ(BV_FAIL, m_hub.RaiseEvent(static_cast<__BV_EVENT*>(nullptr)));
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(EventHubTest, QueryInterfaceAnswersSubscriptionAndSink)
{
    void* out = nullptr;
    ASSERT_EQ(BV_OK, m_hub.QueryInterface(BVIID_IEventSubscription, &out));
    EXPECT_EQ(static_cast<IEventSubscription*>(&m_hub), out);
    ASSERT_EQ(BV_OK, m_hub.QueryInterface(BVIID_IEventSink, &out));
    auto* sink = static_cast<IEventSink*>(out);
    EXPECT_EQ(static_cast<IEventSink*>(&m_hub), sink);
    ASSERT_EQ(BV_OK, m_hub.QueryInterface(BVIID_IQueryInterface, &out));
    EXPECT_EQ(static_cast<IQueryInterface*>(&m_hub), out);
    // Three successful queries raised the count from 1 to 4.
    EXPECT_EQ(5u, m_hub.AddRef());
    // The creator's reference plus one per answer.
    EXPECT_EQ(4u, sink->Release());
    EXPECT_EQ(3u, m_hub.Release());
    EXPECT_EQ(2u, m_hub.Release());
    // The count ends at the creator's 1, and the hub is destroyed as a member of the fixture, not
    // by Release.
    EXPECT_EQ(1u, m_hub.Release());

    // out is made non-null first, to show that a refused query clears it.
    out = &out;
    EXPECT_EQ(BV_NOINTERFACE, m_hub.QueryInterface(BVIID_IBaseComponent, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(BV_FAIL, m_hub.QueryInterface(BVIID_IEventSink, nullptr));
}

TEST(EventHubDestruction, OwnerDeletesTheHubThroughItsDestructor)
{
    auto hub = std::make_unique<CEventHub>();
    Recorder recorder;
    unsigned int cookie = 0;
    ASSERT_EQ(BV_OK, hub->Subscribe(&Recorder::callback, &recorder, &cookie));
    hub.reset();   // subscribers left behind are freed with it (LeakSanitizer)
    EXPECT_TRUE(recorder.events.empty());
}

// The steady subscriber must count every raise, 4 × 2000 = 8000. Meanwhile two threads keep
// subscribing and unsubscribing, so the list keeps being replaced under the raisers.
TEST_F(EventHubTest, ConcurrentRaisesAndSubscriptionsLoseNothing)
{
    constexpr int RAISERS = 4;
    constexpr int RAISES = 2000;
    std::atomic<int> delivered{0};
    auto const count = [](void* context, __BV_EVENT*) -> BVRESULT {
        static_cast<std::atomic<int>*>(context)->fetch_add(1);
        return BV_OK;
    };
    unsigned int steady = 0;
    ASSERT_EQ(BV_OK, m_hub.Subscribe(count, &delivered, &steady));

    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                unsigned int cookie = 0;
                // A failed ASSERT here ends only this lambda, not the test.
                ASSERT_EQ(BV_OK, m_hub.Subscribe(count, &churned, &cookie));
                ASSERT_EQ(BV_OK, m_hub.Unsubscribe(cookie, nullptr));
            }
        });
    }
    std::vector<std::thread> raisers;
    for (int t = 0; t < RAISERS; ++t) {
        raisers.emplace_back([&] {
            for (int i = 0; i < RAISES; ++i) {
                m_hub.RaiseEvent(static_cast<unsigned int>(i), "name");
            }
        });
    }
    for (std::thread& thread : raisers) {
        thread.join();
    }
    // The churn threads stop only after all raises have finished, so the list kept changing
    // throughout.
    stop.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    // churned is not checked, because how many raises a short-lived subscriber sees depends on
    // timing.
    EXPECT_EQ(RAISERS * RAISES, delivered.load());
}

} // namespace
