// The colour sweep on its own: each component's range, step and period, and
// which iterations send a colour.

#include "ColorSweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

struct RampCase {
    int component;
    unsigned period;
    int top;
};

class ColorSweepRampTest : public ::testing::TestWithParam<RampCase>
{
};

// Follows one component over two full cycles: it moves by one step only on
// its period, stays inside the video range, turns at both ends and comes
// back to where it started after 2 x (top - 16) steps.
TEST_P(ColorSweepRampTest, TheComponentSweepsItsVideoRangeUpAndDown)
{
    const RampCase& c = GetParam();
    const uint64_t cycle = 2ull * (c.top - 16) * c.period;
    ColorSweep sweep;
    int previous = sweep.colour()[c.component];
    int lowest = previous;
    int highest = previous;
    uint64_t reachedTop = 0;
    for (uint64_t iteration = 0; iteration < 2 * cycle; ++iteration) {
        sweep.advance();
        const int value = sweep.colour()[c.component];
        if (iteration % c.period == 0) {
            ASSERT_EQ(std::abs(value - previous), 1) << "iteration " << iteration;
        } else {
            ASSERT_EQ(value, previous) << "iteration " << iteration;
        }
        if (value == c.top && reachedTop == 0)
            reachedTop = iteration;
        if (iteration + 1 == cycle) {
            EXPECT_EQ(value, 16);  // a whole cycle brings it back
        }
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
        previous = value;
    }
    EXPECT_EQ(lowest, 16);
    EXPECT_EQ(highest, c.top);
    EXPECT_EQ(reachedTop, uint64_t(c.top - 17) * c.period);
    EXPECT_EQ(sweep.iterations(), 2 * cycle);
}

std::string componentName(const ::testing::TestParamInfo<RampCase>& info)
{
    const char* const names[] = {"Y", "Cb", "Cr"};
    return names[info.param.component];
}

INSTANTIATE_TEST_SUITE_P(Components, ColorSweepRampTest,
                         ::testing::Values(RampCase{ColorSweep::kY, 199, 235},
                                           RampCase{ColorSweep::kCb, 113, 240},
                                           RampCase{ColorSweep::kCr, 127, 240}),
                         componentName);

TEST(ColorSweepTest, TheFirstIterationStepsAllThreeComponents)
{
    ColorSweep sweep;
    EXPECT_TRUE(sweep.advance());
    EXPECT_EQ(sweep.colour()[ColorSweep::kY], 17);
    EXPECT_EQ(sweep.colour()[ColorSweep::kCb], 17);
    EXPECT_EQ(sweep.colour()[ColorSweep::kCr], 17);
    EXPECT_EQ(sweep.iterations(), 1u);
}

TEST(ColorSweepTest, AColourIsSentOnlyOnIterationsThatStepAComponent)
{
    ColorSweep sweep;
    for (uint64_t iteration = 0; iteration < 100000; ++iteration) {
        const bool due = iteration % 199 == 0 || iteration % 113 == 0 || iteration % 127 == 0;
        ASSERT_EQ(sweep.advance(), due) << "iteration " << iteration;
    }
}

}  // namespace
