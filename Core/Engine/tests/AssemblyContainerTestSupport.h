#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AssemblyContainer.h"
#include "AssemblyContainerProjects.h"
#include "EngineTestSupport.h"
#include "MetaString.h"
#include "bv/ComponentFactory.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IEventHub.h"

namespace actest {

template <class T>
using Ref = CRefHolder<T>;

inline CMetaString ms(std::string const& text)
{
    return CMetaString(text.c_str());
}

inline std::string str(CMetaString const& text)
{
    char const* chars = text.charArray();
    return chars ? chars : "";
}

// A new container from the engine's factory, as an application gets it.
inline Ref<IAssemblyContainer> newContainer()
{
    IQueryInterface* object = nullptr;
    if (BVComponentFactory(BVCID(CMetaString("CID_CAssemblyContainer")), &object) != BV_OK)
        return Ref<IAssemblyContainer>();
    void* container = nullptr;
    object->QueryInterface(BVIID_IAssemblyContainer, &container);
    object->Release();
    return Ref<IAssemblyContainer>(static_cast<IAssemblyContainer*>(container));
}

// The container's trace channel, or empty when it has none.
inline Ref<ITraceChannel> channelOf(IAssemblyContainer* container)
{
    void* channel = nullptr;
    container->QueryInterface(BVIID_ITraceChannel, &channel);
    return Ref<ITraceChannel>(static_cast<ITraceChannel*>(channel));
}

// The last sample of a named counter of the channel; false when the channel
// has no such counter or it has no sample yet.
inline bool readCounter(ITraceChannel* channel, char const* name, long long* value)
{
    for (unsigned int id = 0; id < 256; ++id) {
        CMetaString counter;
        if (!channel->GetCounterName(static_cast<unsigned char>(id), counter))
            return false;
        if (str(counter) == name)
            return channel->ReadCounter(static_cast<unsigned char>(id), value);
    }
    return false;
}

inline bool hasCounter(ITraceChannel* channel, char const* name)
{
    for (unsigned int id = 0; id < 256; ++id) {
        CMetaString counter;
        if (!channel->GetCounterName(static_cast<unsigned char>(id), counter))
            return false;
        if (str(counter) == name)
            return true;
    }
    return false;
}

// Threads of this process that carry the name.
inline int threadsNamed(std::string const& name)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name)
            ++count;
    }
    closedir(tasks);
    return count;
}

// Waits up to a second for a condition that another thread brings about.
template <class Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Records the events a container raises, in order, with their texts.
class EventRecorder
{
public:
    struct Event
    {
        unsigned int identifier;
        std::string text;
    };

    explicit EventRecorder(IAssemblyContainer* container)
    {
        void* raw = nullptr;
        container->QueryInterface(BVIID_IEventSubscription, &raw);
        m_Subscription = Ref<IEventSubscription>(static_cast<IEventSubscription*>(raw));
        if (m_Subscription)
            m_Subscription->Subscribe(&EventRecorder::onEvent, this, &m_Cookie);
    }
    ~EventRecorder()
    {
        if (m_Subscription)
            m_Subscription->Unsubscribe(m_Cookie, nullptr);
    }
    EventRecorder(EventRecorder const&) = delete;
    EventRecorder& operator=(EventRecorder const&) = delete;

    std::vector<unsigned int> identifiers() const
    {
        std::lock_guard<std::mutex> const hold(m_Mutex);
        std::vector<unsigned int> out;
        for (Event const& event : m_Events)
            out.push_back(event.identifier);
        return out;
    }
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> const hold(m_Mutex);
        return m_Events;
    }
    void clear()
    {
        std::lock_guard<std::mutex> const hold(m_Mutex);
        m_Events.clear();
    }

