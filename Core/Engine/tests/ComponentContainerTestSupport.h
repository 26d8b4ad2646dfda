#pragma once

// What the component container's tests share: an owner that records the
// events and trace lines the container sends it, the project fixtures, the
// journal of the test component library and parameter access by member
// name.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentContainer.h"
#include "IxParameter.h"
#include "MetaString.h"
#include "ProjectXml.h"
#include "bv/IBaseParameter.h"
#include "bv/IEventHub.h"
#include "bv/ITraceChannel.h"
#include "bv/IXmlEntry.h"
#include "bvtest/RecordingTraceChannel.h"
#include "bvtest/ScopedEnv.h"

namespace cc_test {

using project_xml::XmlEntryRef;

using TraceLine = RecordingTraceChannel::Record;

struct Event
{
    unsigned int identifier;
    std::string text;
};

// The owner the assembly container would be: its IQueryInterface answers 0,
// 25 (a recording trace channel) and 41 (a recording event sink). A hook
// runs for every event, outside the recorder's lock, on the raising thread.
class TestOwner : public IEventSink, public RecordingTraceChannel
{
public:
    std::function<void(unsigned int, std::string const&)> onEvent;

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

    BVRESULT RaiseEvent(__BV_EVENT* event) override { return record(event->identifier, event->text); }
    BVRESULT RaiseEvent(unsigned int identifier, char const* text) override
    {
        return record(identifier, text ? text : "");
    }
    BVRESULT RaiseEvent(unsigned int identifier, unsigned int value) override
    {
        return record(identifier, std::to_string(value));
    }

    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        return m_Events;
    }
    // The identifiers of the events that carry that text, in order.
    std::vector<unsigned int> eventsWithText(std::string const& text)
    {
        std::vector<unsigned int> found;
        for (Event const& event : events())
            if (event.text == text)
                found.push_back(event.identifier);
        return found;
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
        {
            std::lock_guard<std::mutex> lock(m_EventLock);
            m_Events.clear();
        }
        RecordingTraceChannel::clear();
    }

private:
    BVRESULT record(unsigned int identifier, std::string text)
    {
        {
            std::lock_guard<std::mutex> lock(m_EventLock);
            m_Events.push_back({identifier, text});
        }
        if (onEvent)
            onEvent(identifier, text);
        return BV_OK;
    }

    std::mutex m_EventLock;
    std::vector<Event> m_Events;
};

inline std::string fixturePath(char const* name)
{
    return std::string(BV_TEST_CONTAINER_DIR) + "/" + name;
}

// The journal of the test component library, read through its own entry
// points (the library is loaded by the container; this only looks it up).
class Journal
{
public:
    static std::vector<std::string> lines()
    {
        auto read = reinterpret_cast<int (*)(char*, int)>(symbol("BvTestJournalRead"));
        if (!read)
            return {};
        std::string text(static_cast<std::size_t>(read(nullptr, 0)) + 1, '\0');
        read(text.data(), static_cast<int>(text.size()));
        std::vector<std::string> result;
        std::size_t from = 0;
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
            result.push_back(text.substr(from, at - from));
            from = at + 1;
        }
        return result;
    }
    static void clear()
    {
        if (auto clearJournal = reinterpret_cast<void (*)()>(symbol("BvTestJournalClear")))
            clearJournal();
    }
    static int count(std::string const& line)
    {
        std::vector<std::string> const all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    // Position of the first line equal to line, or -1.
    static int indexOf(std::string const& line)
    {
        std::vector<std::string> const all = lines();
        auto const found = std::find(all.begin(), all.end(), line);
        return found == all.end() ? -1 : static_cast<int>(found - all.begin());
    }

private:
    static void* symbol(char const* name)
    {
        std::string const path = std::string(BV_TEST_COMPONENT_DIR) + "/libBvTestComponents.so";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return nullptr;
        void* found = dlsym(handle, name);
        dlclose(handle);
        return found;
    }
};

