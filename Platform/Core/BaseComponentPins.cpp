// Wires, packet flow, format queries and allocator lookups of the component
// base.

#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "BaseComponentPrivate.h"
#include "bv/IQueryInterfaceProvider.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"

using base_component::PinLink;

namespace {

// Up to this many receivers of one Deliver sit in a fixed array on the stack; only a ninth
// receiver or later goes into a vector.
constexpr std::size_t kInlineTargets = 8;

// Deliveries nest on the caller's stack: a packet that circles through wires
// back to where it came from would recurse until the stack ran out. The bound
// lies far above any real chain of synchronous components.
constexpr int kDeepestDelivery = 64;

// The Deliver calls on this thread's stack. Once one has met the bound, the
// rest of the outermost delivery is dropped too, so that a loop with more than
// one way back cannot branch into an endless number of calls either.
//
// Kept as a number in a thread key rather than in thread-local variables:
// with those, LeakSanitizer's stop of the threads crashed in the processes
// that load this library with the engine.
struct DeliveryState
{
    // How many admitted Deliver calls are open on this thread. It never passes kDeepestDelivery,
    // because a call that would pass it is refused instead of counted.
    int depth;
    // Set by the first refusal and cleared only when the outermost admitted Deliver returns. Until
    // then, every further Deliver on this thread is refused whatever its depth.
    bool cut;
};

// Given back when the library is unloaded: an engine loaded and unloaded
// again and again in one process would otherwise use up the process's keys.
struct DeliveryKey
{
    // The key is made with no destructor function. Its value is a plain number, so nothing has to
    // be freed when a thread ends.
    pthread_key_t key{};
    DeliveryKey() { pthread_key_create(&key, nullptr); }
    ~DeliveryKey() { pthread_key_delete(key); }
    DeliveryKey(DeliveryKey const&) = delete;
    DeliveryKey& operator=(DeliveryKey const&) = delete;
};

pthread_key_t deliveryKey()
{
    // Built on first use, under C++ static-initialisation rules, and deleted when static objects
    // are destroyed.
    static DeliveryKey const made;
    return made.key;
}

// Bit 0 of the stored word is cut and the higher bits are depth; for example, word 7 reads as
// depth 3 with cut set. A thread that has never stored a value reads null, which is depth 0 with
// cut clear.
DeliveryState deliveryState()
{
    auto const word = reinterpret_cast<std::uintptr_t>(pthread_getspecific(deliveryKey()));
    return {static_cast<int>(word >> 1), (word & 1) != 0};
}

// Packs the state the same way deliveryState unpacks it; depth 2 with cut clear is stored as 4.
void putDeliveryState(DeliveryState state)
{
    auto const word = (static_cast<std::uintptr_t>(state.depth) << 1) | (state.cut ? 1u : 0u);
    pthread_setspecific(deliveryKey(), reinterpret_cast<void*>(word));
}

// Scope guard that counts one Deliver on this thread's stack. It must outlive the receivers'
// calls, so that any Deliver they make in turn sees the raised depth.
class DeliveryDepth
{
public:
    // Admission needs cut clear and depth below the bound. With depth at 64, the 65th nested call
    // is refused and sets cut, and it alone reports firstRefusal. Calls made afterwards while that
    // chain unwinds find cut already set and report no first refusal.
    DeliveryDepth()
    {
        DeliveryState state = deliveryState();
        m_Admitted = !state.cut && state.depth < kDeepestDelivery;
        if (m_Admitted) {
            ++state.depth;
        } else {
            m_FirstRefusal = !state.cut;
            state.cut = true;
        }
        putDeliveryState(state);
    }
    // A refused guard never raised depth, so it leaves the state alone. When the outermost
    // admitted guard brings depth back to 0, cut is cleared, so the thread's next delivery starts
    // afresh.
    ~DeliveryDepth()
    {
        if (!m_Admitted)
            return;
        DeliveryState state = deliveryState();
        if (--state.depth == 0)
            state.cut = false;
        putDeliveryState(state);
    }
    DeliveryDepth(DeliveryDepth const&) = delete;
    DeliveryDepth& operator=(DeliveryDepth const&) = delete;