private:
    static BVRESULT onEvent(void* context, __BV_EVENT* event)
    {
        auto* self = static_cast<EventRecorder*>(context);
        std::lock_guard<std::mutex> const hold(self->m_Mutex);
        self->m_Events.push_back({event->identifier, event->text});
        return BV_OK;
    }

    mutable std::mutex m_Mutex;
    std::vector<Event> m_Events;
    Ref<IEventSubscription> m_Subscription;
    unsigned int m_Cookie = 0;
};

// The common ground of the container tests: the trace library found through
// the directory variable the container uses, a scratch folder, and a
// container whose traces go to a file there.
class ContainerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Scratch.valid());
        m_Container = newContainer();
        ASSERT_TRUE(m_Container);
        m_TraceLog = m_Scratch.path("trace.log");
        ASSERT_EQ(m_Container->put_TraceDestination(ms("file:" + m_TraceLog)), BV_OK);
    }

    void TearDown() override
    {
        if (m_Container)
            m_Container->UnInitialize(nullptr);
    }

    // Writes a project file into the scratch folder and names it as the
    // container's storage file.
    std::string useProject(std::string const& xml, std::string const& name = "project.xml")
    {
        std::string const path = m_Scratch.write(name, xml);
        m_Container->put_StorageFileName(ms(path));
        return path;
    }

    std::string traces() const { return TempDirectory::read(m_TraceLog); }

    bool traced(std::string const& message) const
    {
        return traces().find(message) != std::string::npos;
    }

    CAssemblyContainer* concrete() const
    {
        return static_cast<CAssemblyContainer*>(m_Container.get());
    }

    ScopedEnv m_TraceDirectory{"./", BV_TEST_P7_DIR};
    TempDirectory m_Scratch;
    std::string m_TraceLog;
    Ref<IAssemblyContainer> m_Container;
};

// The journal the test components keep of what happens to them.
class ComponentJournal
{
public:
    ComponentJournal()
    {
        m_Library = dlopen(BV_TEST_COMPONENT_DIR "/libBvTestComponents.so", RTLD_NOW);
        if (!m_Library)
            return;
        m_Read = reinterpret_cast<int (*)(char*, int)>(dlsym(m_Library, "BvTestJournalRead"));
        m_Clear = reinterpret_cast<void (*)()>(dlsym(m_Library, "BvTestJournalClear"));
    }
    ~ComponentJournal()
    {
        if (m_Library)
            dlclose(m_Library);
    }
    ComponentJournal(ComponentJournal const&) = delete;
    ComponentJournal& operator=(ComponentJournal const&) = delete;

    bool valid() const { return m_Read && m_Clear; }
    void clear() { m_Clear(); }
    // The journal's lines that contain the text, in order.
    std::vector<std::string> lines(std::string const& containing = std::string()) const
    {
        int const size = m_Read(nullptr, 0);
        std::string text(static_cast<size_t>(size) + 1, '\0');
        m_Read(&text[0], size + 1);
        text.resize(static_cast<size_t>(size));
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string::npos;
             start = end + 1, end = text.find('\n', start)) {
            std::string line = text.substr(start, end - start);
            if (line.find(containing) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }

private:
    void* m_Library = nullptr;
    int (*m_Read)(char*, int) = nullptr;
    void (*m_Clear)() = nullptr;
};

// A container initialised from the pipeline project.
class PipelineTest : public ContainerTest
{
protected:
    void SetUp() override
    {
        ContainerTest::SetUp();
        ASSERT_TRUE(m_Journal.valid());
        m_Journal.clear();
        m_ProjectPath = useProject(pipelineProject());
        ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    }

    int parameter(char const* component, char const* name)
    {
        int value = -1;
        EXPECT_EQ(
            m_Container->get_ComponentParameter(CMetaString(component), CMetaString(name), &value),
            BV_OK)
            << component << " " << name;
        return value;
    }

    ScopedEnv m_Components{"BV_TEST_COMPONENTS", BV_TEST_COMPONENT_DIR};
    ComponentJournal m_Journal;
    std::string m_ProjectPath;
};

}  // namespace actest
