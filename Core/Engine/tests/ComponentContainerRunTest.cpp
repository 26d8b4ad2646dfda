// Run control through the root members, commands, enumeration of branches
// and the branch statistics with their events.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "ComponentContainerTestSupport.h"
#include "bv/ControlCommand.h"
#include "bv/EngineEvents.h"
#include "bv/IBranchStat.h"

using namespace cc_test;

namespace {

// The statistics alone, as members report them.
struct StatCase
{
    // Used both as the printed case name and, through the lambda at the end of
    // INSTANTIATE_TEST_SUITE_P, as the generated test name, so it has to be a valid test name.
    char const* name;
    // report() turns each word into one IBranchStat call, in order, all on branch "B".
    std::vector<char const*> reports;  // "add", "remove", "run", "pause", "resume", "stop"
    // The identifiers of the events whose text is "B", in the order they were raised; empty when
    // no event may be raised.
    std::vector<unsigned int> events;
    // Expected both from get_BranchState and from a branch-state command once all reports are
    // made.
    int state;
};

// Cases print as their names.
inline void PrintTo(StatCase const& c, std::ostream* os)
{
    *os << c.name;
}

class BranchStatistics : public ContainerFixture, public ::testing::WithParamInterface<StatCase>
{
protected:
    // A word outside the six known ones makes no call at all.
    void report(IBranchStat* stat, std::string const& what, CMetaString const& branch)
    {
        if (what == "add")
            stat->AddBranchMember(branch);
        else if (what == "remove")
            stat->RemoveBranchMember(branch);
        else if (what == "run")
            stat->put_BranchRun(branch);
        else if (what == "pause")
            stat->put_BranchPause(branch);
        else if (what == "resume")
            stat->put_BranchResume(branch);
        else if (what == "stop")
            stat->put_BranchStop(branch);
    }
};

TEST_P(BranchStatistics, EventsMarkTheMomentAllMembersReachAState)
{
    // The container is used through its IBranchStat side with no Initialize call, so branch "B"
    // becomes known only through the case's "add" reports, as the case without any add shows.
    IBranchStat* const stat = container.get();
    CMetaString const branch("B");
    for (char const* what : GetParam().reports)
        report(stat, what, branch);
    EXPECT_EQ(GetParam().events, owner.withText("B"));
    int state = -1;
    EXPECT_EQ(BV_OK, stat->get_BranchState(branch, &state));
    EXPECT_EQ(GetParam().state, state);
    // The container answers the same state to a branch-state command.
    __BV_CONTROL_COMMAND query;
    query.type = BV_CMD_BRANCH_STATE;
    query.name = "B";
    EXPECT_EQ(BV_OK, container->Command(&query, 1));
    // The answer is read back as an unsigned 32-bit word, so the expected state is cast to
    // compare.
    EXPECT_EQ(static_cast<std::uint32_t>(GetParam().state), query.resultWord());
}

// Short names for the branch event identifiers used by the cases and the tests below.
constexpr unsigned int kStopped = BV_EVENT_BRANCH_STOPPED;
constexpr unsigned int kRunning = BV_EVENT_BRANCH_RUNNING;
constexpr unsigned int kPaused = BV_EVENT_BRANCH_PAUSED;
constexpr unsigned int kResumed = BV_EVENT_BRANCH_RESUMED;
constexpr unsigned int kPartial = BV_EVENT_BRANCH_PARTIAL;

// In ThreeRunning, the first run gives 1 of 3 running, a partial event and state; the second run
// raises nothing; the third completes the set and raises running. In CountsNeverGoBelowZero, the
// stop and resume made before any run do not drive a count below zero, so the later run gives 1 of
// 2 and only a partial event. In AStopClearsThePause, a stop after one pause ends partial, with a
// second partial event, not paused.
INSTANTIATE_TEST_SUITE_P(
    Reports, BranchStatistics,
    ::testing::Values(
        StatCase{"OneMemberRuns", {"add", "run"}, {kRunning}, BV_BRANCH_RUNNING},
        StatCase{"OneMemberStops", {"add", "run", "stop"}, {kRunning, kStopped}, BV_BRANCH_STOPPED},
        StatCase{"FirstOfThreeRunning", {"add", "add", "add", "run"}, {kPartial}, BV_BRANCH_PARTIAL},
        StatCase{"ThreeRunning", {"add", "add", "add", "run", "run", "run"}, {kPartial, kRunning},
                 BV_BRANCH_RUNNING},
        StatCase{"ThreeStopping",
                 {"add", "add", "add", "run", "run", "run", "stop", "stop", "stop"},
                 {kPartial, kRunning, kPartial, kStopped}, BV_BRANCH_STOPPED},
        StatCase{"TwoPaused", {"add", "add", "run", "run", "pause", "pause"},
                 {kPartial, kRunning, kPartial, kPaused}, BV_BRANCH_PAUSED},
        StatCase{"TwoResumed", {"add", "add", "run", "run", "pause", "pause", "resume", "resume"},
                 {kPartial, kRunning, kPartial, kPaused, kPartial, kResumed}, BV_BRANCH_RUNNING},
        StatCase{"AStopClearsThePause", {"add", "add", "run", "run", "pause", "stop"},
                 {kPartial, kRunning, kPartial, kPartial}, BV_BRANCH_PARTIAL},
        StatCase{"RunBeyondTheMembersChangesNothing", {"add", "run", "run"}, {kRunning},
                 BV_BRANCH_RUNNING},
        StatCase{"ReportsOfAnUnknownBranchAreIgnored", {"run", "pause", "stop"}, {}, BV_BRANCH_UNKNOWN},
        StatCase{"TheLastMemberTakesTheBranchAway", {"add", "remove", "run"}, {}, BV_BRANCH_UNKNOWN},
        StatCase{"CountsNeverGoBelowZero", {"add", "add", "stop", "resume", "run"}, {kPartial},
                 BV_BRANCH_PARTIAL}),
    [](::testing::TestParamInfo<StatCase> const& info) { return info.param.name; });

// The trace gives the running count against the member count; the second run on a one-member
// branch still traces "1 of 1", hence two matching lines, and a run on an unknown branch traces no
// "0 of 0" line.
TEST_F(ContainerFixture, ReportsAreTracedWithTheCounts)
{
    container->AddBranchMember("B");
    container->put_BranchRun("B");
    container->put_BranchRun("B");
    container->put_BranchStop("B");
    container->put_BranchRun("Unknown");
    EXPECT_EQ(2, owner.count(BV_TRACE_INFO, "put_BranchRun() : B : running 1 of 1"));
    EXPECT_EQ(1, owner.count(BV_TRACE_INFO, "put_BranchStop() : B : running 0 of 1"));
    EXPECT_EQ(0, owner.countText("put_BranchRun() : Unknown : running 0 of 0"));
}

TEST_F(ContainerFixture, EventsRaisedFromACallbackFollowInOrder)
{
    // A subscriber that reports to the statistics while an event is being
    // raised: its event comes after the one it reacts to, on the same thread.
    container->AddBranchMember("B");
    container->AddBranchMember("C");
    // The subscriber reacts only to B becoming running; its nested report on C raises C's event
    // while B's is still being handled, and the checks below want B's event recorded first.
    owner.onEvent = [&](unsigned int identifier, std::string const& text) {
        if (identifier == kRunning && text == "B")
            container->put_BranchRun("C");
    };
    container->put_BranchRun("B");
    // Cleared before the events are read, so that no later event calls into this lambda.
    owner.onEvent = nullptr;
    std::vector<Event> const events = owner.events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("B", events[0].text);
    EXPECT_EQ("C", events[1].text);
}

// The test sink's "Teardown Call" values.
constexpr int kTeardownStart = 1;
constexpr int kTeardownPause = 2;
constexpr int kTeardownResume = 3;
constexpr int kTeardownStop = 4;

class ComponentContainerRun : public ContainerFixture
{
protected:
    // Loads the fixture file, selects the assembly and initialises, then clears events and journal
    // so that each test sees only its own calls.
    void build(char const* assembly)
    {
        loadFixture("two-assemblies.xml");
        selectAssembly(assembly);
        ASSERT_EQ(BV_OK, container->Initialize(root.get()));
        owner.clear();
        journal.clear();
    }

