// A producer that allocates its packets in the consumer's memory: the
// allocator reached through the consumer's per-pin interface provider
// (interface 106, then 33), or through the consumer itself.

#include <gtest/gtest.h>

#include "StreamPacketAllocator.h"
#include "bvtest/TestComponent.h"
#include "bv/IQueryInterfaceProvider.h"
#include "bv/IStreamPacketAllocator.h"

namespace {

CMetaString const kBranch("Link");

// A consumer that offers an allocator for link pin 140 through its
// provider, as the decoder board does for its DMA memory.
class ProvidingConsumer : public TestComponent, public IQueryInterfaceProvider
{
public:
    // Three packets of 1024 bytes are made ready, so the producer can take a packet over the link
    // and the in-use count starts at 0.
    ProvidingConsumer() { m_Allocator->activate(3, 1024); }

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        // Only the provider interface is answered here; every other identifier goes to the test
        // component's own QueryInterface.
        if (iid != BVIID_IQueryInterfaceProvider)
            return TestComponent::QueryInterface(iid, out);
        if (!out)
            return BV_FAIL;
        *out = static_cast<IQueryInterfaceProvider*>(this);
        // The pointer handed out carries a reference of its own, which the caller must release.
        AddRef();
        return BV_OK;
    }
    BVRESULT QueryPinInterface(int id, void** out) override
    {
        if (!out)
            return BV_FAIL;
        *out = nullptr;
        // Only link pin 140 is served, so a wire to 141 makes the producer's QueryPeerAllocator
        // answer BV_NOTIMPL (third test).
        if (id != 140)
            return BV_NOTIMPL;
        // The allocator is handed out with its own reference; the first test checks that the
        // producer ends up holding this very allocator.
        return m_Allocator->QueryInterface(BVIID_IQueryInterface, out);
    }

    IStreamPacketAllocator* allocator() const { return m_Allocator.get(); }

protected:
    // Deactivated before the holder drops it, since an activation's packets live on until the last
    // one comes back.
    ~ProvidingConsumer() override { m_Allocator->deactivate(); }

private:
    // The two numbers after the name are the compatibility arguments that callers pass as 0, 0.
    CRefHolder<CStreamPacketAllocator> m_Allocator = makeRef<CStreamPacketAllocator>("consumer", 0ul, 0ul);
};

// A consumer without a provider that is an allocator's holder itself.
class AllocatorConsumer : public TestComponent
{
public:
    AllocatorConsumer() { m_Allocator->activate(2, 64); }
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        // Without a provider, this direct answer to the allocator interface is the fallback the
        // second test relies on.
        return iid == BVIID_IStreamPacketAllocator ? m_Allocator->QueryInterface(iid, out)
                                                   : TestComponent::QueryInterface(iid, out);
    }

protected:
    ~AllocatorConsumer() override { m_Allocator->deactivate(); }

private:
    CRefHolder<CStreamPacketAllocator> m_Allocator = makeRef<CStreamPacketAllocator>("plain", 0ul, 0ul);
};

// A producer that binds the peer's allocator when its link pin 20 is
// wired, as the components do in OnConnect, and drops it again.
class LinkedProducer : public TestComponent
{
public:
    CRefHolder<IStreamPacketAllocator> linked;
    BVRESULT linkResult = BV_FAIL;

protected:
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override
    {
        // The result is kept so the tests can compare it with BV_OK, BV_NOINTERFACE or BV_NOTIMPL.
        if (pin == 20)
            linkResult = QueryPeerAllocator(peer, peerPin, linked.receive());
        return BV_OK;
    }
    BVRESULT OnDisconnect(int pin, IBaseComponent*, int) override
    {
        // Dropping the reference here is what leaves linked empty after DisconnectAll.
        if (pin == 20)
            linked.reset();
        return BV_OK;
    }
};

