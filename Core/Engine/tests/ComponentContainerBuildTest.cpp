// Building an assembly: members, names, profile values, wires, shells,
// stored state, teardown and the container's own interfaces.

#include "ComponentContainerTestSupport.h"
#include "bv/ControlCommand.h"
#include "bv/EngineEvents.h"
#include "bv/IBaseTranslate.h"
#include "bv/IBranchStat.h"

using namespace cc_test;

namespace {

// Each test starts from two-assemblies.xml with the container already initialised against the
// document's root, so the members, profile values and traces of one build are present.
// InitializeWithoutRootBuildsNothingAndEndsWithNone below shows that Initialize(nullptr) builds
// nothing.
class ComponentContainerBuild : public ContainerFixture
{
protected:
    void SetUp() override
    {
        ContainerFixture::SetUp();
        loadFixture("two-assemblies.xml");
        ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    }

    // Walks the members with get_FirstSubComponent and get_NextSubComponent until a non-OK result.
    // A member whose component is null still adds an entry, with an empty name. The walk must end
    // on BV_NOTFOUND rather than on any other error.
    std::vector<std::string> memberNames()
    {
        std::vector<std::string> names;
        CRefHolder<IBaseComponent> component;
        BVRESULT result = container->get_FirstSubComponent(component.receive());
        while (result == BV_OK) {
            CMetaString name;
            if (component)
                component->get_Name(name);
            names.push_back(name.charArray());
            result = container->get_NextSubComponent(component.receive());
        }
        EXPECT_EQ(BV_NOTFOUND, result);
        return names;
    }
};

TEST_F(ComponentContainerBuild, MembersAreBuiltInProjectOrderWithTheShellAtTheHead)
{
    // The shell "Input Level" is listed first, ahead of the project's members, which keep their
    // project order.
    EXPECT_EQ((std::vector<std::string>{"Input Level", "Source", "Pass", "Sink", "Monitor", "Meter Host"}),
              memberNames());
    // Exactly one build-begin and one build-end event carry the selected assembly's name.
    EXPECT_EQ((std::vector<unsigned int>{BV_EVENT_BUILD_BEGIN, BV_EVENT_BUILD_END}),
              owner.withText("Decoder: A"));
    EXPECT_EQ(1, owner.count(BV_TRACE_DEBUG, "BV : ComponentContainer::Initialize()"));
    // Every trace the owner received came from the component container's source file.
    for (std::string const& file : owner.files())
        EXPECT_EQ("Core/Engine/componentcontainer", file);
}

TEST_F(ComponentContainerBuild, EachComponentCarriesItsMembersNames)
{
    struct Case
    {
        char const* member;
        char const* reference;
        char const* branch;
    } const cases[] = {
        {"Source", "Test Source", "Decode"},
        {"Pass", "Test Pass", "Decode"},
        {"Monitor", "Test Sink", "Monitor"},
        {"Input Level", "Level Meter", "Decode"},  // the shell, named by the host's Virtual
    };
    for (Case const& c : cases) {
        CRefHolder<IBaseComponent> component = member(c.member);
        ASSERT_TRUE(component) << c.member;
        CMetaString name, reference, branch, display;
        component->get_Name(name);
        component->get_ReferenceName(reference);
        component->get_Branch(branch);
        component->get_DisplayText(display);
        EXPECT_STREQ(c.member, name.charArray());
        EXPECT_STREQ(c.reference, reference.charArray()) << c.member;
        EXPECT_STREQ(c.branch, branch.charArray()) << c.member;
        // A shell is given no display text of its own.
        EXPECT_STREQ(std::string(c.reference) == "Level Meter" ? "" : c.member, display.charArray());
    }
}

TEST_F(ComponentContainerBuild, ProfileValuesOfTheCurrentProfilesAreApplied)
{
    // 1316 is the value stored in the Stream Fast profile's Source group, as the StoreState test
    // reads it back before storing.
    EXPECT_EQ(1316, intValue("Source", "Packet Size"));
    EXPECT_EQ(1, intValue("Source", "Pattern"));
    EXPECT_EQ("fast", textValue("Source", "Label"));
    EXPECT_EQ(3, intValue("Pass", "Gain"));
    // The global selection's group wins over the assembly's own segment.
    EXPECT_EQ(1, intValue("Sink", "Stop Through"));
    EXPECT_EQ(1, intValue("Monitor", "Stop Through"));
    // The shell's group loads into the I/O object's parameter.
    EXPECT_EQ(42, intValue("Input Level", "Level"));
    // A count of 1 shows the build called Initialize on the Source exactly once.
    EXPECT_EQ(1, intValue("Source", "Initialize Count"));
}

TEST_F(ComponentContainerBuild, PacketsFlowFromSourceThroughPassToSinkOnStart)
{
    ASSERT_EQ(0, intValue("Sink", "Received"));
    // Only the Decode branch is started; eventually polls until the Sink has counted at least 20
    // packets.
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    EXPECT_TRUE(eventually([&] { return intValue("Sink", "Received") >= 20; }));
    // Every packet the Sink counts went through Pass first, so Pass's count can only be equal or
    // ahead.
    EXPECT_GE(intValue("Pass", "Passed"), intValue("Sink", "Received"));
    EXPECT_EQ(BV_OK, container->Stop(0, "Decode"));
    int const received = intValue("Sink", "Received");
    // The count is read after Stop and again 20 ms later; any growth would mean packets still
    // flowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(received, intValue("Sink", "Received"));
    // The member on another branch never ran.
    EXPECT_EQ(0, intValue("Monitor", "Received"));
}

TEST_F(ComponentContainerBuild, StoreStateWritesRunningValuesIntoTheirGroups)
{
    ASSERT_EQ(BV_OK, putInt("Source", "Packet Size", 512));
    ASSERT_EQ(BV_OK, putInt("Pass", "Gain", -7));
    ASSERT_EQ(BV_OK, putInt("Input Level", "Level", 77));
    // putInt changes only the running component, so the document still holds the profile's 1316
    // until StoreState runs.
    EXPECT_EQ("1316", storedValue("Stream Fast", "Source", "Packet Size"));

    EXPECT_EQ(BV_OK, container->StoreState(root.get()));
    EXPECT_EQ("512", storedValue("Stream Fast", "Source", "Packet Size"));
    EXPECT_EQ("-7", storedValue("Stream Fast", "Pass", "Gain"));
    // The shell's value goes to the Studio profile's Input Level group, not to Stream Fast like
    // the other members' values.
    EXPECT_EQ("77", storedValue("Studio", "Input Level", "Level"));
    // Status parameters are never stored.
    EXPECT_EQ("", storedValue("Stream Fast", "Sink", "Received"));

    // A fresh container over the same document starts from the stored values.
    container->UnInitialize(root.get());
    // Re-initialising over the same root applies the stored 512 and 77 instead of the profile's
    // original values.
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    EXPECT_EQ(512, intValue("Source", "Packet Size"));
    EXPECT_EQ(77, intValue("Input Level", "Level"));
}

TEST_F(ComponentContainerBuild, StoreStateWithoutRootStoresNothing)
{
    ASSERT_EQ(BV_OK, putInt("Source", "Packet Size", 600));
    // Without a root, StoreState still returns BV_OK, and the document keeps 1316 instead of 600.
    EXPECT_EQ(BV_OK, container->StoreState(nullptr));
    EXPECT_EQ("1316", storedValue("Stream Fast", "Source", "Packet Size"));
}

TEST_F(ComponentContainerBuild, TeardownGoesLastMemberFirstWithTheTeardownCommands)
{
    // Cleared so that the journal holds only what the teardown does.
    journal.clear();
    ASSERT_EQ(BV_OK, container->UnInitialize(root.get()));
    std::vector<std::string> expected;
    // Members go in reverse project order, and each finishes all four steps before the next
    // starts: commands 8 and 12 to All, uninitialize, then destruction. The shell "Input Level"
    // writes no journal lines.
    for (char const* name : {"Meter Host", "Monitor", "Sink", "Pass", "Source"}) {
        std::string const member(name);
        for (char const* step : {" command 8 All", " command 12 All", " uninitialize", " destroyed"})
            expected.push_back(member + step);
    }
    EXPECT_EQ(expected, journal.lines());
    EXPECT_EQ(1, owner.count(BV_TRACE_DEBUG, "BV : ComponentContainer::UnInitialize()"));
    CRefHolder<IBaseComponent> first;
    // Once the list is empty, it answers BV_NOINTERFACE rather than the BV_NOTFOUND that ends a
    // walk, and it traces the EMPTY warning.
    EXPECT_EQ(BV_NOINTERFACE, container->get_FirstSubComponent(first.receive()));
    EXPECT_EQ(1, owner.count(BV_TRACE_WARNING, "BV : CC : Component list is EMPTY"));
    CMetaString branch;
    EXPECT_EQ(BV_FAIL, container->get_FirstBranch(branch));
    // The host took its shell down: nothing is left, and every reference
    // the components held on the container went with them.
    EXPECT_EQ(0, owner.countText("BV : CC : component lists are empty or component is not found. "
                                 "Not able to remove Input Level"));
    // AddRef returning 2 means only the fixture's own reference remains; the Release puts the
    // count back to 1.
    EXPECT_EQ(2u, container->AddRef());
    EXPECT_EQ(1u, container->Release());
}

TEST_F(ComponentContainerBuild, AnotherHolderOfAComponentShowsInTheReferenceCountError)
{
    // Holding Pass across the teardown leaves one reference the container does not own, which is
    // reported as n = 1.
    CRefHolder<IBaseComponent> held = member("Pass");
    ASSERT_TRUE(held);
    container->UnInitialize(root.get());
    EXPECT_EQ(1, owner.count(BV_TRACE_ERROR, "BV : CC : Reference counter ERROR. 'Pass', n = 1"));
    // countText counts the message at any level, so this shows it was traced only once, at error
    // level.
    EXPECT_EQ(1, owner.countText("BV : CC : Reference counter ERROR. 'Pass', n = 1"));
}

// ITraceChannel and IEventSink succeed here but not on the ownerless container tested below, so
// their answers depend on the owner being set.
TEST_F(ComponentContainerBuild, InterfacesOfTheContainerAndOfItsOwner)
{
    struct Case
    {
        __BVIID__ iid;
        BVRESULT result;
    } const cases[] = {
        {BVIID_IQueryInterface, BV_OK},    {BVIID_IBaseComponent, BV_OK},
        {BVIID_IComponentContainer, BV_OK}, {BVIID_IBranchStat, BV_OK},
        {BVIID_IBaseTranslate, BV_OK},      {BVIID_ITraceChannel, BV_OK},
        {BVIID_IEventSink, BV_OK},           {BVIID_IEventSubscription, BV_NOINTERFACE},
        {BVIID_IAssemblyContainer, BV_NOINTERFACE}, {BVIID_ContainerMember, BV_NOINTERFACE},
        {BVIID_IBaseParameter, BV_NOINTERFACE},     {BVIID_IRtspHub, BV_NOINTERFACE},
    };
    for (Case const& c : cases) {
        // view starts as a non-null marker so that a failing query is seen to clear it.
        void* view = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.result, container->QueryInterface(c.iid, &view)) << c.iid;
        EXPECT_EQ(c.result == BV_OK, view != nullptr) << c.iid;
        // Each result is released through the interface it was asked for, since under multiple
        // inheritance the pointer returned for one interface need not be usable as another.
        if (c.iid == BVIID_IQueryInterface && view)
            static_cast<IQueryInterface*>(view)->Release();
        else if (c.iid == BVIID_IBranchStat && view)
            static_cast<IBranchStat*>(view)->Release();
        else if (c.iid == BVIID_IBaseTranslate && view)
            static_cast<IBaseTranslate*>(view)->Release();
        else if (c.iid == BVIID_ITraceChannel && view)
            static_cast<ITraceChannel*>(view)->Release();
        else if (c.iid == BVIID_IEventSink && view)
            static_cast<IEventSink*>(view)->Release();
        else if (view)
            static_cast<IBaseComponent*>(view)->Release();
    }
    // A null out-pointer fails with BV_FAIL rather than BV_NOINTERFACE.
    EXPECT_EQ(BV_FAIL, container->QueryInterface(BVIID_IBaseComponent, nullptr));
    // The failed IAssemblyContainer query in the loop leaves exactly one warning naming it.
    EXPECT_EQ(1, owner.count(BV_TRACE_WARNING,
                             "BV : CC::QueryInterface() : interface IID_IAssemblyContainer not found"));

