/*
 * Tests CBaseCommandThread through Worker, whose handlers record tags and whose hooks count queue
 * traffic in atomics. Worker::hold parks the worker inside the gate handler so that later posts
 * pile up in the queue; release lets it go on, and settle sends a lowest-priority command and
 * waits, so everything queued ahead of it has run when it returns. Lists filled on the worker are
 * read from the test thread, so add and copy take a std::mutex. The tests then check order,
 * results, hooks, removal, stopping, packet references and idle calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "BaseCommandThread.h"
#include "StreamPacket.h"

namespace {

// Copied into the queue by value like any record, so tag and answer travel with it to the handler
// and the hooks.
struct TestCommand : BV_COMMAND_RECORD
{
    int tag = 0;     // what the handler records
    int answer = 0;  // what the handler returns
};

// result and done stay null, so a record posted with PutCommandToQueue is never answered; only
// SendCommandAndWait fills them.
TestCommand command(std::uint32_t identifier, int priority, int tag, int answer = 0)
{
    TestCommand c;
    c.identifier = identifier;
    c.priority = priority;
    c.tag = tag;
    c.answer = answer;
    return c;
}

// Identifier 3 has no handler; 4 and above are outside the table.
class Worker : public CBaseCommandThread<Worker, TestCommand, 4>
{
public:
    // kEmpty lies inside the table of 4 but gets no handler; kOutside equals N, so run answers 1
    // for it without looking at the table.
    enum : std::uint32_t { kGate = 0, kRecord = 1, kRepost = 2, kEmpty = 3, kOutside = 4 };

    // The table is filled before any test calls StartThread, so the worker never sees it
    // half-filled.
    Worker()
    {
        SetCommandHandler(kGate, this, &Worker::gate);
        SetCommandHandler(kRecord, this, &Worker::record);
        SetCommandHandler(kRepost, this, &Worker::repost);
    }
    // Stopping here keeps the promises and lists alive until the worker has ended; the base
    // destructor would stop it only after they are gone.
    ~Worker() override { StopThread(); }

    // Blocks the worker inside a handler until release(), so that what is
    // posted meanwhile queues up.
    void hold()
    {
        // INT_MAX puts the gate ahead of anything else; waiting for m_Entered means the worker is
        // inside the handler, not still in the queue. Each promise can be set and read once, so
        // hold and release work once per Worker.
        ASSERT_EQ(0, PutCommandToQueue(command(kGate, INT_MAX, 0)));
        m_Entered.get_future().wait();
    }
    void release() { m_Open.set_value(); }

    // Returns once everything queued before it at priority above INT_MIN ran.
    void settle() { SendCommandAndWait(command(kRecord, INT_MIN, -1)); }

    // SendCommandAndWait from another thread, once its command is queued.
    std::future<int> sendFromAnotherThread(TestCommand c)
    {
        // The count is taken before the thread starts, so awaitQueued returns only once this send
        // has passed the queued hook. The std::async future blocks in its destructor until the
        // send is answered.
        int const before = queued.load();
        auto result = std::async(std::launch::async, [this, c] { return SendCommandAndWait(c); });
        awaitQueued(before + 1);
        return result;
    }
    void awaitQueued(int count)
    {
        while (queued.load() < count)
            std::this_thread::yield();
    }

    std::vector<int> ran() { return copy(m_Ran); }
    std::vector<int> done() { return copy(m_Done); }
    std::vector<int> failed() { return copy(m_Failed); }
    std::atomic<int> queued{0};
    std::atomic<int> dequeued{0};
    std::atomic<int> queuedTags{0};  // tags of the records in the queue, by the hooks
    std::atomic<int> idles{0};
    std::atomic<bool> packetHeldInHandler{false};
    std::atomic<int> hooksWithPosterPointers{0};

protected:
    // The comma expressions return 0, which the template ignores. queuedTags adds a tag on the way
    // in and subtracts it on the way out, so it stays right only if each hook sees the record it
    // moves.
    int OnCommandQueued(TestCommand& c) override { return queuedTags += c.tag, ++queued, 0; }
    int OnCommandDequeued(TestCommand& c) override { return queuedTags -= c.tag, ++dequeued, 0; }
    int OnCommandDone(TestCommand& c) override { return answered(c), add(m_Done, c.tag), 0; }
    int OnCommandFailed(TestCommand& c) override { return answered(c), add(m_Failed, c.tag), 0; }
    int OnIdle() override { return ++idles, 0; }

private:
    // The poster may be gone once answered: its pointers must not reach
    // the hooks.
    void answered(TestCommand const& c)
    {
        // run clears result and done before the done or failed hook, so this counter stays 0
        // unless a hook is handed the poster's pointers.
        if (c.result || c.done)
            ++hooksWithPosterPointers;
    }
    int gate(TestCommand&)
    {
        m_Entered.set_value();
        m_Open.get_future().wait();
        return 0;
    }
    int record(TestCommand& c)
    {
        if (c.tag >= 0)
            add(m_Ran, c.tag);
        if (c.packet)
            packetHeldInHandler = true;
        // The test's chosen answer becomes the handler result, and with it what SendCommandAndWait
        // returns and which hook runs.
        return c.answer;
    }
    // Posts the next step of a countdown to its own thread.
    int repost(TestCommand& c)
    {
        add(m_Ran, c.tag);
        // Posting from the handler returns 0 while the queue is open, so each step counts as done;
        // the countdown stops at tag 0.
        if (c.tag > 0)
            return PutCommandToQueue(command(kRepost, 1, c.tag - 1));
        return 0;
    }

    void add(std::vector<int>& list, int tag)
    {
        std::lock_guard<std::mutex> const hold(m_Lock);
        list.push_back(tag);
    }
    std::vector<int> copy(std::vector<int> const& list)
    {
        std::lock_guard<std::mutex> const hold(m_Lock);
        return list;
    }

    std::promise<void> m_Entered;
    std::promise<void> m_Open;
    std::mutex m_Lock;
    std::vector<int> m_Ran;
    std::vector<int> m_Done;
    std::vector<int> m_Failed;
};

class CommandThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, worker.StartThread(BV_INFINITE, 0)); }

    Worker worker;
};

TEST(CommandThreadClosedTest, PostsAreRefusedBeforeStartAndAfterStop)
{
    Worker worker;
    EXPECT_EQ(1, worker.PutCommandToQueue(command(Worker::kRecord, 1, 1)));
    EXPECT_EQ(1, worker.SendCommandAndWait(command(Worker::kRecord, 1, 2)));
    // The queue starts closed, so the refused post never reaches the queued hook, and the refused
    // send returns 1 without waiting.
    EXPECT_EQ(0, worker.queued.load());

    ASSERT_EQ(0, worker.StartThread(BV_INFINITE, 0));
    EXPECT_EQ(3, worker.StartThread(BV_INFINITE, 0));
    EXPECT_EQ(0, worker.StopThread());
    EXPECT_EQ(3, worker.StopThread());
    // The quit that StopThread posted closed the queue again.
    EXPECT_EQ(1, worker.PutCommandToQueue(command(Worker::kRecord, 1, 3)));
    EXPECT_EQ(1, worker.SendCommandAndWait(command(Worker::kRecord, 1, 4)));
    EXPECT_TRUE(worker.ran().empty());
}

TEST(CommandThreadClosedTest, RestartedThreadTakesCommandsAgain)
{
    Worker worker;
    ASSERT_EQ(0, worker.StartThread(BV_INFINITE, 0));
    ASSERT_EQ(0, worker.StopThread());
    // StartThread reopens the queue, so the restarted worker answers with the handler's 7.
    ASSERT_EQ(0, worker.StartThread(BV_INFINITE, 0));
    EXPECT_EQ(7, worker.SendCommandAndWait(command(Worker::kRecord, 1, 1, 7)));
    EXPECT_EQ(std::vector<int>({1}), worker.ran());
}

TEST_F(CommandThreadTest, HigherPriorityFirstThenArrivalOrder)
{
    worker.hold();
    struct
    {
        int priority;
        int tag;
    } const posts[] = {{1, 10}, {5, 50}, {1, 11}, {0, 0}, {5, 51}, {-3, 70}, {1, 12}};
    for (auto const& post : posts)
        ASSERT_EQ(0, worker.PutCommandToQueue(command(Worker::kRecord, post.priority, post.tag)));
    worker.release();
    worker.settle();
    // Priority 5 gives 50, 51; priority 1 gives 10, 11, 12 in arrival order; then 0 and finally
    // -3.
    EXPECT_EQ(std::vector<int>({50, 51, 10, 11, 12, 0, 70}), worker.ran());
}

TEST_F(CommandThreadTest, QueuedHookSeesTheRecordJustPosted)
{
    worker.hold();
    int const before = worker.queuedTags.load();
    // Priorities that reorder the heap on every push.
    int const tags[][2] = {{0, 5}, {3, 70}, {0, 900}, {5, 1000}, {1, 20000}};
    for (auto const& t : tags)
        ASSERT_EQ(0, worker.PutCommandToQueue(command(Worker::kRecord, t[0], t[1])));
    // The tags differ in magnitude, so any hook that saw a record other than the one just pushed
    // would change the sum of 21975.
    EXPECT_EQ(before + 5 + 70 + 900 + 1000 + 20000, worker.queuedTags.load());
    worker.release();
    worker.settle();
    EXPECT_EQ(before, worker.queuedTags.load());
}

TEST_F(CommandThreadTest, SendCommandAndWaitReturnsTheHandlersResult)
{
    // Results outside 0 and 3, negative ones too, reach the poster unchanged.
    for (int const answer : {0, 3, 1, 42, -5})
        EXPECT_EQ(answer, worker.SendCommandAndWait(command(Worker::kRecord, 1, 1, answer)));
    worker.settle();
    EXPECT_EQ(0, worker.hooksWithPosterPointers.load());
}

TEST_F(CommandThreadTest, ResultsZeroAndThreeCountAsDoneOthersAsFailed)
{
    int const answers[] = {0, 3, 1, 2, -1};
    for (int i = 0; i < 5; ++i)
        worker.PutCommandToQueue(command(Worker::kRecord, 1, i, answers[i]));
    worker.settle();
    // The settling command's own hook may come after settle() returns.
    std::vector<int> done = worker.done();
    done.erase(std::remove(done.begin(), done.end(), -1), done.end());
    // Answers 0 and 3 (tags 0, 1) count as done; 1, 2 and -1 (tags 2 to 4) as failed.
    EXPECT_EQ(std::vector<int>({0, 1}), done);
    EXPECT_EQ(std::vector<int>({2, 3, 4}), worker.failed());
}

TEST_F(CommandThreadTest, IdentifierWithoutHandlerIsAnsweredWithOneAndFails)
{
    EXPECT_EQ(1, worker.SendCommandAndWait(command(Worker::kEmpty, 1, 7)));
    EXPECT_EQ(1, worker.SendCommandAndWait(command(Worker::kOutside, 1, 8)));
    // 0x1000 lies far past N; the range check answers it like kOutside.
    EXPECT_EQ(1, worker.SendCommandAndWait(command(0x1000, 1, 9)));
    worker.settle();  // the last failed hook runs after its poster is answered
    EXPECT_EQ(std::vector<int>({7, 8, 9}), worker.failed());
    EXPECT_TRUE(worker.ran().empty());
}

TEST_F(CommandThreadTest, RemoveCommandsAnswersTheRemovedAndKeepsTheOrderOfTheRest)
{
    worker.hold();
    worker.PutCommandToQueue(command(Worker::kRecord, 1, 1));
    worker.PutCommandToQueue(command(Worker::kEmpty, 1, 2));
    worker.PutCommandToQueue(command(Worker::kRecord, 2, 3));
    auto waiting = worker.sendFromAnotherThread(command(Worker::kEmpty, 9, 4, 0));

    EXPECT_EQ(0, worker.RemoveCommands(Worker::kOutside));  // none queued
    EXPECT_EQ(0, worker.RemoveCommands(Worker::kEmpty));
    // The send's answer 0 never runs: removal answers the waiting poster with 1.
    EXPECT_EQ(1, waiting.get());
    worker.PutCommandToQueue(command(Worker::kRecord, 1, 5));
    worker.release();
    worker.settle();
    // Priority 2 puts 3 first; 5 arrives after 1 at the same priority, so it runs after it.
    EXPECT_EQ(std::vector<int>({3, 1, 5}), worker.ran());
    EXPECT_TRUE(worker.failed().empty());  // removed commands run no hook
}

TEST_F(CommandThreadTest, RemoveCommandsIfAsksInRunOrderAfterTheDequeuedHookAndRequeuesTheKept)
{
    worker.hold();
    int const before = worker.queuedTags.load();
    worker.PutCommandToQueue(command(Worker::kRecord, 0, 100));
    worker.PutCommandToQueue(command(Worker::kRecord, 3, 10));
    worker.PutCommandToQueue(command(Worker::kEmpty, 5, 0));
    worker.PutCommandToQueue(command(Worker::kRecord, 0, 200));
    worker.PutCommandToQueue(command(Worker::kRecord, 3, 20));
    auto waiting = worker.sendFromAnotherThread(command(Worker::kRecord, 3, 30, 0));
    worker.PutCommandToQueue(command(Worker::kRecord, 3, 40));

    // As a consumer trims its queue to a budget: the oldest records go while
    // those behind them still exceed it; any other kind stays.
    std::vector<std::pair<int, int>> asked;  // tag, tags still counted as queued
    EXPECT_EQ(0, worker.RemoveCommandsIf([&](TestCommand const& c) {
        int const left = worker.queuedTags.load() - before;
        asked.emplace_back(c.tag, left);
        return c.identifier == Worker::kRecord && left > 300;
    }));
    // Run order is the kEmpty record at priority 5, then 10, 20, 30, 40 at priority 3, then 100,
    // 200. Each asked record has already left the count of 400: 390, 370 and 340 exceed 300 and
    // are dropped, 40 leaves exactly 300 and stays, like the kEmpty one.
    std::vector<std::pair<int, int>> const runOrder = {{0, 400},  {10, 390}, {20, 370}, {30, 340},
                                                       {40, 300}, {100, 200}, {200, 0}};
    EXPECT_EQ(runOrder, asked);
    EXPECT_EQ(0 + 40 + 100 + 200, worker.queuedTags.load() - before);
    // Tag 30 was the sent command, so its poster gets 1.
    EXPECT_EQ(1, waiting.get());

    // A later post of the same priority queues behind the kept ones.
    worker.PutCommandToQueue(command(Worker::kRecord, 3, 50));
    worker.release();
    worker.settle();
    // The kept records are renumbered from 1 on re-queueing, so 50 gets a later sequence than 40;
    // the kEmpty record runs no handler and only fails.
    EXPECT_EQ(std::vector<int>({40, 50, 100, 200}), worker.ran());
    EXPECT_EQ(std::vector<int>({0}), worker.failed());  // dropped commands run no hook
    EXPECT_EQ(before, worker.queuedTags.load());
}

TEST_F(CommandThreadTest, StopRunsWhatComesBeforeTheQuitAndAnswersTheRest)
{
    worker.hold();
    worker.PutCommandToQueue(command(Worker::kRecord, 0, 1));
    worker.PutCommandToQueue(command(Worker::kRecord, 1, 2));
    worker.PutCommandToQueue(command(Worker::kRecord, 2, 3));
    auto lowWaiter = worker.sendFromAnotherThread(command(Worker::kRecord, 0, 4, 0));
    auto stopping = std::async(std::launch::async, [this] { return worker.StopThread(); });
    // Six: the gate, four commands and the quit, each counted by the queued hook.
    worker.awaitQueued(6);  // the quit is in
    // The queue closed with the quit, so even priority 9 is refused.
    EXPECT_EQ(1, worker.PutCommandToQueue(command(Worker::kRecord, 9, 5)));
    worker.release();

    EXPECT_EQ(0, stopping.get());
    EXPECT_EQ(1, lowWaiter.get());
    // 3 at priority 2 and 2 at priority 1 come before the quit, which was posted later at priority
    // 1; 1 and 4 at priority 0 are drained, so the waiting sender gets 1.
    EXPECT_EQ(std::vector<int>({3, 2}), worker.ran());
    // Drained records pass the dequeued hook too, so the two counters meet.
    EXPECT_EQ(worker.queued.load(), worker.dequeued.load());
}

TEST_F(CommandThreadTest, HandlerPostsToItsOwnThread)
{
    EXPECT_EQ(0, worker.SendCommandAndWait(command(Worker::kRepost, 1, 3)));
    worker.settle();
    // The reposts run at priority 1, ahead of settle at INT_MIN.
    EXPECT_EQ(std::vector<int>({3, 2, 1, 0}), worker.ran());
}

TEST_F(CommandThreadTest, PostsThatMeetAWorkerGoingToSleepAreNeitherLostNorReordered)
{
    // Posters that pause now and then let the worker empty the queue and
    // wait, so that posts land before, during and after it goes to sleep;
    // a post that woke nobody would leave its command (and the settle
    // behind it) waiting for ever.
    constexpr int kPosters = 3;
    constexpr int kEach = 2000;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([this, p] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_EQ(0, worker.PutCommandToQueue(command(Worker::kRecord, 1, p * kEach + i)));
                // The pause points differ per poster (i % 64 == p), so the posters do not all
                // pause together.
                if (i % 64 == p)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    for (std::thread& poster : posters)
        poster.join();
    worker.settle();
    std::vector<int> const ran = worker.ran();
    ASSERT_EQ(static_cast<std::size_t>(kPosters * kEach), ran.size());
    std::vector<int> next(kPosters);
    for (int tag : ran) {
        int const p = tag / kEach;
        // Tags encode the poster as tag / kEach and the step as the remainder, so each poster's
        // commands must come out as 0, 1, 2 and so on.
        EXPECT_EQ(p * kEach + next[p], tag);
        next[p] = tag - p * kEach + 1;
    }
}

TEST_F(CommandThreadTest, QueueHoldsOnePacketReferenceAndDropsItAfterTheHandler)
{
    CRefHolder<CStreamPacket> packet = makeRef<CStreamPacket>(16u, nullptr, 0ul);
    worker.hold();
    TestCommand c = command(Worker::kRecord, 1, 1);
    c.packet = CRefHolder<IStreamPacket>::share(packet.get());
    ASSERT_EQ(0, worker.PutCommandToQueue(c));
    c.packet.reset();
    packet->AddRef();
    // AddRef followed by Release reads the count, taken here as what Release answers, without
    // changing it.
    EXPECT_EQ(2u, packet->Release());  // ours and the queue's
    worker.release();
    worker.settle();
    EXPECT_TRUE(worker.packetHeldInHandler.load());
    packet->AddRef();
    // One reference is left, the test's own: the worker's copy was reset right after the handler.
    EXPECT_EQ(1u, packet->Release());
}

TEST_F(CommandThreadTest, PacketsOfDrainedCommandsAreReleased)
{
    CRefHolder<CStreamPacket> packet = makeRef<CStreamPacket>(16u, nullptr, 0ul);
    worker.hold();
    // Priority 0 puts this record behind the quit at priority 1, so it is drained rather than run.
    TestCommand c = command(Worker::kRecord, 0, 1);
    c.packet = CRefHolder<IStreamPacket>::share(packet.get());
    worker.PutCommandToQueue(c);
    c.packet.reset();
    auto stopping = std::async(std::launch::async, [this] { return worker.StopThread(); });
    // Three: the gate, the packet's command and the quit.
    worker.awaitQueued(3);
    worker.release();
    EXPECT_EQ(0, stopping.get());
    packet->AddRef();
    EXPECT_EQ(1u, packet->Release());
}

TEST(CommandThreadIdleTest, FiniteWaitTimeCallsOnIdleWhileIdle)
{
    Worker worker;
    // With 10 ms, every timed-out wait on the empty queue calls OnIdle.
    ASSERT_EQ(0, worker.StartThread(10, 0));
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (worker.idles.load() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(worker.idles.load(), 3);

    // And once after each command.
    worker.StopThread();
    // 60000 ms makes a timeout during the test unlikely, so only the calls after each of the two
    // commands, the send and settle, are counted.
    ASSERT_EQ(0, worker.StartThread(60000, 0));
    int const before = worker.idles.load();
    worker.SendCommandAndWait(command(Worker::kRecord, 1, 1));
    worker.settle();
    // The hook after the last command may still be on its way.
    auto const late = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (worker.idles.load() < before + 2 && std::chrono::steady_clock::now() < late)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(before + 2, worker.idles.load());
}

TEST_F(CommandThreadTest, InfiniteWaitTimeNeverCallsOnIdle)
{
    worker.SendCommandAndWait(command(Worker::kRecord, 1, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // BV_INFINITE turns off both the idle calls on timeout and those after each command.
    EXPECT_EQ(0, worker.idles.load());
}

} // namespace
