// Projects with faults: each ends with the container's messages, a container
// that is taken down cleanly, and no crash. Also the profile Links and the
// shells' bad requests.

#include "ComponentContainerTestSupport.h"
#include "bv/EngineEvents.h"
#include "bv/IShellComponent.h"

using namespace cc_test;

namespace {

// A small project of one assembly "T": a source wired to a sink, built from
// parts that each case may replace.
struct Project
{
    // Each flag, when false, drops its whole section from text(), wrapper element included.
    bool acSection = true;
    bool assemblySection = true;
    bool componentsSection = true;
    bool profilesSection = true;
    std::string assemblyName = "T";
    // The string fields are raw fragments pasted into text() as they are. A cleared fragment's
    // element simply does not appear while its section stays; for example, members.clear() gives
    // an Assembly with no MemberList.
    std::string selected = R"xml(<SelectedAssembly Name="T"/>)xml";
    std::string selectedProfile = R"xml(<SelectedProfile/>)xml";
    std::string profileList = R"xml(<ProfileList>
        <Segment Name="S" Scope="Local" CurrentProfileName="P" CurrentProfileKind="K"><Profile Kind="K"/></Segment>
      </ProfileList>)xml";
    std::string members = R"xml(<MemberList>
        <Member Name="Source" Branch="Decode" Reference="Test Source"/>
        <Member Name="Sink" Branch="Decode" Reference="Test Sink"/>
      </MemberList>)xml";
    std::string wires = R"xml(<ConnectionList><Wire Source="Source" Out="Out" Destination="Sink" In="In"/></ConnectionList>)xml";
    std::string roots = R"xml(<RootMembers><Member Name="Source"/></RootMembers>)xml";
    // Only the Test Source component can be replaced; text() always adds the Test Sink component
    // when the components section is on.
    std::string sourceComponent =
        R"xml(<Component Name="Test Source" BVCID="CID_BvTest.Source" Module="BvTestComponents" Path="$(BV_TEST_COMPONENTS)">
        <Outputs><Output Name="Out" Index="1"/></Outputs></Component>)xml";
    // The default profile P of kind K matches the segment's current profile and carries no groups.
    std::string profiles = R"xml(<Profile Name="P" Kind="K"/>)xml";

    // Sections are emitted in a fixed order inside one Project element: container, assemblies,
    // components, profiles. The Assembly holds the profile list, members, wires and roots in that
    // order.
    std::string text() const
    {
        std::string xml = "<Project>";
        if (acSection)
            xml += "<AssemblyContainerSection>" + selected + selectedProfile + "</AssemblyContainerSection>";
        if (assemblySection)
            xml += "<AssemblySection><Assembly Name=\"" + assemblyName + "\">" + profileList + members + wires +
                   roots + "</Assembly></AssemblySection>";
        if (componentsSection)
            xml += "<ComponentsSection>" + sourceComponent +
                   R"xml(<Component Name="Test Sink" BVCID="CID_BvTest.Sink" Module="BvTestComponents" Path="$(BV_TEST_COMPONENTS)">
                      <Inputs><Input Name="In" Index="1"/></Inputs></Component></ComponentsSection>)xml";
        if (profilesSection)
            xml += "<ProfilesSection>" + profiles + "</ProfilesSection>";
        return xml + "</Project>";
    }
};

struct Message
{
    unsigned char level;
    char const* text;
    // How often the text must be traced at that level; 0 checks that it never is.
    int count;
};

// One faulty project, made by applying edit to a default Project before it is loaded.
struct FaultCase
{
    char const* name;
    void (*edit)(Project&);
    std::vector<Message> messages;
    std::vector<char const*> built;  // members that got a component
    char const* assembly;            // the name events 0x9000 and 0x9001 carry
};

// Cases print as their names.
inline void PrintTo(FaultCase const& c, std::ostream* os)
{
    *os << c.name;
}

class ComponentContainerFault : public ContainerFixture, public ::testing::WithParamInterface<FaultCase>
{
};

