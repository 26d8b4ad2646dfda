/*
 * Checks a component class's life cycle in two ways: first the library's own factory must make it,
 * then the real engine must carry it through a one-member assembly. throughEngine builds a project
 * around the class, with a probe sink on its output pins and a probe source on its feed pin when
 * the case names them. It then runs a fixed list of steps and stops at the first that fails. Each
 * failure names the class, its library and the step.
 */
#include "bvtest/LifeCycle.h"

#include <cctype>
#include <functional>

#include "bv/IBranchStat.h"
#include "bvtest/ComponentLibrary.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"
#include "bvtest/TestComponentLibrary.h"

namespace bvtest {

std::vector<LifeCycleCase> lifeCycleCases(std::string const& module, std::string const& directory,
                                          std::vector<std::string> const& classIds,
                                          LifeCycleFeed const& feed)
{
    std::vector<LifeCycleCase> cases;
    for (std::string const& classId : classIds)
        cases.push_back({module, directory, classId, {}, {}, feed});
    return cases;
}

std::string lifeCycleName(testing::TestParamInfo<LifeCycleCase> const& info)
{
    std::string name;
    std::string const& id = info.param.classId;
    // Drops a leading "CID_" and turns every other character that is not a letter or digit into
    // '_'. So "CID_BvTest.Source" gives "BvTest_Source", a name gtest accepts.
    for (std::size_t i = id.rfind("CID_") == 0 ? 4 : 0; i < id.size(); ++i)
        name += std::isalnum(static_cast<unsigned char>(id[i])) ? id[i] : '_';
    return name;
}

namespace {

constexpr char kMember[] = "Under Test";
constexpr char kBranch[] = "LifeCycle";

testing::AssertionResult failed(LifeCycleCase const& which, std::string const& step, int result)
{
    return testing::AssertionFailure()
        << which.classId << " of lib" << which.module << ".so: " << step << " answered " << result;
}

testing::AssertionResult fromFactory(LifeCycleCase const& which)
{
    // The library is loaded and the component made here, apart from any engine, and both go out of
    // scope with this function.
    ComponentLibrary const library(which.module, which.directory);
    if (!library.error().empty())
        return testing::AssertionFailure() << library.error();
    CRefHolder<IBaseComponent> component;
    BVRESULT const result = library.create(which.classId, component);
    if (result != BV_OK)
        return failed(which, "the factory", result);
    return testing::AssertionSuccess();
}

testing::AssertionResult throughEngine(LifeCycleCase const& which)
{
    TestAssembly assembly;
    if (!assembly.container())
        return testing::AssertionFailure() << "the engine made no assembly container";
    LifeCycleFeed const& feed = which.feed;
    ProjectBuilder builder;
    // A feed pin of 0 means no feed, and the member then has no input pin.
    builder.component("Class", which.classId, which.module, which.directory,
                      feed.pin ? std::vector<int>{feed.pin} : std::vector<int>{}, which.outputs)
        .member(kMember, "Class", kBranch, true);
    for (auto const& [name, text] : which.texts)
        builder.textProperty(kMember, name, text);
    if (!which.outputs.empty()) {
        // Every output pin goes to input pin 1 of one probe sink in the same branch.
        builder.testComponent("Probe", kProbeSinkClass, {1}, {}).member("Sink", "Probe", kBranch);
        for (int pin : which.outputs)
            builder.wire(kMember, pin, "Sink", 1);
    }
    if (feed.pin)
        builder.testComponent("Feed", kProbeSourceClass, {}, {1})
            .member("Feed", "Feed", kBranch, true)
            .wire("Feed", 1, kMember, feed.pin);
    std::string const project = builder.text();
    // Runs after Initialize, when the feed member exists, and before Start. Any format query the
    // member makes on its input is then answered rather than refused.
    auto const answerFormat = [&] {
        if (!feed.pin)
            return BV_OK;
        MemberRef<IProbeSource> const source = assembly.probeSource("Feed");
        if (!source)
            return BV_FAIL;
        ProbePacket answer;
        answer.formatId = feed.formatId;
        answer.format = feed.format;
        source->SetOutputFormat(1, answer);
        return BV_OK;
    };
    struct Step
    {
        char const* what;
        std::function<BVRESULT()> run;
    };
    Step const steps[] = {
        {"Initialize", [&] { return assembly.load(project); }},
        {"the member lookup",
         [&] { return assembly.member<IBaseComponent>(kMember, BVIID_IBaseComponent) ? BV_OK : BV_FAIL; }},
        {"the producer's format", answerFormat},
        {"Start", [&] { return assembly.start(kBranch); }},
        {"the running branch",
         [&] { return assembly.branchState(kBranch) == BV_BRANCH_RUNNING ? BV_OK : BV_FAIL; }},
        {"Stop", [&] { return assembly.stop(kBranch); }},
        {"the stopped branch",
         [&] { return assembly.branchState(kBranch) == BV_BRANCH_STOPPED ? BV_OK : BV_FAIL; }},
        {"UnInitialize", [&] { return assembly.unload(); }},
    };
    // Steps run in the listed order; the first answer other than BV_OK ends the check, and later
    // steps do not run.
    for (Step const& step : steps) {
        BVRESULT const result = step.run();
        if (result != BV_OK)
            return failed(which, step.what, result);
    }
    return testing::AssertionSuccess();
}

} // namespace

testing::AssertionResult checkLifeCycle(LifeCycleCase const& which)
{
    // The engine check runs only when the factory check passes.
    testing::AssertionResult const made = fromFactory(which);
    if (!made)
        return made;
    return throughEngine(which);
}

} // namespace bvtest
