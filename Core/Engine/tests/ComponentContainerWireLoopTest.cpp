// Wires that close a loop: the container connects them as the project
// gives them (the board's clock corrections come back to it this way), and
// a packet that really circles is stopped where it is delivered, at a fixed
// depth of nested deliveries, with one error line, instead of recursing until
// the stack runs out.

#include <string>
#include <utility>
#include <vector>

#include "ComponentContainerTestSupport.h"

using namespace cc_test;

namespace {

constexpr int kPackets = 3;

struct LoopCase
{
    char const* name;
    std::vector<char const*> extraMembers;  // more "Test Pass" members
    std::vector<std::pair<char const*, char const*>> extraWires;
    // How often each packet from the source reaches "Pass" and "Sink" before
    // the depth bound cuts it, and the member whose delivery is cut.
    int passesPerPacket;
    int sinksPerPacket;
    char const* cutBy;
};

// Cases print as their names.
inline void PrintTo(LoopCase const& c, std::ostream* os)
{
    *os << c.name;
}

std::string cutLine(char const* member)
{
    return std::string(member) + " : BV : Deliver on output 1 nested more than 64 deep; packet dropped";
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

    // Runs the branch for a few packets of the source and stops it, which
    // waits for the source's deliveries to return.
    void runDecode()
    {
        ASSERT_EQ(BV_OK, putInt("Source", "Packet Limit", kPackets));
        ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
        EXPECT_TRUE(eventually([&] { return intValue("Source", "Delivered") >= kPackets; }));
        ASSERT_EQ(BV_OK, container->Stop(0, "Decode"));
        ASSERT_EQ(kPackets, intValue("Source", "Delivered"));
    }

    // Every wire is made, so each packet circles until the bound cuts it;
    // the cut of one packet leaves the next one its full depth.
    void expectCircledAndCut()
    {
        LoopCase const& c = GetParam();
        EXPECT_EQ(kPackets * c.passesPerPacket, intValue("Pass", "Passed"));
        EXPECT_EQ(kPackets * c.sinksPerPacket, intValue("Sink", "Received"));
        EXPECT_EQ(kPackets, owner.count(BV_TRACE_ERROR, cutLine(c.cutBy)));
        EXPECT_EQ(kPackets, owner.countContaining("packet dropped"));
    }
};

TEST_P(WireLoop, IsConnectedWhenTheAssemblyIsBuilt)
{
    build();
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    runDecode();
    expectCircledAndCut();
}

TEST_P(WireLoop, IsConnectedWhenTheAssemblyIsRebuilt)
{
    build();
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    owner.clear();
    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));
    runDecode();
    expectCircledAndCut();
}

// Pass delivers to Sink first (the fixture's wire), then into the loop; the
// counts follow from a bound of 64 nested deliveries, the source's being the
// first.
INSTANTIATE_TEST_SUITE_P(
    Projects, WireLoop,
    ::testing::Values(
        LoopCase{"OutputToItsOwnInput", {}, {{"Pass", "Pass"}}, 64, 63, "Pass"},
        LoopCase{"TwoMembersFeedingEachOther",
                 {"Echo"},
                 {{"Pass", "Echo"}, {"Echo", "Pass"}},
                 32,
                 32,
                 "Echo"},
        LoopCase{"ThreeMembersInACircle",
                 {"Echo", "Relay"},
                 {{"Pass", "Echo"}, {"Echo", "Relay"}, {"Relay", "Pass"}},
                 22,
                 21,
                 "Pass"},
        // The second loop is never fed, so it cuts nothing.
        LoopCase{"TwoSeparateLoops",
                 {"Echo", "Relay"},
                 {{"Pass", "Pass"}, {"Echo", "Relay"}, {"Relay", "Echo"}},
                 64,
                 63,
                 "Pass"},
        // Two ways back double the deliveries at every level: without the
        // cut ending the whole outermost delivery this would not finish.
        LoopCase{"ALoopWithTwoWaysBack",
                 {"Echo"},
                 {{"Pass", "Pass"}, {"Pass", "Echo"}, {"Echo", "Pass"}},
                 64,
                 63,
                 "Pass"}),
    [](::testing::TestParamInfo<LoopCase> const& info) { return info.param.name; });

// One output feeding two members is no loop: every packet passes once and
// nothing is cut.
TEST_F(ContainerFixture, ABranchingAssemblyHasNoLoop)
{
    loadFixture("two-assemblies.xml");
    selectAssembly("Decoder: B");
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    EXPECT_TRUE(eventually([&] { return intValue("Sink", "Received") >= 3; }));
    ASSERT_EQ(BV_OK, container->Stop(0, "Decode"));
    EXPECT_EQ(intValue("Pass", "Passed"), intValue("Sink", "Received"));
    EXPECT_EQ(0, owner.countContaining("packet dropped"));
}

} // namespace
