// What a component stores must come back unchanged when the file is read
// again, and a loaded value must lie inside the parameter's own range.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ParameterTestSupport.h"

namespace {

using Values = std::vector<std::pair<long long, std::string>>;

std::string document(std::string const& inner)
{
    return "<Component>" + inner + "</Component>";
}

// Saves into an empty document and loads that into the next parameter.
TestDocument saved(IxParameter& parameter)
{
    TestDocument out(StoragePtr(CreateEmptyXmlStorage("Component")));
    parameter.Save(out.entry());
    return out;
}

struct IntCase
{
    long long min, max;
    int quant;
    long long stored, loaded;
};

TEST(StoredValueRoundTrip, IntegerLoadsInsideItsRangeAndReloadsTheSame)
{
    IntCase const cases[] = {
        // No multiple of the quantum lies in the range: the range wins.
        {3, 3, 2, 3, 3},
        {-3, -3, 2, -3, -3},
        {5, 7, 4, 6, 6},
        // Truncation toward zero would leave the range: the next multiple
        // inside it is taken.
        {1, 10, 2, 1, 2},
        {-10, -1, 2, -1, -2},
        {0, 10, 5, 7, 5},
        {-10, 10, 2, -7, -6},
    };
    for (IntCase const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "range " << c.min << ".." << c.max << " quantum "
                                          << c.quant << " stored " << c.stored);
        std::string const property = "<Property Name=\"Level\" Min=\"" + std::to_string(c.min) +
                                     "\" Max=\"" + std::to_string(c.max) + "\" Current=\"" +
                                     std::to_string(c.stored) + "\" Default=\"" +
                                     std::to_string(c.stored) + "\"/>";
        TestDocument file(document(property).c_str());
        ASSERT_TRUE(file.valid());
        BV_INT first(nullptr, CMetaString("Level"), 99, 99, -100, 100, c.quant);
        first.Load(file.entry());
        EXPECT_EQ(c.loaded, first.getValue64());
        EXPECT_EQ(c.loaded, first.getDefaultValue64());

        TestDocument again = saved(first);
        BV_INT second(nullptr, CMetaString("Level"), 99, 99, -100, 100, c.quant);
        second.Load(again.entry());
        EXPECT_EQ(c.loaded, second.getValue64());
        EXPECT_EQ(c.loaded, second.getDefaultValue64());

        // Writing the value back through the interface keeps it as well.
        EXPECT_EQ(BV_OK, second.setValue64(c.loaded));
        EXPECT_EQ(c.loaded, second.getValue64());
        EXPECT_EQ(BV_OK, second.setDefaultValue64(c.loaded));
        EXPECT_EQ(c.loaded, second.getDefaultValue64());
    }
}

// A stored list whose every entry names an item this build does not have
// hides all items; saving it again must keep that list, or the next load
// shows every item again.
TEST(StoredValueRoundTrip, EnumerationKeepsAStoredListThatNamesNoItem)
{
    TestDocument file(document(R"(<Property Name="Mode" Current="1">)"
                               R"(<Value Index="7" Text="Seven"/><Value Index="8" Text="Eight"/></Property>)")
                          .c_str());
    ASSERT_TRUE(file.valid());
    BV_ENUM first(nullptr, CMetaString("Mode"), 1, 1, 3, 1, "One", 2, "Two", 3, "Three");
    first.load(file.entry());
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_EQ(0ul, first.getItemVisible(i)) << "item " << i;

    TestDocument again = saved(first);
    EXPECT_EQ((Values{{7, "Seven"}, {8, "Eight"}}), again.values("Mode"));
    BV_ENUM second(nullptr, CMetaString("Mode"), 1, 1, 3, 1, "One", 2, "Two", 3, "Three");
    second.load(again.entry());
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_EQ(0ul, second.getItemVisible(i)) << "item " << i;

    // A copy stores the same list.
    BV_ENUM copy(second);
    EXPECT_EQ((Values{{7, "Seven"}, {8, "Eight"}}), saved(copy).values("Mode"));

    // Once the list names an item, only the visible items are saved.
    TestDocument named(document(R"(<Property Name="Mode"><Value Index="2" Text="Two"/></Property>)").c_str());
    second.load(named.entry());
    EXPECT_EQ((Values{{2, "Two"}}), saved(second).values("Mode"));
}

} // namespace
