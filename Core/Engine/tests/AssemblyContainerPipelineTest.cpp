// The container running real components: switching while running, stored
// values, the dictionary, tracing reconfigured under tracing threads, and
// event subscribers that call back while a branch stops itself.

#include <atomic>
#include <future>

#include "AssemblyContainerTestSupport.h"
#include "IxParameter.h"
#include "bv/EngineEvents.h"
#include "bv/IBaseParameter.h"
#include "bv/IBranchStat.h"
#include "bv/IComponentContainer.h"

using namespace actest;

namespace {

// Runs the container with the test pipeline's members, Source, Pass and Sink on the branch
// "Decode". It checks what happens to running members and stored values across assembly, profile
// and project changes, and covers display texts from a dictionary and how the trace destination is
// stored and reaches the channel. It also races a tracing thread against repeated trace
// reconfiguration, and has event callbacks read parameters while a branch is stopped from a
// component's thread. Pipeline adds polling helpers over branch state, the sink's packet count and
// display texts. StoppingItself subscribes a ReadingSubscriber in SetUp and unsubscribes it in
// TearDown, before the base fixture's tear-down.
class Pipeline : public PipelineTest
{
protected:
    // Used inside eventually(), which polls it until the "Decode" branch reaches the wanted state.
    bool branchIs(int wanted)
    {
        int state = -1;
        m_Container->get_BranchState(ms("Decode"), &state);
        return state == wanted;
    }

    // Waits until the sink has counted more packets than it had.
    bool packetsFlow()
    {
        // The baseline is taken once, so a single further packet is enough.
        int const before = parameter("Sink", "Received");
        return eventually([&] { return parameter("Sink", "Received") > before; });
    }

