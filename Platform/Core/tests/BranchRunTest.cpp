// Run control of the component base across the members of a branch, with
// the owner's branch statistics.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "bvtest/FakeOwner.h"
#include "bvtest/TestComponent.h"

namespace {

CMetaString const kDecode("Decode");
CMetaString const kScanner("Scanner");

// A small assembly: a source feeding a filter feeding a sink, a monitor on
// no wire, all in "Decode"; a scanner in "Scanner" and a logger in both.
struct Member
{
    char const* name;
    char const* branch;
    bool root;
};
// The logger's branch text "Scanner/Decode" puts it in both branches, so Decode has five members
// and Scanner has two. source and scanner are the root members.
Member const kAssembly[] = {
    {"source", "Decode", true},
    {"filter", "Decode", false},
    {"sink", "Decode", false},
    {"monitor", "Decode", false},
    {"scanner", "Scanner", true},
    {"logger", "Scanner/Decode", false},
};

// The bool parameter is passed on to addMember. The two instantiations at the end run every test
// once with each value.
class BranchRunTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // components is filled in kAssembly order. get relies on that by using the same index for
        // both arrays.
        for (Member const& member : kAssembly) {
            components.push_back(makeRef<TestComponent>(&journal));
            owner.addMember(components.back().get(), member.name, member.branch, member.root,
                            GetParam());
        }
        ASSERT_EQ(BV_OK, wire(get("source"), 10, get("filter"), 1));
        ASSERT_EQ(BV_OK, wire(get("filter"), 10, get("sink"), 1));
        // Wiring leaves entries in the journal. Clearing it means each test counts only its own
        // calls.
        journal.clear();
    }

    TestComponent* get(char const* name)
    {
        for (std::size_t i = 0; i < components.size(); ++i)
            if (std::string(kAssembly[i].name) == name)
                return components[i].get();
        return nullptr;
    }

    // Each member of Decode did what once, the others not at all.
    void expectOncePerDecodeMember(char const* what)
    {
        for (Member const& member : kAssembly) {
            // A substring match, so the logger counts as a Decode member through "Scanner/Decode".
            bool const inDecode = std::string(member.branch).find("Decode") != std::string::npos;
            EXPECT_EQ(inDecode ? 1 : 0, journal.count(std::string(member.name) + " " + what))
                << member.name << " " << what;
        }
    }

    HookJournal journal;
    FakeOwner owner;
    std::vector<CRefHolder<TestComponent>> components;
};

TEST_P(BranchRunTest, EveryMemberRegistersForEachOfItsBranches)
{
    EXPECT_EQ(5, owner.counts("Decode").members);
    EXPECT_EQ(2, owner.counts("Scanner").members);
}

TEST_P(BranchRunTest, RunControlReachesEveryMemberOfTheBranchOnce)
{
    struct Step
    {
        char const* name;
        BVRESULT (IBaseComponent::*call)(unsigned long long, CMetaString const&);
        char const* hook;
        char const* report;
        int running;
        int paused;
    };
    // Each step goes through the owner for Decode only. Pause keeps all five members counted as
    // running while marking them paused, and Resume clears the paused count again.
    Step const steps[] = {
        {"start", &IBaseComponent::Start, "start", "run Decode", 5, 0},
        {"pause", &IBaseComponent::Pause, "pause", "pause Decode", 5, 5},
        {"resume", &IBaseComponent::Resume, "resume", "resume Decode", 5, 0},
        {"stop", &IBaseComponent::Stop, "stop", "stop Decode", 0, 0},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        journal.clear();
        // A pointer-to-member call, so one loop body can drive Start, Pause, Resume and Stop on
        // the owner.
        EXPECT_EQ(BV_OK, (owner.*step.call)(0, kDecode));
        expectOncePerDecodeMember(step.hook);
        std::vector<std::string> const reports = owner.reports();
        EXPECT_EQ(5, std::count(reports.begin(), reports.end(), step.report));
        EXPECT_EQ(step.running, owner.counts("Decode").running);
        EXPECT_EQ(step.paused, owner.counts("Decode").paused);
        EXPECT_EQ(0, owner.counts("Scanner").running);
    }
    // The journal was last cleared before the stop step. "complete-stop" was therefore logged once
    // per Decode member during Stop.
    expectOncePerDecodeMember("complete-stop");
    for (auto const& component : components)
        EXPECT_FALSE(component->running());
}

TEST_P(BranchRunTest, EveryRootPassingTheCallOnStillRunsEachMemberOnce)
{
    // A second root member in the branch, and the scanner root that is not
    // in it: the container hands Start to all three.
    CRefHolder<TestComponent> second = makeRef<TestComponent>(&journal);
    // A second root in Decode means Start reaches the branch by more than one path. The
    // expectation is still one start per member, which makes six running.
    owner.addMember(second.get(), "second", "Decode", true, GetParam());
    journal.clear();
    EXPECT_EQ(BV_OK, owner.Start(0, kDecode));
    expectOncePerDecodeMember("start");
    EXPECT_EQ(1, journal.count("second start"));
    EXPECT_EQ(6, owner.counts("Decode").running);
    EXPECT_EQ(BV_OK, owner.Stop(0, kDecode));
    expectOncePerDecodeMember("stop");
    EXPECT_EQ(0, owner.counts("Decode").running);
}

