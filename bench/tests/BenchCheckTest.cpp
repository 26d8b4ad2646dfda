// A benchmark whose timed call fails must stop with that call's error, not
// go on timing the failure as a cheap success.

#include "BenchCheck.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

struct Case
{
    char const* name;
    int failAtCall;  // 0: the call never fails
};

struct Outcome
{
    int calls = 0;
    bool stopped = false;
    std::string report;
};

// Runs a benchmark whose timed call fails on its failAtCall'th use. The
// library keeps the benchmark registered, so what it records lives with the
// caller.
void runBenchmark(Case const& c, Outcome& outcome)
{
    std::string const name = std::string("check/") + c.name;
    benchmark::RegisterBenchmark(name.c_str(), [&outcome, c](benchmark::State& state) {
        for (auto _ : state) {
            bool const ok = ++outcome.calls != c.failAtCall;
            if (!bvbench::check(state, ok, "the timed call failed"))
                break;
        }
        outcome.stopped = state.error_occurred();
    })->Iterations(100);
    std::ostringstream out;
    std::ostringstream errors;
    benchmark::JSONReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&errors);
    // The run is named after the benchmark and its settings.
    benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "(/|$)");
    outcome.report = out.str();
}

TEST(BenchCheck, BrokenCallStopsTheBenchmarkWithItsError)
{
    Case const cases[] = {{"first", 1}, {"later", 40}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        runBenchmark(c, outcome);
        EXPECT_EQ(outcome.calls, c.failAtCall);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_NE(outcome.report.find("\"error_occurred\": true"), std::string::npos)
            << outcome.report;
        EXPECT_NE(outcome.report.find("the timed call failed"), std::string::npos);
    }
}

TEST(BenchCheck, SoundCallsRunEveryIteration)
{
    Outcome outcome;
    runBenchmark({"sound", 0}, outcome);
    EXPECT_EQ(outcome.calls, 100);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.report.find("error_occurred"), std::string::npos) << outcome.report;
}

}  // namespace