// Each case edits the default project and loads it, and Initialize must still return BV_OK. The
// messages, built members and events are checked before the run and teardown.
TEST_P(ComponentContainerFault, EndsWithTheMessagesAndACleanTeardown)
{
    FaultCase const& c = GetParam();
    Project project;
    c.edit(project);
    loadText(project.text());
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));

    for (Message const& message : c.messages)
        EXPECT_EQ(message.count, owner.count(message.level, message.text)) << message.text;
    for (char const* name : c.built)
        EXPECT_TRUE(member(name)) << name;
    // Even a faulty project yields exactly one build-begin and one build-end event with the
    // assembly's name. That name is "None" when nothing selects an assembly, and the missing name
    // "Gone" when the selection points nowhere.
    EXPECT_EQ((std::vector<unsigned int>{BV_EVENT_BUILD_BEGIN, BV_EVENT_BUILD_END}),
              owner.withText(c.assembly));

    // Running and taking down what was built works as for a sound project.
    container->Start(0, "Decode");
    // The results of Start and Stop are not checked because some cases leave no member able to
    // start; only the teardown must succeed.
    container->Stop(0, "Decode");
    EXPECT_EQ(BV_OK, container->UnInitialize(root.get()));
}

constexpr unsigned char W = BV_TRACE_WARNING;
constexpr unsigned char E = BV_TRACE_ERROR;

