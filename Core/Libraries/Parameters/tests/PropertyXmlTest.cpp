/*
 * Tests how the four parameter classes save themselves into the Property children of a component
 * entry, and how they load and translate themselves from them. Each test builds a TestDocument
 * from text made by document(), calls Load, load, Save, save or Translate on a parameter, and then
 * checks the parameter's getters or the document's Property attributes and Value children.
 * Table-driven cases set a starting state, including access flags, before loading. The round-trip
 * test saves four parameters to a temporary file and loads them into fresh parameters that start
 * with different values.
 */
#include <cstdio>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ParameterTestSupport.h"

namespace {

std::string document(std::string const& inner, char const* entryAttributes = "")
{
    // The entry attributes follow the space after Component, so the empty default produces
    // "<Component >".
    return std::string("<Component ") + entryAttributes + ">" + inner + "</Component>";
}

// --- integers and booleans ----------------------------------------------

struct IntLoadCase
{
    char const* what;
    char const* xml; // children of the component entry
    // Access flags set on the parameter before the load.
    unsigned int flagsBefore;
    // The state the parameter must have after the load.
    long long value, defaultValue, min, max;
    unsigned int flags;
};

TEST(BvPropertyXmlTest, IntegerLoadKeepsValuesTheRangeRejects)
{
    // The parameter starts at value 4, default 6, range 0..10, quantum 2.
    IntLoadCase const cases[] = {
        {"values are quantised", R"(<Property Name="Level" Current="7" Default="9"/>)", 0, 6, 8, 0, 10, 0},
        {"outside value keeps previous, range taken",
         R"(<Property Name="Level" Current="50" Min="-5" Max="20"/>)", 0, 4, 6, -5, 20, 0},
        {"crossed bounds accepted as read", R"(<Property Name="Level" Min="8" Max="2"/>)", 0, 4, 6, 8, 2, 0},
        {"negative value truncated toward zero", R"(<Property Name="Level" Min="-10" Current="-7"/>)", 0,
         -6, 6, -10, 10, 0},
        {"flags read", R"(<Property Name="Level" AccessFlags="3"/>)", 0x2, 4, 6, 0, 10, 3},
        {"not-stored flags kept", R"(<Property Name="Level" AccessFlags="1" Current="8"/>)", 0x200, 8, 6, 0,
         10, 0x200},
        {"unreadable number ignored", R"(<Property Name="Level" Current="abc" Default="8"/>)", 0, 4, 8, 0, 10,
         0},
        {"64-bit numbers", R"(<Property Name="Level" Max="8589934602" Current="8589934600"/>)", 0,
         8589934600LL, 6, 0, 8589934602LL, 0},
        {"other name ignored", R"(<Property Name="level" Current="8" AccessFlags="1"/>)", 0, 4, 6, 0, 10, 0},
        {"no property", R"(<Other Name="Level" Current="8"/>)", 0, 4, 6, 0, 10, 0},
    };
    // In the first case, with quantum 2, Current 7 and Default 9 come out as 6 and 8, and in the
    // negative case -7 becomes -6, so quantising rounds toward zero. In the second case 50 falls
    // outside the new range -5..20 and is dropped while the range is still taken. The name match
    // is case-sensitive, so "level" is ignored.
    for (IntLoadCase const& c : cases) {
        SCOPED_TRACE(c.what);
        TestDocument doc(document(c.xml).c_str());
        ASSERT_TRUE(doc.valid());
        RecordingHost host;
        // The last argument is the quantum 2. The host and the callback are there only to show
        // that Load notifies neither.
        BV_INT level(&host, CMetaString("Level"), 4, 6, 0, 10, 2);
        CallbackLog log;
        level.put_ApplyCallback(&log, recordCallback);
        level.setAccessFlags(c.flagsBefore);
        level.Load(doc.entry());
        EXPECT_EQ(c.value, level.getValue64());
        EXPECT_EQ(c.defaultValue, level.getDefaultValue64());
        EXPECT_EQ(c.min, level.getMin64());
        EXPECT_EQ(c.max, level.getMax64());
        EXPECT_EQ(c.flags, level.getAccessFlags());
        // Loading calls neither the apply callback nor the host.
        EXPECT_EQ(0, log.calls);
        EXPECT_EQ(0, host.notifications());
    }
}

TEST(BvPropertyXmlTest, BooleanLoadTakesFlagsAlwaysAndNormalises)
{
    struct Case
    {
        char const* xml;
        unsigned int flagsBefore;
        int value, defaultValue;
        unsigned int flags;
    } const cases[] = {
        {R"(<Property Name="Mute" AccessFlags="5" Current="7" Default="0"/>)", 0x200, 1, 0, 5},
        {R"(<Property Name="Mute" Current="-2"/>)", 0, 1, 1, 0},
        {R"(<Property Name="Mute"/>)", 0x200, 0, 1, 0x200},
    };
    // Any nonzero number loads as 1, and the constructor's default 5 is kept as 1. Unlike BV_INT,
    // an AccessFlags attribute replaces flags that include 0x200. With no AccessFlags attribute
    // the flags stay as set.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        TestDocument doc(document(c.xml).c_str());
        BV_BOOL mute(nullptr, CMetaString("Mute"), 0, 5);
        mute.setAccessFlags(c.flagsBefore);
        mute.load(doc.entry());
        EXPECT_EQ(c.value, mute.getValue());
        EXPECT_EQ(c.defaultValue, mute.getDefaultValue());
        EXPECT_EQ(c.flags, mute.getAccessFlags());
    }
}