    int state(char const* branch)
    {
        // Stays -1 if get_BranchState leaves it unset; the call's result is not checked here.
        int value = -1;
        container->get_BranchState(branch, &value);
        return value;
    }

    // Keeps only the journal lines holding " command ", the form in which components record a
    // command reaching them, such as "Source command 16 All".
    std::vector<std::string> commandLines()
    {
        std::vector<std::string> found;
        for (std::string const& line : journal.lines())
            if (line.find(" command ") != std::string::npos)
                found.push_back(line);
        return found;
    }
};

// In "Decoder: B" the Sink belongs to both "Decode" and "Record", yet starting Decode leaves
// Record stopped and silent; each branch goes partial then running on its own start, and stopping
// Decode leaves Record running.
TEST_F(ComponentContainerRun, BranchEventsWithSeveralRootMembers)
{
    build("Decoder: B");
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    EXPECT_EQ((std::vector<unsigned int>{kPartial, kRunning}), owner.withText("Decode"));
    EXPECT_EQ(BV_BRANCH_RUNNING, state("Decode"));
    // Sink is also a member of "Record", which did not start.
    EXPECT_EQ(BV_BRANCH_STOPPED, state("Record"));
    EXPECT_TRUE(owner.withText("Record").empty());

    ASSERT_EQ(BV_OK, container->Start(0, "Record"));
    EXPECT_EQ((std::vector<unsigned int>{kPartial, kRunning}), owner.withText("Record"));
    ASSERT_EQ(BV_OK, container->Stop(0, "Decode"));
    EXPECT_EQ((std::vector<unsigned int>{kPartial, kRunning, kPartial, kStopped}),
              owner.withText("Decode"));
    EXPECT_EQ(BV_BRANCH_RUNNING, state("Record"));
    ASSERT_EQ(BV_OK, container->Stop(0, "Record"));
    EXPECT_EQ(BV_BRANCH_STOPPED, state("Record"));
    // Each member reached each state once, however many roots passed the call.
    EXPECT_EQ(1, journal.count("Source start"));
    EXPECT_EQ(1, journal.count("Source stop"));
}

TEST_F(ComponentContainerRun, PauseAndResumeGoThroughTheRootMembers)
{
    build("Decoder: A");
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    ASSERT_EQ(BV_OK, container->Pause(0, "Decode"));
    EXPECT_EQ(BV_BRANCH_PAUSED, state("Decode"));
    ASSERT_EQ(BV_OK, container->Resume(0, "Decode"));
    EXPECT_EQ(BV_BRANCH_RUNNING, state("Decode"));
    // Pause and resume each pass through a partial event before the full-state event, as start
    // does.
    EXPECT_EQ((std::vector<unsigned int>{kPartial, kRunning, kPartial, kPaused, kPartial, kResumed}),
              owner.withText("Decode"));
    container->Stop(0, "Decode");
}

TEST_F(ComponentContainerRun, UnInitializeStopsTheStartedBranchesFirst)
{
    build("Decoder: A");
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    ASSERT_EQ(BV_OK, container->UnInitialize(root.get()));
    // UnInitialize must stop the started branch before any member is sent command 8, and the last
    // Decode event must be the stop.
    int const stopped = journal.indexOf("Source stop");
    ASSERT_GE(stopped, 0);
    EXPECT_LT(stopped, journal.indexOf("Meter Host command 8 All"));
    EXPECT_EQ(kStopped, owner.withText("Decode").back());
}

TEST_F(ComponentContainerRun, ABranchStateQueryIsAnsweredHereAndReachesNoComponent)
{
    build("Decoder: A");
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    // A flush followed by a state query in one batch: the query's answer is written into its own
    // record, and neither command appears in any component's journal.
    __BV_CONTROL_COMMAND commands[2];
    commands[0].type = BV_CMD_PREPARE_FLUSH;
    commands[0].name = "All";
    commands[1].type = BV_CMD_BRANCH_STATE;
    commands[1].name = "Decode";
    EXPECT_EQ(BV_OK, container->Command(commands, 2));
    EXPECT_EQ(static_cast<std::uint32_t>(BV_BRANCH_RUNNING), commands[1].resultWord());
    EXPECT_TRUE(commandLines().empty());
    container->Stop(0, "Decode");
}

TEST_F(ComponentContainerRun, OtherCommandsGoToEveryRootMember)
{
    build("Decoder: A");
    __BV_CONTROL_COMMAND command;
    command.type = BV_CMD_PREPARE_FLUSH;
    command.name = "All";
    EXPECT_EQ(BV_OK, container->Command(&command, 1));
    // Only Source and Monitor, the root members of "Decoder: A", journal the flush, in that order,
    // each as command 16.
    EXPECT_EQ((std::vector<std::string>{"Source command 16 All", "Monitor command 16 All"}), commandLines());
}

TEST_F(ComponentContainerRun, PostedCommandsRunOldestFirstWithTheResultCopiedBack)
{
    build("Decoder: A");
    char const* const names[] = {"one", "two", "three"};
    __BV_CONTROL_COMMAND posted[3];
    for (int i = 0; i < 3; ++i) {
        // The middle command is a flush-done, journalled as command 17, so that its place in the
        // order can be seen.
        posted[i].type = i == 1 ? BV_CMD_FLUSH_DONE : BV_CMD_PREPARE_FLUSH;
        posted[i].name = names[i];
    }
    // PostCommand only queues; nothing reaches a component until PostAndExecuteCommand runs the
    // queue oldest first, with each root member taking all three commands before the next member
    // gets any.
    EXPECT_EQ(BV_OK, container->PostCommand(&posted[0]));
    EXPECT_EQ(BV_OK, container->PostCommand(&posted[1]));
    EXPECT_TRUE(commandLines().empty());
    EXPECT_EQ(BV_OK, container->PostAndExecuteCommand(&posted[2]));
    EXPECT_EQ((std::vector<std::string>{"Source command 16 one", "Source command 17 two",
                                        "Source command 16 three", "Monitor command 16 one",
                                        "Monitor command 17 two", "Monitor command 16 three"}),
              commandLines());

    // A state query posted this way returns its answer in the caller's record.
    container->Start(0, "Decode");
    __BV_CONTROL_COMMAND query;
    query.type = BV_CMD_BRANCH_STATE;
    query.name = "Decode";
    EXPECT_EQ(BV_OK, container->PostAndExecuteCommand(&query));
    EXPECT_EQ(static_cast<std::uint32_t>(BV_BRANCH_RUNNING), query.resultWord());
    container->Stop(0, "Decode");
}

TEST_F(ComponentContainerRun, BranchesAndTheirMembersAreListed)
{
    build("Decoder: B");
    std::vector<std::string> branches;
    CMetaString name;
    // Each loop stops at the first answer other than BV_OK, so an unknown branch yields an empty
    // list.
    for (BVRESULT more = container->get_FirstBranch(name); more == BV_OK; more = container->get_NextBranch(name))
        branches.push_back(name.charArray());
    EXPECT_EQ((std::vector<std::string>{"Decode", "Record"}), branches);

    struct Case
    {
        char const* branch;
        std::vector<std::string> members;
    } const cases[] = {
        {"Decode", {"Source", "Pass", "Sink"}},
        {"Record", {"Sink", "Recorder"}},
        {"Rec", {}},      // part of a name only
        {"", {}},
        {"Nowhere", {}},
    };
    // Members are found only under the whole branch name: "Rec", an empty name and an unknown name
    // all give no member.
    for (Case const& c : cases) {
        std::vector<std::string> members;
        for (BVRESULT more = container->get_FirstComponentOfBranch(c.branch, name); more == BV_OK;
             more = container->get_NextComponentOfBranch(c.branch, name))
            members.push_back(name.charArray());
        EXPECT_EQ(c.members, members) << c.branch;
    }
}

TEST_F(ComponentContainerRun, LookupByNameFindsMembersAndTheirInterfaces)
{
    build("Decoder: A");
    void* view = nullptr;
    EXPECT_EQ(BV_OK, container->QueryComponentInterfaceByName("Pass", BVIID_IBaseParameter, &view));
    ASSERT_NE(nullptr, view);
    // Gives back the reference handed out by the successful lookup.
    static_cast<IBaseParameter*>(view)->Release();

    // A non-null marker, so that the check after the call shows a failed lookup sets the out
    // pointer to null.
    view = reinterpret_cast<void*>(1);
    EXPECT_EQ(BV_NOINTERFACE, container->QueryComponentInterfaceByName("Ghost", BVIID_IBaseComponent, &view));
    EXPECT_EQ(nullptr, view);
    EXPECT_EQ(1, owner.count(BV_TRACE_WARNING, "BV : CC : Component 'Ghost' not found"));

    view = reinterpret_cast<void*>(1);
    EXPECT_EQ(BV_NOINTERFACE, container->QueryComponentInterfaceByName("Pass", BVIID_IRtspHub, &view));
    EXPECT_EQ(nullptr, view);
    EXPECT_EQ(1, owner.count(BV_TRACE_ERROR, "BV : CC : Component does not support IBaseComponent interface"));
    // A null out pointer fails with BV_FAIL, not BV_NOINTERFACE.
    EXPECT_EQ(BV_FAIL, container->QueryComponentInterfaceByName("Pass", BVIID_IBaseComponent, nullptr));

    view = reinterpret_cast<void*>(1);
    EXPECT_EQ(BV_NOINTERFACE, container->QueryInterface(BVIID_ContainerMember, &view));
    EXPECT_EQ(nullptr, view);
    // owner was cleared in build(), so this count takes in every such trace raised since then, not
    // only those from the QueryInterface call above.
    EXPECT_EQ(6, owner.count(BV_TRACE_INFO, "BV : CC : Component does not support interface 7"));
}

// A component's own thread stops its branch while the engine stops it too
// and an event subscriber reads a parameter through the container: the
// subscriber takes the member mutex on the reporting thread while the
// engine's thread holds it and reports in turn.
TEST_F(ComponentContainerRun, ABranchStoppedFromAComponentThreadWhileASubscriberReadsParameters)
{
    // Each of the 300 rounds sets the sink's "Stop Through" to 0 or 1 in turn, starts Decode,
    // waits briefly for packets, then asks the sink to stop the branch itself; in three rounds out
    // of four the test stops it as well, and every round must end stopped.
    build("Decoder: A");
    std::atomic<int> reads{0};
    owner.onEvent = [&](unsigned int identifier, std::string const& text) {
        // The parameter read is what matters here: it goes through the container while the event
        // is being raised, and the comparison only makes the read part of the condition; reads
        // must reach at least one per round.
        if (text == "Decode" && identifier != kRunning && intValue("Sink", "Received") >= 0)
            ++reads;
    };
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(BV_OK, putInt("Sink", "Stop Through", round % 2));
        ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
        // The result is ignored, so the round goes on whether or not packets arrived in time.
        eventually([&] { return intValue("Sink", "Received") > round % 3; }, 200);
        ASSERT_EQ(BV_OK, putInt("Sink", "Stop Branch", 1));
        if (round % 4 != 3)
            container->Stop(0, "Decode");
        ASSERT_TRUE(eventually([&] { return state("Decode") == BV_BRANCH_STOPPED; })) << "round " << round;
    }
    // The sink's thread may still be on its way out of a stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    container->Stop(0, "Decode");
    owner.onEvent = nullptr;
    EXPECT_EQ(BV_BRANCH_STOPPED, state("Decode"));
    EXPECT_GE(reads.load(), kRounds);
}