    std::string displayText(char const* component, char const* name)
    {
        void* raw = nullptr;
        m_Container->QueryComponentInterfaceByName(CMetaString(component), BVIID_IBaseParameter,
                                                   &raw);
        Ref<IBaseParameter> const list(static_cast<IBaseParameter*>(raw));
        IxParameter* parameter = nullptr;
        // Returns "(none)" when the member or parameter is missing, so a missing parameter can't
        // pass for an untranslated one.
        if (!list || list->get_Parameter(CMetaString(name), &parameter) != BV_OK || !parameter)
            return "(none)";
        CMetaString text;
        parameter->get_DisplayText(text);
        return str(text);
    }
};

TEST_F(Pipeline, SwitchingWhileRunningKeepsTheSharedMembersRunning)
{
    ASSERT_EQ(m_Container->Start(0, ms("Decode")), BV_OK);
    ASSERT_TRUE(eventually([&] { return branchIs(BV_BRANCH_RUNNING); }));
    EXPECT_TRUE(packetsFlow());
    EXPECT_GT(parameter("Pass", "Passed"), 0);

    // Switching to "Decode: Direct" while running drops Pass, whose parameters then give
    // BV_NOINTERFACE. Source keeps its count of 2, and packets keep flowing without a new Start.
    ASSERT_EQ(m_Container->put_Assembly(ms("Decode: Direct")), BV_OK);
    CMetaString assembly;
    m_Container->get_Assembly(assembly);
    EXPECT_EQ(str(assembly), "Decode: Direct");
    int unused = 0;
    EXPECT_EQ(m_Container->get_ComponentParameter(ms("Pass"), ms("Passed"), &unused),
              BV_NOINTERFACE);
    // Source and Sink were kept, not rebuilt.
    EXPECT_EQ(parameter("Source", "Initialize Count"), 2);
    EXPECT_TRUE(packetsFlow());

    // The branch is stopped before tear-down.
    EXPECT_EQ(m_Container->Stop(0, ms("Decode")), BV_OK);
    EXPECT_TRUE(eventually([&] { return branchIs(BV_BRANCH_STOPPED); }));
}

TEST_F(Pipeline, WrittenValuesSurviveStoreAndReload)
{
    // One value of each form: an integer, an enumeration item by text, a free text and a negative
    // integer.
    ASSERT_EQ(m_Container->put_ComponentParameter(ms("Source"), ms("Packet Size"), 1000), BV_OK);
    ASSERT_EQ(m_Container->put_ComponentParameterText(ms("Source"), ms("Pattern"), ms("Ramp")),
              BV_OK);
    ASSERT_EQ(m_Container->put_ComponentParameterText(ms("Source"), ms("Label"), ms("camera 2")),
              BV_OK);
    ASSERT_EQ(m_Container->put_ComponentParameter(ms("Pass"), ms("Gain"), -20), BV_OK);
    // StoreState writes the values to the project storage, and the fresh container below reads
    // them from the same file.
    ASSERT_EQ(m_Container->StoreState(nullptr), BV_OK);
    m_Container->UnInitialize(nullptr);

    // A new container loads m_ProjectPath, so the values can only come from storage, not from the
    // old container's memory.
    Ref<IAssemblyContainer> fresh = newContainer();
    fresh->put_TraceDestination(ms("none"));
    fresh->put_StorageFileName(ms(m_ProjectPath));
    ASSERT_EQ(fresh->Initialize(nullptr), BV_OK);
    int value = 0;
    fresh->get_ComponentParameter(ms("Source"), ms("Packet Size"), &value);
    EXPECT_EQ(value, 1000);
    fresh->get_ComponentParameter(ms("Pass"), ms("Gain"), &value);
    EXPECT_EQ(value, -20);
    CMetaString text;
    fresh->get_ComponentParameterText(ms("Source"), ms("Pattern"), text);
    EXPECT_EQ(str(text), "Ramp");
    fresh->get_ComponentParameterText(ms("Source"), ms("Label"), text);
    EXPECT_EQ(str(text), "camera 2");
    fresh->UnInitialize(nullptr);
}

// A profile change stores the running values first, then builds with the
// new profile's values.
TEST_F(Pipeline, ProfileChangesStoreTheRunningValuesFirst)
{
    ASSERT_EQ(m_Container->put_ComponentParameter(ms("Source"), ms("Packet Size"), 500), BV_OK);
    // Large's own 1316 replaces the written 500.
    ASSERT_EQ(m_Container->put_Profile(ms("Source"), ms("Large")), BV_OK);
    EXPECT_EQ(parameter("Source", "Packet Size"), 1316);
    // Back on Small, the 500 stored when leaving it returns.
    ASSERT_EQ(m_Container->put_Profile(ms("Source"), ms("Small")), BV_OK);
    EXPECT_EQ(parameter("Source", "Packet Size"), 500);
}

// Names only Source's Packet Size and Pass's Gain, under the assembly "Decode: Pass"; Sink's
// Received has no entry and keeps its own name.
constexpr char DICTIONARY[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Dictionary>
  <LocalizationSection>
    <AssemblySection>
      <Assembly Name="Decode: Pass">
        <MemberList>
          <Member Name="Source">
            <Property Name="Packet Size" DisplayText="Paketgroesse"/>
          </Member>
          <Member Name="Pass">
            <Property Name="Gain" DisplayText="Verstaerkung"/>
          </Member>
        </MemberList>
      </Assembly>
    </AssemblySection>
  </LocalizationSection>
</Dictionary>
)";

TEST_F(Pipeline, ADictionaryRenamesTheMembersParameters)
{
    EXPECT_EQ(displayText("Source", "Packet Size"), "Packet Size");
    std::string const path = m_Scratch.write("dictionary.xml", DICTIONARY);
    // put_Dictionary is reached through concrete(); loading the file translates the current
    // members at once.
    EXPECT_EQ(concrete()->put_Dictionary(ms(path)), BV_OK);
    EXPECT_EQ(displayText("Source", "Packet Size"), "Paketgroesse");
    EXPECT_EQ(displayText("Pass", "Gain"), "Verstaerkung");
    EXPECT_EQ(displayText("Sink", "Received"), "Received");

    // Rebuilt members are translated again.
    ASSERT_EQ(m_Container->put_Assembly(ms("Decode: Direct")), BV_OK);
    // Pass has no place in "Decode: Direct", so coming back creates it anew.
    ASSERT_EQ(m_Container->put_Assembly(ms("Decode: Pass")), BV_OK);
    EXPECT_EQ(displayText("Pass", "Gain"), "Verstaerkung");
}

TEST_F(Pipeline, WithoutADictionaryNothingIsTranslated)
{
    // An empty file name succeeds and is traced. ApplyDictionary then has nothing to apply and
    // leaves the display texts as they were.
    EXPECT_EQ(concrete()->put_Dictionary(CMetaString("")), BV_OK);
    EXPECT_TRUE(traced("put_Dictionary: BV : AC : Dictionary File Name == ''"));
    EXPECT_EQ(concrete()->ApplyDictionary(), BV_OK);
    EXPECT_EQ(displayText("Source", "Packet Size"), "Packet Size");
}

// The trace destination ---------------------------------------------------------

struct DestinationCase
{
    std::string given;
    std::string readBack;
};

// With no project loaded, the destination is stored as given, up to 32 characters. The long file
// name is cut, a text starting with "none" reads back as just "none", and an empty one stays
// empty.
TEST_F(ContainerTest, TheTraceDestinationReadsBackAsStored)
{
    std::string const file = "file:" + m_Scratch.path("t.log");
    std::string const longFile = "file:" + m_Scratch.path("a-name-well-beyond-the-cut.log");
    DestinationCase const cases[] = {
        {file, file},
        {longFile, longFile.substr(0, 32)},
        {"none and more", "none"},
        {"", ""},
        {"stderr", "stderr"},
    };
    for (DestinationCase const& c : cases) {
        EXPECT_EQ(m_Container->put_TraceDestination(ms(c.given)), BV_OK) << c.given;
        // Starts from "x", so a read-back that writes nothing would show.
        CMetaString destination("x");
        EXPECT_EQ(m_Container->get_TraceDestination(destination), BV_OK);
        EXPECT_EQ(str(destination), c.readBack) << c.given;
    }
}

TEST_F(Pipeline, WithAProjectLoadedTheDestinationOnlyReachesTheChannel)
{
    CMetaString before;
    m_Container->get_TraceDestination(before);
    // The destination stored with the project is the fixture's trace log, cut to 32 characters.
    EXPECT_EQ(str(before), ("file:" + m_TraceLog).substr(0, 32));
    std::string const other = m_Scratch.path("other.log");
    EXPECT_EQ(m_Container->put_TraceDestination(ms("file:" + other)), BV_OK);
    CMetaString after;
    m_Container->get_TraceDestination(after);
    // Once a project is loaded, the stored text stays as it was and only the channel takes the new
    // destination.
    EXPECT_EQ(str(after), str(before));
    // The channel writes to the new place all the same.
    m_Container->ShowPropertyPage();
    EXPECT_NE(TempDirectory::read(other).find("ShowPropertyPage() NOT IMPLEMENTED"),
              std::string::npos);
}

// Components and the load monitor keep using the channel on their own
// threads while the trace set-up changes between and during projects; the
// channel must stay whole under them.
TEST_F(Pipeline, TracingIsReconfiguredWhileComponentThreadsTrace)
{
    // The channel is fetched from the Sink member, the same one the components trace through.
    void* raw = nullptr;
    ASSERT_EQ(m_Container->QueryComponentInterfaceByName(ms("Sink"), BVIID_ITraceChannel, &raw),
              BV_OK);
    Ref<ITraceChannel> const componentsChannel(static_cast<ITraceChannel*>(raw));
    ASSERT_TRUE(componentsChannel);
    ASSERT_EQ(m_Container->Start(0, ms("Decode")), BV_OK);

    std::atomic<bool> stop{false};
    // Traces without pause on the components' channel until the rounds below are done.
    std::thread tracer([&] {
        for (int i = 0; !stop; ++i)
            componentsChannel->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, "tests", "tracer", "tick %d",
                                     i);
    });
    std::string const other = "file:" + m_Scratch.path("other.log");
    // Each of 20 rounds reconfigures tracing while running, then stops and unloads, reconfigures
    // again between projects, and loads and starts anew.
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(m_Container->put_TraceConfig(ms("dummy /P7.Addr=" + other)), BV_OK);
        EXPECT_EQ(m_Container->put_TraceDestination(ms("none")), BV_OK);
        m_Container->Stop(0, ms("Decode"));
        m_Container->UnInitialize(nullptr);
        // Between projects the configuration is remade from the text.
        EXPECT_EQ(m_Container->put_TraceDestination(ms(other)), BV_OK);
        EXPECT_EQ(m_Container->put_TraceConfig(ms("dummy /P7.Addr=none")), BV_OK);
        ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
        m_Container->Start(0, ms("Decode"));
    }
    stop = true;
    tracer.join();
    // After all rounds the container still hands out the very channel object the tracer used, so
    // the channel is kept and not replaced.
    EXPECT_EQ(channelOf(m_Container.get()).get(), componentsChannel.get());
    m_Container->Stop(0, ms("Decode"));
}

