// Reading an assembly's wires: only an assembly without a ConnectionList is
// reported as having none; a list without wires is a valid empty list.

#include <regex>

#include "ComponentContainerTestSupport.h"
#include "bvtest/TempDirectory.h"

using namespace cc_test;

namespace {

struct WireListCase
{
    char const* name;
    char const* pattern;   // what is cut out of the fixture project
    int emptyMessages;     // over one build and one rebuild
};

void PrintTo(WireListCase const& c, std::ostream* os)
{
    *os << c.name;
}

class ComponentContainerWireList : public ContainerFixture,
                                   public ::testing::WithParamInterface<WireListCase>
{
};

TEST_P(ComponentContainerWireList, OnlyAMissingConnectionListIsReportedEmpty)
{
    WireListCase const& c = GetParam();
    std::string const project = TempDirectory::read(fixturePath("two-assemblies.xml"));
    loadText(std::regex_replace(project, std::regex(c.pattern), ""));
    ASSERT_EQ(BV_OK, container->Initialize(root.get()));
    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));

    EXPECT_EQ(c.emptyMessages, owner.count(BV_TRACE_WARNING, "BV : CC : Connections list is EMPTY"));
    // The members are built all the same, unwired.
    EXPECT_TRUE(member("Sink"));
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, ComponentContainerWireList,
    ::testing::Values(WireListCase{"ListWithoutWires", R"(<Wire [^>]*/>)", 0},
                      WireListCase{"NoList", R"(<ConnectionList>[\s\S]*?</ConnectionList>)", 2}),
    [](::testing::TestParamInfo<WireListCase> const& info) { return info.param.name; });

}  // namespace