TEST(BvPropertyXmlTest, IntegerSaveCreatesACompleteElement)
{
    TestDocument doc("<Component/>");
    // Current 2^33+2 and the range of plus or minus 2^40 need more than 32 bits, so the save must
    // write 64-bit numbers.
    BV_INT level(nullptr, CMetaString("Level"), (1LL << 33) + 2, -4, -(1LL << 40), 1LL << 40, 2);
    level.setAccessFlags(0x80000001u);
    level.Save(doc.entry());
    EXPECT_EQ(1, doc.propertyCount());
    EXPECT_EQ("Level", doc.text("Level", "Name"));
    // Only the low bit of 0x80000001 is saved.
    EXPECT_EQ(1, doc.number("Level", "AccessFlags"));
    EXPECT_EQ((1LL << 33) + 2, doc.number("Level", "Current"));
    EXPECT_EQ(-4, doc.number("Level", "Default"));
    EXPECT_EQ(-(1LL << 40), doc.number("Level", "Min"));
    EXPECT_EQ(1LL << 40, doc.number("Level", "Max"));
    // No DisplayText attribute is written.
    EXPECT_EQ(std::nullopt, doc.text("Level", "DisplayText"));
}

TEST(BvPropertyXmlTest, BooleanSaveWritesNoRange)
{
    TestDocument doc("<Component/>");
    BV_BOOL mute(nullptr, CMetaString("Mute"), 1, 0);
    mute.save(doc.entry());
    EXPECT_EQ(1, doc.number("Mute", "Current"));
    EXPECT_EQ(0, doc.number("Mute", "Default"));
    EXPECT_EQ(0, doc.number("Mute", "AccessFlags"));
    EXPECT_EQ(std::nullopt, doc.number("Mute", "Min"));
    EXPECT_EQ(std::nullopt, doc.number("Mute", "Max"));
}

// --- rules every class shares --------------------------------------------

class BvPropertyEveryClassTest : public ::testing::Test
{
protected:
    // Every fixture parameter is named P, so each save is read back under "P". The integer and
    // enumeration hold 4, the boolean 1 and the text 0.
    BV_INT integer{nullptr, CMetaString("P"), 4, 4, 0, 10, 1};
    BV_BOOL boolean{nullptr, CMetaString("P"), 1, 1};
    BV_ENUM enumeration{nullptr, CMetaString("P"), 4, 4, 1, 4, "four"};
    BV_TEXT text{nullptr, CMetaString("P"), 0, 0, 1, 4, "four"};

    std::vector<std::pair<char const*, IxParameter*>> parameters()
    {
        return {{"BV_INT", &integer}, {"BV_BOOL", &boolean}, {"BV_ENUM", &enumeration}, {"BV_TEXT", &text}};
    }
};

TEST_F(BvPropertyEveryClassTest, NotStoredParameterWritesNothing)
{
    for (auto const& [name, parameter] : parameters()) {
        SCOPED_TRACE(name);
        TestDocument doc("<Component/>");
        // With 0x200 among the flags, Save adds no Property element at all.
        parameter->put_AccessFlags(0x201);
        parameter->Save(doc.entry());
        EXPECT_EQ(0, doc.propertyCount());
    }
}

