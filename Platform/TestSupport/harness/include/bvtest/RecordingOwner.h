#pragma once

#include <string>
#include <vector>

#include "bv/IEventHub.h"
#include "bvtest/EventLog.h"
#include "bvtest/RecordingTraceChannel.h"

namespace bvtest {

// An event sink (interface 41) that logs what is raised through it; the
// owner of the sink answers its QueryInterface.
class RecordingEventSink : public IEventSink, public EventLog
{
public:
    BVRESULT RaiseEvent(__BV_EVENT* event) override { return record(event->identifier, event->text); }
    BVRESULT RaiseEvent(unsigned int identifier, char const* text) override
    {
        return record(identifier, text ? text : "");
    }
    BVRESULT RaiseEvent(unsigned int identifier, unsigned int value) override
    {
        return record(identifier, std::to_string(value));
    }

private:
    BVRESULT record(unsigned int identifier, std::string text)
    {
        add(identifier, std::move(text));
        return BV_OK;
    }
};

// An owner as an assembly container is one to what it owns: its
// IQueryInterface answers 0, 25 (a recording trace channel) and 41 (a
// recording event sink, whose log it is). The log's hook runs for every
// event on the raising thread.
class RecordingOwner : public RecordingEventSink, public RecordingTraceChannel
{
public:
    using TraceLine = RecordingTraceChannel::Record;

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        if (!out)
            return BV_FAIL;
        if (iid != BVIID_IEventSink)
            return RecordingTraceChannel::QueryInterface(iid, out);
        AddRef();
        *out = static_cast<IEventSink*>(this);
        return BV_OK;
    }

    std::vector<TraceLine> lines() const { return records(); }
    std::vector<std::string> files() const
    {
        std::vector<std::string> found;
        for (TraceLine const& line : records())
            found.push_back(line.file);
        return found;
    }
    // How many lines of that level carry exactly that text.
    int count(unsigned char level, std::string const& text) const
    {
        int n = 0;
        for (TraceLine const& line : records())
            n += line.level == level && line.text == text;
        return n;
    }
    int countText(std::string const& text) const { return RecordingTraceChannel::count(text); }
    void clear()
    {
        EventLog::clear();
        RecordingTraceChannel::clear();
    }

};

} // namespace bvtest
