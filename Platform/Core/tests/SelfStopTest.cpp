// A component that stops its own branch from its own thread, alone and
// while the engine stops the branch at the same time.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bvtest/FakeOwner.h"
#include "MetaThread.h"
#include "StreamPacketAllocator.h"
#include "bvtest/TestComponent.h"
#include "bv/BvTypes.h"
#include "bv/IComponentContainer.h"

namespace {

CMetaString const kBranch("Play");

// A source with a worker thread that delivers packets of its own allocator
// and, after a given number, stops its own branch through its owner, as the
// file readers do at the end of their file.
class WorkerSource : public TestComponent
{
public:
    explicit WorkerSource(HookJournal* journal)
        : TestComponent(journal), m_Thread(&WorkerSource::run, "worker", nullptr)
    {
        m_Allocator->activate(4, 188);
    }

    std::atomic<int> stopAfter{8};
    std::atomic<int> delivered{0};

    // The worker's run has ended.
    bool idle() const { return !m_Busy.load(); }

protected:
    ~WorkerSource() override
    {
        m_Quit = true;
        m_Thread.wait(BV_INFINITE);
        m_Allocator->deactivate();
    }

    BVRESULT OnStart() override
    {
        TestComponent::OnStart();
        m_Thread.wait(BV_INFINITE);   // the previous run ends by itself after a stop
        m_Quit = false;
        delivered = 0;
        m_Busy = true;
        return m_Thread.begin(this) == 0 ? BV_OK : BV_FAIL;
    }
    BVRESULT OnStop() override
    {
        m_Quit = true;
        return TestComponent::OnStop();
    }

private:
    // Takes the component's receive and run paths only; no lock of its own.
    static unsigned int run(void* self)
    {
        static_cast<WorkerSource*>(self)->loop();
        return 0;
    }

    void loop()
    {
        while (!m_Quit) {
            CRefHolder<IStreamPacket> packet;
            if (m_Allocator->getFreePacket(packet.receive()) == BV_OK) {
                Deliver(10, packet.get());
                ++delivered;
            }
            if (delivered == stopAfter.load())
                stopOwnBranch();
        }
        m_Busy = false;
    }

    void stopOwnBranch()
    {
        CRefHolder<IQueryInterface> owner;
        CMetaString branch;
        if (get_Owner(owner.receive()) != BV_OK || !owner || get_Branch(branch) != BV_OK)
            return;
        void* view = nullptr;
        if (owner->QueryInterface(BVIID_IComponentContainer, &view) == BV_OK) {
            CRefHolder<IComponentContainer> container(static_cast<IComponentContainer*>(view));
            container->Stop(0, branch);
        }
    }

    CRefHolder<CStreamPacketAllocator> m_Allocator = makeRef<CStreamPacketAllocator>("worker", 0ul, 0ul);
    std::atomic<bool> m_Quit{false};
    std::atomic<bool> m_Busy{false};
    CMetaThread m_Thread;
};

class SelfStopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        owner.addMember(source.get(), "source", "Play", true);
        owner.addMember(sink.get(), "sink", "Play", false);
        owner.addMember(monitor.get(), "monitor", "Play", false);
        ASSERT_EQ(BV_OK, wire(source.get(), 10, sink.get(), 1));
    }

    // Waits, within a bound, until the worker has finished its run.
    bool settled()
    {
        for (int i = 0; i < 2000; ++i) {
            if (source->idle() && !source->running())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    HookJournal journal;
    FakeOwner owner;
    CRefHolder<WorkerSource> source = makeRef<WorkerSource>(&journal);
    CRefHolder<TestComponent> sink = makeRef<TestComponent>(&journal);
    CRefHolder<TestComponent> monitor = makeRef<TestComponent>(&journal);
};

TEST_F(SelfStopTest, AWorkerThreadStopsItsOwnBranch)
{
    ASSERT_EQ(BV_OK, owner.Start(0, kBranch));
    ASSERT_TRUE(settled());
    EXPECT_EQ(8, sink->received.load());
    for (char const* name : {"source", "sink", "monitor"})
        EXPECT_EQ(1, journal.count(std::string(name) + " stop")) << name;
    EXPECT_EQ(0, owner.counts("Play").running);
}

TEST_F(SelfStopTest, TheWorkerAndTheEngineMayStopTheBranchAtOnce)
{
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        source->stopAfter = 1 + round % 4;
        ASSERT_EQ(BV_OK, owner.Start(0, kBranch));
        owner.Stop(0, kBranch);
        ASSERT_TRUE(settled()) << "round " << round;
    }
    for (char const* name : {"source", "sink", "monitor"}) {
        EXPECT_EQ(kRounds, journal.count(std::string(name) + " start")) << name;
        EXPECT_EQ(kRounds, journal.count(std::string(name) + " stop")) << name;
    }
    EXPECT_EQ(0, owner.counts("Play").running);
}

TEST_F(SelfStopTest, AConsumerStopsTheBranchFromInsideItsReceive)
{
    source->stopAfter = 1000;   // the worker leaves the stop to the sink
    sink->onReceive = [this](int, IStreamPacket*) {
        if (sink->received == 5)
            owner.Stop(0, kBranch);
    };
    ASSERT_EQ(BV_OK, owner.Start(0, kBranch));
    ASSERT_TRUE(settled());
    EXPECT_EQ(5, sink->received.load());
    EXPECT_EQ(1, journal.count("sink stop"));
    EXPECT_EQ(1, journal.count("monitor complete-stop"));
    EXPECT_EQ(0, owner.counts("Play").running);
}

} // namespace
