// Wires that would close a loop: a packet delivered into a loop would come
// back to the component that sent it, on the same stack, until the stack
// runs out. A project file is outside input, so the container refuses such
// a wire and builds the rest.

#include <string>
#include <utility>
#include <vector>

#include "ComponentContainerTestSupport.h"

using namespace cc_test;

namespace {

struct LoopCase
{
    char const* name;
    std::vector<char const*> extraMembers;  // more "Test Pass" members
    std::vector<std::pair<char const*, char const*>> extraWires;
    std::vector<std::string> refused;  // messages of the wires left out
};

// Cases print as their names.
inline void PrintTo(LoopCase const& c, std::ostream* os)
{
    *os << c.name;
}

std::string refusal(char const* source, char const* destination)
{
    return std::string("BV : CC : Wire from '") + source + "' to '" + destination +
           "' would close a loop; not connected";
}

class WireLoop : public ContainerFixture, public ::testing::WithParamInterface<LoopCase>
{
protected:
    // Assembly "Decoder: A" is Source -> Pass -> Sink; the case adds members
    // and wires to it.
    void build()
    {
        loadFixture("two-assemblies.xml");
        XmlEntryRef section;
        XmlEntryRef assembly;
        XmlEntryRef members;
        XmlEntryRef wires;
        ASSERT_EQ(BV_OK, project_xml::firstChild(root.get(), "AssemblySection", section));
        ASSERT_EQ(BV_OK, project_xml::namedChild(section.get(), "Assembly", "Decoder: A", assembly));
        ASSERT_EQ(BV_OK, project_xml::firstChild(assembly.get(), "MemberList", members));
        ASSERT_EQ(BV_OK, project_xml::firstChild(assembly.get(), "ConnectionList", wires));
        for (char const* name : GetParam().extraMembers)
            append(members.get(), "Member", {{"Name", name}, {"Branch", "Decode"}, {"Reference", "Test Pass"}});
        for (auto const& wire : GetParam().extraWires)
            append(wires.get(), "Wire",
                   {{"Source", wire.first}, {"Out", "Out"}, {"Destination", wire.second}, {"In", "In"}});
    }

    static void append(IXmlEntry* parent, char const* tag,
                       std::vector<std::pair<char const*, char const*>> const& attributes)
    {
        XmlEntryRef child;
        ASSERT_EQ(BV_OK, parent->AppendChild(tag, child.receive()));
        for (auto const& attribute : attributes)
            ASSERT_EQ(BV_OK, child->SetAttribute(attribute.first, attribute.second));
    }

    // Runs the branch until packets reach the sink, then stops it; every
    // packet must have passed the first pass-through exactly once.
    void runDecode()
    {
        ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
        EXPECT_TRUE(eventually([&] { return intValue("Sink", "Received") >= 3; }));
        ASSERT_EQ(BV_OK, container->Stop(0, "Decode"));
        EXPECT_EQ(intValue("Pass", "Passed"), intValue("Sink", "Received"));
    }

    void expectRefusals()
    {
        for (std::string const& message : GetParam().refused)
            EXPECT_EQ(1, owner.count(BV_TRACE_ERROR, message)) << message;
    }
};

TEST_P(WireLoop, IsRefusedWhenTheAssemblyIsBuilt)
{
    build();
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    expectRefusals();
    runDecode();
}

TEST_P(WireLoop, IsRefusedWhenTheAssemblyIsRebuilt)
{
    build();
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    owner.clear();
    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));
    expectRefusals();
    runDecode();
}

INSTANTIATE_TEST_SUITE_P(
    Projects, WireLoop,
    ::testing::Values(
        LoopCase{"OutputToItsOwnInput", {}, {{"Pass", "Pass"}}, {refusal("Pass", "Pass")}},
        LoopCase{"TwoMembersFeedingEachOther",
                 {"Echo"},
                 {{"Pass", "Echo"}, {"Echo", "Pass"}},
                 {refusal("Echo", "Pass")}},
        LoopCase{"ThreeMembersInACircle",
                 {"Echo", "Relay"},
                 {{"Pass", "Echo"}, {"Echo", "Relay"}, {"Relay", "Pass"}},
                 {refusal("Relay", "Pass")}},
        LoopCase{"TwoSeparateLoops",
                 {"Echo", "Relay"},
                 {{"Pass", "Pass"}, {"Echo", "Relay"}, {"Relay", "Echo"}},
                 {refusal("Pass", "Pass"), refusal("Relay", "Echo")}}),
    [](::testing::TestParamInfo<LoopCase> const& info) { return info.param.name; });

// One output feeding two members is no loop.
TEST_F(ContainerFixture, ABranchingAssemblyHasNoLoop)
{
    loadFixture("two-assemblies.xml");
    selectAssembly("Decoder: B");
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    EXPECT_EQ(0, owner.countContaining("would close a loop"));
}

} // namespace