TEST_F(BvPropertyEveryClassTest, RunTimeChangeBitIsNeverSaved)
{
    for (auto const& [name, parameter] : parameters()) {
        SCOPED_TRACE(name);
        TestDocument doc("<Component/>");
        parameter->put_AccessFlags(static_cast<int>(0x80000003u));
        parameter->Save(doc.entry());
        EXPECT_EQ(3, doc.number("P", "AccessFlags"));
    }
}

TEST_F(BvPropertyEveryClassTest, UpdateOnlyEntryAddsNoElementButUpdatesExisting)
{
    for (auto const& [name, parameter] : parameters()) {
        SCOPED_TRACE(name);
        // AccessFlags 8 on the component entry stops Save from adding an element for P, so only Q
        // remains.
        TestDocument absent(document(R"(<Property Name="Q" Current="9"/>)", R"(AccessFlags="8")").c_str());
        parameter->Save(absent.entry());
        EXPECT_EQ(1, absent.propertyCount());

        TestDocument present(
            document(R"(<Property Name="P" Current="9" Extra="kept"><Note/></Property>)", R"(AccessFlags="9")")
                .c_str());
        // With AccessFlags 9 and a P element present, Save rewrites Current but keeps the unknown
        // attribute and the Note child.
        parameter->Save(present.entry());
        EXPECT_EQ(1, present.propertyCount());
        // The expected Current is each parameter's value: 0 for the text, 1 for the boolean and 4
        // for the integer and the enumeration.
        EXPECT_EQ(parameter == &text ? 0 : parameter == &boolean ? 1 : 4, present.number("P", "Current"));
        EXPECT_EQ("kept", present.text("P", "Extra"));
        EntryPtr element = present.property("P");
        IXmlEntry* note = nullptr;
        EXPECT_EQ(BV_OK, element->GetFirstChild(CMetaString("Note"), &note));
        // Holding note in an EntryPtr releases the entry the check obtained.
        EntryPtr noteHolder(note);
    }
}

TEST_F(BvPropertyEveryClassTest, TranslateTakesDisplayTextOrEmptiesIt)
{
    for (auto const& [name, parameter] : parameters()) {
        SCOPED_TRACE(name);
        void* view = nullptr;
        ASSERT_EQ(BV_OK, parameter->QueryInterface(BVIID_IBvParameter, &view));
        auto* direct = static_cast<IBvParameter*>(view);
        TestDocument named(document(R"(<Property Name="P" DisplayText="Pegel"/>)").c_str());
        // A matching element's DisplayText replaces the display text.
        parameter->Translate(named.entry());
        EXPECT_EQ("Pegel", str(direct->getDisplayText()));

        TestDocument other(document(R"(<Property Name="O" DisplayText="Andere"/>)").c_str());
        // An element with another name leaves the display text as it was.
        parameter->Translate(other.entry());
        EXPECT_EQ("Pegel", str(direct->getDisplayText()));

        TestDocument bare(document(R"(<Property Name="P"/>)").c_str());
        // A matching element without DisplayText empties the display text instead of keeping
        // Pegel.
        parameter->Translate(bare.entry());
        EXPECT_EQ("", str(direct->getDisplayText()));

        // All three calls must accept a null entry and leave the parameter's name alone.
        parameter->Translate(nullptr);
        parameter->Load(nullptr);
        parameter->Save(nullptr);
        EXPECT_EQ("P", str(direct->getName()));
    }
}

// --- enumerations and texts ----------------------------------------------

struct EnumLoadCase
{
    char const* what;
    char const* xml;
    unsigned int flagsBefore;
    int value, defaultValue;
    unsigned int flags;
    // Expected getItemVisible for items 0 to 2.
    unsigned long visible[3];
    // Expected text and display text for items 0 to 2.
    char const* texts[3];
};