    bool admitted() const { return m_Admitted; }
    // The refusal that cut the outermost delivery, as opposed to the ones
    // that follow while it unwinds.
    bool firstRefusal() const { return m_FirstRefusal; }

private:
    bool m_Admitted = false;
    bool m_FirstRefusal = false;
};

// The receivers of one Deliver, taken with a reference each so that the
// wire lock is not held while they run.
class DeliveryTargets
{
public:
    // Gives back the reference that add took on each receiver. This runs on every way out of
    // Deliver, including the early returns.
    ~DeliveryTargets()
    {
        for (std::size_t i = 0; i < m_Count; ++i)
            at(i).peer->Release();
    }

    // The reference is taken while the caller still holds the wire lock, so the peer stays alive
    // after the lock is dropped and even if the wire is removed meanwhile.
    void add(IBaseComponent* peer, int pin)
    {
        peer->AddRef();
        if (m_Count < kInlineTargets)
            m_Inline[m_Count] = {peer, pin};
        else
            m_More.push_back({peer, pin});
        ++m_Count;
    }

    std::size_t size() const { return m_Count; }

    // Every receiver is called, in the order the wires were found, even after one fails. The
    // result is the first answer that is not BV_OK, so answers of OK, FAIL and NOTFOUND give FAIL.
    BVRESULT deliver(IStreamPacket* packet)
    {
        BVRESULT result = BV_OK;
        for (std::size_t i = 0; i < m_Count; ++i) {
            BVRESULT const received = at(i).peer->Receive(at(i).pin, packet);
            if (result == BV_OK)
                result = received;
        }
        return result;
    }

private:
    struct Target
    {
        IBaseComponent* peer;
        int pin;
    };
    // Indices below kInlineTargets read the array and the rest read the vector; for example, index
    // 10 maps to m_More[2].
    Target& at(std::size_t i) { return i < kInlineTargets ? m_Inline[i] : m_More[i - kInlineTargets]; }

    Target m_Inline[kInlineTargets];
    std::vector<Target> m_More;
    std::size_t m_Count = 0;
};

// A wire is identified by its pin, peer and peer pin; the pin names play no part in the match.
std::vector<PinLink>::iterator findLink(std::vector<PinLink>& links, int pin, IBaseComponent* peer,
                                        int peerPin)
{
    return std::find_if(links.begin(), links.end(), [&](PinLink const& link) {
        return link.pin == pin && link.peer == peer && link.peerPin == peerPin;
    });
}

// For a link from the inputs list, the peer is the producer and this component is the consumer;
// for a link from the outputs list, the roles are the other way round.
__BV_CONNECTION connectionOf(PinLink const& link, IBaseComponent* self, bool input)
{
    __BV_CONNECTION connection;
    if (input) {
        connection.pOutput = link.peer;
        connection.outputPin = link.peerPin;
        connection.outputName = link.peerPinName;
        connection.pInput = self;
        connection.inputPin = link.pin;
        connection.inputName = link.pinName;
    } else {
        connection.pOutput = self;
        connection.outputPin = link.pin;
        connection.outputName = link.pinName;
        connection.pInput = link.peer;
        connection.inputPin = link.peerPin;
        connection.inputName = link.peerPinName;
    }
    return connection;
}

// An interface that a peer offers for one of its pins: through its per-pin
// provider when it has one, else the peer's own.
BVRESULT peerPinInterface(IBaseComponent* peer, int peerPin, __BVIID__ iid, void** out)
{
    // Without a per-pin provider, the peer itself answers for all of its pins. A provider that
    // reports success but hands back no object turns into BV_FAIL.
    void* providerView = nullptr;
    if (peer->QueryInterface(BVIID_IQueryInterfaceProvider, &providerView) != BV_OK ||
        !providerView)
        return peer->QueryInterface(iid, out);
    auto* provider = static_cast<IQueryInterfaceProvider*>(providerView);
    void* objectView = nullptr;
    BVRESULT result = provider->QueryPinInterface(peerPin, &objectView);
    provider->Release();
    if (result != BV_OK || !objectView)
        return result != BV_OK ? result : BV_FAIL;
    auto* object = static_cast<IQueryInterface*>(objectView);
    result = object->QueryInterface(iid, out);
    object->Release();
    return result;
}

} // namespace

