/*
 * Checks the engine's component factory, both when it is called directly and when it is looked up
 * by its exported symbol in the engine library. Class identifiers the factory does not serve must
 * fail with BV_FAIL and leave the out pointer untouched. Served ones must give a distinct object
 * that is its own IQueryInterface identity.
 */
#include <gtest/gtest.h>

#include "MetaDynamicLoader.h"
#include "bv/ComponentFactory.h"

namespace {

// Non-null marker placed in out before each call, so comparing afterwards shows whether the
// factory wrote to it; it is never dereferenced.
IQueryInterface* const SENTINEL = reinterpret_cast<IQueryInterface*>(0x1234);

TEST(EngineFactory, UnservedClassIdentifiersAreRefusedAndOutIsLeftAlone)
{
    // Matching is exact: another case, a trailing space, a truncated name, the empty string and a
    // served name with the other prefix all fail.
    char const* const unserved[] = {
        "CID_CUnknown", "cid_CAssemblyContainer", "CID_CAssemblyContainer ",
        "CID_CAssemblyContaine", "", "CLSID_CStreamPacket",
    };
    for (char const* classId : unserved) {
        IQueryInterface* out = SENTINEL;
        EXPECT_EQ(BVComponentFactory(BVCID(CMetaString(classId)), &out), BV_FAIL) << classId;
        EXPECT_EQ(out, SENTINEL) << classId;
    }
}

// Each class the engine serves gives a new object with one reference.
TEST(EngineFactory, ServedClassesGiveANewObject)
{
    char const* const served[] = {
        "CID_CBvAssemblyContainer", "CID_CAssemblyContainer", "CLSID_CStreamPacketAllocator",
        "CLSID_CRingPacketAllocator", "CID_CStreamPacket",
    };
    for (char const* classId : served) {
        SCOPED_TRACE(classId);
        IQueryInterface* out = SENTINEL;
        ASSERT_EQ(BVComponentFactory(BVCID(CMetaString(classId)), &out), BV_OK);
        ASSERT_NE(out, SENTINEL);
        ASSERT_NE(out, nullptr);
        void* identity = nullptr;
        // QueryInterface adds a reference, so the two releases must report 1 and then 0.
        ASSERT_EQ(out->QueryInterface(BVIID_IQueryInterface, &identity), BV_OK);
        EXPECT_EQ(identity, out);
        EXPECT_EQ(out->Release(), 1u);
        EXPECT_EQ(out->Release(), 0u);
    }
    // A null out pointer is refused even for a served class.
    EXPECT_EQ(BVComponentFactory(BVCID(CMetaString(served[0])), nullptr), BV_FAIL);
}

TEST(EngineFactory, IsFoundByItsPlainNameInTheEngineLibrary)
{
    CMetaDynamicLoader engine;
    ASSERT_EQ(engine.load(CMetaString(BV_TEST_ENGINE_LIBRARY)), 0);
    auto factory = reinterpret_cast<BVComponentFactoryFn>(
        engine.getSymbol(CMetaString(BV_COMPONENT_FACTORY_SYMBOL)));
    ASSERT_NE(factory, nullptr);
    IQueryInterface* out = SENTINEL;
    EXPECT_EQ(factory(BVCID(CMetaString("CID_CUnknown")), &out), BV_FAIL);
    EXPECT_EQ(out, SENTINEL);
}

}  // namespace