TEST(BvPropertyXmlTest, EnumerationLoadFollowsTheFilesItemsWithinTheList)
{
    // Items 1 "One", 2 "Two", 3 "Three" (3 hidden before the load), value 1,
    // default 2.
    EnumLoadCase const cases[] = {
        {"listed items stay, others hide, unknown index ignored",
         R"(<Property Name="Mode"><Value Index="2" Text="Deux"/><Value Index="9" Text="Neuf"/></Property>)", 0, 2,
         2, 0, {0, 1, 0}, {"One", "Deux", "Three"}},
        {"no Value children shows every item", R"(<Property Name="Mode" Current="3"/>)", 0, 3, 2, 0, {1, 1, 1},
         {"One", "Two", "Three"}},
        {"current that no item holds is ignored", R"(<Property Name="Mode" Current="5" Default="3"/>)", 0, 1, 3,
         0, {1, 1, 1}, {"One", "Two", "Three"}},
        {"current on an item the file hides is ignored",
         R"(<Property Name="Mode" Current="2"><Value Index="3" Text="Trois"/></Property>)", 0, 1, 3, 0, {0, 0, 1},
         {"One", "Two", "Trois"}},
        {"absent attributes inherit from the previous child",
         R"(<Property Name="Mode"><Value Index="1" Text="Uno"/><Value Index="3"/><Value Text="Zero"/></Property>)",
         0, 1, 1, 0, {1, 0, 1}, {"Uno", "Two", "Zero"}},
        {"fixed list keeps items and visibility, reads values",
         R"(<Property Name="Mode" AccessFlags="1" Current="3" Default="1"><Value Index="2" Text="Deux"/></Property>)",
         0x800, 1, 1, 0x801, {1, 1, 0}, {"One", "Two", "Three"}},
        {"file cannot clear the fixed bit", R"(<Property Name="Mode" AccessFlags="0" Current="2"/>)", 0x801, 2, 2,
         0x800, {1, 1, 0}, {"One", "Two", "Three"}},
        {"file can set the fixed bit",
         R"(<Property Name="Mode" AccessFlags="2048" Current="2"><Value Index="1" Text="Uno"/></Property>)", 0, 2, 2,
         0x800, {1, 1, 0}, {"One", "Two", "Three"}},
        {"unreadable current ignored", R"(<Property Name="Mode" Current="two"/>)", 0, 1, 2, 0, {1, 1, 1},
         {"One", "Two", "Three"}},
    };
    // In the inheritance case, the third Value has no Index and takes 3 from the child before it,
    // so item 3 becomes Zero, and item 2, never listed, is hidden. In the fixed-list case, Current
    // 3 is not taken because item 3 was hidden before the load, while Default 1 is taken. 2048 is
    // 0x800 written in decimal.
    for (EnumLoadCase const& c : cases) {
        SCOPED_TRACE(c.what);
        TestDocument doc(document(c.xml).c_str());
        ASSERT_TRUE(doc.valid());
        RecordingHost host;
        BV_ENUM mode(&host, CMetaString("Mode"), 1, 2, 3, 1, "One", 2, "Two", 3, "Three");
        CallbackLog log;
        mode.put_ApplyCallback(&log, recordCallback);
        // Hides the third item, value 3, before each load.
        mode.setItem(2, 0, 3, CMetaString("Three"), CMetaString("Three"));
        mode.setAccessFlags(c.flagsBefore);
        mode.load(doc.entry());
        EXPECT_EQ(c.value, mode.getValue());
        EXPECT_EQ(c.defaultValue, mode.getDefaultValue());
        EXPECT_EQ(c.flags, mode.getAccessFlags());
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.visible[i], mode.getItemVisible(i)) << "item " << i;
            EXPECT_EQ(c.texts[i], str(mode.getItemText(i))) << "item " << i;
            // Load sets the display text along with the text.
            EXPECT_EQ(c.texts[i], str(mode.getItemDisplayText(i))) << "item " << i;
        }
        // Loading never adds or removes items, even for the unknown index 9.
        EXPECT_EQ(3u, mode.getItemNum());
        EXPECT_EQ(0, log.calls);
        EXPECT_EQ(0, host.notifications());
    }
}

TEST(BvPropertyXmlTest, EnumerationLoadReadsSignedThirtyTwoBitValues)
{
    TestDocument doc(document(R"(<Property Name="Container" Current="-1" Default="0"/>)").c_str());
    // -1 is both an item value and the default, so a negative Current must be read as a signed
    // 32-bit number.
    BV_ENUM container(nullptr, CMetaString("Container"), 0, -1, 2, -1, "Unknown", 0, "MPEG-2 TS");
    container.load(doc.entry());
    EXPECT_EQ(-1, container.getValue());
    EXPECT_EQ(0, container.getDefaultValue());
}

