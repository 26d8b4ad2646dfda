/*
 * Exercises CModuleTable, which records a library path for each class identifier, and
 * createComponentInstance, which creates objects from those records. Path building is checked
 * against environment-variable expansion. The fixture loads the serving test plugin itself to read
 * its live-reference counter, so each creation test can show that no reference is left behind.
 * Other tests check four things: load and symbol failures are reported on standard error once and
 * never retried, the first record for an identifier wins, Clear forgets records together with
 * their failures, and a null out pointer is refused.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "MetaDynamicLoader.h"
#include "ModuleTable.h"
#include "bv/IQueryInterfaceProvider.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(ModuleTablePath, VariablesAreExpandedOnceAndTheLibraryNameAppended)
{
    struct Case
    {
        char const* pathTemplate;
        char const* home;
        char const* a;
        char const* b;
        char const* expected;
    };
    // Each reference is replaced once and its value is not expanded again: when BV_T_A holds
    // "$(BV_T_B)", that text stays even though BV_T_B is set. Unset variables, an unclosed or
    // empty reference and a variable set to its own name stay literal, and an empty value removes
    // the reference. The module name then becomes "/lib" + "Foo" -> "/lib/libFoo.so", and an empty
    // template gives "/libFoo.so".
    Case const cases[] = {
        {"$(HOME)/lib", "/root", nullptr, nullptr, "/root/lib/libFoo.so"},
        {"$(HOME)/lib", nullptr, nullptr, nullptr, "$(HOME)/lib/libFoo.so"},
        {"$(HOME/lib", "/root", nullptr, nullptr, "$(HOME/lib/libFoo.so"},
        {"$(BV_T_A)/$(HOME)/x", "/h", "/a", nullptr, "/a//h/x/libFoo.so"},
        {"", nullptr, nullptr, nullptr, "/libFoo.so"},
        {"$(BV_T_A)/lib", nullptr, "$(BV_T_B)", "/never", "$(BV_T_B)/lib/libFoo.so"},
        {"$(BV_T_A)/lib", nullptr, "$(BV_T_A)", nullptr, "$(BV_T_A)/lib/libFoo.so"},
        {"$(BV_T_B)$(BV_T_A)", nullptr, "/a", nullptr, "$(BV_T_B)/a/libFoo.so"},
        {"$(BV_T_A)$(BV_T_A)", nullptr, "/a", nullptr, "/a/a/libFoo.so"},
        {"$(BV_T_A)/lib", nullptr, "", nullptr, "/lib/libFoo.so"},
        {"$()/lib", nullptr, nullptr, nullptr, "$()/lib/libFoo.so"},
        {"/usr/lib", "/root", nullptr, nullptr, "/usr/lib/libFoo.so"},
        {"$(BV_T_A))/lib", nullptr, "/a", nullptr, "/a)/lib/libFoo.so"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pathTemplate);
        // A null value must leave the variable unset, as the literal "$(HOME)" expected when home
        // is null shows; each case sees only its own three values.
        ScopedEnv const home("HOME", c.home);
        ScopedEnv const a("BV_T_A", c.a);
        ScopedEnv const b("BV_T_B", c.b);
        CMetaString const path =
            CModuleTable::makeLibraryPath(CMetaString(c.pathTemplate), CMetaString("Foo"));
        EXPECT_STREQ(path.charArray(), c.expected);
    }
}

class ModuleTableTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The serving plugin is loaded apart from the table only to reach its BvTestLiveReferences
        // counter, which later checks compare before and after releases.
        ASSERT_EQ(m_Counter.load(CMetaString(BV_TEST_PLUGIN_DIR "/libBvTestServing.so")), 0);
        m_LiveReferences =
            reinterpret_cast<int (*)()>(m_Counter.getSymbol(CMetaString("BvTestLiveReferences")));
        ASSERT_NE(m_LiveReferences, nullptr);
    }

    void add(char const* classId, char const* module)
    {
        // Every module uses the "$(BV_TEST_PLUGINS)" template, which m_Plugins points at the
        // plugin directory, so the path depends only on the environment.
        m_Table.addModule(CMetaString(classId), CMetaString(module),
                          CMetaString("$(BV_TEST_PLUGINS)"));
    }

    BVRESULT create(char const* classId, __BVIID__ iid, void** out)
    {
        return createComponentInstance(m_Table, BVCID(CMetaString(classId)), iid, out);
    }

    // Declared first, so it is constructed before and destroyed after the table and the loader.
    ScopedEnv m_Plugins{"BV_TEST_PLUGINS", BV_TEST_PLUGIN_DIR};
    CModuleTable m_Table;
    CMetaDynamicLoader m_Counter;  // the serving library, for its counter
    int (*m_LiveReferences)() = nullptr;
};

TEST_F(ModuleTableTest, CreatesAnObjectThatAnswersTheInterfaceAskedFor)
{
    add("CID_CBvTestServed", "BvTestServing");
    void* out = nullptr;
    ASSERT_EQ(create("CID_CBvTestServed", BVIID_IQueryInterfaceProvider, &out), BV_OK);
    ASSERT_NE(out, nullptr);
    auto* provider = static_cast<IQueryInterfaceProvider*>(out);
    void* pin = nullptr;
    // A call through the provider's own method shows that out really holds IQueryInterfaceProvider
    // and not merely IQueryInterface.
    EXPECT_EQ(provider->QueryPinInterface(1, &pin), BV_NOTIMPL);
    // One live reference after creation and none after the single Release, so creation handed over
    // exactly one reference.
    EXPECT_EQ(m_LiveReferences(), 1);
    EXPECT_EQ(provider->Release(), 0u);
    EXPECT_EQ(m_LiveReferences(), 0);
}

TEST_F(ModuleTableTest, FailuresGiveTheirResultAndLeaveNoReference)
{
    add("CID_CBvTestServed", "BvTestServing");
    add("CID_CBvTestOther", "BvTestServing");
    add("CID_CBvTestRefused", "BvTestRefusing");
    add("CID_CBvTestNoFactory", "BvTestNoFactory");
    add("CID_CBvTestMissing", "BvTestMissing");
    struct Case
    {
        char const* classId;
        __BVIID__ iid;
        BVRESULT expected;
        char const* message;  // on standard error, or null
    };
    // Unknown and wrongly cased identifiers fail silently, and a missing library or factory symbol
    // fails with a message. A plugin that refuses, or serves only other classes, passes BV_NOTIMPL
    // through, and an interface the object lacks gives BV_NOINTERFACE. Every case must leave out
    // null and the counter at zero.
    Case const cases[] = {
        {"CID_CBvTestUnknown", BVIID_IQueryInterface, BV_FAIL, nullptr},
        {"cid_CBvTestServed", BVIID_IQueryInterface, BV_FAIL, nullptr},
        {"CID_CBvTestMissing", BVIID_IQueryInterface, BV_FAIL, "Unable to load Lib"},
        {"CID_CBvTestNoFactory", BVIID_IQueryInterface, BV_FAIL, "Unable to find symbol"},
        {"CID_CBvTestRefused", BVIID_IQueryInterface, BV_NOTIMPL, nullptr},
        {"CID_CBvTestOther", BVIID_IQueryInterface, BV_NOTIMPL, nullptr},
        {"CID_CBvTestServed", BVIID_IBaseComponent, BV_NOINTERFACE, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.classId);
        void* out = nullptr;
        // Capture restarts for each case, so a message is searched for only in the output of its
        // own call.
        CaptureStderr();
        EXPECT_EQ(create(c.classId, c.iid, &out), c.expected);
        std::string const errors = GetCapturedStderr();
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(m_LiveReferences(), 0);
        if (c.message) {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        }
    }
}

TEST_F(ModuleTableTest, AFailedLoadIsNeverRetried)
{
    add("CID_CBvTestMissing", "BvTestMissing");
    add("CID_CBvTestNoFactory", "BvTestNoFactory");
    // All six calls share one capture, and each message must appear once, so the record keeps its
    // failure and later calls give BV_FAIL without trying again.
    CaptureStderr();
    for (int attempt = 0; attempt < 3; ++attempt) {
        void* out = nullptr;
        EXPECT_EQ(create("CID_CBvTestMissing", BVIID_IQueryInterface, &out), BV_FAIL);
        EXPECT_EQ(create("CID_CBvTestNoFactory", BVIID_IQueryInterface, &out), BV_FAIL);
    }
    std::string const errors = GetCapturedStderr();
    EXPECT_EQ(countOccurrences(errors, "Unable to load Lib"), 1u) << errors;
    EXPECT_EQ(countOccurrences(errors, "Unable to find symbol"), 1u) << errors;
}

TEST_F(ModuleTableTest, OneRecordPerClassIdentifierFirstOneKept)
{
    EXPECT_TRUE(m_Table.addModule(CMetaString("CID_A"), CMetaString("First"),
                                  CMetaString("/first")));
    // A second addModule for the same identifier returns false and leaves the first record in
    // place; matching is case-sensitive, so "cid_a" becomes a third record.
    EXPECT_FALSE(m_Table.addModule(CMetaString("CID_A"), CMetaString("Second"),
                                   CMetaString("/second")));
    EXPECT_TRUE(m_Table.addModule(CMetaString("CID_B"), CMetaString("First"),
                                  CMetaString("/first")));
    EXPECT_TRUE(m_Table.addModule(CMetaString("cid_a"), CMetaString("First"),
                                  CMetaString("/first")));
    EXPECT_EQ(m_Table.count(), 3u);
    CModuleRecord const* record = m_Table.find(BVCID(CMetaString("CID_A")));
    ASSERT_NE(record, nullptr);
    // The stored path is already expanded from template and module name, and adding a record loads
    // nothing: its loader stays null.
    EXPECT_STREQ(record->libraryPath.charArray(), "/first/libFirst.so");
    EXPECT_EQ(record->loader, nullptr);
}

TEST_F(ModuleTableTest, ClearForgetsRecordsAndTheirFailures)
{
    add("CID_CBvTestMissing", "BvTestMissing");
    void* out = nullptr;
    CaptureStderr();
    EXPECT_EQ(create("CID_CBvTestMissing", BVIID_IQueryInterface, &out), BV_FAIL);
    // Clear drops the failed record as well: the next call fails with no record and no message,
    // and after re-adding, the load is tried again, so the message appears twice in total.
    m_Table.Clear();
    EXPECT_EQ(m_Table.count(), 0u);
    EXPECT_EQ(create("CID_CBvTestMissing", BVIID_IQueryInterface, &out), BV_FAIL);
    add("CID_CBvTestMissing", "BvTestMissing");
    EXPECT_EQ(create("CID_CBvTestMissing", BVIID_IQueryInterface, &out), BV_FAIL);
    std::string const errors = GetCapturedStderr();
    EXPECT_EQ(countOccurrences(errors, "Unable to load Lib"), 2u) << errors;
}

TEST_F(ModuleTableTest, NullOutIsRefusedWithoutCreating)
{
    add("CID_CBvTestServed", "BvTestServing");
    // Without an out pointer nothing is created, so the serving plugin's counter stays at zero.
    EXPECT_EQ(create("CID_CBvTestServed", BVIID_IQueryInterface, nullptr), BV_FAIL);
    EXPECT_EQ(m_LiveReferences(), 0);
}

}  // namespace
