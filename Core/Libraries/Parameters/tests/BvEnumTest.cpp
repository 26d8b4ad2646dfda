/*
 * Tests BV_ENUM: construction, selection by value and by text, hidden items, the per-item and
 * value-keyed setters, the three iteration cursors, recreating and destroying the list, and
 * copying. Most tests share the fixture below. Its recording host and callback log let each test
 * count announcements, so the counts show which operations notify and which stay silent.
 * visibleTexts walks the text cursor and so reports exactly what iteration sees.
 */
#include <gtest/gtest.h>

#include "ParameterTestSupport.h"

namespace {

// Items 1 "A" and 2 "B", value 2, with a host and a callback that refuses:
// an enumeration's callback cannot refuse.
class BvEnumTest : public ::testing::Test
{
protected:
    RecordingHost host;
    // The arguments after the name are value 2 and default 1, then an item count of 2 followed by
    // value and text pairs; each display text starts equal to its text.
    BV_ENUM mode{&host, CMetaString("Mode"), 2, 1, 2, 1, "A", 2, "B"};
    CallbackLog log;

    void SetUp() override
    {
        // The answer is set before the callback is attached, so any test that sees the value
        // change proves that an enumeration ignores the refusal.
        log.answer = BV_FAIL;
        mode.put_ApplyCallback(&log, recordCallback);
    }

    std::vector<std::string> visibleTexts()
    {
        std::vector<std::string> texts;
        CMetaString text;
        // The loop ends on the first non-OK result: get_FirstText fails when no item is visible,
        // and get_NextText answers 1 past the last visible item.
        for (BVRESULT r = mode.get_FirstText(text); r == BV_OK; r = mode.get_NextText(text))
            texts.push_back(str(text));
        return texts;
    }
};

TEST_F(BvEnumTest, ConstructorBuildsVisibleItemsAndTakesValuesAsGiven)
{
    EXPECT_EQ(2u, mode.getItemNum());
    EXPECT_EQ(2, mode.getValue());
    EXPECT_EQ(1, mode.getDefaultValue());
    EXPECT_EQ("B", str(mode.getSelectionText()));
    EXPECT_EQ("A", str(mode.getItemDisplayText(0)));
    EXPECT_EQ(1ul, mode.getItemVisible(1));

    // Neither value is checked against the items: 42 and 43 are kept although the only item is 5.
    BV_ENUM unchecked(nullptr, CMetaString("U"), 42, 43, 1, 5, "five");
    EXPECT_EQ(42, unchecked.getValue());
    EXPECT_EQ(43, unchecked.getDefaultValue());
    // With a count of 0 both value and default are forced to 0.
    BV_ENUM empty(nullptr, CMetaString("U"), 42, 43, 0);
    EXPECT_EQ(0, empty.getValue());
    EXPECT_EQ(0, empty.getDefaultValue());

    // This form takes only a count and creates three items with empty texts, keeping value 7 and
    // default 8.
    BV_ENUM blank(0ul, nullptr, CMetaString("U"), 7, 8, 3);
    EXPECT_EQ(3u, blank.getItemNum());
    EXPECT_EQ(7, blank.getValue());
    EXPECT_EQ(8, blank.getDefaultValue());
    EXPECT_EQ("", str(blank.getItemText(2)));
}

TEST_F(BvEnumTest, SelectionByValueNeedsAVisibleItem)
{
    struct Case
    {
        int value;
        BVRESULT result;
        int selected;
        int calls;
    } const cases[] = {{3, BV_FAIL, 2, 0}, {2, BV_OK, 2, 1}, {1, BV_OK, 1, 2}, {-1, BV_FAIL, 1, 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.result, mode.put_Value(c.value));
        EXPECT_EQ(c.selected, mode.getValue());
        EXPECT_EQ(c.calls, log.calls);
        EXPECT_EQ(c.calls, host.notifications());
    }
    EXPECT_EQ(1, log.lastValue);
    EXPECT_EQ("", log.lastText);
    // The host receives the parameter's IxParameter view, so the comparison goes through that base
    // pointer.
    EXPECT_EQ(static_cast<IxParameter*>(&mode), host.lastParameter());
}

TEST_F(BvEnumTest, HiddenItemsCannotBeSelectedButStayCounted)
{
    // After showAllItems(0) no item is selectable, by value, by text or as the default.
    mode.showAllItems(0);
    EXPECT_EQ(BV_FAIL, mode.put_Value(1));
    EXPECT_EQ(BV_FAIL, mode.selectText(CMetaString("A")));
    EXPECT_EQ(BV_FAIL, mode.setDefaultValue(1));
    int size = 0;
    // The list size still counts both hidden items, and a null out pointer is refused.
    EXPECT_EQ(BV_OK, mode.get_ListSize(&size));
    EXPECT_EQ(2, size);
    EXPECT_EQ(BV_FAIL, mode.get_ListSize(nullptr));
    CMetaString text;
    EXPECT_EQ(BV_FAIL, mode.get_FirstText(text));
    // The selection text ignores visibility.
    EXPECT_EQ("B", str(mode.getSelectionText()));
}

TEST_F(BvEnumTest, SelectionByTextIsByteExact)
{
    struct Case
    {
        char const* text;
        BVRESULT selectResult;
        int selected;
    } const cases[] = {{"b", BV_FAIL, 2}, {"A ", BV_FAIL, 2}, {"A", BV_OK, 1}, {"", BV_FAIL, 1}, {"B", BV_OK, 2}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.selectResult, mode.selectText(CMetaString(c.text)));
        EXPECT_EQ(c.selected, mode.getValue());
    }
    // selectText is silent.
    EXPECT_EQ(0, log.calls);
    EXPECT_EQ(0, host.notifications());
}

