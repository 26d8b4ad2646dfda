/*
 * Tests the entry interface against one fixed project text: walks by tag and over all child
 * elements, lookup by the Name attribute, out-pointer and null handling, integer attributes, name
 * checks, append, duplicate, remove, lifetime after the storage is released, and use from several
 * threads. SetUp builds a fresh storage and root for every test, so no change carries over from
 * one test to the next.
 */
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "XmlTestSupport.h"

namespace {

// The comment and processing instruction before the first Component must be skipped by the walks.
// B and b differ only in case, the last Component has no Name, Other breaks the Component run,
// Pins and the inner Outputs hold pins that lookup must not reach, and Group nests a Group holding
// a Property with the same name.
char const* const PROJECT = R"(<?xml version="1.0"?>
<Root>
  <!-- Component -->
  <?Component not an element?>
  <Component Name="A">
    <Outputs>
      <Output Name="out1" Where="wrapped"/>
      <Output Name="out2"/>
      <Outputs><Output Name="tooDeep"/></Outputs>
    </Outputs>
    <Inputs><Input Name="in1"/></Inputs>
    <Output Name="out1" Where="direct"/>
    <Pins><Output Name="otherWrapper"/></Pins>
  </Component>
  <Component Name="B"/>
  <Component Name="b"/>
  <Other/>
  <Component Name="C"/>
  <Component/>
  <Group Name="Member">
    <Group Name="Nested"><Property Name="Deep"/><Property Name="Own" Where="nested"/></Group>
    <Property Name="Own" Where="own"/>
  </Group>
</Root>)";

class XmlEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp stops the test before its body runs.
        m_storage = StorageRef(CreateXmlStorageFromText(PROJECT));
        ASSERT_TRUE(m_storage);
        ASSERT_EQ(BV_OK, m_storage->GetRoot(m_root.receive()));
    }

    // The "Name" attributes met along GetFirstChild/GetNextSibling of tag.
    std::vector<std::string> namesOf(IXmlEntry* parent, char const* tag)
    {
        std::vector<std::string> names;
        EntryRef current;
        BVRESULT result = parent->GetFirstChild(tag, current.receive());
        while (result == BV_OK) {
            // AttributeOf yields "<absent>" for a missing Name, so the nameless Component shows up
            // as that text.
            names.push_back(AttributeOf(current.get(), "Name"));
            EntryRef next;
            result = current->GetNextSibling(tag, next.receive());
            // Each step must set the out pointer exactly when it returns BV_OK.
            EXPECT_EQ(result == BV_OK, next.get() != nullptr);
            current = std::move(next);
        }
        // The walk has to end on BV_NOTFOUND, not on some other error code.
        EXPECT_EQ(BV_NOTFOUND, result);
        return names;
    }

    EntryRef named(IXmlEntry* parent, char const* tag, char const* name)
    {
        EntryRef found;
        // The result code is ignored: a failed lookup leaves found empty, because lookups clear
        // the out pointer.
        parent->FindChildByName(tag, name, found.receive());
        return found;
    }

    StorageRef m_storage;
    EntryRef m_root;
};

TEST_F(XmlEntryTest, ChildAndSiblingWalkVisitsOneTagInDocumentOrder)
{
    // Other lies between b and C and does not appear, so the walk matches the tag and skips other
    // elements.
    std::vector<std::string> const expected{"A", "B", "b", "C", "<absent>"};
    EXPECT_EQ(expected, namesOf(m_root.get(), "Component"));
    // An unknown tag fails on the first call, which gives an empty list.
    EXPECT_TRUE(namesOf(m_root.get(), "Missing").empty());
}