// Steps run in a fixed order. A duplicate check under the lock returns BV_OK without notifying
// again. Then the peer records its input end, with no lock held. Then the output end is stored,
// and finally the OnConnect hook runs. If the hook fails, both ends are taken down again and the
// hook's result is returned.
BVRESULT IBaseComponentImpl::Connect(int outputPin, CMetaString& outputName, IBaseComponent* peer,
                                     int inputPin, CMetaString& inputName)
{
    if (!peer)
        return BV_FAIL;
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        if (findLink(m_d->outputs, outputPin, peer, inputPin) != m_d->outputs.end())
            return BV_OK;
    }
    BVRESULT result = peer->NotifyConnect(inputPin, inputName, this, outputPin, outputName);
    if (result != BV_OK)
        return result;
    // The reference held by the outputs entry. Disconnect or the rollback below gives it back.
    peer->AddRef();
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        m_d->outputs.push_back({outputPin, outputName, peer, inputPin, inputName});
    }
    result = OnConnect(outputPin, peer, inputPin);
    if (result != BV_OK) {
        {
            std::lock_guard<std::mutex> lock(m_d->pinLock);
            auto const link = findLink(m_d->outputs, outputPin, peer, inputPin);
            if (link != m_d->outputs.end())
                m_d->outputs.erase(link);
        }
        peer->NotifyDisconnect(inputPin, this, outputPin);
        peer->Release();
    }
    return result;
}

// The input end is stored, with its own reference on the producer, before the hook runs. If
// OnNotifyConnect fails, the entry and the reference are removed again. A repeated notice for an
// existing wire returns BV_OK and does not run the hook.
BVRESULT IBaseComponentImpl::NotifyConnect(int pin, CMetaString& pinName, IBaseComponent* peer,
                                           int peerPin, CMetaString& peerPinName)
{
    if (!peer)
        return BV_FAIL;
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        if (findLink(m_d->inputs, pin, peer, peerPin) != m_d->inputs.end())
            return BV_OK;
        peer->AddRef();
        m_d->inputs.push_back({pin, pinName, peer, peerPin, peerPinName});
    }
    BVRESULT const result = OnNotifyConnect(pin, peer, peerPin);
    if (result != BV_OK) {
        {
            std::lock_guard<std::mutex> lock(m_d->pinLock);
            auto const link = findLink(m_d->inputs, pin, peer, peerPin);
            if (link != m_d->inputs.end())
                m_d->inputs.erase(link);
        }
        peer->Release();
    }
    return result;
}

// The link is removed under the lock, and the hook and the peer are then called without it. A wire
// that is not found gives BV_NOTFOUND. The result of OnDisconnect does not change the BV_OK
// returned.
BVRESULT IBaseComponentImpl::Disconnect(int outputPin, IBaseComponent* peer, int inputPin)
{
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        auto const link = findLink(m_d->outputs, outputPin, peer, inputPin);
        if (link == m_d->outputs.end())
            return BV_NOTFOUND;
        m_d->outputs.erase(link);
    }
    // The wire's reference keeps the peer alive through both calls.
    OnDisconnect(outputPin, peer, inputPin);
    peer->NotifyDisconnect(inputPin, this, outputPin);
    peer->Release();
    return BV_OK;
}

// This is the consumer's half of Disconnect. It drops the input entry and its reference on the
// producer after the hook has run.
BVRESULT IBaseComponentImpl::NotifyDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        auto const link = findLink(m_d->inputs, pin, peer, peerPin);
        if (link == m_d->inputs.end())
            return BV_NOTFOUND;
        m_d->inputs.erase(link);
    }
    OnNotifyDisconnect(pin, peer, peerPin);
    peer->Release();
    return BV_OK;
}