TEST_P(BranchRunTest, ConsumersComeUpFirstAndGoDownLast)
{
    owner.Start(0, kDecode);
    std::vector<std::string> const up = journal.who("start");
    // Returns the index of the name, or the size of the list when the name is absent.
    auto const position = [](std::vector<std::string> const& order, char const* name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    // On the way up a consumer starts before its producer: sink, then filter, then source. On the
    // way down the order reverses.
    EXPECT_LT(position(up, "sink"), position(up, "filter"));
    EXPECT_LT(position(up, "filter"), position(up, "source"));
    journal.clear();
    owner.Stop(0, kDecode);
    std::vector<std::string> const down = journal.who("stop");
    EXPECT_LT(position(down, "source"), position(down, "filter"));
    EXPECT_LT(position(down, "filter"), position(down, "sink"));
}

TEST_P(BranchRunTest, AMemberOfTwoBranchesRunsUntilTheLastOfThemStops)
{
    TestComponent* logger = get("logger");
    owner.Start(0, kDecode);
    owner.Start(0, kScanner);
    // Starting a second branch does not start the logger again.
    EXPECT_EQ(1, journal.count("logger start"));
    EXPECT_EQ(2, owner.counts("Scanner").running);
    owner.Stop(0, kDecode);
    // The logger is still held by the running Scanner branch, so stopping Decode neither stops it
    // nor logs a stop. Decode's own count still drops to zero.
    EXPECT_TRUE(logger->running());
    EXPECT_EQ(0, journal.count("logger stop"));
    EXPECT_EQ(0, owner.counts("Decode").running);
    EXPECT_EQ(2, owner.counts("Scanner").running);
    owner.Stop(0, kScanner);
    EXPECT_FALSE(logger->running());
    EXPECT_EQ(1, journal.count("logger stop"));
}

TEST_P(BranchRunTest, AMemberThatFailsToStartStaysStoppedAndUnreported)
{
    get("filter")->startResult = BV_FAIL;
    // Start reports the failure but starts the rest of the branch. Four members run and the branch
    // reads as partial.
    EXPECT_EQ(BV_FAIL, owner.Start(0, kDecode));
    EXPECT_FALSE(get("filter")->running());
    EXPECT_TRUE(get("sink")->running());
    EXPECT_EQ(4, owner.counts("Decode").running);
    int state = 0;
    owner.get_BranchState(kDecode, &state);
    EXPECT_EQ(BV_BRANCH_PARTIAL, state);
    owner.Stop(0, kDecode);
    // Stop skips the member that never started.
    EXPECT_EQ(0, journal.count("filter stop"));
    EXPECT_EQ(0, owner.counts("Decode").running);
}

TEST_P(BranchRunTest, LeavingTheOwnerTakesTheRegistrationsAlong)
{
    owner.Start(0, kDecode);
    TestComponent* monitor = get("monitor");
    // Leaving the owner removes the monitor from its branch. Both the member count and the running
    // count drop.
    monitor->put_Owner(nullptr);
    EXPECT_EQ(4, owner.counts("Decode").members);
    EXPECT_EQ(4, owner.counts("Decode").running);
    // A changed Branch text moves the registration; the same text again
    // changes nothing.
    get("scanner")->put_Branch("Scanner");
    get("scanner")->put_Branch("Scanner/Extra");
    EXPECT_EQ(2, owner.counts("Scanner").members);
    EXPECT_EQ(1, owner.counts("Extra").members);
    monitor->put_Owner(static_cast<IComponentContainer*>(&owner));
    // Rejoining a running branch counts the monitor as running again.
    EXPECT_EQ(5, owner.counts("Decode").running);
}

INSTANTIATE_TEST_SUITE_P(OwnerThenBranch, BranchRunTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(BranchThenOwner, BranchRunTest, ::testing::Values(false));

TEST(BranchRun, EventsGoThroughTheOwnersSinkTakenAtInitialize)
{
    FakeOwner owner;
    CRefHolder<TestComponent> component = makeRef<TestComponent>();
    owner.addMember(component.get(), "talker", "Decode", true);
    // Before Initialize the component has no sink from its owner, so raising the event fails.
    // After UnInitialize it fails again, and only the middle event arrives.
    EXPECT_EQ(BV_FAIL, component->RaiseEvent(0x100002, "talker"));
    component->Initialize(nullptr);
    EXPECT_EQ(BV_OK, component->RaiseEvent(0x100002, "talker"));
    component->UnInitialize(nullptr);
    EXPECT_EQ(BV_FAIL, component->RaiseEvent(0x100002, "talker"));
    ASSERT_EQ(1u, owner.events().size());
    EXPECT_EQ(0x100002u, owner.events()[0].identifier);
    EXPECT_EQ("talker", owner.events()[0].text);
    owner.clear();
    // After clear, the owner holds no reference, and only the component holder's reference is
    // left.
    EXPECT_EQ(1u, owner.references());
}

} // namespace