TEST_F(XmlEntryTest, ElementWalkVisitsEveryTagAndSkipsOtherNodes)
{
    std::vector<std::string> tags;
    EntryRef current;
    BVRESULT result = m_root->GetFirstElement(current.receive());
    while (result == BV_OK) {
        tags.push_back(TagOf(current.get()));
        EntryRef next;
        result = current->GetNextElement(next.receive());
        current = std::move(next);
    }
    EXPECT_EQ(BV_NOTFOUND, result);
    // Seven tags, all direct children of Root: the comment, the processing instruction and the
    // elements nested in A or Group are absent.
    EXPECT_EQ((std::vector<std::string>{"Component", "Component", "Component", "Other",
                                        "Component", "Component", "Group"}),
              tags);

    EntryRef other = named(m_root.get(), "Other", "");
    // Other has no Name attribute, so an empty name does not match it.
    EXPECT_FALSE(other);   // no "Name" attribute is not an empty name
    ASSERT_EQ(BV_OK, m_root->GetFirstChild("Other", other.receive()));
    EntryRef none;
    // An element with no element children yields BV_NOTFOUND and leaves the holder empty.
    EXPECT_EQ(BV_NOTFOUND, other->GetFirstElement(none.receive()));
    EXPECT_EQ(nullptr, none.get());
}

TEST_F(XmlEntryTest, FindByNameComparesBytesExactly)
{
    struct Case
    {
        char const* name;
        bool found;
    } const cases[] = {
        {"B", true}, {"b", true}, {"B ", false}, {" B", false}, {"", false}, {"D", false},
    };
    for (Case const& c : cases) {
        EntryRef found = named(m_root.get(), "Component", c.name);
        EXPECT_EQ(c.found, static_cast<bool>(found)) << '"' << c.name << '"';
        if (found) {
            // Confirms that the entry found carries exactly the name asked for and not the other
            // case variant.
            EXPECT_EQ(c.name, AttributeOf(found.get(), "Name"));
        }
    }
}

TEST_F(XmlEntryTest, FindByNameReachesPinsInsidePluralWrappersOnly)
{
    EntryRef component = named(m_root.get(), "Component", "A");
    ASSERT_TRUE(component);
    struct Case
    {
        char const* tag;
        char const* name;
        char const* where;   // null: not found
    } const cases[] = {
        {"Output", "out1", "direct"},   // the direct child wins over the wrapped one
        {"Output", "out2", "<absent>"},
        {"Input", "in1", "<absent>"},
        {"Output", "tooDeep", nullptr},
        {"Output", "otherWrapper", nullptr},
    };
    // "<absent>" means the pin was found but has no Where attribute. tooDeep sits two wrapper
    // levels down, and otherWrapper sits in Pins, which is not named after Output.
    for (Case const& c : cases) {
        EntryRef pin = named(component.get(), c.tag, c.name);
        ASSERT_EQ(c.where != nullptr, static_cast<bool>(pin)) << c.name;
        if (pin) {
            EXPECT_EQ(c.name, AttributeOf(pin.get(), "Name"));
            EXPECT_EQ(c.where, AttributeOf(pin.get(), "Where"));
        }
    }
}

TEST_F(XmlEntryTest, PropertyLookupOnGroupNeverReachesNestedGroup)
{
    EntryRef group = named(m_root.get(), "Group", "Member");
    ASSERT_TRUE(group);
    EntryRef own = named(group.get(), "Property", "Own");
    ASSERT_TRUE(own);
    // The Property directly under Member is found, not the one with the same name in Nested.
    EXPECT_EQ("own", AttributeOf(own.get(), "Where"));
    // Deep lives only inside the nested Group, and lookup on Member does not descend into it.
    EXPECT_FALSE(named(group.get(), "Property", "Deep"));
    EXPECT_TRUE(named(group.get(), "Group", "Nested"));
}

TEST_F(XmlEntryTest, LookupsClearTheOutPointerAndRefuseNullOnes)
{
    // stale starts out non-null so the test can see each failed lookup overwrite it with null.
    IXmlEntry* stale = m_root.get();
    EXPECT_EQ(BV_NOTFOUND, m_root->GetFirstChild("Missing", &stale));
    EXPECT_EQ(nullptr, stale);
    stale = m_root.get();
    EXPECT_EQ(BV_NOTFOUND, m_root->FindChildByName("Component", "Missing", &stale));
    EXPECT_EQ(nullptr, stale);
    stale = m_root.get();
    // The root is the document element, so it has no element sibling.
    EXPECT_EQ(BV_NOTFOUND, m_root->GetNextElement(&stale));   // the root has no sibling
    EXPECT_EQ(nullptr, stale);

    // A null out pointer is reported as BV_FAIL, which is a different code from the BV_NOTFOUND of
    // a lookup that finds nothing.
    EXPECT_EQ(BV_FAIL, m_root->GetFirstChild("Component", nullptr));
    EXPECT_EQ(BV_FAIL, m_root->FindChildByName("Component", "A", nullptr));
    EXPECT_EQ(BV_FAIL, m_root->GetFirstElement(nullptr));
    EXPECT_EQ(BV_FAIL, m_root->AppendChild("New", nullptr));
    EXPECT_EQ(BV_FAIL, m_root->Duplicate(nullptr));
}

