// Rebuilding in place after a change of the selected assembly or of its
// profiles: unchanged members keep their components, the rest is rebuilt,
// every wire is made anew.

#include "ComponentContainerTestSupport.h"
#include "bv/EngineEvents.h"

using namespace cc_test;

namespace {

// Each test starts from the container built from "two-assemblies.xml" with its selected assembly,
// holding references to six of its members so that their identity can be compared after
// ReInitialize.
class ComponentContainerRebuild : public ContainerFixture
{
protected:
    void SetUp() override
    {
        ContainerFixture::SetUp();
        loadFixture("two-assemblies.xml");
        ASSERT_EQ(BV_OK, container->Initialize(root.get()));
        // The order here fixes the indices previous() answers: 0 Source, 1 Pass, 2 Sink, 3
        // Monitor, 4 Meter Host, 5 Input Level; the same-selection test repeats this order in its
        // own names array.
        for (char const* name : {"Source", "Pass", "Sink", "Monitor", "Meter Host", "Input Level"})
            before.push_back(member(name));
        // Cleared so that every journal and event check below sees only what ReInitialize and
        // later calls cause, and nothing from the first build.
        journal.clear();
        owner.clear();
    }

    void TearDown() override
    {
        // Components go before the container unloads their library.
        before.clear();
        ContainerFixture::TearDown();
    }

    IBaseComponent* previous(std::size_t index) const { return before[index].get(); }

    std::vector<CRefHolder<IBaseComponent>> before;
};

// Switching to "Decoder: B" must keep Source and Pass, replace Sink, add Recorder and drop
// Monitor, Meter Host and Input Level, as the checks below require.
TEST_F(ComponentContainerRebuild, SwitchingAssemblyKeepsUnchangedMembersAndRebuildsTheRest)
{
    selectAssembly("Decoder: B");
    // The old components stay held here, so that no new one can take the
    // address of one that went.
    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));

    EXPECT_EQ(previous(0), member("Source").get());
    EXPECT_EQ(previous(1), member("Pass").get());
    // The sink's branch changed: a new component under the same name.
    CRefHolder<IBaseComponent> sink = member("Sink");
    ASSERT_TRUE(sink);
    EXPECT_NE(previous(2), sink.get());
    EXPECT_TRUE(member("Recorder"));
    EXPECT_FALSE(member("Monitor"));
    EXPECT_FALSE(member("Meter Host"));
    EXPECT_FALSE(member("Input Level"));

    // Kept components were re-initialised, new ones initialised.
    EXPECT_EQ(2, intValue("Source", "Initialize Count"));
    EXPECT_EQ(2, intValue("Pass", "Initialize Count"));
    EXPECT_EQ(1, intValue("Sink", "Initialize Count"));
    EXPECT_EQ(1, journal.count("Sink initialize"));
    // For each member taken down, command 8 must come before command 12, and command 12 before
    // uninitialize; the last check requires the command 8 line to be present, because the ordering
    // checks alone do not show that it was journalled.
    for (char const* gone : {"Sink", "Monitor", "Meter Host"}) {
        std::string const name(gone);
        EXPECT_LT(journal.indexOf(name + " command 8 All"), journal.indexOf(name + " command 12 All"));
        EXPECT_LT(journal.indexOf(name + " command 12 All"), journal.indexOf(name + " uninitialize"));
        EXPECT_GE(journal.indexOf(name + " command 8 All"), 0) << name;
    }
    EXPECT_EQ(0, journal.count("Source uninitialize"));
    EXPECT_EQ(0, journal.count("Pass uninitialize"));

    // The new assembly's profiles: Source follows its Link to "Stream Fast".
    EXPECT_EQ(1316, intValue("Source", "Packet Size"));
    EXPECT_EQ(-2, intValue("Pass", "Gain"));
    // The build events carry the new assembly's name as their text, a begin followed by an end.
    EXPECT_EQ((std::vector<unsigned int>{BV_EVENT_BUILD_BEGIN, BV_EVENT_BUILD_END}),
              owner.withText("Decoder: B"));
    EXPECT_EQ(1, owner.count(BV_TRACE_DEBUG, "BV : ComponentContainer::ReInitialize()"));
    // The host's shell was taken down from the list being rebuilt.
    EXPECT_EQ(0, owner.countText("BV : CC : component lists are empty or component is not found. "
                                 "Not able to remove Input Level"));
}

