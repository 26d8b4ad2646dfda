// An application's whole road through the engine: the program links nothing
// of the engine, loads libbrevanta by its path, makes an assembly container
// through the engine's factory and runs a project of two assemblies.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "AssemblyContainerProjects.h"
#include "MetaDynamicLoader.h"
#include "MetaString.h"
#include "bv/ComponentFactory.h"
#include "bv/EngineEvents.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IBranchStat.h"
#include "bv/IEventHub.h"
#include "bvtest/EventLog.h"
#include "bvtest/Eventually.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"

namespace {

using actest::pipelineProject;

// Maps a null character array to an empty string so that comparisons never dereference null.
std::string str(CMetaString const& text)
{
    char const* chars = text.charArray();
    return chars ? chars : "";
}

// What an application keeps of the engine: the loaded library and its
// factory.
class Engine
{
public:
    Engine()
    {
        // A failed load leaves m_Factory null, which loaded() reports and the test asserts before
        // any create.
        if (m_Library.load(CMetaString(BV_TEST_ENGINE_LIBRARY)) != 0)
            return;
        m_Factory = reinterpret_cast<BVComponentFactoryFn>(
            m_Library.getSymbol(CMetaString(BV_COMPONENT_FACTORY_SYMBOL)));
    }

    bool loaded() const { return m_Factory != nullptr; }

    // A container with one reference for the caller, or null.
    IAssemblyContainer* createContainer()
    {
        IQueryInterface* object = nullptr;
        // m_Factory is called without a check, so createContainer may only be used once loaded()
        // holds.
        if (m_Factory(BVCID(CMetaString("CID_CAssemblyContainer")), &object) != BV_OK)
            return nullptr;
        void* container = nullptr;
        // The factory's reference is dropped right after the query; container starts null, so a
        // query that writes nothing yields null.
        object->QueryInterface(BVIID_IAssemblyContainer, &container);
        object->Release();
        return static_cast<IAssemblyContainer*>(container);
    }

private:
    CMetaDynamicLoader m_Library;
    BVComponentFactoryFn m_Factory = nullptr;
};

struct Events : EventLog
{
    // Subscription callback: context is the Events object given to Subscribe, and each event's
    // identifier and text go into its log.
    static BVRESULT record(void* context, __BV_EVENT* event)
    {
        static_cast<Events*>(context)->add(event->identifier, event->text);
        return BV_OK;
    }
    bool saw(unsigned int identifier) const { return count(identifier) > 0; }
};

int read(IAssemblyContainer* container, char const* component, char const* parameter)
{
    // Starts at -1, which stands for a parameter the container did not write.
    int value = -1;
    container->get_ComponentParameter(CMetaString(component), CMetaString(parameter), &value);
    return value;
}

std::string readText(IAssemblyContainer* container, char const* component, char const* parameter)
{
    CMetaString value;
    container->get_ComponentParameterText(CMetaString(component), CMetaString(parameter), value);
    return str(value);
}

bool packetsFlow(IAssemblyContainer* container)
{
    // The baseline is taken fresh on each call, so a true answer shows that packets are still
    // arriving now, not that some arrived earlier.
    int const before = read(container, "Sink", "Received");
    return eventually([&] { return read(container, "Sink", "Received") > before; });
}

TEST(AssemblyContainerEndToEnd, AnApplicationRunsSwitchesStoresAndReloadsAProject)
{
    ScopedEnv const traceDirectory("./", BV_TEST_P7_DIR);
    ScopedEnv const components("BV_TEST_COMPONENTS", BV_TEST_COMPONENT_DIR);
    TempDirectory const scratch;
    // The project lives in a scratch directory, so StoreState writes there and the reload at the
    // end reads the same file.
    std::string const project = scratch.write("decoder.xml", pipelineProject());
    Engine engine;
    ASSERT_TRUE(engine.loaded());

    IAssemblyContainer* container = engine.createContainer();
    ASSERT_NE(container, nullptr);
    container->put_TraceDestination(CMetaString("none"));
    container->put_StorageFileName(CMetaString(project.c_str()));
    void* raw = nullptr;
    ASSERT_EQ(container->QueryInterface(BVIID_IEventSubscription, &raw), BV_OK);
    auto* subscription = static_cast<IEventSubscription*>(raw);
    Events events;
    unsigned int cookie = 0;
    // Subscribing before Initialize lets the log hold the init events as well.
    ASSERT_EQ(subscription->Subscribe(&Events::record, &events, &cookie), BV_OK);

    ASSERT_EQ(container->Initialize(nullptr), BV_OK);
    EXPECT_TRUE(events.saw(BV_EVENT_INIT_END));
    ASSERT_EQ(container->Start(0, CMetaString("Decode")), BV_OK);
    EXPECT_TRUE(eventually([&] { return events.saw(BV_EVENT_BRANCH_RUNNING); }));
    EXPECT_TRUE(packetsFlow(container));

    // Reads the value the project starts with before the puts below change it in memory.
    EXPECT_EQ(read(container, "Source", "Packet Size"), 376);
    EXPECT_EQ(
        container->put_ComponentParameter(CMetaString("Source"), CMetaString("Packet Size"), 1000),
        BV_OK);
    EXPECT_EQ(container->put_ComponentParameterText(CMetaString("Source"), CMetaString("Pattern"),
                                                    CMetaString("Ramp")),
              BV_OK);
    EXPECT_EQ(read(container, "Source", "Packet Size"), 1000);

    // Switching the assembly while the branch runs must keep packets flowing.
    ASSERT_EQ(container->put_Assembly(CMetaString("Decode: Direct")), BV_OK);
    EXPECT_TRUE(events.saw(BV_EVENT_ASSEMBLY_SELECTED));
    EXPECT_TRUE(packetsFlow(container));

    EXPECT_EQ(container->Stop(0, CMetaString("Decode")), BV_OK);
    int state = 0;
    // Stop may complete later, so the branch state is polled until it reads stopped.
    EXPECT_TRUE(eventually([&] {
        container->get_BranchState(CMetaString("Decode"), &state);
        return state == BV_BRANCH_STOPPED;
    }));
    EXPECT_TRUE(events.saw(BV_EVENT_BRANCH_STOPPED));
    // StoreState writes the assembly switch and both parameter changes to the project file, which
    // the second container reads back.
    EXPECT_EQ(container->StoreState(nullptr), BV_OK);
    // The subscription is ended and its reference dropped before UnInitialize, so Release
    // answering 0 shows the container held no other reference.
    subscription->Unsubscribe(cookie, nullptr);
    subscription->Release();
    EXPECT_EQ(container->UnInitialize(nullptr), BV_OK);
    EXPECT_EQ(container->Release(), 0u);

    // A second container from the same loaded library reads the stored file, so the assembly and
    // both parameter values must survive the reload.
    IAssemblyContainer* fresh = engine.createContainer();
    ASSERT_NE(fresh, nullptr);
    fresh->put_TraceDestination(CMetaString("none"));
    fresh->put_StorageFileName(CMetaString(project.c_str()));
    ASSERT_EQ(fresh->Initialize(nullptr), BV_OK);
    CMetaString assembly;
    fresh->get_Assembly(assembly);
    EXPECT_EQ(str(assembly), "Decode: Direct");
    EXPECT_EQ(read(fresh, "Source", "Packet Size"), 1000);
    EXPECT_EQ(readText(fresh, "Source", "Pattern"), "Ramp");
    EXPECT_EQ(fresh->UnInitialize(nullptr), BV_OK);
    EXPECT_EQ(fresh->Release(), 0u);
}

}  // namespace