// Each pass copies the front link under the lock and takes it down without the lock, because
// Disconnect locks on its own and the hooks may change the lists. The loops stop once the lists
// are empty.
BVRESULT IBaseComponentImpl::DisconnectAll()
{
    for (;;) {
        PinLink link{};
        {
            std::lock_guard<std::mutex> lock(m_d->pinLock);
            if (m_d->outputs.empty())
                break;
            link = m_d->outputs.front();
        }
        Disconnect(link.pin, link.peer, link.peerPin);
    }
    for (;;) {
        PinLink link{};
        {
            std::lock_guard<std::mutex> lock(m_d->pinLock);
            if (m_d->inputs.empty())
                break;
            link = m_d->inputs.front();
            // NotifyDisconnect gives back the wire's reference, so this extra one keeps the
            // producer alive until the Disconnect call on it has returned.
            link.peer->AddRef();
        }
        // The producer takes the wire down from its side; a producer that
        // does not know the wire any more leaves it to this side.
        if (link.peer->Disconnect(link.peerPin, this, link.pin) != BV_OK)
            NotifyDisconnect(link.pin, link.peer, link.peerPin);
        link.peer->Release();
    }
    return BV_OK;
}

// A negative pin marks the Deliver that was meant for every output. A line is traced only for the
// first refusal, so one cut loop writes one line. The packet is always refused with BV_FAIL.
BVRESULT IBaseComponentImpl::dropCirclingPacket(int pin, bool trace)
{
    if (trace && pin < 0)
        TraceLine(BV_TRACE_ERROR, __LINE__, "Deliver",
                  "BV : Deliver on every output nested more than %d deep; packet dropped",
                  kDeepestDelivery);
    else if (trace)
        TraceLine(BV_TRACE_ERROR, __LINE__, "Deliver",
                  "BV : Deliver on output %d nested more than %d deep; packet dropped", pin,
                  kDeepestDelivery);
    return BV_FAIL;
}

// Receivers on the pin are collected with references under the lock and called after it is
// released. A pin with no wire gives BV_NOTFOUND before the depth is touched, so it never counts
// toward the bound.
BVRESULT IBaseComponentImpl::Deliver(int pin, IStreamPacket* packet)
{
    if (!packet)
        return BV_FAIL;
    DeliveryTargets targets;
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        for (PinLink const& link : m_d->outputs)
            if (link.pin == pin)
                targets.add(link.peer, link.peerPin);
    }
    if (!targets.size())
        return BV_NOTFOUND;
    DeliveryDepth const depth;
    return depth.admitted() ? targets.deliver(packet) : dropCirclingPacket(pin, depth.firstRefusal());
}

// A packet that names an original stream other than -1 goes to the output pin of that number.
// Otherwise it goes to every output wire, and a component with no outputs gives BV_NOTFOUND.
BVRESULT IBaseComponentImpl::Deliver(IStreamPacket* packet)
{
    if (!packet)
        return BV_FAIL;
    int streamId = -1;
    if (packet->getOriginalStreamId(&streamId) == BV_OK && streamId != -1)
        return Deliver(streamId, packet);
    DeliveryTargets targets;
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        for (PinLink const& link : m_d->outputs)
            targets.add(link.peer, link.peerPin);
    }
    if (!targets.size())
        return BV_NOTFOUND;
    DeliveryDepth const depth;
    return depth.admitted() ? targets.deliver(packet) : dropCirclingPacket(streamId, depth.firstRefusal());
}

// The receiving flag is checked and OnReceive runs under receiveLock, so the calls into this
// component's OnReceive run one at a time. While the flag is clear, packets are refused with
// BV_FAIL.
BVRESULT IBaseComponentImpl::Receive(int pin, IStreamPacket* packet)
{
    if (!packet)
        return BV_FAIL;
    CMetaAutoMutex lock(&m_d->receiveLock);
    if (!m_d->receiving.load(std::memory_order_acquire))
        return BV_FAIL;
    return OnReceive(pin, packet);
}

