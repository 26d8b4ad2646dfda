// The harness's life-cycle check over every class libfileIo serves.

#include "FileIoTestSupport.h"
#include "bvtest/ComponentLibrary.h"
#include "bvtest/LifeCycle.h"

namespace {

std::vector<std::string> const kClasses = {
    "CID_CFileReader", "CID_CFileWriter",  "CID_CIncrementalFileWriter",
    "CID_CAudioFileReader", "CID_CTestSource", "CID_CMultipleFilesWriter"};

// The file reader runs only with its output wired (which gives it its
// allocator); the test source reads a file that never ends, so that neither
// stops its own branch before the check looks at it.
std::vector<bvtest::LifeCycleCase> cases()
{
    std::vector<bvtest::LifeCycleCase> all =
        bvtest::lifeCycleCases("fileIo", fileiotest::libraryDirectory(), kClasses);
    for (bvtest::LifeCycleCase& which : all) {
        if (which.classId == "CID_CFileReader")
            which.outputs = {10};
        if (which.classId == "CID_CTestSource")
            which.texts = {{"Path", "/dev/zero"}};
    }
    return all;
}

class FileIoLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(FileIoLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(FileIo, FileIoLifeCycle,
                         testing::ValuesIn(cases()),
                         bvtest::lifeCycleName);

TEST(FileIoFactory, RefusesAnUnknownClassAndLeavesTheSlot)
{
    bvtest::ComponentLibrary library("fileIo", fileiotest::libraryDirectory());
    ASSERT_EQ("", library.error());
    CRefHolder<IBaseComponent> component;
    EXPECT_EQ(BV_FAIL, library.create("CID_CFileReaderX", component));
    EXPECT_FALSE(component);
}

} // namespace