TEST_F(ComponentContainerRebuild, TheRebuiltAssemblyIsWiredAndRunsThroughItsRootMembers)
{
    selectAssembly("Decoder: B");
    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));
    ASSERT_EQ(BV_OK, container->Start(0, "Record"));
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    EXPECT_TRUE(eventually([&] {
        return intValue("Sink", "Received") >= 10 && intValue("Recorder", "Received") >= 10;
    }));
    EXPECT_EQ(BV_OK, container->Stop(0, "Decode"));
    EXPECT_EQ(BV_OK, container->Stop(0, "Record"));
}

// With no change of selection, every held pointer must come back unchanged, and the journal must
// hold no destruction and no first initialisation.
TEST_F(ComponentContainerRebuild, TheSameSelectionKeepsEveryComponentAndRewiresThem)
{
    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));
    char const* const names[] = {"Source", "Pass", "Sink", "Monitor", "Meter Host", "Input Level"};
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(previous(i), member(names[i]).get()) << names[i];
    for (std::string const& line : journal.lines()) {
        EXPECT_EQ(std::string::npos, line.find("destroyed")) << line;
        // The leading space keeps "reinitialize" lines from matching " initialize".
        EXPECT_EQ(std::string::npos, line.find(" initialize")) << line;
    }
    for (char const* name : {"Source", "Pass", "Sink", "Monitor", "Meter Host"})
        EXPECT_EQ(1, journal.count(std::string(name) + " reinitialize")) << name;
    // The wires were taken down and made again: packets still flow.
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    EXPECT_TRUE(eventually([&] { return intValue("Sink", "Received") >= 10; }));
    container->Stop(0, "Decode");
}

TEST_F(ComponentContainerRebuild, AProfileChangeReachesKeptComponentsThroughReInitialize)
{
    // The Stream segment's current profile is changed directly in the loaded XML tree of "Decoder:
    // A", without changing the selected assembly, so ReInitialize has to pick up the new profile
    // from the tree.
    XmlEntryRef assemblies, assembly, profileList, segment;
    ASSERT_EQ(BV_OK, project_xml::firstChild(root.get(), "AssemblySection", assemblies));
    ASSERT_EQ(BV_OK, project_xml::namedChild(assemblies.get(), "Assembly", "Decoder: A", assembly));
    ASSERT_EQ(BV_OK, project_xml::firstChild(assembly.get(), "ProfileList", profileList));
    ASSERT_EQ(BV_OK, project_xml::namedChild(profileList.get(), "Segment", "Stream", segment));
    ASSERT_EQ(BV_OK, segment->SetAttribute("CurrentProfileName", "Stream Slow"));

    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));
    // Pass stays the same object and still gets the new Gain, so the profile reaches it through
    // re-initialisation rather than through a rebuild.
    EXPECT_EQ(previous(1), member("Pass").get());
    EXPECT_EQ(-2, intValue("Pass", "Gain"));
}

TEST_F(ComponentContainerRebuild, RebuildWithoutRootBuildsNothingAndEndsWithNone)
{
    // With a null root the existing components stay, and the only event raised is a build end
    // whose text is "None", with no build begin before it.
    ASSERT_EQ(BV_OK, container->ReInitialize(nullptr));
    EXPECT_EQ(previous(0), member("Source").get());
    std::vector<Event> const events = owner.events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BV_EVENT_BUILD_END, events[0].identifier);
    EXPECT_EQ("None", events[0].text);
}

TEST_F(ComponentContainerRebuild, AnAssemblyThatIsGoneLeavesOnlyTheShellsOfLivingHosts)
{
    // Selecting "Decoder: Gone": the rebuild still succeeds and raises begin and end with that
    // name, but it leaves no sub-component to enumerate, so starting "Decode" fails.
    selectAssembly("Decoder: Gone");
    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));
    CRefHolder<IBaseComponent> first;
    EXPECT_EQ(BV_NOINTERFACE, container->get_FirstSubComponent(first.receive()));
    EXPECT_EQ(BV_FAIL, container->Start(0, "Decode"));
    EXPECT_EQ((std::vector<unsigned int>{BV_EVENT_BUILD_BEGIN, BV_EVENT_BUILD_END}),
              owner.withText("Decoder: Gone"));
}

} // namespace
