// The harness's life-cycle check over every class libSeiAncBridge serves,
// and its factory's answer to other identifiers.

#include <gtest/gtest.h>

#include "bvtest/ComponentLibrary.h"
#include "bvtest/LifeCycle.h"

namespace {

constexpr char kModule[] = "SeiAncBridge";

// Output pin 10 wired, which gives each converter its own allocator.
std::vector<bvtest::LifeCycleCase> cases()
{
    std::vector<bvtest::LifeCycleCase> all = bvtest::lifeCycleCases(
        kModule, SEIANCBRIDGE_DIR, {"CID_CSeiAncBridge", "CID_CKlvToRdd11Converter"});
    for (bvtest::LifeCycleCase& which : all)
        which.outputs = {10};
    return all;
}

class SeiAncBridgeLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(SeiAncBridgeLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(SeiAncBridge, SeiAncBridgeLifeCycle, testing::ValuesIn(cases()),
                         bvtest::lifeCycleName);

TEST(SeiAncBridgeFactory, RefusesOtherClasses)
{
    bvtest::ComponentLibrary library(kModule, SEIANCBRIDGE_DIR);
    ASSERT_EQ("", library.error());
    for (char const* other : {"CID_CSeiAncBridgeX", "CID_CKlvConverter", ""}) {
        CRefHolder<IBaseComponent> component;
        EXPECT_EQ(BV_FAIL, library.create(other, component)) << other;
        EXPECT_FALSE(component) << other;
    }
}

}  // namespace