// A member's own thread stops a branch through the container while a
// rebuild holds the member mutex, and the rebuild then takes that member
// down, whose teardown waits for the thread. The stop does not wait for the
// rebuild (it is made once the rebuild is over).
TEST_F(ComponentContainerRun, AStopFromAThreadThatATeardownWaitsForIsMadeAfterTheRebuild)
{
    build("Decoder: A");
    // The Monitor branch is started on its own and must be running before the rebuild begins.
    ASSERT_EQ(BV_OK, putInt("Monitor", "Stop Through", 1));
    ASSERT_EQ(BV_OK, container->Start(0, "Monitor"));
    ASSERT_TRUE(eventually([&] { return state("Monitor") == BV_BRANCH_RUNNING; }));
    bool asked = false;
    // Acts only on the first build begin of the rebuild: it tells the Monitor to stop its branch,
    // then holds the event for 200 ms.
    owner.onEvent = [&](unsigned int identifier, std::string const&) {
        if (identifier != BV_EVENT_BUILD_BEGIN || asked)
            return;
        asked = true;
        putInt("Monitor", "Stop Branch", 1);
        // Time for the sink's thread to reach the container (the member
        // mutex is held here); the rebuild must not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    selectAssembly("Decoder: B");
    // The rebuild runs on its own thread, so a hang is caught by the timed wait below instead of
    // blocking the test.
    std::future<BVRESULT> rebuild =
        std::async(std::launch::async, [&] { return container->ReInitialize(root.get()); });
    // On timeout the process exits at once, because the future from std::async would block in its
    // destructor until the rebuild ends; std::_Exit skips normal cleanup and stream flushing,
    // hence the explicit fflush first.
    if (rebuild.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the rebuild waits for a stop that waits for the rebuild";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(BV_OK, rebuild.get());
    owner.onEvent = nullptr;
    EXPECT_TRUE(asked);
    // The rebuild completed: Monitor is gone and Recorder is built.
    EXPECT_FALSE(member("Monitor"));
    EXPECT_TRUE(member("Recorder"));
}

// The member taken down asks for a stop of its own branch, which the
// rebuild keeps (the source stays its root), from a thread that its teardown
// waits for: the stop is answered at once and made once the rebuild is over.
TEST_F(ComponentContainerRun, AStopAskedDuringATakeDownIsMadeAfterTheRebuild)
{
    build("Decoder: A");
    ASSERT_EQ(BV_OK, container->Start(0, "Decode"));
    // The "Teardown Call" value makes the sink call Stop on the container from its own teardown
    // and journal the answer it got; switching to "Decoder: B" takes the sink down.
    ASSERT_EQ(BV_OK, putInt("Sink", "Teardown Call", kTeardownStop));
    journal.clear();
    owner.clear();
    selectAssembly("Decoder: B");
    ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));
    // The sink's answer must be journalled before the source's stop, and that stop must come after
    // Recorder's initialisation, so it is made only once the rebuild has finished; Decode still
    // ends stopped, with a stop as its last event.
    int const asked = journal.indexOf("Sink teardown Stop answered 0");
    ASSERT_GE(asked, 0);
    int const stopped = journal.indexOf("Source stop");
    ASSERT_GE(stopped, 0) << "the kept stop was never made";
    EXPECT_LT(asked, stopped);
    EXPECT_LT(journal.indexOf("Recorder initialize"), stopped) << "made before the rebuild ended";
    EXPECT_EQ(BV_BRANCH_STOPPED, state("Decode"));
    ASSERT_FALSE(owner.withText("Decode").empty());
    EXPECT_EQ(kStopped, owner.withText("Decode").back());
}