bool IBaseComponentImpl::IsRunning() const
{
    return m_d->receiving.load(std::memory_order_acquire);
}

// Returns copies taken under the lock. The peer pointers in them are not given an extra reference.
std::vector<__BV_CONNECTION> IBaseComponentImpl::InputConnections() const
{
    std::vector<__BV_CONNECTION> connections;
    std::lock_guard<std::mutex> lock(m_d->pinLock);
    // The connection record needs this component as a non-const IBaseComponent pointer.
    IBaseComponent* self = const_cast<IBaseComponentImpl*>(this);
    for (PinLink const& link : m_d->inputs)
        connections.push_back(connectionOf(link, self, true));
    return connections;
}

std::vector<__BV_CONNECTION> IBaseComponentImpl::OutputConnections() const
{
    std::vector<__BV_CONNECTION> connections;
    std::lock_guard<std::mutex> lock(m_d->pinLock);
    IBaseComponent* self = const_cast<IBaseComponentImpl*>(this);
    for (PinLink const& link : m_d->outputs)
        connections.push_back(connectionOf(link, self, false));
    return connections;
}

// Only components built on this base expose their wires; any other component yields an empty list.
// The returned peers carry no added reference.
std::vector<IBaseComponent*> BaseComponentAccess::downstreamPeers(IBaseComponent* component)
{
    std::vector<IBaseComponent*> peers;
    auto* base = dynamic_cast<IBaseComponentImpl*>(component);
    if (!base)
        return peers;
    std::lock_guard<std::mutex> lock(base->m_d->pinLock);
    for (PinLink const& link : base->m_d->outputs)
        peers.push_back(link.peer);
    return peers;
}

// The base knows no format. It clears the out value and answers BV_NOTIMPL.
BVRESULT IBaseComponentImpl::QueryOutputFormat(__BV_CONNECTION*, IStreamPacket** format)
{
    if (format)
        *format = nullptr;
    return BV_NOTIMPL;
}

BVRESULT IBaseComponentImpl::TryOutputFormat(__BV_CONNECTION*, IStreamPacket*)
{
    return BV_NOTIMPL;
}

BVRESULT IBaseComponentImpl::NotifyFormat(__BV_CONNECTION*, IStreamPacket*)
{
    return BV_NOTIMPL;
}

// Only the first input wire on the pin is asked. The producer holds a reference of its own while
// it is called without the lock.
BVRESULT IBaseComponentImpl::QueryOutputFormatUpstream(int inputPin, IStreamPacket** format)
{
    if (!format)
        return BV_FAIL;
    *format = nullptr;
    __BV_CONNECTION connection;
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        auto const link = std::find_if(m_d->inputs.begin(), m_d->inputs.end(),
                                       [&](PinLink const& l) { return l.pin == inputPin; });
        if (link == m_d->inputs.end())
            return BV_NOTFOUND;
        connection = connectionOf(*link, this, true);
        connection.pOutput->AddRef();
    }
    BVRESULT const result = connection.pOutput->QueryOutputFormat(&connection, format);
    connection.pOutput->Release();
    return result;
}

// Takes a snapshot of the wires on the pin and gives each consumer a reference for its call. offer
// picks TryOutputFormat over NotifyFormat. The result is BV_NOTFOUND with no wire, and otherwise
// the first answer that is not BV_OK.
BVRESULT IBaseComponentImpl::eachDownstream(int outputPin, bool offer, IStreamPacket* format)
{
    std::vector<__BV_CONNECTION> wires;
    for (__BV_CONNECTION const& wire : OutputConnections())
        if (wire.outputPin == outputPin) {
            wire.pInput->AddRef();
            wires.push_back(wire);
        }
    BVRESULT result = wires.empty() ? BV_NOTFOUND : BV_OK;
    for (__BV_CONNECTION& wire : wires) {
        BVRESULT const answer = offer ? wire.pInput->TryOutputFormat(&wire, format)
                                      : wire.pInput->NotifyFormat(&wire, format);
        if (result == BV_OK)
            result = answer;
        wire.pInput->Release();
    }
    return result;
}

