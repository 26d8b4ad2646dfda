/*
 * Checks the interface handling that BV_INT, BV_BOOL, BV_ENUM and BV_TEXT share. It covers which
 * identifiers each answers through QueryInterface, the type code each reports, and that a
 * BV_TEXT's enumeration and text views are one object. subjects() pairs each fixture member with
 * the identifier set it must answer, and the first test sweeps identifiers 0 to 110 against that
 * set. Later tests cover access flags, name and display text, and owner queries on every class.
 * They also check that the owner's host is referenced when taken and released when the parameter
 * is destroyed or its owner is replaced.
 */
#include <set>

#include <gtest/gtest.h>

#include "ParameterTestSupport.h"

namespace {

// One object of each class, and the interfaces each answers.
struct Subject
{
    char const* name;
    IQueryInterface* object;
    // The identifiers for which QueryInterface must return BV_OK; every other identifier in the
    // sweep must give BV_NOINTERFACE.
    std::set<__BVIID__> answers;
};

class BvParameterInterfaceTest : public ::testing::Test
{
protected:
    BV_INT integer{nullptr, CMetaString("I"), 0, 0, 0, 10, 1};
    BV_BOOL boolean{nullptr, CMetaString("B"), 0, 0};
    BV_ENUM enumeration{nullptr, CMetaString("E"), 0, 0, 1, 0, "A"};
    BV_TEXT text{nullptr, CMetaString("T"), 0, 0, 1, 0, "t"};

