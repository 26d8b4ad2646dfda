#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The events something raised, in order, with their texts; filled from any
// thread. The hook runs for every event on the raising thread, outside the
// log's lock.
class EventLog
{
public:
    struct Event
    {
        unsigned int identifier;
        std::string text;
        unsigned int value = 0;  // the first data word
    };

    std::function<void(unsigned int, std::string const&)> onEvent;

    void add(unsigned int identifier, std::string text, unsigned int value = 0)
    {
        {
            std::lock_guard<std::mutex> const hold(m_Lock);
            m_Events.push_back({identifier, text, value});
        }
        if (onEvent)
            onEvent(identifier, text);
    }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> const hold(m_Lock);
        return m_Events;
    }
    std::vector<unsigned int> identifiers() const
    {
        std::vector<unsigned int> found;
        for (Event const& event : events())
            found.push_back(event.identifier);
        return found;
    }
    // The identifiers of the events that carry that text, in order.
    std::vector<unsigned int> withText(std::string const& text) const
    {
        std::vector<unsigned int> found;
        for (Event const& event : events())
            if (event.text == text)
                found.push_back(event.identifier);
        return found;
    }
    int count(unsigned int identifier) const
    {
        int n = 0;
        for (Event const& event : events())
            n += event.identifier == identifier;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> const hold(m_Lock);
        m_Events.clear();
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Event> m_Events;
};
