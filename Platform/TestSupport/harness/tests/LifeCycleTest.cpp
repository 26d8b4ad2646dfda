// The generic life-cycle check, run over every class of the test component
// library as each component library runs it over its own.

#include "bvtest/ComponentLibrary.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/TestComponentLibrary.h"

namespace {

// Takes one case per component class and library, so each instance checks a single class.
class TestComponentLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(TestComponentLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

// One test for each class the test component library lists, named by lifeCycleName.
INSTANTIATE_TEST_SUITE_P(BvTestComponents, TestComponentLifeCycle,
                         testing::ValuesIn(bvtest::lifeCycleCases(
                             "BvTestComponents", bvtest::testComponentDirectory(),
                             bvtest::testComponentClasses())),
                         bvtest::lifeCycleName);

// The failure has to come from the factory step, so its message must say so.
TEST(LifeCycleCheck, FailsForAClassTheFactoryDoesNotServe)
{
    testing::AssertionResult const result = bvtest::checkLifeCycle(
        {"BvTestComponents", bvtest::testComponentDirectory(), "CID_CNoSuchClass"});
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("the factory"), std::string::npos)
        << result.message();
}

// Uses a class that exists, so only the library name can make this fail.
TEST(LifeCycleCheck, FailsForAMissingLibrary)
{
    EXPECT_FALSE(bvtest::checkLifeCycle({"NoSuchLibrary", bvtest::testComponentDirectory(),
                                         bvtest::kTestPassClass}));
}

} // namespace