// Waits, within a bound, until the condition holds.
inline bool eventually(std::function<bool()> const& condition, int milliseconds = 5000)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// A component container with a recording owner over a project document.
class ContainerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Journal::clear();
        container->put_Owner(static_cast<IEventSink*>(&owner));
    }
    void TearDown() override
    {
        if (container) {
            container->UnInitialize(root.get());
            container->put_Owner(nullptr);
            container.reset();
        }
        root.reset();
        storage.reset();
        EXPECT_EQ(1u, owner.references());
    }

    // Loads a project file of the fixtures folder, or a project text.
    void loadFixture(char const* name)
    {
        CMetaString path(fixturePath(name).c_str());
        storage = CRefHolder<IXmlStorage>(CreateXmlStorage(path));
        ASSERT_TRUE(storage) << name;
        ASSERT_EQ(BV_OK, storage->GetRoot(root.receive()));
    }
    void loadText(std::string const& text)
    {
        storage = CRefHolder<IXmlStorage>(CreateXmlStorageFromText(text.c_str()));
        ASSERT_TRUE(storage) << text;
        ASSERT_EQ(BV_OK, storage->GetRoot(root.receive()));
    }

    // The member's component, with a reference; empty when there is none.
    CRefHolder<IBaseComponent> member(char const* name)
    {
        CRefHolder<IBaseComponent> component;
        container->get_SubComponentByName(name, component.receive());
        return component;
    }

    CRefHolder<IxParameter> parameter(char const* component, char const* name)
    {
        CRefHolder<IxParameter> found;
        void* view = nullptr;
        if (container->QueryComponentInterfaceByName(component, BVIID_IBaseParameter, &view) != BV_OK)
            return found;
        CRefHolder<IBaseParameter> list(static_cast<IBaseParameter*>(view));
        list->get_Parameter(name, found.receive());
        return found;
    }
    int intValue(char const* component, char const* name)
    {
        CRefHolder<IxParameter> found = parameter(component, name);
        int value = -1;
        if (found)
            found->get_Value(&value);
        return value;
    }
    std::string textValue(char const* component, char const* name)
    {
        CRefHolder<IxParameter> found = parameter(component, name);
        void* view = nullptr;
        if (!found || found->QueryInterface(BVIID_IxParameterEnum, &view) != BV_OK || !view)
            return "";
        CRefHolder<IxParameterEnum> list(static_cast<IxParameterEnum*>(view));
        CMetaString text;
        list->get_Text(text);
        return text.charArray();
    }
    // Writes an integer as the engine does: the value, then the list's
    // put_Parameter so that the component applies it.
    BVRESULT putInt(char const* component, char const* name, int value)
    {
        void* view = nullptr;
        BVRESULT result = container->QueryComponentInterfaceByName(component, BVIID_IBaseParameter, &view);
        if (result != BV_OK)
            return result;
        CRefHolder<IBaseParameter> list(static_cast<IBaseParameter*>(view));
        CRefHolder<IxParameter> found;
        result = list->get_Parameter(name, found.receive());
        if (result != BV_OK)
            return result;
        found->put_Value(value);
        return list->put_Parameter(found.get());
    }

    // Selects another assembly in the document, as the project model does.
    void selectAssembly(char const* name)
    {
        XmlEntryRef section;
        XmlEntryRef selection;
        ASSERT_EQ(BV_OK, project_xml::firstChild(root.get(), "AssemblyContainerSection", section));
        ASSERT_EQ(BV_OK, project_xml::firstChild(section.get(), "SelectedAssembly", selection));
        ASSERT_EQ(BV_OK, selection->SetAttribute("Name", name));
    }

    // The "Current" of a member's Property in a profile of the document.
    std::string storedValue(char const* profile, char const* group, char const* property)
    {
        XmlEntryRef profiles;
        XmlEntryRef profileEntry;
        XmlEntryRef groupEntry;
        XmlEntryRef propertyEntry;
        project_xml::firstChild(root.get(), "ProfilesSection", profiles);
        project_xml::namedChild(profiles.get(), "Profile", profile, profileEntry);
        project_xml::namedChild(profileEntry.get(), "Group", group, groupEntry);
        project_xml::namedChild(groupEntry.get(), "Property", property, propertyEntry);
        return propertyEntry ? project_xml::readText(propertyEntry.get(), "Current").charArray() : "";
    }

    ScopedEnv componentPath{"BV_TEST_COMPONENTS", BV_TEST_COMPONENT_DIR};
    TestOwner owner;
    CRefHolder<CComponentContainer> container{new CComponentContainer()};
    CRefHolder<IXmlStorage> storage;
    XmlEntryRef root;
};

} // namespace cc_test
