// Wires and packet flow between components of the component base.

#include <gtest/gtest.h>

#include <thread>

#include "bvtest/TestComponent.h"
#include "bv/ControlCommand.h"

namespace {

CMetaString const kBranch("Test");

// The name given here is the one that appears in journal entries such as "source connect 10>1".
CRefHolder<TestComponent> makeComponent(char const* name, HookJournal* journal = nullptr)
{
    CRefHolder<TestComponent> component = makeRef<TestComponent>(journal);
    component->put_Name(name);
    component->put_Branch(kBranch);
    return component;
}

class DeliveryTest : public ::testing::Test
{
protected:
    // Wires hold references on both components, as the wiring test's counts show, so each test's
    // wires are undone before the holders go.
    void TearDown() override
    {
        for (TestComponent* component : {source.get(), left.get(), right.get()})
            component->DisconnectAll();
    }

    void startAll()
    {
        // An ASSERT in a void helper only leaves the helper; the calling test goes on.
        for (TestComponent* component : {source.get(), left.get(), right.get()})
            ASSERT_EQ(BV_OK, component->Start(0, kBranch));
    }

    HookJournal journal;
    CRefHolder<TestComponent> source = makeComponent("source", &journal);
    CRefHolder<TestComponent> left = makeComponent("left", &journal);
    CRefHolder<TestComponent> right = makeComponent("right", &journal);
    CRefHolder<CStreamPacket> packet = makePacket();
};

TEST_F(DeliveryTest, DeliverReachesTheReceiverOnTheCallersThread)
{
    ASSERT_EQ(BV_OK, wire(source.get(), 10, left.get(), 1));
    startAll();
    std::thread::id producer;
    // Delivering from another thread and comparing thread ids shows that the receiver runs inside
    // Deliver, with nothing queued between.
    std::thread thread([&] {
        producer = std::this_thread::get_id();
        EXPECT_EQ(BV_OK, source->Deliver(10, packet.get()));
    });
    thread.join();
    EXPECT_EQ(1, left->received.load());
    EXPECT_EQ(producer, left->receiveThread);
    EXPECT_EQ(std::vector<int>{1}, left->receivedPins);
}

TEST_F(DeliveryTest, OneOutputFeedsEveryInputWiredToIt)
{
    ASSERT_EQ(BV_OK, wire(source.get(), 10, left.get(), 1));
    ASSERT_EQ(BV_OK, wire(source.get(), 10, right.get(), 2));
    startAll();
    IStreamPacket* seen[2] = {};
    // Both hooks must see the same packet pointer: one output hands the one packet to every input.
    left->onReceive = [&](int, IStreamPacket* p) { seen[0] = p; };
    right->onReceive = [&](int, IStreamPacket* p) { seen[1] = p; };

    EXPECT_EQ(BV_OK, source->Deliver(10, packet.get()));
    EXPECT_EQ(packet.get(), seen[0]);
    EXPECT_EQ(packet.get(), seen[1]);
    EXPECT_EQ(std::vector<int>{2}, right->receivedPins);
    // The pinless form reaches every wired output as well.
    EXPECT_EQ(BV_OK, source->Deliver(packet.get()));
    EXPECT_EQ(2, left->received.load());
    EXPECT_EQ(2, right->received.load());
}

TEST_F(DeliveryTest, DeliverOnAPinWithoutWiresReachesNobody)
{
    ASSERT_EQ(BV_OK, wire(source.get(), 10, left.get(), 1));
    startAll();
    // Pin 11 has no wire, left has no outputs at all, and a null packet is refused outright.
    EXPECT_EQ(BV_NOTFOUND, source->Deliver(11, packet.get()));
    EXPECT_EQ(BV_NOTFOUND, left->Deliver(packet.get()));
    EXPECT_EQ(BV_FAIL, source->Deliver(10, nullptr));
    EXPECT_EQ(0, left->received.load());
}

TEST_F(DeliveryTest, ReceiveIsRefusedWhileStopped)
{
    struct Case
    {
        char const* name;
        std::function<void(TestComponent*)> prepare;
        BVRESULT expected;
    };
    // Receiving is accepted while started or paused, and refused before any start, after a stop,
    // or when started in a branch other than the sink's "Test".
    Case const cases[] = {
        {"never started", [](TestComponent*) {}, BV_FAIL},
        {"started", [](TestComponent* c) { c->Start(0, kBranch); }, BV_OK},
        {"paused", [](TestComponent* c) { c->Start(0, kBranch), c->Pause(0, kBranch); }, BV_OK},
        {"stopped again", [](TestComponent* c) { c->Start(0, kBranch), c->Stop(0, kBranch); }, BV_FAIL},
        {"started in another branch", [](TestComponent* c) { c->Start(0, "Other"); }, BV_FAIL},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CRefHolder<TestComponent> sink = makeComponent("sink");
        c.prepare(sink.get());
        ASSERT_EQ(BV_OK, wire(source.get(), 10, sink.get(), 1));
        // With a single wire, Deliver's answer is the sink's own refusal or acceptance.
        EXPECT_EQ(c.expected, source->Deliver(10, packet.get()));
        EXPECT_EQ(c.expected == BV_OK ? 1 : 0, sink->received.load());
        // Without this, the next case's Deliver would also reach the sinks of earlier cases.
        source->DisconnectAll();
    }
}

TEST_F(DeliveryTest, PacketsPassAlongAChainOfComponents)
{
    ASSERT_EQ(BV_OK, wire(source.get(), 10, left.get(), 1));
    ASSERT_EQ(BV_OK, wire(left.get(), 10, right.get(), 1));
    // Left passes each received packet on through its pin 10, to right.
    left->forwardPin = 10;
    startAll();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(BV_OK, source->Deliver(10, packet.get()));
    EXPECT_EQ(3, right->received.load());
    EXPECT_EQ(0, left->refused.load());
    // The packet was only lent: the caller's reference is the last one.
    packet->AddRef();
    EXPECT_EQ(1u, packet->Release());
}

TEST_F(DeliveryTest, WiringNotifiesBothEndsAndDisconnectAllUndoesEveryWire)
{
    ASSERT_EQ(BV_OK, wire(source.get(), 10, left.get(), 1));
    ASSERT_EQ(BV_OK, wire(source.get(), 10, right.get(), 2));
    ASSERT_EQ(BV_OK, wire(left.get(), 20, right.get(), 3));
    // Wiring the same pins again changes nothing.
    ASSERT_EQ(BV_OK, wire(source.get(), 10, left.get(), 1));
    EXPECT_EQ(1, journal.count("left notify-connect 1<10"));
    EXPECT_EQ(1, journal.count("source connect 10>1"));
    // Right's two inputs are source 10 to 2 and left 20 to 3.
    EXPECT_EQ(2u, right->InputConnections().size());
    EXPECT_EQ(2u, source->OutputConnections().size());

    // Taken down from the consumer's side: its producers let go too.
    EXPECT_EQ(BV_OK, right->DisconnectAll());
    EXPECT_EQ(1, journal.count("source disconnect 10>2"));
    EXPECT_EQ(1, journal.count("right notify-disconnect 3<20"));
    EXPECT_TRUE(right->InputConnections().empty());
    EXPECT_EQ(1u, source->OutputConnections().size());
    // The wire is already gone, so a second removal finds nothing.
    EXPECT_EQ(BV_NOTFOUND, source->Disconnect(10, right.get(), 2));

    EXPECT_EQ(BV_OK, source->Disconnect(10, left.get(), 1));
    // Every wire's references are back: one Release leaves the holder's.
    for (TestComponent* component : {source.get(), left.get(), right.get()}) {
        component->AddRef();
        EXPECT_EQ(1u, component->Release());
    }
}

// A consumer that takes no wire on its pin 9.
class PickyConsumer : public TestComponent
{
protected:
    BVRESULT OnNotifyConnect(int pin, IBaseComponent*, int) override { return pin == 9 ? BV_FAIL : BV_OK; }
};

TEST_F(DeliveryTest, AWireTheConsumerRefusesIsNotMade)
{
    CRefHolder<PickyConsumer> picky = makeRef<PickyConsumer>();
    // The refused wire leaves no entry on the producer, and the producer's connect hook is never
    // called for it.
    EXPECT_EQ(BV_FAIL, wire(source.get(), 10, picky.get(), 9));
    EXPECT_TRUE(source->OutputConnections().empty());
    EXPECT_EQ(0, journal.count("source connect 10>9"));
    EXPECT_EQ(BV_OK, wire(source.get(), 10, picky.get(), 1));
    source->DisconnectAll();
    picky->AddRef();
    EXPECT_EQ(1u, picky->Release());
}

// A producer whose output pin 12 reports a format.
class FormatProducer : public TestComponent
{
public:
    int askedPin = -1;

protected:
    // The pin asked for is recorded; the new packet gets a reference of its own for the caller
    // before the holder releases its one.
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override
    {
        askedPin = connection->outputPin;
        CRefHolder<CStreamPacket> packet = makePacket();
        packet->putFormatID(0x10300);
        *format = packet.get();
        packet->AddRef();
        return BV_OK;
    }
};

TEST_F(DeliveryTest, TheFormatUpstreamComesFromTheProducerOfThatInput)
{
    CRefHolder<FormatProducer> producer = makeRef<FormatProducer>();
    ASSERT_EQ(BV_OK, wire(producer.get(), 12, left.get(), 3));
    CRefHolder<IStreamPacket> format;
    // Input 4 has no wire, so there is no producer to ask and the out pointer stays empty.
    EXPECT_EQ(BV_NOTFOUND, left->QueryOutputFormatUpstream(4, format.receive()));
    EXPECT_FALSE(format);
    ASSERT_EQ(BV_OK, left->QueryOutputFormatUpstream(3, format.receive()));
    int formatId = -1;
    format->getFormatID(&formatId);
    EXPECT_EQ(0x10300, formatId);
    // The producer was asked about pin 12, its end of the wire that feeds left's input 3.
    EXPECT_EQ(12, producer->askedPin);
    // The base itself has no format to give.
    EXPECT_EQ(BV_NOTIMPL, source->QueryOutputFormat(nullptr, format.receive()));
    EXPECT_FALSE(format);
    producer->DisconnectAll();
}

// A consumer that takes any format offered and records on which wire.
class FormatConsumer : public TestComponent
{
public:
    std::vector<std::string> seen;

protected:
    BVRESULT TryOutputFormat(__BV_CONNECTION* wire, IStreamPacket*) override { return note("try", wire); }
    BVRESULT NotifyFormat(__BV_CONNECTION* wire, IStreamPacket*) override { return note("notify", wire); }

private:
    BVRESULT note(char const* what, __BV_CONNECTION* wire)
    {
        seen.push_back(std::string(what) + " " + std::to_string(wire->outputPin) + ">" +
                       std::to_string(wire->inputPin));
        // A wire into input 9 refuses, so a downstream offer on a pin that feeds it comes back
        // BV_FAIL.
        return wire->inputPin == 9 ? BV_FAIL : BV_OK;
    }
};

TEST_F(DeliveryTest, FormatsOfferedDownstreamReachEveryConsumerOfThePin)
{
    CRefHolder<FormatConsumer> first = makeRef<FormatConsumer>();
    CRefHolder<FormatConsumer> second = makeRef<FormatConsumer>();
    ASSERT_EQ(BV_OK, wire(source.get(), 10, first.get(), 1));
    ASSERT_EQ(BV_OK, wire(source.get(), 10, second.get(), 9));
    // The overall answer is the failure from input 9, yet both consumers record the try and the
    // notify.
    EXPECT_EQ(BV_FAIL, source->TryOutputFormatDownstream(10, packet.get()));
    EXPECT_EQ(BV_FAIL, source->NotifyFormatDownstream(10, packet.get()));
    EXPECT_EQ((std::vector<std::string>{"try 10>1", "notify 10>1"}), first->seen);
    EXPECT_EQ((std::vector<std::string>{"try 10>9", "notify 10>9"}), second->seen);
    // Pin 11 has no consumers.
    EXPECT_EQ(BV_NOTFOUND, source->NotifyFormatDownstream(11, packet.get()));
    source->DisconnectAll();
}

TEST_F(DeliveryTest, PostedCommandsRunOldestFirstAndTheLastAnswerComesBack)
{
    __BV_CONTROL_COMMAND first;
    first.type = 16;
    first.name = "first";
    __BV_CONTROL_COMMAND second = first;
    second.type = 17;
    second.name = "second";
    __BV_CONTROL_COMMAND last = first;
    last.type = 5;
    last.name = "last";
    EXPECT_EQ(BV_OK, source->PostCommand(&first));
    EXPECT_EQ(BV_OK, source->PostCommand(&second));
    // Posting only queues: nothing runs until a command is executed.
    EXPECT_TRUE(source->commands.empty());
    EXPECT_EQ(BV_OK, source->PostAndExecuteCommand(&last));
    // The two posted commands run first, in posting order, then the executed one.
    EXPECT_EQ((std::vector<std::string>{"16 first", "17 second", "5 last"}), source->commands);
    // The answer of the executed command is written back into its own record.
    EXPECT_EQ(50u, last.resultWord());
    // The posted list was emptied.
    EXPECT_EQ(BV_OK, source->PostAndExecuteCommand(&last));
    // Only the executed command ran again (3 + 1 = 4), so the posted list was empty.
    EXPECT_EQ(4u, source->commands.size());
}

} // namespace
