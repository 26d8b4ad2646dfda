/*
 * Tests the engine loader. bvInitialize returns 1 and sets the handle to null when it cannot find
 * the engine. Given the build tree's engine folder, it returns a handle from which both container
 * kinds can be made. Creating a container with a null output or a null handle fails with BV_FAIL.
 */
#include <gtest/gtest.h>

#include "BvLoader.h"
#include "bv/IAssemblyContainer.h"
#include "bvtest/TempDirectory.h"

namespace {

TEST(BvLoader, AFolderWithoutTheEngineGivesNoHandle)
{
    TempDirectory empty;
    char const* const folders[] = {"/nonexistent/folder", ""};
    for (std::string const& folder : {std::string(folders[0]), empty.path()}) {
        // The handle starts as non-null, so the check shows that a failed load writes null back.
        BvHandle* handle = reinterpret_cast<BvHandle*>(0x1);
        EXPECT_EQ(bvInitialize(&handle, CMetaString(folder.c_str())), 1) << folder;
        EXPECT_EQ(handle, nullptr) << folder;
    }
    // The plain name goes through the library search, which does not lead
    // to the build tree's engine.
    BvHandle* handle = reinterpret_cast<BvHandle*>(0x1);
    EXPECT_EQ(bvInitialize(&handle, CMetaString(folders[1])), 1);
    EXPECT_EQ(handle, nullptr);
    // A null handle pointer is refused even with a loadable engine folder, and bvUinitialize
    // accepts a null handle.
    EXPECT_EQ(bvInitialize(nullptr, CMetaString(BV_ENGINE_DIR)), 1);
    bvUinitialize(nullptr);
}

TEST(BvLoader, MakesBothContainersFromTheEngine)
{
    BvHandle* handle = nullptr;
    ASSERT_EQ(bvInitialize(&handle, CMetaString(BV_ENGINE_DIR)), 0);
    ASSERT_NE(handle, nullptr);

    IAssemblyContainer* container = reinterpret_cast<IAssemblyContainer*>(0x1);
    ASSERT_EQ(bvCreateAssemblyContainer(handle, &container), BV_OK);
    ASSERT_NE(container, nullptr);
    void* same = nullptr;
    EXPECT_EQ(container->QueryInterface(BVIID_IAssemblyContainer, &same), BV_OK);
    EXPECT_EQ(same, container);
    // QueryInterface added a reference, so the second Release brings the count to zero.
    container->Release();
    EXPECT_EQ(container->Release(), 0u);

    IQueryInterface* discovery = nullptr;
    ASSERT_EQ(bvCreateBvAssemblyContainer(handle, &discovery), BV_OK);
    ASSERT_NE(discovery, nullptr);
    EXPECT_EQ(discovery->Release(), 0u);

    EXPECT_EQ(bvCreateAssemblyContainer(handle, nullptr), BV_FAIL);
    EXPECT_EQ(bvCreateBvAssemblyContainer(handle, nullptr), BV_FAIL);
    bvUinitialize(handle);

    container = reinterpret_cast<IAssemblyContainer*>(0x1);
    // Both creators refuse a null handle.
    EXPECT_EQ(bvCreateAssemblyContainer(nullptr, &container), BV_FAIL);
    EXPECT_EQ(bvCreateBvAssemblyContainer(nullptr, &discovery), BV_FAIL);
}

}  // namespace