// A missing profiles section alone reports no empty assembly, while a missing or empty member list
// does. A reference to no component is reported twice and leaves only Sink built. An unknown wire
// source is reported as not found twice. An unknown pin name becomes index 0, which the connect
// step then warns about. An unknown root member is reported while Source stays built. The last
// argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Projects, ComponentContainerFault,
    ::testing::Values(
        FaultCase{"NoSectionsAtAll",
                  [](Project& p) { p.acSection = p.assemblySection = p.componentsSection = p.profilesSection = false; },
                  {{W, "BV : CC : Component list is EMPTY", 0}}, {}, "None"},
        FaultCase{"NoProfilesSection", [](Project& p) { p.profilesSection = false; },
                  {{E, "BV : CC : Assembly is EMPTY", 0}}, {}, "T"},
        FaultCase{"NoComponentsSection", [](Project& p) { p.componentsSection = false; }, {}, {}, "T"},
        FaultCase{"SelectedAssemblyMissing", [](Project& p) { p.selected = R"xml(<SelectedAssembly Name="Gone"/>)xml"; },
                  {}, {}, "Gone"},
        FaultCase{"NoMemberList", [](Project& p) { p.members.clear(); },
                  {{E, "BV : CC : Assembly is EMPTY", 1},
                   {E, "BV : CC : Component List is EMPTY", 1},
                   {E, "BV : CC : Root memeber 'Source' not found", 1}},
                  {}, "T"},
        FaultCase{"EmptyMemberList", [](Project& p) { p.members = "<MemberList/>"; },
                  {{E, "BV : CC : Assembly is EMPTY", 1}}, {}, "T"},
        FaultCase{"ReferenceToNoComponent",
                  [](Project& p) { p.members = R"xml(<MemberList><Member Name="Source" Branch="Decode" Reference="Ghost Class"/>
                                                 <Member Name="Sink" Branch="Decode" Reference="Test Sink"/></MemberList>)xml"; },
                  {{E, "BV : CC : Reference for component 'Source' not found", 2},
                   {W, "BV : CC : createComponentInstance failed on 'Source'", 1}},
                  {"Sink"}, "T"},
        FaultCase{"ComponentWithoutClass",
                  [](Project& p) { p.sourceComponent = R"xml(<Component Name="Test Source" Module="BvTestComponents"/>)xml"; },
                  {{E, "BV : CC : BVCID for reference component 'Test Source' not found", 1},
                   {W, "BV : CC : createComponentInstance failed on 'Source'", 1}},
                  {"Sink"}, "T"},
        FaultCase{"LibraryThatDoesNotExist",
                  [](Project& p) { p.sourceComponent = R"xml(<Component Name="Test Source" BVCID="CID_BvTest.Source" Module="NoSuchLibrary" Path="$(BV_TEST_COMPONENTS)"/>)xml"; },
                  {{W, "BV : CC : createComponentInstance failed on 'Source'", 1}}, {"Sink"}, "T"},
        FaultCase{"ClassThatTheLibraryDoesNotServe",
                  [](Project& p) { p.sourceComponent = R"xml(<Component Name="Test Source" BVCID="CID_CNoSuchClass" Module="BvTestComponents" Path="$(BV_TEST_COMPONENTS)"/>)xml"; },
                  {{W, "BV : CC : createComponentInstance failed on 'Source'", 1}}, {"Sink"}, "T"},
        FaultCase{"UndefinedBranch",
                  [](Project& p) { p.members = R"xml(<MemberList><Member Name="Source" Branch="None" Reference="Test Source"/>
                                                 <Member Name="Sink" Branch="Decode" Reference="Test Sink"/></MemberList>)xml"; },
                  {{E, "BV : CC : Undefined Branch name for component 'Source'", 1}}, {"Source", "Sink"}, "T"},
        FaultCase{"WireFromAnUnknownMember",
                  [](Project& p) { p.wires = R"xml(<ConnectionList><Wire Source="Ghost" Out="Out" Destination="Sink" In="In"/></ConnectionList>)xml"; },
                  {{W, "BV : CC : Component 'Ghost' not found", 2},
                   {E, "BV : CC : Reference for component 'Ghost' not found", 1}},
                  {"Source", "Sink"}, "T"},
        FaultCase{"WireFromAnUnknownOutput",
                  [](Project& p) { p.wires = R"xml(<ConnectionList><Wire Source="Source" Out="Nope" Destination="Sink" In="In"/></ConnectionList>)xml"; },
                  {{E, "BV : CC : Output 'Nope' for component 'Source' not found", 1},
                   {W, "BV : CC : Output index should not be 0: Source (0) to Sink (1)", 1}},
                  {"Source", "Sink"}, "T"},
        FaultCase{"WireToAnUnknownInput",
                  [](Project& p) { p.wires = R"xml(<ConnectionList><Wire Source="Source" Out="Out" Destination="Sink" In="Nope"/></ConnectionList>)xml"; },
                  {{E, "BV : CC : Input 'Nope' for component 'Sink' not found", 1},
                   {W, "BV : CC : Input index should not be 0: Source (1) to Sink (0)", 1}},
                  {"Source", "Sink"}, "T"},
        FaultCase{"NoConnectionList", [](Project& p) { p.wires.clear(); },
                  {{W, "BV : CC : Connections list is EMPTY", 1}}, {"Source", "Sink"}, "T"},
        FaultCase{"UnknownRootMember",
                  [](Project& p) { p.roots = R"xml(<RootMembers><Member Name="Ghost"/><Member Name="Source"/></RootMembers>)xml"; },
                  {{E, "BV : CC : Root memeber 'Ghost' not found", 1}}, {"Source", "Sink"}, "T"},
        FaultCase{"NoSelectedProfile", [](Project& p) { p.selectedProfile.clear(); },
                  {{W, "BV : CC : Selected Profile Section not found", 1}}, {"Source", "Sink"}, "T"},
        FaultCase{"NoProfileList", [](Project& p) { p.profileList.clear(); },
                  {{E, "BV : CC : Assembly has no compatible profiles listed", 1}}, {"Source", "Sink"}, "T"},
        FaultCase{"CurrentProfileMissing",
                  [](Project& p) { p.profileList = R"xml(<ProfileList><Segment Name="S" CurrentProfileName="Gone" CurrentProfileKind="K"/></ProfileList>)xml"; },
                  {{E, "BV : CC : Current profile 'Gone' not found", 1}}, {"Source", "Sink"}, "T"},
        FaultCase{"AssemblyNamedNoneWithoutContainerSection",
                  [](Project& p) {
                      p.acSection = false;
                      p.assemblyName = "None";
                  },
                  {{E, "BV : CC : Assembly Container Section not found", 1}}, {"Source", "Sink"}, "None"}),
    [](::testing::TestParamInfo<FaultCase> const& info) { return info.param.name; });

