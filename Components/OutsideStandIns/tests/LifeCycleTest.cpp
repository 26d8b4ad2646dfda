// The harness's life-cycle check over every class libOutsideStandIns
// serves, and its factory's answer to other identifiers.

#include <gtest/gtest.h>

#include "bvtest/ComponentLibrary.h"
#include "bvtest/LifeCycle.h"

namespace {

// The same library name is used both to list the life-cycle cases and to load the factory.
constexpr char kModule[] = "OutsideStandIns";

class OutsideStandInsLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(OutsideStandInsLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

// There is one test instance for each class identifier listed, and lifeCycleName names each
// instance.
INSTANTIATE_TEST_SUITE_P(OutsideStandIns, OutsideStandInsLifeCycle,
                         testing::ValuesIn(bvtest::lifeCycleCases(kModule, OUTSIDE_STANDINS_DIR,
                                                                  {"CID_CDecryptor", "CID_CClockControl",
                                                                   "CID_CSrtReceiver", "CID_CAacDecoder",
                                                                   "CID_CZixiReceiver"})),
                         bvtest::lifeCycleName);

TEST(OutsideStandInsFactory, RefusesOtherClasses)
{
    bvtest::ComponentLibrary library(kModule, OUTSIDE_STANDINS_DIR);
    // The library must load without error, so that each BV_FAIL below comes from the factory and
    // not from a failed load.
    ASSERT_EQ("", library.error());
    // The three identifiers are a near miss of a served name, a class of another module, and an
    // empty string. Each must fail and leave the holder empty.
    for (char const* other : {"CID_CDecryptorX", "CID_CMpegAudioDecoder", ""}) {
        CRefHolder<IBaseComponent> component;
        EXPECT_EQ(BV_FAIL, library.create(other, component)) << other;
        EXPECT_FALSE(component) << other;
    }
}

} // namespace