    std::vector<Subject> subjects()
    {
        // Each set is compared exactly as listed; BV_TEXT's set is BV_ENUM's plus 15 and 21.
        return {
            {"BV_INT", static_cast<IxParameter*>(&integer), {0, 11, 12, 16, 17, 18}},
            {"BV_BOOL", static_cast<IxParameter*>(&boolean), {0, 11, 13, 16, 19}},
            {"BV_ENUM", static_cast<IxParameter*>(&enumeration), {0, 11, 14, 16, 20}},
            {"BV_TEXT", static_cast<IxParameter*>(&text), {0, 11, 14, 15, 16, 20, 21}},
        };
    }
};

TEST_F(BvParameterInterfaceTest, EachClassAnswersItsIdentifiersOnly)
{
    for (Subject const& subject : subjects()) {
        SCOPED_TRACE(subject.name);
        for (__BVIID__ iid = 0; iid <= 110; ++iid) {
            // Pointing out at itself gives a non-null start, so the next check proves that a
            // refused query writes null rather than leaving the pointer as it was.
            void* out = &out;
            BVRESULT const expected = subject.answers.count(iid) ? BV_OK : BV_NOINTERFACE;
            EXPECT_EQ(expected, subject.object->QueryInterface(iid, &out)) << "iid " << iid;
            EXPECT_EQ(expected == BV_OK, out != nullptr) << "iid " << iid;
        }
        // Even an identifier every class answers fails with BV_NOINTERFACE when there is nowhere
        // to write the result.
        EXPECT_EQ(BV_NOINTERFACE, subject.object->QueryInterface(BVIID_IxParameter, nullptr));
        // AddRef and Release both return 1 after the whole sweep, so the successful queries above
        // left the count where it was.
        EXPECT_EQ(1u, subject.object->AddRef());
        EXPECT_EQ(1u, subject.object->Release());
    }
}

TEST_F(BvParameterInterfaceTest, TypeCodesDistinguishTheClasses)
{
    // Listed in the same order as subjects() returns the classes.
    int const expected[] = {BV_TYPE_INT, BV_TYPE_BOOL, BV_TYPE_ENUM, BV_TYPE_TEXT};
    int i = 0;
    for (Subject const& subject : subjects()) {
        void* view = nullptr;
        ASSERT_EQ(BV_OK, subject.object->QueryInterface(BVIID_IxParameter, &view));
        int type = -1;
        EXPECT_EQ(BV_OK, static_cast<IxParameter*>(view)->get_Type(&type));
        EXPECT_EQ(expected[i++], type) << subject.name;
    }
}

TEST_F(BvParameterInterfaceTest, TextViewsAreOneObjectWithTheTextsOwnOperations)
{
    text.recreateItems(2);
    text.setItem(0, 1, 0, CMetaString("first"), CMetaString("first"));
    text.setItem(1, 1, 7, CMetaString("second"), CMetaString("second"));
    // Value 7 belongs to the second item, so item 1 becomes the selection.
    text.selectValue(7);
    void* asParameter = nullptr;
    void* asEnum = nullptr;
    void* asText = nullptr;
    ASSERT_EQ(BV_OK, text.QueryInterface(BVIID_IxParameter, &asParameter));
    ASSERT_EQ(BV_OK, text.QueryInterface(BVIID_IxParameterEnum, &asEnum));
    ASSERT_EQ(BV_OK, text.QueryInterface(BVIID_IxParameterText, &asText));
    // Both identifiers give the same pointer, and that pointer's IxParameter base is the one the
    // IxParameter query gives.
    EXPECT_EQ(asEnum, asText);
    EXPECT_EQ(static_cast<IxParameter*>(static_cast<IxParameterEnum*>(asEnum)),
              static_cast<IxParameter*>(asParameter));
    // The text is item 0's whatever the selection.
    CMetaString value;
    EXPECT_EQ(BV_OK, static_cast<IxParameterEnum*>(asText)->get_Text(value));
    EXPECT_EQ("first", str(value));
}

TEST_F(BvParameterInterfaceTest, CommonOperationsBehaveAlikeInEveryClass)
{
    for (Subject const& subject : subjects()) {
        SCOPED_TRACE(subject.name);
        void* view = nullptr;
        ASSERT_EQ(BV_OK, subject.object->QueryInterface(BVIID_IxParameter, &view));
        auto* parameter = static_cast<IxParameter*>(view);
        // Every class stores the value as given, high bit included, and returns it unchanged.
        EXPECT_EQ(BV_OK, parameter->put_AccessFlags(static_cast<int>(0x80000203u)));
        int flags = 0;
        EXPECT_EQ(BV_OK, parameter->get_AccessFlags(&flags));
        EXPECT_EQ(static_cast<int>(0x80000203u), flags);
        CMetaString name, display;
        EXPECT_EQ(BV_OK, parameter->get_Name(name));
        EXPECT_EQ(BV_OK, parameter->get_DisplayText(display));
        EXPECT_EQ(str(name), str(display)); // the display text starts as the name
        RecordingHost sentinel;
        // The host pointer starts non-null so the check below sees get_Owner write null for a
        // parameter built without an owner.
        IBvParameterHost* host = &sentinel;
        EXPECT_EQ(BV_OK, parameter->get_Owner(&host));
        EXPECT_EQ(nullptr, host);
    }
}

TEST(BvParameterOwnerTest, HostIsTakenFromOwnerAndReleasedAtDestruction)
{
    RecordingHost host;
    SilentOwner silent;
    {
        BV_INT withHost(&host, CMetaString("I"), 0, 0, 0, 1, 1);
        BV_ENUM alsoWithHost(&host, CMetaString("E"), 0, 0, 1, 0, "A");
        // SilentOwner answers no interface, so this parameter ends with no host and adds nothing
        // to the host's count of 2.
        BV_BOOL withoutHost(&silent, CMetaString("B"), 0, 0);
        EXPECT_EQ(2, host.references());
        EXPECT_EQ(&host, withHost.getOwner());
        EXPECT_EQ(nullptr, withoutHost.getOwner());
        IBvParameterHost* seen = nullptr;
        EXPECT_EQ(BV_OK, withHost.get_Owner(&seen));
        EXPECT_EQ(&host, seen);
        EXPECT_EQ(2, host.references()); // get_Owner adds no reference
    }
    // Leaving the block destroys the parameters, and the two that took the host each release it.
    EXPECT_EQ(0, host.references());
}

TEST(BvParameterOwnerTest, SetOwnerSwapsReferencesAndAnswersTheQuery)
{
    RecordingHost first, second;
    BV_TEXT text(&first, CMetaString("T"), 0, 0, 1, 0, "t");
    EXPECT_EQ(BV_OK, text.setOwner(&second));
    EXPECT_EQ(0, first.references());
    EXPECT_EQ(1, second.references());
    // Setting the same owner again leaves the count at one.
    EXPECT_EQ(BV_OK, text.setOwner(&second));
    EXPECT_EQ(1, second.references());
    // A null owner releases the current host and leaves the parameter with none.
    EXPECT_EQ(BV_OK, text.setOwner(nullptr));
    EXPECT_EQ(0, second.references());
    EXPECT_EQ(nullptr, text.getOwner());
}

} // namespace