TEST(AllocatorLink, TheProducerWritesIntoTheConsumersAllocator)
{
    CRefHolder<LinkedProducer> producer = makeRef<LinkedProducer>();
    CRefHolder<ProvidingConsumer> consumer = makeRef<ProvidingConsumer>();
    for (IBaseComponent* c : {static_cast<IBaseComponent*>(producer.get()),
                              static_cast<IBaseComponent*>(consumer.get())})
        c->put_Branch(kBranch), c->Start(0, kBranch);
    // The data wire 10 to 40 carries Deliver; the link wire 20 to 140 only binds the allocator.
    ASSERT_EQ(BV_OK, wire(producer.get(), 10, consumer.get(), 40));
    ASSERT_EQ(BV_OK, wire(producer.get(), 20, consumer.get(), 140));
    ASSERT_EQ(BV_OK, producer->linkResult);
    ASSERT_TRUE(producer->linked);
    // Both sides are compared as plain addresses, so the check holds only for the very same
    // object.
    EXPECT_EQ(static_cast<void*>(consumer->allocator()), static_cast<void*>(producer->linked.get()));

    // A packet taken from the link is the consumer's and goes back to it.
    CRefHolder<IStreamPacket> packet;
    ASSERT_EQ(BV_OK, producer->linked->getFreePacket(packet.receive()));
    int inUse = 0;
    consumer->allocator()->getInUseCount(&inUse);
    EXPECT_EQ(1, inUse);
    EXPECT_EQ(BV_OK, producer->Deliver(10, packet.get()));
    EXPECT_EQ(1, consumer->received.load());
    // The delivery only lent the packet, so this last reference returning it brings the consumer's
    // in-use count back to 0.
    packet.reset();
    consumer->allocator()->getInUseCount(&inUse);
    EXPECT_EQ(0, inUse);

    // The same allocator through the pin queries of both sides.
    CRefHolder<IStreamPacketAllocator> viaOutput;
    EXPECT_EQ(BV_OK, producer->OutputQueryAllocator(20, viaOutput.receive()));
    EXPECT_EQ(producer->linked.get(), viaOutput.get());
    CRefHolder<IStreamPacketAllocator> viaInput;
    EXPECT_EQ(BV_OK, consumer->InputQueryAllocator(140, viaInput.receive()));
    EXPECT_EQ(producer->linked.get(), viaInput.get());
    // Pin 40 is not the one the provider serves.
    EXPECT_EQ(BV_NOTIMPL, consumer->InputQueryAllocator(40, viaInput.receive()));
    // The producer has no wire on output pin 30.
    EXPECT_EQ(BV_NOTFOUND, producer->OutputQueryAllocator(30, viaOutput.receive()));
    EXPECT_EQ(BV_NOTIMPL, producer->InputQueryAllocator(0, viaInput.receive()));

    producer->DisconnectAll();
    EXPECT_FALSE(producer->linked);
}

TEST(AllocatorLink, APeerWithoutAProviderIsAskedForItsAllocatorItself)
{
    struct Case
    {
        char const* name;
        CRefHolder<TestComponent> peer;
        BVRESULT expected;
    };
    // One peer answers the allocator interface itself; the plain component has none and yields
    // BV_NOINTERFACE.
    Case cases[] = {{"allocator holder", CRefHolder<TestComponent>(new AllocatorConsumer()), BV_OK},
                    {"plain component", makeRef<TestComponent>(), BV_NOINTERFACE}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRefHolder<LinkedProducer> producer = makeRef<LinkedProducer>();
        ASSERT_EQ(BV_OK, wire(producer.get(), 20, c.peer.get(), 7));
        EXPECT_EQ(c.expected, producer->linkResult);
        EXPECT_EQ(c.expected == BV_OK, static_cast<bool>(producer->linked));
        producer->DisconnectAll();
    }
    // A non-null sentinel shows that a failing query clears the out pointer.
    IStreamPacketAllocator* none = reinterpret_cast<IStreamPacketAllocator*>(1);
    EXPECT_EQ(BV_FAIL, IBaseComponentImpl::QueryPeerAllocator(nullptr, 0, &none));
    EXPECT_EQ(nullptr, none);
}

TEST(AllocatorLink, AProviderThatServesNoSuchPinAnswersNotImplemented)
{
    CRefHolder<LinkedProducer> producer = makeRef<LinkedProducer>();
    CRefHolder<ProvidingConsumer> consumer = makeRef<ProvidingConsumer>();
    ASSERT_EQ(BV_OK, wire(producer.get(), 20, consumer.get(), 141));
    EXPECT_EQ(BV_NOTIMPL, producer->linkResult);
    EXPECT_FALSE(producer->linked);
    producer->DisconnectAll();
}

} // namespace