    CRefHolder<IQueryInterface> ownerSeen;
    EXPECT_EQ(BV_OK, container->get_Owner(ownerSeen.receive()));
    // The owner fixture is converted to IQueryInterface through its IEventSink base, so the
    // comparison uses the same pointer that path yields.
    EXPECT_EQ(static_cast<IQueryInterface*>(static_cast<IEventSink*>(&owner)), ownerSeen.get());
}

TEST_F(ComponentContainerBuild, OperationsOfAComponentThatAContainerDoesNotCarryOut)
{
    CMetaString pin;
    // Format negotiation and allocators are not implemented. Connect accepts index 0 but fails on
    // 1, while Disconnect with index 1 succeeds.
    EXPECT_EQ(BV_NOTIMPL, container->QueryOutputFormat(nullptr, nullptr));
    EXPECT_EQ(BV_NOTIMPL, container->TryOutputFormat(nullptr, nullptr));
    EXPECT_EQ(BV_NOTIMPL, container->NotifyFormat(nullptr, nullptr));
    EXPECT_EQ(BV_NOTIMPL, container->InputQueryAllocator(0, nullptr));
    EXPECT_EQ(BV_NOTIMPL, container->OutputQueryAllocator(0, nullptr));
    EXPECT_EQ(BV_OK, container->Connect(0, pin, nullptr, 1, pin));
    EXPECT_EQ(BV_FAIL, container->Connect(1, pin, nullptr, 1, pin));
    EXPECT_EQ(BV_OK, container->Disconnect(1, nullptr, 1));
    EXPECT_EQ(BV_FAIL, container->Reserved46());
    EXPECT_EQ(BV_FAIL, container->Reserved47());
    EXPECT_EQ(BV_OK, container->Deliver(nullptr));
    CMetaString name;
    container->get_Name(name);
    EXPECT_STREQ("Component Container", name.charArray());
}