// Event subscribers while a branch stops itself --------------------------------

// Reads parameters through the container from the raising thread, as the
// decoder application's callback does, and counts the stop events it has
// finished with.
struct ReadingSubscriber
{
    // Set in SetUp; the callback reads through it.
    IAssemblyContainer* container = nullptr;
    // The counters are atomic because the callback runs on the raising thread while the test
    // thread reads them.
    std::atomic<int> reads{0};
    std::atomic<int> failures{0};
    std::atomic<int> stopsHandled{0};

    static BVRESULT onEvent(void* context, __BV_EVENT* event)
    {
        auto* self = static_cast<ReadingSubscriber*>(context);
        // Only the stopped and partial branch events matter; any other event returns at once.
        if (event->identifier != BV_EVENT_BRANCH_STOPPED &&
            event->identifier != BV_EVENT_BRANCH_PARTIAL)
            return BV_OK;
        int value = 0;
        // Each read through the container counts as a read or a failure; the tests require no
        // failures, so a read refused during a stop shows up there.
        for (char const* component : {"Sink", "Source"}) {
            BVRESULT const result = self->container->get_ComponentParameter(
                CMetaString(component), CMetaString("Initialize Count"), &value);
            (result == BV_OK ? self->reads : self->failures)++;
        }
        // Counted last, after both reads, so a test waiting on stopsHandled knows the reads for
        // that stop are done.
        if (event->identifier == BV_EVENT_BRANCH_STOPPED)
            self->stopsHandled++;
        return BV_OK;
    }
};

