#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MetaString.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IEventHub.h"
#include "bv/IQueryInterfaceProvider.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"
#include "bv/RefHolder.h"
#include "bvtest/EventLog.h"
#include "bvtest/MemberRef.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"
#include "bvtest/TestComponentLibrary.h"

namespace bvtest {

inline CMetaString ms(std::string const& text)
{
    return CMetaString(text.c_str());
}
inline std::string str(CMetaString const& text)
{
    char const* chars = text.charArray();
    return chars ? chars : "";
}

// A new assembly container from the engine's factory, as an application
// gets it; empty when the engine cannot make one.
CRefHolder<IAssemblyContainer> newAssemblyContainer();

// The trace channel of an object (interface 25), or empty.
CRefHolder<ITraceChannel> channelOf(IQueryInterface* object);
// The last sample of a named telemetry counter; false when the channel has
// no such counter or no sample yet.
bool readCounter(ITraceChannel* channel, char const* name, long long* value);
bool hasCounter(ITraceChannel* channel, char const* name);

// Records the events an assembly container raises (interface 40), from the
// moment it is made until it goes.
class EventRecorder : public EventLog
{
public:
    explicit EventRecorder(IAssemblyContainer* container);
    ~EventRecorder();
    EventRecorder(EventRecorder const&) = delete;
    EventRecorder& operator=(EventRecorder const&) = delete;

private:
    static BVRESULT deliver(void* context, __BV_EVENT* event);

    CRefHolder<IEventSubscription> m_Subscription;
    unsigned int m_Cookie = 0;
};

// Components placed in a small assembly through the real engine: a scratch
// folder, the trace library found as the engine finds it, a container from
// the engine's factory whose traces go to a file in the scratch folder, and
// its events recorded. The test components' folder is in
// "$(BV_TEST_COMPONENTS)" for project files that name it.
//
//   bvtest::TestAssembly assembly;
//   ASSERT_EQ(BV_OK, assembly.load(bvtest::ProjectBuilder()
//       .component("Reader", "CID_CFileReader", "fileIo", libraryFolder, {}, {1})
//       .testComponent("Probe", bvtest::kProbeSinkClass, {1}, {})
//       .member("Reader", "Reader", "Test", true)
//       .member("Sink", "Probe", "Test")
//       .wire("Reader", 1, "Sink", 1)
//       .text()));
//   ASSERT_EQ(BV_OK, assembly.start());
//   auto sink = assembly.probeSink("Sink");
//   EXPECT_TRUE(eventually([&] { return sink->ReceivedCount() > 0; }));
class TestAssembly
{
public:
    TestAssembly();
    ~TestAssembly();
    TestAssembly(TestAssembly const&) = delete;
    TestAssembly& operator=(TestAssembly const&) = delete;

    // Writes the project text into the scratch folder and names it as the
    // container's storage file; answers the path.
    std::string useProject(std::string const& text, std::string const& name = "project.xml");
    // useProject, then Initialize: the container's answer.
    BVRESULT load(std::string const& text);
    // Takes the assembly down (UnInitialize); the container stays usable.
    BVRESULT unload();

    BVRESULT start(std::string const& branch = "Test");
    BVRESULT stop(std::string const& branch = "Test");
    int branchState(std::string const& branch = "Test");

    // Parameters by member and parameter name, through the container.
    int intValue(std::string const& component, std::string const& name);
    std::string textValue(std::string const& component, std::string const& name);
    BVRESULT putInt(std::string const& component, std::string const& name, int value);
    BVRESULT putText(std::string const& component, std::string const& name,
                     std::string const& value);

    // An interface of a member by name, or empty. What the assembly hands
    // out keeps its library loaded (MemberRef), so it may be held past
    // unload() and past the assembly.
    template <class Interface>
    MemberRef<Interface> member(std::string const& name, __BVIID__ iid)
    {
        void* view = nullptr;
        if (!m_Container ||
            m_Container->QueryComponentInterfaceByName(ms(name), iid, &view) != BV_OK)
            return MemberRef<Interface>();
        return MemberRef<Interface>(static_cast<Interface*>(view));
    }
    MemberRef<IProbeSource> probeSource(std::string const& name)
    {
        return member<IProbeSource>(name, BVTEST_IID_PROBE_SOURCE);
    }
    MemberRef<IProbeSink> probeSink(std::string const& name)
    {
        return member<IProbeSink>(name, BVTEST_IID_PROBE_SINK);
    }

    // Every free packet of the pool a member serves on an input pin, taken
    // and held: a consumer that holds all it was given.
    std::vector<MemberRef<IStreamPacket>> holdPool(std::string const& name, int pin = 1)
    {
        std::vector<MemberRef<IStreamPacket>> held;
        auto const provider = member<IQueryInterfaceProvider>(name, BVIID_IQueryInterfaceProvider);
        void* view = nullptr;
        if (!provider || provider->QueryPinInterface(pin, &view) != BV_OK || !view)
            return held;
        CRefHolder<IQueryInterface> poolObject(static_cast<IQueryInterface*>(view));
        if (poolObject->QueryInterface(BVIID_IStreamPacketAllocator, &view) != BV_OK)
            return held;
        CRefHolder<IStreamPacketAllocator> pool(static_cast<IStreamPacketAllocator*>(view));
        IStreamPacket* packet = nullptr;
        while (pool->getFreePacket(&packet) == BV_OK)
            held.emplace_back(packet);
        return held;
    }

    IAssemblyContainer* container() const { return m_Container.get(); }
    // The assembly's own reference, for fixtures that count references.
    CRefHolder<IAssemblyContainer> const& containerRef() const { return m_Container; }
    EventRecorder& events() { return *m_Events; }
    TempDirectory& scratch() { return m_Scratch; }
    std::string const& traceLog() const { return m_TraceLog; }
    std::string traces() const;
    bool traced(std::string const& message) const;

private:
    ScopedEnv m_TraceDirectory;
    ScopedEnv m_Components;
    TempDirectory m_Scratch;
    std::string m_TraceLog;
    CRefHolder<IAssemblyContainer> m_Container;
    std::unique_ptr<EventRecorder> m_Events;
};

} // namespace bvtest