TEST(ComponentContainerOwner, WithoutOwnerNothingIsTracedAndTheAssemblyInterfaceIsMissing)
{
    // Created directly with new and never given an owner, this container has nothing to answer
    // ITraceChannel or IEventSink through.
    CRefHolder<CComponentContainer> container(new CComponentContainer());
    void* view = nullptr;
    EXPECT_EQ(BV_NOINTERFACE, container->QueryInterface(BVIID_IAssemblyContainer, &view));
    EXPECT_EQ(BV_NOINTERFACE, container->QueryInterface(BVIID_ITraceChannel, &view));
    EXPECT_EQ(BV_NOINTERFACE, container->QueryInterface(BVIID_IEventSink, &view));
    // owner starts as a non-null marker so that get_Owner is seen to write null into it.
    IQueryInterface* owner = reinterpret_cast<IQueryInterface*>(1);
    EXPECT_EQ(BV_OK, container->get_Owner(&owner));
    EXPECT_EQ(nullptr, owner);
    EXPECT_EQ(BV_FAIL, container->get_Owner(nullptr));
    // With neither owner nor root, Initialize and UnInitialize still succeed.
    EXPECT_EQ(BV_OK, container->Initialize(nullptr));
    EXPECT_EQ(BV_OK, container->UnInitialize(nullptr));
}

TEST_F(ContainerFixture, InitializeWithoutRootBuildsNothingAndEndsWithNone)
{
    // With no root nothing is built: the only event is a build end naming "None", with no build
    // begin.
    EXPECT_EQ(BV_OK, container->Initialize(nullptr));
    std::vector<Event> const events = owner.events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BV_EVENT_BUILD_END, events[0].identifier);
    EXPECT_EQ("None", events[0].text);
    EXPECT_EQ(1, owner.count(BV_TRACE_DEBUG, "BV : ComponentContainer::Initialize()"));
    // Nothing was built, so Start finds no member to run and fails.
    EXPECT_EQ(BV_FAIL, container->Start(0, "Decode"));
}

} // namespace
