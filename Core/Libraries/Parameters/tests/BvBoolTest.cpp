/*
 * Tests BV_BOOL through both interface families. The constructor keeps its numbers as given, while
 * every later set collapses to 0 or 1. A refusing apply callback blocks both the change and the
 * host notification. Copies and assignment carry the name and values but not the callback. Each
 * test builds its own parameter, so nothing is shared between them.
 */
#include <climits>

#include <gtest/gtest.h>

#include "ParameterTestSupport.h"

namespace {

TEST(BvBoolTest, ConstructorKeepsValuesAsGiven)
{
    BV_BOOL flag(nullptr, CMetaString("Mute"), 5, -3);
    EXPECT_EQ(5, flag.getValue());
    EXPECT_EQ(-3, flag.getDefaultValue());
    EXPECT_EQ(BV_TYPE_BOOL, flag.getType());
}

TEST(BvBoolTest, EverySetNormalisesToZeroOrOne)
{
    struct Case
    {
        int input, expected;
    } const cases[] = {{5, 1}, {1, 1}, {0, 0}, {-1, 1}, {INT_MIN, 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.input);
        // Starting at 7, neither 0 nor 1, shows that each result came from normalising this case's
        // input.
        BV_BOOL flag(nullptr, CMetaString("Mute"), 7, 7);
        CallbackLog log;
        flag.put_ApplyCallback(&log, recordCallback);
        EXPECT_EQ(BV_OK, flag.put_Value(c.input));
        EXPECT_EQ(c.expected, flag.getValue());
        EXPECT_EQ(c.expected, log.lastValue);
        EXPECT_EQ(BV_OK, flag.put_DefaultValue(c.input));
        EXPECT_EQ(c.expected, flag.getDefaultValue());
        EXPECT_EQ(1, log.calls); // the default is not announced
    }
}

TEST(BvBoolTest, RefusingCallbackLeavesValueAndSilencesHost)
{
    RecordingHost host;
    BV_BOOL flag(&host, CMetaString("Mute"), 0, 0);
    CallbackLog log;
    log.answer = BV_FAIL;
    flag.put_ApplyCallback(&log, recordCallback);
    // setValue from the direct family runs through the same callback check as put_Value.
    EXPECT_EQ(BV_FAIL, flag.setValue(9));
    EXPECT_EQ(0, flag.getValue());
    EXPECT_EQ(0, host.notifications());
    log.answer = BV_OK;
    EXPECT_EQ(BV_OK, flag.setValue(9));
    EXPECT_EQ(1, flag.getValue());
    EXPECT_EQ(1, host.notifications());
}

TEST(BvBoolTest, CopyAndAssignmentCarryValueNotCallback)
{
    BV_BOOL source(nullptr, CMetaString("Mute"), 5, 0);
    CallbackLog log;
    log.answer = BV_FAIL;
    source.put_ApplyCallback(&log, recordCallback);
    BV_BOOL copy(source);
    EXPECT_EQ(5, copy.getValue());
    // This succeeds although the source's callback refuses, which shows the callback did not
    // travel with the copy.
    EXPECT_EQ(BV_OK, copy.setValue(0));

    BV_BOOL target(nullptr, CMetaString("Other"), 0, 1);
    target = source;
    EXPECT_EQ("Mute", str(target.getName()));
    EXPECT_EQ(5, target.getValue());
    EXPECT_EQ(0, target.getDefaultValue());
    EXPECT_EQ(0, log.calls);
}

} // namespace