class StoppingItself : public Pipeline
{
protected:
    void SetUp() override
    {
        Pipeline::SetUp();
        // Set before subscribing, since an event may arrive as soon as the subscription exists.
        m_Subscriber.container = m_Container.get();
        void* raw = nullptr;
        ASSERT_EQ(m_Container->QueryInterface(BVIID_IEventSubscription, &raw), BV_OK);
        m_Subscription = Ref<IEventSubscription>(static_cast<IEventSubscription*>(raw));
        // The cookie returned here is what TearDown unsubscribes with.
        ASSERT_EQ(m_Subscription->Subscribe(&ReadingSubscriber::onEvent, &m_Subscriber, &m_Cookie),
                  BV_OK);
    }
    void TearDown() override
    {
        // Unsubscribing before the base tear-down keeps the callback from using the container
        // while it is torn down; the step is skipped when SetUp failed before subscribing.
        if (m_Subscription)
            m_Subscription->Unsubscribe(m_Cookie, nullptr);
        Pipeline::TearDown();
    }

    void startRunning()
    {
        ASSERT_EQ(m_Container->Start(0, ms("Decode")), BV_OK);
        ASSERT_TRUE(eventually([&] { return branchIs(BV_BRANCH_RUNNING); }));
    }

    // Fails the test at once rather than hang it when a stop never ends.
    static void finishes(std::future<void>& work)
    {
        // Aborting ends the process rather than failing in the usual way, because the future from
        // std::async would block in its destructor on the hung thread. get() rethrows anything the
        // task threw.
        if (work.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "stopping the branch deadlocked";
            std::abort();
        }
        work.get();
    }