TEST(BvPropertyXmlTest, EnumerationSaveListsVisibleItemsOnce)
{
    BV_ENUM mode(nullptr, CMetaString("Mode"), 1, 2, 3, 1, "One", 2, "Two", 3, "Three");
    // Hides item 1, value 2, which is also the default.
    mode.setItem(1, 0, 2, CMetaString("Two"), CMetaString("Two"));
    // Selects Three by its text, so the value becomes 3.
    mode.put_Text(CMetaString("Three"));

    TestDocument doc("<Component/>");
    mode.save(doc.entry());
    EXPECT_EQ(0, doc.number("Mode", "AccessFlags"));
    EXPECT_EQ(3, doc.number("Mode", "Current"));
    EXPECT_EQ(2, doc.number("Mode", "Default"));
    EXPECT_EQ(std::nullopt, doc.number("Mode", "Min"));
    EXPECT_EQ(std::nullopt, doc.number("Mode", "Max"));
    using Values = std::vector<std::pair<long long, std::string>>;
    // Only visible items are listed, each once, with the item's value as Index.
    EXPECT_EQ((Values{{1, "One"}, {3, "Three"}}), doc.values("Mode"));

    // A second save finds the children and rewrites the attributes only.
    mode.showAllItems(1);
    mode.put_Value(2);
    mode.save(doc.entry());
    EXPECT_EQ(2, doc.number("Mode", "Current"));
    EXPECT_EQ((Values{{1, "One"}, {3, "Three"}}), doc.values("Mode"));
}

TEST(BvPropertyXmlTest, EnumerationSaveWritesNoItemsForFixedOrEmptyLists)
{
    BV_ENUM fixed(nullptr, CMetaString("Fixed"), 1, 1, 2, 1, "One", 2, "Two");
    fixed.setAccessFlags(BV_ACCESS_FIXED_ITEMS);
    // An enumeration with no items at all.
    BV_ENUM empty(nullptr, CMetaString("Empty"), 0, 0, 0);
    TestDocument doc("<Component/>");
    fixed.save(doc.entry());
    empty.save(doc.entry());
    EXPECT_EQ(0x800, doc.number("Fixed", "AccessFlags"));
    EXPECT_EQ(1, doc.number("Fixed", "Current"));
    // The fixed bit is saved, but no Value children are written.
    EXPECT_TRUE(doc.values("Fixed").empty());
    EXPECT_EQ(0, doc.number("Empty", "Current"));
    EXPECT_TRUE(doc.values("Empty").empty());
}

TEST(BvPropertyXmlTest, EnumerationTranslateRenamesListedItemsOnly)
{
    TestDocument dict(document(R"(<Property Name="Mode" DisplayText="Modus">)"
                               R"(<Value Index="1" DisplayText="Eins"/><Value Index="3"/>)"
                               R"(<Value Index="7" DisplayText="Sieben"/></Property>)")
                          .c_str());
    BV_ENUM mode(nullptr, CMetaString("Mode"), 1, 1, 4, 1, "One", 2, "Two", 3, "Three", 4, "Four");
    // The child for index 7 matches no item and is ignored; items 2 and 4 are not listed and keep
    // their display texts.
    mode.translate(dict.entry());
    EXPECT_EQ("Modus", str(mode.getDisplayText()));
    // Item 3 inherits the display text of the child before it.
    char const* const expected[] = {"Eins", "Two", "Eins", "Four"};
    for (unsigned int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i], str(mode.getItemDisplayText(i))) << i;
        // Unlike load, translate leaves every item visible.
        EXPECT_EQ(1ul, mode.getItemVisible(i));
    }
    // Only display texts change; the item texts stay as constructed.
    EXPECT_EQ("One", str(mode.getItemText(0)));
}

TEST(BvPropertyXmlTest, TextSaveKeepsTheFilesIndexAndRewritesItsText)
{
    BV_TEXT path(nullptr, CMetaString("Path"), 0, 0, 1, 3, "input.txt");
    path.put_Text(CMetaString("new.ts"));
    using Values = std::vector<std::pair<long long, std::string>>;

    TestDocument existing(
        document(R"(<Property Name="Path"><Value Index="7" Text="old.ts"/><Value Index="8" Text="x"/></Property>)")
            .c_str());
    // The existing first Value child keeps its Index 7 and gets the new text; the second child is
    // left untouched.
    path.save(existing.entry());
    EXPECT_EQ((Values{{7, "new.ts"}, {8, "x"}}), existing.values("Path"));

    TestDocument fresh("<Component/>");
    path.save(fresh.entry());
    // Without an existing Value child, item 0's own value 3 becomes the Index.
    EXPECT_EQ((Values{{3, "new.ts"}}), fresh.values("Path"));

    TestDocument hidden("<Component/>");
    // With item 0 hidden, save writes Current 0 and no Value child.
    path.setItem(0, 0, 3, CMetaString("new.ts"), CMetaString("new.ts"));
    path.save(hidden.entry());
    EXPECT_EQ(0, hidden.number("Path", "Current"));
    EXPECT_TRUE(hidden.values("Path").empty());
}