TEST_F(BvEnumTest, PutTextMarksRunTimeChangeAndAnnounces)
{
    // The access flag is set even though "C" names no item and the put fails; the host hears
    // nothing.
    EXPECT_EQ(BV_FAIL, mode.put_Text(CMetaString("C")));
    EXPECT_EQ(BV_ACCESS_CHANGED, mode.getAccessFlags());
    EXPECT_EQ(0, host.notifications());
    EXPECT_EQ(BV_OK, mode.put_Text(CMetaString("A")));
    EXPECT_EQ(1, mode.getValue());
    EXPECT_EQ(1, log.lastValue);
    // Unlike put_Value, put_Text hands the callback both the item's value and its text.
    EXPECT_EQ("A", log.lastText);
    EXPECT_EQ(1, host.notifications());
    CMetaString text;
    EXPECT_EQ(BV_OK, mode.get_Text(text));
    EXPECT_EQ("A", str(text));
}

TEST_F(BvEnumTest, DefaultMustBeAVisibleItem)
{
    // 3 is no item, so the default stays 1; a default change never reaches the callback.
    EXPECT_EQ(BV_FAIL, mode.put_DefaultValue(3));
    EXPECT_EQ(1, mode.getDefaultValue());
    EXPECT_EQ(BV_OK, mode.put_DefaultValue(2));
    EXPECT_EQ(2, mode.getDefaultValue());
    EXPECT_EQ(0, log.calls);
}

TEST_F(BvEnumTest, RenumberedItemCarriesTheSelection)
{
    // Item 1 holds the selected value 2, so renumbering it moves the value to 5. Item 0 holds the
    // default 1, so the default follows it to 9.
    EXPECT_EQ(BV_OK, mode.setItemValue(1, 5));
    EXPECT_EQ(5, mode.getValue());
    EXPECT_EQ(BV_OK, mode.setItemValue(0, 9));
    EXPECT_EQ(9, mode.getDefaultValue());
    // setItem does not follow: the value points at no item any more and the
    // selection text falls back to item 0.
    EXPECT_EQ(BV_OK, mode.setItem(1, 1, 7, CMetaString("C"), CMetaString("See")));
    EXPECT_EQ(5, mode.getValue());
    CMetaString text;
    mode.get_Text(text);
    EXPECT_EQ("A", str(text));
    // The display-text lookup falls back to item 0 in the same way.
    EXPECT_EQ("A", str(mode.getSelectionDisplayText()));
}