TEST_F(XmlEntryTest, AbsentAttributeLeavesTargetsUntouched)
{
    CMetaString text("kept");
    int number = 17;
    long long wide = -5;
    // Only failure is checked here, not which failure code is returned.
    EXPECT_NE(BV_OK, m_root->GetAttribute("Missing", text));
    EXPECT_NE(BV_OK, m_root->GetAttributeInt("Missing", &number));
    EXPECT_NE(BV_OK, m_root->GetAttributeInt64("Missing", &wide));
    EXPECT_STREQ("kept", text.charArray());
    EXPECT_EQ(17, number);
    EXPECT_EQ(-5, wide);
}

TEST_F(XmlEntryTest, IntegersRoundTripAtTheirLimits)
{
    for (int value : {INT_MIN, -1, 0, 1, INT_MAX}) {
        ASSERT_EQ(BV_OK, m_root->SetAttributeInt("Value", value));
        // read starts at a value other than the expected one, so a read that writes nothing is
        // caught.
        int read = value == 0 ? 1 : 0;
        ASSERT_EQ(BV_OK, m_root->GetAttributeInt("Value", &read));
        EXPECT_EQ(value, read);
    }
    // (1LL << 53) + 1 is the smallest positive integer a double cannot hold exactly, so any round
    // trip through double would change it.
    for (long long value : {static_cast<long long>(INT64_MIN), -1LL, (1LL << 53) + 1,
                            static_cast<long long>(INT64_MAX)}) {
        ASSERT_EQ(BV_OK, m_root->SetAttributeInt64("Value", value));
        long long read = 0;
        ASSERT_EQ(BV_OK, m_root->GetAttributeInt64("Value", &read));
        EXPECT_EQ(value, read);
    }
    // Replaced, not added: the document holds one attribute of the name.
    std::string const text = TextOf(m_storage.get());
    // The first and last positions of "Value=" are the same, so the repeated sets replaced the
    // attribute and did not add copies.
    EXPECT_EQ(text.find("Value="), text.rfind("Value="));
}

TEST_F(XmlEntryTest, AttributeTextIsReadAsNumberOnlyWhenItIsOne)
{
    int const KEEP32 = 4711;
    long long const KEEP64 = -4711;
    // The cases show the rules: surrounding whitespace and a plus sign are accepted; hex up to 32
    // bits reads as int, so 0xFFFFFFFF gives -1; decimal outside int range is refused for int but
    // read as 64-bit; one past INT64_MAX or below INT64_MIN fails both; a sign before hex, a bare
    // "0x", a fraction or trailing letters are refused.
    struct Case
    {
        char const* text;
        bool ok32;
        int value32;
        bool ok64;
        long long value64;
    } const cases[] = {
        {"42", true, 42, true, 42},
        {" -7\n", true, -7, true, -7},
        {"+7", true, 7, true, 7},
        {"0x1F", true, 31, true, 31},
        {"0xFFFFFFFF", true, -1, true, 0xFFFFFFFFLL},
        {"0x100000000", false, 0, true, 0x100000000LL},
        {"2147483648", false, 0, true, 2147483648LL},
        {"-2147483649", false, 0, true, -2147483649LL},
        {"9223372036854775808", false, 0, false, 0},
        {"-9223372036854775809", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"abc", false, 0, false, 0},
        {"12abc", false, 0, false, 0},
        {"1.5", false, 0, false, 0},
        {"0x", false, 0, false, 0},
        {"-0x5", false, 0, false, 0},
        {"- 5", false, 0, false, 0},
    };
    for (Case const& c : cases) {
        ASSERT_EQ(BV_OK, m_root->SetAttribute("Value", c.text));
        // The KEEP values are sentinels that show a failed read leaves its target untouched.
        int value32 = KEEP32;
        long long value64 = KEEP64;
        EXPECT_EQ(c.ok32, m_root->GetAttributeInt("Value", &value32) == BV_OK) << c.text;
        EXPECT_EQ(c.ok32 ? c.value32 : KEEP32, value32) << c.text;
        EXPECT_EQ(c.ok64, m_root->GetAttributeInt64("Value", &value64) == BV_OK) << c.text;
        EXPECT_EQ(c.ok64 ? c.value64 : KEEP64, value64) << c.text;
    }
}