// Broken refers to a class that no component declares, and the wire leads from it to Sink.
TEST_F(ContainerFixture, AMemberWithoutComponentStaysListedAndIsSkipped)
{
    Project project;
    project.members = R"xml(<MemberList><Member Name="Broken" Branch="Decode" Reference="Ghost Class"/>
                         <Member Name="Sink" Branch="Decode" Reference="Test Sink"/></MemberList>)xml";
    project.roots.clear();
    project.wires = R"xml(<ConnectionList><Wire Source="Broken" Out="Out" Destination="Sink" In="In"/></ConnectionList>)xml";
    loadText(project.text());
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));

    CRefHolder<IBaseComponent> component;
    // Broken's entry stays on the list: the walk returns BV_OK with a null component and traces
    // the null entry, then moves on to Sink.
    EXPECT_EQ(BV_OK, container->get_FirstSubComponent(component.receive()));
    EXPECT_FALSE(component);
    EXPECT_EQ(1, owner.count(E, "BV : CC : Component list entry, pUnk == NULL"));
    EXPECT_EQ(BV_OK, container->get_NextSubComponent(component.receive()));
    EXPECT_TRUE(component);
    EXPECT_EQ(BV_NOTFOUND, container->get_NextSubComponent(component.receive()));

    void* view = reinterpret_cast<void*>(1);
    // Asking Broken for an interface by name gives BV_NOINTERFACE and clears the out-pointer.
    EXPECT_EQ(BV_NOINTERFACE, container->QueryComponentInterfaceByName("Broken", BVIID_IBaseComponent, &view));
    EXPECT_EQ(nullptr, view);
    EXPECT_EQ(1, owner.count(E, "BV : CC : Component list entry is NULL or pUnk == NULL"));
    // The first member runs alone when there are no root members; it has no
    // component here.
    EXPECT_EQ(BV_FAIL, container->Start(0, "Decode"));
}

TEST_F(ContainerFixture, AShellOfAnUnknownNameCannotBeDestroyed)
{
    loadText(Project().text());
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    // An unknown name fails with BV_FAIL and leaves two messages: a warning from the lookup, then
    // the error that nothing could be removed.
    EXPECT_EQ(BV_FAIL, container->DestroyShellComponent("Nobody", nullptr));
    EXPECT_EQ(1, owner.count(W, "BV : CC : Component 'Nobody' not found on component list"));
    EXPECT_EQ(1, owner.count(E, "BV : CC : component lists are empty or component is not found. "
                                "Not able to remove Nobody"));
}

TEST_F(ContainerFixture, AShellMadeOutsideABuildHasNoEntryAndGoesWhenAsked)
{
    loadText(Project().text());
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    CRefHolder<IBaseComponent> sink = member("Sink");
    // Probe names no shell in the project, so a warning is traced. A shell hosted by Sink is still
    // made and listed under that name, with branch "None".
    ASSERT_EQ(BV_OK, container->CreateShellComponent(sink.get(), "Probe", nullptr));
    EXPECT_EQ(1, owner.count(W, "BV : CC : ShellComponent with reference name 'Probe' not found"));
    CRefHolder<IBaseComponent> shell = member("Probe");
    ASSERT_TRUE(shell);
    CMetaString branch;
    shell->get_Branch(branch);
    EXPECT_STREQ("None", branch.charArray());
    // The test drops its own reference first, so it no longer holds the shell when the shell is
    // removed.
    shell.reset();
    // Removing the shell takes it off the list and traces the removal once.
    EXPECT_EQ(BV_OK, container->DestroyShellComponent("Probe", nullptr));
    EXPECT_FALSE(member("Probe"));
    EXPECT_EQ(1, owner.count(BV_TRACE_DEBUG, "BV : CC : Component 'Probe' remove"));
}

