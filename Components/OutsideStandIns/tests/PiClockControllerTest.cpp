// The clock controller's step response: samples every second with a fixed
// error for each interval, and the VCXO value at the end of each interval.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PiClockController.h"

namespace {

constexpr std::uint64_t kSecond = 10000000;  // send time units
constexpr unsigned int kCentre = PiClockController::kCentre;

ClockInfo sampleAt(std::uint64_t second, long long error)
{
    std::uint64_t const target = 500000;
    return {static_cast<std::int64_t>(target) + error, target, second * kSecond};
}

// Feeds one sample a second with each interval's error until that interval
// answers (at most a minute each); the values answered, in order.
std::vector<unsigned int> respond(PiClockController& controller, std::vector<long long> const& errors,
                                  std::uint64_t& second)
{
    std::vector<unsigned int> values;
    for (long long error : errors) {
        for (int i = 0; i < 60; ++i) {
            std::optional<unsigned int> const value = controller.addSample(sampleAt(second++, error));
            if (value) {
                values.push_back(*value);
                break;
            }
        }
    }
    return values;
}

struct StepCase
{
    char const* name;
    PiClockController::Gains gains;
    std::vector<long long> errors;  // microseconds, one per interval
    std::vector<unsigned int> values;
};

void PrintTo(StepCase const& step, std::ostream* out)
{
    *out << step.name;
}

class StepResponse : public testing::TestWithParam<StepCase>
{
};

TEST_P(StepResponse, ValueAtEachIntervalEnd)
{
    PiClockController controller;
    controller.setGains(GetParam().gains);
    std::uint64_t second = 1000;
    EXPECT_EQ(GetParam().values, respond(controller, GetParam().errors, second));
}

StepCase const kSteps[] = {
    // The low-latency gains: 1000/2 at once, 1000 us x 5 s / 500 more per interval.
    {"LowLatencyFullBuffer", {5, 2, 500}, {1000, 1000, 1000}, {kCentre + 510, kCentre + 520, kCentre + 530}},
    {"LowLatencyEmptyBuffer", {5, 2, 500}, {-1000, -1000}, {kCentre - 510, kCentre - 520}},
    {"NormalGains", {30, 10, 50000}, {10000, 10000}, {kCentre + 1006, kCentre + 1012}},
    {"OnTargetStaysCentred", {5, 2, 500}, {0, 0}, {kCentre, kCentre}},
    // The integral keeps the correction that removed the error.
    {"IntegralHoldsAfterTheStep", {5, 2, 500}, {1000, 0, 0}, {kCentre + 510, kCentre + 10, kCentre + 10}},
    // Clamped to the VCXO range without winding the integral up: back on
    // target the value is the centre at once.
    {"SaturatesHigh", {5, 2, 500}, {100000, 100000, 0}, {0xFFFF, 0xFFFF, kCentre}},
    {"SaturatesLow", {5, 2, 500}, {-100000, 0}, {0, kCentre}},
    // Dividers and interval below 1 count as 1: e + e x 1 s.
    {"ZeroGainsCountAsOne", {0, 0, 0}, {100}, {kCentre + 200}},
};

INSTANTIATE_TEST_SUITE_P(PiClockController, StepResponse, testing::ValuesIn(kSteps),
                         [](testing::TestParamInfo<StepCase> const& info) { return std::string(info.param.name); });

TEST(PiClockController, ClockGoingBackOpensANewInterval)
{
    PiClockController controller;
    controller.setGains({5, 2, 500});
    for (std::uint64_t second = 100; second < 104; ++second)
        EXPECT_FALSE(controller.addSample(sampleAt(second, 1000)));
    // The sender restarted: its times begin again near zero.
    for (std::uint64_t second = 1; second < 6; ++second)
        EXPECT_FALSE(controller.addSample(sampleAt(second, 1000))) << second;
    EXPECT_EQ(kCentre + 510, controller.addSample(sampleAt(6, 1000)));
}

TEST(PiClockController, ResetForgetsTheIntegral)
{
    PiClockController controller;
    controller.setGains({5, 2, 500});
    std::uint64_t second = 0;
    ASSERT_EQ(std::vector<unsigned int>{kCentre + 510}, respond(controller, {1000}, second));
    controller.reset();
    EXPECT_EQ(std::vector<unsigned int>{kCentre}, respond(controller, {0}, second));
}

} // namespace