TEST_F(XmlEntryTest, NamesThatCannotBeWrittenAreRefused)
{
    // An empty name, names with a space or tab, and names holding a markup character are all
    // refused.
    for (char const* name : {"", "two words", "a<b", "a&b", "a\"b", "a=b", "a/b", "tab\t"}) {
        IXmlEntry* child = m_root.get();
        // child starts out non-null so clearing it on failure is visible.
        EXPECT_EQ(BV_FAIL, m_root->AppendChild(name, &child)) << name;
        EXPECT_EQ(nullptr, child);
        EXPECT_EQ(BV_FAIL, m_root->SetAttribute(name, "x")) << name;
        EXPECT_EQ(BV_FAIL, m_root->SetAttributeInt(name, 1)) << name;
    }
    EXPECT_EQ(nullptr, CreateEmptyXmlStorage(""));
    // The document text still parses after all these attempts, so no refused name reached the
    // tree.
    StorageRef reloaded(CreateXmlStorageFromText(TextOf(m_storage.get()).c_str()));
    EXPECT_TRUE(reloaded);
}

TEST_F(XmlEntryTest, AppendedChildComesLastWithItsAttributes)
{
    EntryRef child;
    ASSERT_EQ(BV_OK, m_root->AppendChild("Component", child.receive()));
    ASSERT_EQ(BV_OK, child->SetAttribute("Name", "Appended"));
    std::vector<std::string> const names = namesOf(m_root.get(), "Component");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ("Appended", names.back());
    EntryRef last;
    // Group is the last element of Root in PROJECT, so its next element has to be the appended
    // child.
    ASSERT_EQ(BV_OK, m_root->GetFirstChild("Group", last.receive()));
    EntryRef next;
    ASSERT_EQ(BV_OK, last->GetNextElement(next.receive()));
    EXPECT_EQ("Appended", AttributeOf(next.get(), "Name"));
}

TEST_F(XmlEntryTest, DuplicateCopiesTheSubtreeToTheEndOfTheSameParent)
{
    EntryRef original = named(m_root.get(), "Component", "A");
    ASSERT_TRUE(original);
    EntryRef copy;
    ASSERT_EQ(BV_OK, original->Duplicate(copy.receive()));
    // Renaming the copy leaves the original named A, so the copy is a separate node.
    ASSERT_EQ(BV_OK, copy->SetAttribute("Name", "A2"));
    EXPECT_EQ("A", AttributeOf(original.get(), "Name"));
    // The copy keeps the wrapped pin, so children were copied along with the element.
    EntryRef pin = named(copy.get(), "Output", "out2");
    EXPECT_TRUE(pin);

    std::vector<std::string> const names = namesOf(m_root.get(), "Component");
    EXPECT_EQ((std::vector<std::string>{"A", "B", "b", "C", "<absent>", "A2"}), names);

    IXmlEntry* rootCopy = m_root.get();
    // The root has no parent element to hold a copy, so Duplicate fails and clears the out
    // pointer.
    EXPECT_EQ(BV_FAIL, m_root->Duplicate(&rootCopy));
    EXPECT_EQ(nullptr, rootCopy);
}