TEST_F(BvEnumTest, IndexPastTheEndIsRefusedOrAnswersItemZero)
{
    // With two items, index 2 is the first invalid one. Every index-keyed and value-keyed setter
    // refuses it, while the getters answer 0 for visibility and item 0's fields for the rest, even
    // at 0xFFFFFFFF.
    unsigned int const past = 2;
    EXPECT_EQ(BV_FAIL, mode.setItem(past, 1, 0, CMetaString("x"), CMetaString("x")));
    EXPECT_EQ(BV_FAIL, mode.setItemValue(past, 0));
    EXPECT_EQ(BV_FAIL, mode.setItemText(past, CMetaString("x")));
    EXPECT_EQ(BV_FAIL, mode.setItemDisplayText(past, CMetaString("x")));
    EXPECT_EQ(BV_FAIL, mode.setValueText(3, CMetaString("x")));
    EXPECT_EQ(BV_FAIL, mode.setValueDisplayText(3, CMetaString("x")));
    EXPECT_EQ(0ul, mode.getItemVisible(past));
    EXPECT_EQ(1, mode.getItemValue(past));
    EXPECT_EQ("A", str(mode.getItemText(0xFFFFFFFFu)));
    EXPECT_EQ("A", str(mode.getItemDisplayText(past)));
}

TEST_F(BvEnumTest, TextSettersDifferInWhatTheyTouch)
{
    // setValueText writes both the text and the display text; setValueDisplayText writes only the
    // display text.
    EXPECT_EQ(BV_OK, mode.setValueText(2, CMetaString("Bee")));
    EXPECT_EQ("Bee", str(mode.getItemText(1)));
    EXPECT_EQ("Bee", str(mode.getItemDisplayText(1)));
    EXPECT_EQ(BV_OK, mode.setValueDisplayText(2, CMetaString("Shown")));
    EXPECT_EQ("Bee", str(mode.getItemText(1)));
    EXPECT_EQ("Shown", str(mode.getSelectionDisplayText()));
}

TEST_F(BvEnumTest, IterationSkipsHiddenItemsWithIndependentCursors)
{
    mode.recreateItems(4);
    for (unsigned int i = 0; i < 4; ++i) {
        std::string const name(1, static_cast<char>('P' + i));
        // Item 1 is hidden (i != 1 is false only there). The values are 0, 10, 20, 30, and display
        // texts get a "d" prefix.
        mode.setItem(i, i != 1, 10 * i, CMetaString(name.c_str()), CMetaString(("d" + name).c_str()));
    }
    EXPECT_EQ((std::vector<std::string>{"P", "R", "S"}), visibleTexts());

    int value = 0;
    CMetaString text;
    EXPECT_EQ(BV_OK, mode.get_FirstValue(&value));
    EXPECT_EQ(0, value);
    // Each cursor is independent: the display cursor's Next below goes from P to R no matter how
    // far the value cursor has moved.
    EXPECT_EQ(BV_OK, mode.get_FirstDisplayText(text));
    EXPECT_EQ("dP", str(text));
    EXPECT_EQ(BV_FAIL, mode.get_NextValue(nullptr)); // the cursor does not move
    EXPECT_EQ(BV_OK, mode.get_NextValue(&value));
    EXPECT_EQ(20, value);
    EXPECT_EQ(BV_OK, mode.get_NextDisplayText(text));
    EXPECT_EQ("dR", str(text));
    EXPECT_EQ(BV_OK, mode.get_NextValue(&value));
    EXPECT_EQ(30, value);
    // Running past the last visible item leaves the out value untouched at 30.
    EXPECT_EQ(BV_FAIL, mode.get_NextValue(&value));
    EXPECT_EQ(30, value);
}

TEST_F(BvEnumTest, PutIterationFillsVisibleItemsInOrder)
{
    mode.recreateItems(3);
    // Item 0 is hidden, so the First and Next puts fill items 1 and 2; a third put has no visible
    // item left.
    mode.setItem(0, 0, 0, CMetaString("hidden"), CMetaString("hidden"));
    EXPECT_EQ(BV_OK, mode.put_FirstText(CMetaString("one")));
    EXPECT_EQ(BV_OK, mode.put_NextText(CMetaString("two")));
    EXPECT_EQ(BV_FAIL, mode.put_NextText(CMetaString("three")));
    EXPECT_EQ("hidden", str(mode.getItemText(0)));
    EXPECT_EQ("one", str(mode.getItemText(1)));
    EXPECT_EQ("one", str(mode.getItemDisplayText(1)));
    EXPECT_EQ("two", str(mode.getItemText(2)));

    // put_FirstDisplayText changes only the display text, whereas put_FirstText set both.
    EXPECT_EQ(BV_OK, mode.put_FirstDisplayText(CMetaString("One")));
    EXPECT_EQ("one", str(mode.getItemText(1)));
    EXPECT_EQ("One", str(mode.getItemDisplayText(1)));

    EXPECT_EQ(BV_OK, mode.put_FirstValue(11));
    EXPECT_EQ(BV_OK, mode.put_NextValue(12));
    EXPECT_EQ(BV_FAIL, mode.put_NextValue(13));
    EXPECT_EQ(0, mode.getItemValue(0));
    EXPECT_EQ(11, mode.getItemValue(1));
    EXPECT_EQ(12, mode.getItemValue(2));
    // The selection (value 0) followed the first item renumbered.
    EXPECT_EQ(11, mode.getValue());
}