BVRESULT IBaseComponentImpl::TryOutputFormatDownstream(int outputPin, IStreamPacket* format)
{
    return eachDownstream(outputPin, true, format);
}

BVRESULT IBaseComponentImpl::NotifyFormatDownstream(int outputPin, IStreamPacket* format)
{
    return eachDownstream(outputPin, false, format);
}

// The out value is written even on failure. It stays null unless the peer's lookup filled it in.
BVRESULT IBaseComponentImpl::QueryPeerAllocator(IBaseComponent* peer, int peerPin,
                                                IStreamPacketAllocator** allocator)
{
    if (!allocator)
        return BV_FAIL;
    *allocator = nullptr;
    if (!peer)
        return BV_FAIL;
    void* view = nullptr;
    BVRESULT const result = peerPinInterface(peer, peerPin, BVIID_IStreamPacketAllocator, &view);
    *allocator = static_cast<IStreamPacketAllocator*>(view);
    return result;
}

// Uses the first wire on the pin in the inputs or outputs list, as input selects. The peer carries
// a reference while it is asked without the lock.
BVRESULT IBaseComponentImpl::peerInterface(bool input, unsigned int pin, __BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    IBaseComponent* peer = nullptr;
    int peerPin = 0;
    {
        std::lock_guard<std::mutex> lock(m_d->pinLock);
        std::vector<PinLink> const& links = input ? m_d->inputs : m_d->outputs;
        auto const link = std::find_if(links.begin(), links.end(), [&](PinLink const& l) {
            return l.pin == static_cast<int>(pin);
        });
        if (link == links.end())
            return BV_NOTFOUND;
        peer = link->peer;
        peerPin = link->peerPin;
        peer->AddRef();
    }
    BVRESULT const result = peerPinInterface(peer, peerPin, iid, out);
    peer->Release();
    return result;
}

BVRESULT IBaseComponentImpl::InputQueryInterface(unsigned int pin, __BVIID__ const& iid, void** out)
{
    return peerInterface(true, pin, iid, out);
}

BVRESULT IBaseComponentImpl::OutputQueryInterface(unsigned int pin, __BVIID__ const& iid, void** out)
{
    return peerInterface(false, pin, iid, out);
}

// On a missing wire or a failed lookup, peerInterface leaves the view null, so the out value ends
// as null too.
BVRESULT IBaseComponentImpl::OutputQueryAllocator(unsigned int pin, IStreamPacketAllocator** allocator)
{
    if (!allocator)
        return BV_FAIL;
    void* view = nullptr;
    BVRESULT const result = OutputQueryInterface(pin, BVIID_IStreamPacketAllocator, &view);
    *allocator = static_cast<IStreamPacketAllocator*>(view);
    return result;
}

// Asks this component's own per-pin provider, not a peer's. Unlike the peer lookup, there is no
// fallback: a component without a provider answers BV_NOTIMPL.
BVRESULT IBaseComponentImpl::InputQueryAllocator(unsigned int pin, IStreamPacketAllocator** allocator)
{
    if (!allocator)
        return BV_FAIL;
    *allocator = nullptr;
    void* providerView = nullptr;
    if (QueryInterface(BVIID_IQueryInterfaceProvider, &providerView) != BV_OK || !providerView)
        return BV_NOTIMPL;
    auto* provider = static_cast<IQueryInterfaceProvider*>(providerView);
    void* objectView = nullptr;
    BVRESULT result = provider->QueryPinInterface(static_cast<int>(pin), &objectView);
    provider->Release();
    if (result != BV_OK || !objectView)
        return result != BV_OK ? result : BV_FAIL;
    auto* object = static_cast<IQueryInterface*>(objectView);
    void* allocatorView = nullptr;
    result = object->QueryInterface(BVIID_IStreamPacketAllocator, &allocatorView);
    object->Release();
    *allocator = static_cast<IStreamPacketAllocator*>(allocatorView);
    return result;
}