TEST(BvPropertyXmlTest, TextLoadTakesTheTextOfItsItem)
{
    TestDocument doc(document(R"(<Property Name="Path"><Value Index="3" Text="/media/clip 1.ts"/></Property>)").c_str());
    BV_TEXT path(nullptr, CMetaString("Path"), 0, 0, 1, 3, "input.txt");
    // The Value child with Index 3, item 0's value, supplies the text.
    path.load(doc.entry());
    CMetaString text;
    path.get_Text(text);
    EXPECT_EQ("/media/clip 1.ts", str(text));
}

TEST(BvPropertyXmlTest, SavedFileLoadsBackIntoFreshParameters)
{
    StoragePtr storage(CreateEmptyXmlStorage("Component"));
    ASSERT_TRUE(storage);
    TestDocument out(std::move(storage));
    {
        BV_INT level(nullptr, CMetaString("Level"), -6, 2, -10, 10, 2);
        BV_BOOL mute(nullptr, CMetaString("Mute"), 1, 0);
        BV_ENUM mode(nullptr, CMetaString("Mode"), 2, 1, 3, 1, "One", 2, "Two", 3, "Three");
        // The text holds characters XML must escape, so the round trip checks escaping on save and
        // unescaping on load.
        BV_TEXT path(nullptr, CMetaString("Path"), 0, 0, 1, 0, "a <quoted> \"name\" & more");
        // Hides item 3, so the saved list has only One and Two.
        mode.setItem(2, 0, 3, CMetaString("Three"), CMetaString("Three"));
        level.setAccessFlags(0x2);
        for (IxParameter* p : std::initializer_list<IxParameter*>{&level, &mute, &mode, &path})
            p->Save(out.entry());
    }
    // The process id keeps concurrent runs from writing the same file.
    std::string const file = ::testing::TempDir() + "bvparams_roundtrip_" + std::to_string(getpid()) + ".xml";
    ASSERT_EQ(BV_OK, out.storage()->Save(CMetaString(file.c_str())));
    CMetaString path(file.c_str());
    TestDocument in(StoragePtr(CreateXmlStorage(path)));
    // The file is removed once parsed, before any assertion below can end the test.
    std::remove(file.c_str());
    ASSERT_TRUE(in.valid());

    // The fresh parameters start with other values, so each expectation proves the file supplied
    // it. Min -10 lies outside the starting range 0..1, and -6 survives quantum 2.
    BV_INT level(nullptr, CMetaString("Level"), 0, 0, 0, 1, 2);
    BV_BOOL mute(nullptr, CMetaString("Mute"), 0, 1);
    // Item texts 1, 2 and 3 are replaced by the saved One and Two, and item 3, absent from the
    // saved list, is hidden.
    BV_ENUM mode(nullptr, CMetaString("Mode"), 1, 1, 3, 1, "1", 2, "2", 3, "3");
    BV_TEXT text(nullptr, CMetaString("Path"), 0, 0, 1, 0, "");
    for (IxParameter* p : std::initializer_list<IxParameter*>{&level, &mute, &mode, &text})
        p->Load(in.entry());
    EXPECT_EQ(-6, level.getValue());
    EXPECT_EQ(2, level.getDefaultValue());
    EXPECT_EQ(-10, level.getMin());
    EXPECT_EQ(0x2u, level.getAccessFlags());
    EXPECT_EQ(1, mute.getValue());
    EXPECT_EQ(0, mute.getDefaultValue());
    EXPECT_EQ(2, mode.getValue());
    EXPECT_EQ("Two", str(mode.getSelectionText()));
    EXPECT_EQ(0ul, mode.getItemVisible(2));
    CMetaString loaded;
    text.get_Text(loaded);
    EXPECT_EQ("a <quoted> \"name\" & more", str(loaded));
}

} // namespace