// A start, pause or resume asked the same way cannot be made before its
// caller has the answer, and not at all when the whole assembly goes: it is
// refused. A stop during the whole assembly's teardown is moot, the
// assembly's branches are stopped first.
TEST_F(ComponentContainerRun, OnlyAStopAskedDuringATakeDownIsAnsweredAsDone)
{
    struct Case
    {
        int call;
        char const* answer;  // the journal's line
        bool wholeAssembly;
    } const cases[] = {
        {kTeardownStart, "Sink teardown Start answered 1", false},
        {kTeardownPause, "Sink teardown Pause answered 1", false},
        {kTeardownResume, "Sink teardown Resume answered 1", false},
        {kTeardownStart, "Sink teardown Start answered 1", true},
        {kTeardownPause, "Sink teardown Pause answered 1", true},
        {kTeardownResume, "Sink teardown Resume answered 1", true},
        {kTeardownStop, "Sink teardown Stop answered 0", true},
    };
    // Each case builds "Decoder: A" afresh and ends with UnInitialize, so no case starts on
    // another's leftovers; "Source start" must never appear, so a refused start is not made later
    // either.
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.wholeAssembly ? ", whole assembly" : ", rebuild"));
        build("Decoder: A");
        ASSERT_EQ(BV_OK, putInt("Sink", "Teardown Call", c.call));
        if (c.wholeAssembly) {
            ASSERT_EQ(BV_OK, container->UnInitialize(root.get()));
        } else {
            selectAssembly("Decoder: B");
            ASSERT_EQ(BV_OK, container->ReInitialize(root.get()));
        }
        // Start, pause and resume are answered 1 both during a rebuild and during the whole
        // assembly's teardown; only the stop case, tried only for the whole assembly, is answered
        // 0.
        EXPECT_EQ(1, journal.count(c.answer));
        EXPECT_EQ(0, journal.count("Source start"));
        if (!c.wholeAssembly) {
            EXPECT_EQ(BV_BRANCH_STOPPED, state("Decode"));
        }
        ASSERT_EQ(BV_OK, container->UnInitialize(root.get()));
    }
}

TEST_F(ContainerFixture, RunControlWithoutComponentsAnswersFailure)
{
    // With nothing initialised, all four run-control calls fail, a command still answers BV_OK,
    // and enumeration reports BV_NOTFOUND.
    EXPECT_EQ(BV_FAIL, container->Start(0, "Decode"));
    EXPECT_EQ(BV_FAIL, container->Pause(0, "Decode"));
    EXPECT_EQ(BV_FAIL, container->Resume(0, "Decode"));
    EXPECT_EQ(BV_FAIL, container->Stop(0, "Decode"));
    __BV_CONTROL_COMMAND command;
    command.type = BV_CMD_PREPARE_FLUSH;
    EXPECT_EQ(BV_OK, container->Command(&command, 1));
    CRefHolder<IBaseComponent> none;
    EXPECT_EQ(BV_NOTFOUND, container->get_NextSubComponent(none.receive()));
}

} // namespace