// Which Group a member's values come from, through the Links of its
// current profile.
struct LinkCase
{
    char const* name;
    // The whole content of ProfilesSection for the case, replacing the default single profile P.
    char const* profiles;
    // The Packet Size the Source must report after initialisation.
    int packetSize;
};

// Cases print as their names.
inline void PrintTo(LinkCase const& c, std::ostream* os)
{
    *os << c.name;
}

class ProfileLinks : public ContainerFixture, public ::testing::WithParamInterface<LinkCase>
{
};

// The project's segment selects profile P of kind K, and the Source member reads its values from
// the group named after it.
TEST_P(ProfileLinks, TheGroupAtTheEndOfTheLinksGivesTheValues)
{
    Project project;
    project.profiles = GetParam().profiles;
    loadText(project.text());
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    // In the cases below, 188 is what the Source reports when no group value reached it.
    EXPECT_EQ(GetParam().packetSize, intValue("Source", "Packet Size"));
}

// Expands to a Source group that ends its chain with Link "None" and sets Packet Size. #value
// turns the argument into a string that joins the adjacent literals, so SIZE_GROUP(111) gives
// Current="111".
#define SIZE_GROUP(value) \
    "<Group Name=\"Source\" Link=\"None\"><Property Name=\"Packet Size\" Current=\"" #value "\"/></Group>"

// Links are followed from profile to profile whatever the linked profile's Kind, through a chain
// of two links as well as one. A link to itself, a circle or a missing profile ends without a
// value and without hanging. A group with no Link attribute gives 188 though it holds a Property,
// so only groups marked Link "None" supply values here. Profiles are matched on both name and
// kind: of two named P, the one of kind K supplies 666.
INSTANTIATE_TEST_SUITE_P(
    Links, ProfileLinks,
    ::testing::Values(
        LinkCase{"OwnGroup", "<Profile Name=\"P\" Kind=\"K\">" SIZE_GROUP(111) "</Profile>", 111},
        LinkCase{"LinkToAnotherProfile",
                 "<Profile Name=\"P\" Kind=\"K\"><Group Name=\"Source\" Link=\"Other\"/></Profile>"
                 "<Profile Name=\"Other\" Kind=\"X\">" SIZE_GROUP(222) "</Profile>",
                 222},
        LinkCase{"ChainOfLinks",
                 "<Profile Name=\"P\" Kind=\"K\"><Group Name=\"Source\" Link=\"Other\"/></Profile>"
                 "<Profile Name=\"Other\" Kind=\"X\"><Group Name=\"Source\" Link=\"Third\"/></Profile>"
                 "<Profile Name=\"Third\" Kind=\"X\">" SIZE_GROUP(333) "</Profile>",
                 333},
        LinkCase{"LinkToItself",
                 "<Profile Name=\"P\" Kind=\"K\"><Group Name=\"Source\" Link=\"P\"/></Profile>", 188},
        LinkCase{"LinksInACircle",
                 "<Profile Name=\"P\" Kind=\"K\"><Group Name=\"Source\" Link=\"Other\"/></Profile>"
                 "<Profile Name=\"Other\" Kind=\"X\"><Group Name=\"Source\" Link=\"P\"/></Profile>",
                 188},
        LinkCase{"GroupWithoutLink",
                 "<Profile Name=\"P\" Kind=\"K\"><Group Name=\"Source\">"
                 "<Property Name=\"Packet Size\" Current=\"444\"/></Group></Profile>",
                 188},
        LinkCase{"LinkToAMissingProfile",
                 "<Profile Name=\"P\" Kind=\"K\"><Group Name=\"Source\" Link=\"Gone\"/></Profile>", 188},
        LinkCase{"SameNameOfAnotherKindIsPassedOver",
                 "<Profile Name=\"P\" Kind=\"Other Kind\">" SIZE_GROUP(555) "</Profile>"
                 "<Profile Name=\"P\" Kind=\"K\">" SIZE_GROUP(666) "</Profile>",
                 666}),
    [](::testing::TestParamInfo<LinkCase> const& info) { return info.param.name; });

} // namespace