TEST_F(XmlEntryTest, RemovingAChildKillsEveryHandleIntoItsSubtree)
{
    EntryRef component = named(m_root.get(), "Component", "A");
    EntryRef pin = named(component.get(), "Output", "out2");
    ASSERT_TRUE(pin);
    ASSERT_EQ(BV_OK, m_root->RemoveChild(component.get()));

    EXPECT_FALSE(named(m_root.get(), "Component", "A"));
    CMetaString name("kept");
    // A handle into the removed subtree returns BV_FAIL and leaves its target string untouched.
    EXPECT_EQ(BV_FAIL, pin->GetAttribute("Name", name));
    EXPECT_STREQ("kept", name.charArray());
    EXPECT_EQ(BV_FAIL, component->SetAttribute("Name", "x"));
    EntryRef child;
    EXPECT_EQ(BV_FAIL, component->AppendChild("Child", child.receive()));
    // A second removal of the same handle fails because it is no longer a child.
    EXPECT_EQ(BV_FAIL, m_root->RemoveChild(component.get()));
    // Other elements stay reachable.
    EXPECT_TRUE(named(m_root.get(), "Component", "B"));
}

TEST_F(XmlEntryTest, RemoveRefusesWhatIsNotADirectChild)
{
    EntryRef component = named(m_root.get(), "Component", "A");
    EntryRef pin = named(component.get(), "Output", "out2");
    StorageRef otherStorage(CreateXmlStorageFromText(PROJECT));
    EntryRef otherRoot;
    ASSERT_EQ(BV_OK, otherStorage->GetRoot(otherRoot.receive()));
    EntryRef foreign = named(otherRoot.get(), "Component", "A");
    ASSERT_TRUE(pin && foreign);

    EXPECT_EQ(BV_FAIL, m_root->RemoveChild(pin.get()));       // grandchild
    EXPECT_EQ(BV_FAIL, m_root->RemoveChild(m_root.get()));    // itself
    EXPECT_EQ(BV_FAIL, m_root->RemoveChild(foreign.get()));   // another document
    EXPECT_EQ(BV_FAIL, m_root->RemoveChild(nullptr));
    // The refused removals left the pin and the other document unchanged.
    EXPECT_EQ("out2", AttributeOf(pin.get(), "Name"));
    EXPECT_TRUE(named(otherRoot.get(), "Component", "A"));
}

TEST_F(XmlEntryTest, EntriesOutliveTheReleasedStorage)
{
    EntryRef component = named(m_root.get(), "Component", "B");
    ASSERT_TRUE(component);
    // The storage and the root are released, and the component handle alone keeps the document
    // alive.
    m_storage.reset();
    m_root.reset();
    EXPECT_EQ("B", AttributeOf(component.get(), "Name"));
    EntryRef child;
    EXPECT_EQ(BV_OK, component->AppendChild("Child", child.receive()));
    // The holder owns one reference, so AddRef returns 2 and Release brings it back to 1.
    EXPECT_EQ(2u, child->AddRef());
    EXPECT_EQ(1u, child->Release());
    // LeakSanitizer checks that the last release frees the document.
}

TEST_F(XmlEntryTest, OneDocumentServesSeveralThreads)
{
    constexpr int THREADS = 4;
    constexpr int CHILDREN = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // Four threads append and look up on one document at the same time, each thread under its
        // own Worker element.
        threads.emplace_back([this, t] {
            EntryRef parent;
            // A failed ASSERT inside the lambda returns only from the lambda, not from the test.
            ASSERT_EQ(BV_OK, m_root->AppendChild("Worker", parent.receive()));
            for (int i = 0; i < CHILDREN; ++i) {
                EntryRef child;
                ASSERT_EQ(BV_OK, parent->AppendChild("Item", child.receive()));
                // t * CHILDREN + i gives each item a distinct index, from 0 up to 799.
                ASSERT_EQ(BV_OK, child->SetAttributeInt("Index", t * CHILDREN + i));
                // A read runs between the writes so that lookups meet appends from the other
                // threads.
                EXPECT_TRUE(named(m_root.get(), "Component", "C"));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EntryRef worker;
    int items = 0;
    BVRESULT result = m_root->GetFirstChild("Worker", worker.receive());
    while (result == BV_OK) {
        items += static_cast<int>(namesOf(worker.get(), "Item").size());
        EntryRef next;
        result = worker->GetNextSibling("Worker", next.receive());
        worker = std::move(next);
    }
    // 4 threads times 200 items each gives 800 items, so no append was lost.
    EXPECT_EQ(THREADS * CHILDREN, items);
}

} // namespace