    ReadingSubscriber m_Subscriber;
    Ref<IEventSubscription> m_Subscription;
    unsigned int m_Cookie = 0;
};

// The sink's own thread stops the branch, through the sink or through the
// component container; the stop events reach the callback on that thread,
// and its reads through the container must get through.
TEST_F(StoppingItself, ACallbackReadsParametersWhileTheSinksThreadStopsTheBranch)
{
    for (char const* through : {"Component", "Container"}) {
        // Stop Through chooses whether the sink stops the branch itself or through the component
        // container.
        ASSERT_EQ(
            m_Container->put_ComponentParameterText(ms("Sink"), ms("Stop Through"), ms(through)),
            BV_OK);
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(through) + " round " + std::to_string(round));
            startRunning();
            int const handled = m_Subscriber.stopsHandled;
            // Writing 1 to Stop Branch makes the sink's thread stop the branch.
            ASSERT_EQ(m_Container->put_ComponentParameter(ms("Sink"), ms("Stop Branch"), 1), BV_OK);
            // Waits until the callback has finished the stop event for this round.
            ASSERT_TRUE(eventually([&] { return m_Subscriber.stopsHandled > handled; }));
            EXPECT_TRUE(branchIs(BV_BRANCH_STOPPED));
        }
    }
    EXPECT_GT(m_Subscriber.reads, 0);
    EXPECT_EQ(m_Subscriber.failures, 0);
}

// A component's thread stops the branch while the application stops it
// too, so that one of them holds the member mutex while the other's stop
// events reach the callback; neither may wait on the other.
TEST_F(StoppingItself, ACallbackReadsParametersWhileTwoThreadsStopTheBranch)
{
    void* raw = nullptr;
    ASSERT_EQ(m_Container->QueryComponentInterfaceByName(ms("Sink"), BVIID_IBaseComponent, &raw),
              BV_OK);
    Ref<IBaseComponent> const sink(static_cast<IBaseComponent*>(raw));
    ASSERT_EQ(m_Container->QueryInterface(BVIID_IComponentContainer, &raw), BV_OK);
    Ref<IComponentContainer> const components(static_cast<IComponentContainer*>(raw));
    // The component container is used as an IBaseComponent, like the sink, so both stop paths
    // share one Stop call.
    for (IBaseComponent* stopper : {static_cast<IBaseComponent*>(sink.get()),
                                    static_cast<IBaseComponent*>(components.get())}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(std::string(stopper == sink.get() ? "sink" : "container") + " round " +
                         std::to_string(round));
            startRunning();
            // Both stops are launched at once, each on its own thread, so either may meet the
            // other mid-stop.
            auto byComponent =
                std::async(std::launch::async, [&] { stopper->Stop(0, ms("Decode")); });
            auto byApplication =
                std::async(std::launch::async, [&] { m_Container->Stop(0, ms("Decode")); });
            finishes(byComponent);
            finishes(byApplication);
            // Whichever stop wins, the branch must end up stopped.
            EXPECT_TRUE(eventually([&] { return branchIs(BV_BRANCH_STOPPED); }));
        }
    }
    EXPECT_GT(m_Subscriber.reads, 0);
    EXPECT_EQ(m_Subscriber.failures, 0);
}

}  // namespace
