/*
 * Tests BV_TEXT, a parameter whose text lives in item 0 of its item list: construction, put_Text
 * called directly and through the text interface, and copying. The fixture builds one text
 * parameter owned by a RecordingHost. It installs recordCallback with a log that answers BV_FAIL,
 * so the tests can show that the callback's refusal does not stop the text from changing. Each
 * test then checks the callback log and the host's notification count.
 */
#include <gtest/gtest.h>

#include "ParameterTestSupport.h"

namespace {

class BvTextTest : public ::testing::Test
{
protected:
    RecordingHost host;
    // The 5 and 6 given for value and default do not survive: the first test expects both to read
    // 0, while the single item keeps value 3 and the text.
    BV_TEXT path{&host, CMetaString("Path"), 5, 6, 1, 3, "input.txt"};
    CallbackLog log;

    void SetUp() override
    {
        // The callback refuses, which put_Text is expected to disregard.
        log.answer = BV_FAIL;
        path.put_ApplyCallback(&log, recordCallback);
    }
};

TEST_F(BvTextTest, ConstructorKeepsTextInItemZeroAndClearsValues)
{
    EXPECT_EQ(BV_TYPE_TEXT, path.getType());
    EXPECT_EQ(0, path.getValue());
    EXPECT_EQ(0, path.getDefaultValue());
    EXPECT_EQ(1u, path.getItemNum());
    EXPECT_EQ(3, path.getItemValue(0));
    CMetaString text;
    EXPECT_EQ(BV_OK, path.get_Text(text));
    EXPECT_EQ("input.txt", str(text));
}

TEST_F(BvTextTest, PutTextCannotBeRefusedAndAnnouncesTheEnumView)
{
    EXPECT_EQ(BV_OK, path.put_Text(CMetaString("other file.ts")));
    EXPECT_EQ(1, log.calls);
    // The callback is told value 0, the parameter's value, not item 0's value 3.
    EXPECT_EQ(0, log.lastValue);
    EXPECT_EQ("other file.ts", log.lastText);
    EXPECT_EQ("other file.ts", str(path.getItemText(0)));
    EXPECT_EQ("other file.ts", str(path.getItemDisplayText(0)));
    EXPECT_EQ(1, host.notifications());
    // The host is told about the object's IxParameter as reached through its enumeration base, so
    // the expected pointer is cast the same way.
    EXPECT_EQ(static_cast<IxParameter*>(static_cast<IxParameterEnum*>(&path)), host.lastParameter());
    // Unlike an enumeration, a text does not mark itself changed.
    EXPECT_EQ(0u, path.getAccessFlags());
}

TEST_F(BvTextTest, PutTextWithoutItemsFailsButStillAnnounces)
{
    // With no items there is no item 0 to hold the text, so put_Text fails. The callback and the
    // host are still called, and get_Text then writes an empty string instead of leaving
    // "unchanged".
    path.recreateItems(0);
    EXPECT_EQ(BV_FAIL, path.put_Text(CMetaString("x")));
    EXPECT_EQ(1, log.calls);
    EXPECT_EQ(1, host.notifications());
    CMetaString text("unchanged");
    EXPECT_EQ(BV_OK, path.get_Text(text));
    EXPECT_EQ("", str(text));
}

TEST_F(BvTextTest, PutTextThroughTheTextViewIsTheTexts)
{
    void* view = nullptr;
    ASSERT_EQ(BV_OK, path.QueryInterface(BVIID_IxParameterText, &view));
    auto* asEnum = static_cast<IxParameterEnum*>(view);
    // A text that no item holds is still accepted and read back, so the call through this view
    // behaves as the text's own put_Text.
    EXPECT_EQ(BV_OK, asEnum->put_Text(CMetaString("no item has this text")));
    CMetaString text;
    asEnum->get_Text(text);
    EXPECT_EQ("no item has this text", str(text));
}

TEST_F(BvTextTest, CopiesCarryTheText)
{
    path.put_Text(CMetaString("copied"));
    BV_TEXT copy(path);
    EXPECT_EQ(BV_TYPE_TEXT, copy.getType());
    CMetaString text;
    copy.get_Text(text);
    EXPECT_EQ("copied", str(text));
    // One reference is held by path and one by the copy, so copying also takes a reference on the
    // owner's host.
    EXPECT_EQ(2, host.references());

    BV_TEXT target(nullptr, CMetaString("Other"), 0, 0, 2, 0, "a", 1, "b");
    // Assignment replaces target's two items with path's single item and its text.
    target = path;
    target.get_Text(text);
    EXPECT_EQ("copied", str(text));
    EXPECT_EQ(1u, target.getItemNum());
}

} // namespace