TEST_F(BvEnumTest, RecreatedListIsBlankAndResetsValues)
{
    // Recreation makes every item visible with value 0 and empty texts, and it resets both value
    // and default to 0.
    EXPECT_EQ(BV_OK, mode.recreateItems(3));
    EXPECT_EQ(3u, mode.getItemNum());
    EXPECT_EQ(0, mode.getValue());
    EXPECT_EQ(0, mode.getDefaultValue());
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(1ul, mode.getItemVisible(i));
        EXPECT_EQ(0, mode.getItemValue(i));
        EXPECT_EQ("", str(mode.getItemText(i)));
    }
    EXPECT_EQ(BV_OK, mode.put_ListSize(0));
    EXPECT_EQ(0u, mode.getItemNum());
    // With an empty list no value can be selected. A negative size is refused and the count stays
    // 0.
    EXPECT_EQ(BV_FAIL, mode.put_Value(0));
    EXPECT_EQ(BV_FAIL, mode.put_ListSize(-1));
    EXPECT_EQ(0u, mode.getItemNum());
}

TEST_F(BvEnumTest, DestroyedListAnswersEmptyWithoutFailing)
{
    // After destroyArray the getters answer empty or zero instead of failing. get_Text succeeds
    // and overwrites "x" with an empty text.
    mode.destroyArray();
    EXPECT_EQ(0u, mode.getItemNum());
    EXPECT_EQ("", str(mode.getSelectionText()));
    EXPECT_EQ("", str(mode.getItemDisplayText(0)));
    EXPECT_EQ(0, mode.getItemValue(0));
    EXPECT_EQ(BV_FAIL, mode.put_Value(2));
    CMetaString text("x");
    EXPECT_EQ(BV_OK, mode.get_Text(text));
    EXPECT_EQ("", str(text));

    // A default-constructed enumeration has no list either, so iteration cannot start.
    BV_ENUM bare;
    EXPECT_EQ("", str(bare.getItemText(0)));
    EXPECT_EQ(BV_FAIL, bare.get_FirstText(text));
}

TEST_F(BvEnumTest, FindItemCountsHiddenItems)
{
    // findItem searches hidden items too; on failure it leaves the out index unchanged.
    mode.showAllItems(0);
    unsigned int index = 99;
    EXPECT_EQ(BV_OK, mode.findItem(2, &index));
    EXPECT_EQ(1u, index);
    EXPECT_EQ(BV_FAIL, mode.findItem(3, &index));
    EXPECT_EQ(1u, index);
}

TEST_F(BvEnumTest, CopiesCarryItemsValuesAndVisibility)
{
    // Item 0 is hidden and given a distinct display text, so the copy can be checked for both.
    mode.setItem(0, 0, 1, CMetaString("A"), CMetaString("Ay"));
    BV_ENUM copy(mode);
    // The copy holds its own reference on the same host.
    EXPECT_EQ(2, host.references());
    EXPECT_EQ(2u, copy.getItemNum());
    EXPECT_EQ(0ul, copy.getItemVisible(0));
    EXPECT_EQ("Ay", str(copy.getItemDisplayText(0)));
    EXPECT_EQ(2, copy.getValue());
    EXPECT_EQ(1, copy.getDefaultValue());
    EXPECT_EQ(BV_OK, copy.put_Value(2));
    EXPECT_EQ(0, log.calls); // no callback in a copy

    // The target starts with three items, so the two-item result shows its list was replaced
    // rather than merged.
    BV_ENUM target(nullptr, CMetaString("T"), 0, 0, 3, 0, "x", 1, "y", 2, "z");
    target = mode;
    EXPECT_EQ(2u, target.getItemNum());
    EXPECT_EQ("Mode", str(target.getName()));
    EXPECT_EQ("B", str(target.getSelectionText()));
    // Self-assignment must leave the items and the selection intact.
    target = target;
    EXPECT_EQ("B", str(target.getSelectionText()));
}

} // namespace
