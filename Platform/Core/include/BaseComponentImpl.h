#pragma once

#include <memory>
#include <vector>

#include "BaseParameterImpl.h"
#include "MetaString.h"
#include "bv/BvConnection.h"
#include "bv/IBaseComponent.h"
#include "bv/IBaseTranslate.h"

class CMetaMutex;
class IEventSink;
class IIoObjectList;
class IStreamPacket;
class IStreamPacketAllocator;
class ITraceChannel;
struct __BV_CONTROL_COMMAND;

// The base of every component: names, owner, parameter list, pins, packet
// flow, run control per branch and commands. A component overrides the
// hooks (On...) and, for its parameters, ApplyParameter; the interface
// operations stay the base's.
//
// Life cycle as the component container drives it: names, put_Owner,
// put_Branch, Initialize(profile entry), Connect..., Start/Pause/Resume/Stop
// per branch, StoreState, UnInitialize, DisconnectAll, put_Owner(null),
// Release. An overriding Initialize or ReInitialize calls the base first and
// returns its failure; an overriding UnInitialize calls the base last.
//
// Ownership: the owner, the trace channel and the event sink are counted
// references (a component its owner holds for its whole life may hold the
// owner and its IBranchStat uncounted, see HoldOwnerUncounted). A wire holds a reference on the peer at each end, so wired
// components keep each other alive until DisconnectAll (which the container
// calls before its last Release).
//
// Packet flow. Deliver hands a packet to the Receive of every input wired
// to the output pin, on the caller's thread; the caller keeps its own
// reference. Deliver without a pin reads the packet's original stream
// identifier: a packet stamped with one (not -1) goes to the output pin of
// that number only, and nowhere when that pin is unwired; an unstamped
// packet (as every packet leaves its allocator) goes to every wired output.
// So a component that stamps its packets with their pin never sends them
// into its other outputs (a pass-through or an allocator link). Wires may
// form loops (the clock corrections that return to the board); a Deliver
// nested more than 64 deep on one thread is taken for a packet circling in
// one, and it and the rest of that outermost delivery are dropped (BV_FAIL)
// with one error line. Receive serialises the component's OnReceive calls
// under the receive lock and refuses packets (BV_FAIL) while the component
// is stopped.
//
// Run control. The Branch text names one branch or several, separated by
// "/". The component is running while it runs in any of its branches, and
// paused while every branch it runs in is paused; the hooks follow these
// component states (OnWarmUp and OnStart on the way up, a non-zero answer
// failing the start; OnStop, then OnCompleteStop, on the way down). Every
// change of its state in a branch is reported to the owner's IBranchStat
// (interface 35), where the component registers itself for each of its
// branches as soon as it has both an owner and a Branch.
//
// The component container runs a branch through its root members only and
// does not filter by branch. A component that receives Start, Pause, Resume
// or Stop from outside passes the call on to every member of the branch,
// which it learns from its owner (see IComponentContainer.h), so members
// that no wire reaches run as well; a member reached this way does not pass
// it on again. Starting and resuming go to consumers before producers,
// pausing and stopping to producers first, so that data never meets a
// stopped consumer while the branch comes up or goes down. A call that
// finds a member already in the wanted state does nothing, so each member
// reaches each state once however many root members pass the call on.
//
// Threads. Hooks run on the calling thread with no lock of the base held.
// Run-control calls for one component are serialised, with two exceptions
// that keep a component's own threads from waiting on a stop that waits for
// them: a call that asks for the state the component is already in or
// already moving to returns at once (a worker thread that stops its branch
// while the engine stops it), and a call made from inside the component's
// own hook is carried out when that hook has returned. Stop does not wait
// for a Receive in progress on another thread; a component whose
// OnCompleteStop frees what OnReceive uses takes ReceiveLock() there.
class IBaseComponentImpl : public IBaseParameterImpl, public IBaseComponent, public IBaseTranslate
{
public:
    IBaseComponentImpl();

    // Answers 0, 27 (IBaseComponent), 28 (IBaseParameter), 22
    // (IBvParameterHost), 38 (IBaseTranslate), 25 (the trace channel, when
    // one is held), 41 (the event sink taken from the owner), 73 (the
    // component's I/O-object list, when it has one) and 30, which the owner
    // answers (the component container; BV_NOINTERFACE without an owner).
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;

    BVRESULT get_Name(CMetaString& name) override
    {
        name = m_Name;
        return BV_OK;
    }
    BVRESULT put_Name(CMetaString const& name) override
    {
        m_Name = name;
        return BV_OK;
    }
    BVRESULT get_DisplayText(CMetaString& text) override
    {
        text = m_DisplayText;
        return BV_OK;
    }
    BVRESULT put_DisplayText(CMetaString const& text) override
    {
        m_DisplayText = text;
        return BV_OK;
    }
    BVRESULT get_ReferenceName(CMetaString& name) override
    {
        name = m_ReferenceName;
        return BV_OK;
    }
    BVRESULT put_ReferenceName(CMetaString const& name) override
    {
        m_ReferenceName = name;
        return BV_OK;
    }
    BVRESULT get_Branch(CMetaString& branch) override;
    // Moves the component's branch registrations at the owner to the new
    // text; the same text again changes nothing.
    BVRESULT put_Branch(CMetaString const& branch) override;

    // Load the registered parameters from the profile entry (null: keep
    // them); Initialize also takes the owner's event sink, UnInitialize
    // gives it back. StoreState saves them into the entry.
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT ReInitialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT StoreState(IXmlEntry* entry) override;
    BVRESULT Translate(IXmlEntry* entry) override;

    // Format negotiation is the component's: the base answers BV_NOTIMPL
    // (QueryOutputFormat with a null packet).
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;
    BVRESULT TryOutputFormat(__BV_CONNECTION* connection, IStreamPacket* format) override;
    BVRESULT NotifyFormat(__BV_CONNECTION* connection, IStreamPacket* format) override;

    // Wiring. Connect is called on the producer: the consumer learns of the
    // wire through NotifyConnect (its OnNotifyConnect may refuse it), then
    // the producer's OnConnect (which may refuse it too). One output pin may
    // feed several inputs. Connecting a wire that exists answers 0 and
    // changes nothing; a null peer BV_FAIL. Disconnect answers BV_NOTFOUND
    // for a wire that does not exist. DisconnectAll takes down every wire
    // of the component, inputs included.
    BVRESULT Connect(int outputPin, CMetaString& outputName, IBaseComponent* peer, int inputPin,
                     CMetaString& inputName) override;
    BVRESULT Disconnect(int outputPin, IBaseComponent* peer, int inputPin) override;
    BVRESULT DisconnectAll() override;
    BVRESULT NotifyConnect(int pin, CMetaString& pinName, IBaseComponent* peer, int peerPin,
                           CMetaString& peerPinName) override;
    BVRESULT NotifyDisconnect(int pin, IBaseComponent* peer, int peerPin) override;

    // Deliver answers BV_NOTFOUND when nothing is wired to the pin (for the
    // pinless form: to the stamped pin, or to any output for an unstamped
    // packet), else the first failure of a receiver or 0; every receiver is
    // tried. BV_FAIL for a null packet.
    BVRESULT Deliver(IStreamPacket* packet) override;
    BVRESULT Deliver(int pin, IStreamPacket* packet) override;
    BVRESULT Receive(int pin, IStreamPacket* packet) override;

    BVRESULT Start(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Pause(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Resume(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Stop(unsigned long long time, CMetaString const& branch) override;

    // Every record goes to OnExecuteCommand, in order; the answer is that
    // of the last record (0 for none). The container addresses the members
    // it means itself, so commands are not passed on.
    BVRESULT Command(__BV_CONTROL_COMMAND* commands, int count) override;
    // Posting keeps a copy; PostAndExecuteCommand posts, runs every posted
    // command, oldest first, through Command and copies the result area of
    // the last one back into the caller's record.
    BVRESULT PostCommand(__BV_CONTROL_COMMAND* command) override;
    BVRESULT PostAndExecuteCommand(__BV_CONTROL_COMMAND* command) override;

    // A component is a container of itself only: the name lookups find the
    // component by its own name, the branch walks list its own branches.
    BVRESULT QueryComponentInterfaceByName(CMetaString const& name, __BVIID__ const& iid,
                                           void** out) override;
    BVRESULT QueryComponentInterface(__BVIID__ const& iid, void** out) override;
    BVRESULT get_SubComponentByName(CMetaString const& name, IBaseComponent** out) override;
    BVRESULT get_FirstSubComponent(IBaseComponent** out) override;
    BVRESULT get_NextSubComponent(IBaseComponent** out) override;
    BVRESULT get_FirstBranch(CMetaString& branch) override;
    BVRESULT get_NextBranch(CMetaString& branch) override;
    BVRESULT get_FirstComponentOfBranch(CMetaString const& branch, CMetaString& name) override;
    BVRESULT get_NextComponentOfBranch(CMetaString const& branch, CMetaString& name) override;

    // get_Owner gives the owner with a new reference (null and 0 without
    // one). put_Owner takes the owner's trace channel and IBranchStat and
    // moves the branch registrations; null lets go of the owner.
    BVRESULT get_Owner(IQueryInterface** owner) override;
    BVRESULT put_Owner(IQueryInterface* owner) override;

    // The allocator this component offers for packets sent to its input
    // pin: through its own interface 106 when it has one, else BV_NOTIMPL.
    BVRESULT InputQueryAllocator(unsigned int pin, IStreamPacketAllocator** allocator) override;
    // The allocator of the consumer wired to the output pin
    // (OutputQueryInterface for 33); BV_NOTFOUND when the pin is not wired.
    BVRESULT OutputQueryAllocator(unsigned int pin, IStreamPacketAllocator** allocator) override;

    // An interface of the peer wired to one of the component's pins (the
    // first wire of that pin): asked through the peer's per-pin provider
    // (interface 106) for the peer's pin when the peer has one, else of the
    // peer itself. BV_NOTFOUND when the pin is not wired.
    BVRESULT InputQueryInterface(unsigned int pin, __BVIID__ const& iid, void** out);
    BVRESULT OutputQueryInterface(unsigned int pin, __BVIID__ const& iid, void** out);

    // The output format of the producer wired to the input pin; 0 with a
    // packet the caller releases, BV_NOTFOUND when the pin is not wired,
    // else the producer's answer.
    BVRESULT QueryOutputFormatUpstream(int inputPin, IStreamPacket** format);
    // Offers, or announces, a format to every consumer wired to the output
    // pin; the first failure, BV_NOTFOUND when the pin is not wired.
    BVRESULT TryOutputFormatDownstream(int outputPin, IStreamPacket* format);
    BVRESULT NotifyFormatDownstream(int outputPin, IStreamPacket* format);

    // The packet allocator a peer offers for its pin: the peer's per-pin
    // provider (interface 106) asked for peerPin and that object for 33, or,
    // when the peer has no provider, the peer itself asked for 33. The
    // allocator comes with a reference for the caller.
    static BVRESULT QueryPeerAllocator(IBaseComponent* peer, int peerPin,
                                       IStreamPacketAllocator** allocator);

    // The component's wires at this moment. The peers are borrowed: valid
    // while the wire stands.
    std::vector<__BV_CONNECTION> InputConnections() const;
    std::vector<__BV_CONNECTION> OutputConnections() const;

    // True while the component accepts packets (started, paused or not).
    bool IsRunning() const;
    // True when one of the "/"-separated names of the Branch text is branch.
    bool IsMemberOfBranch(CMetaString const& branch) const;

    // Set by the component's I/O-object container so that interface 73
    // reaches it; not counted (the component owns the container), null
    // detaches.
    void put_IoObjectList(IIoObjectList* list);

protected:
    ~IBaseComponentImpl() override;

    virtual BVRESULT OnWarmUp();
    virtual BVRESULT OnStart();
    virtual BVRESULT OnStop();
    virtual BVRESULT OnCompleteStop();
    virtual BVRESULT OnPause();
    virtual BVRESULT OnResume();
    // The own pin's side of a wire change (the producer's output pin).
    virtual BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin);
    virtual BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin);
    // The peer side of a wire change (the consumer's input pin).
    virtual BVRESULT OnNotifyConnect(int pin, IBaseComponent* peer, int peerPin);
    virtual BVRESULT OnNotifyDisconnect(int pin, IBaseComponent* peer, int peerPin);
    // The base ignores packets: BV_NOTIMPL.
    virtual BVRESULT OnReceive(int pin, IStreamPacket* packet);
    // Commands the component does not handle: BV_NOTIMPL.
    virtual BVRESULT OnExecuteCommand(__BV_CONTROL_COMMAND* command);

    // For a component that its owner holds and destroys (a shell
    // component): the owner and its IBranchStat are kept without a
    // reference, so that the two do not keep each other alive. Called in
    // the constructor.
    void HoldOwnerUncounted();

    // The lock Receive holds around OnReceive (recursive).
    CMetaMutex& ReceiveLock();

    // Raise through the event sink held since Initialize; BV_FAIL without.
    BVRESULT RaiseEvent(unsigned int identifier, char const* text);
    BVRESULT RaiseEvent(unsigned int identifier, unsigned int value);

    // One "%s : %s" line with the component's name on the trace channel,
    // when there is one.
    void TraceLine(unsigned char level, unsigned int line, char const* function, char const* format,
                   ...) __attribute__((format(printf, 5, 6)));

    CMetaString m_Name;
    CMetaString m_ReferenceName;
    CMetaString m_DisplayText;
    CMetaString m_Branch;
    IQueryInterface* m_pOwner = nullptr;
    ITraceChannel* m_pTraceChannel = nullptr;
    IEventSink* m_pEventSink = nullptr;

private:
    struct Private;
    enum class RunOp : unsigned char;

    BVRESULT runControl(RunOp op, unsigned long long time, CMetaString const& branch);
    BVRESULT runSelf(RunOp op, unsigned long long time, CMetaString const& branch);
    BVRESULT runHooks(int before, int after);
    void reportBranch(RunOp op, CMetaString const& branch);
    void registerBranches(std::vector<CMetaString> const& names);
    void unregisterBranches(std::vector<CMetaString> const& names);
    void releaseOwner();
    BVRESULT peerInterface(bool input, unsigned int pin, __BVIID__ iid, void** out);
    BVRESULT eachDownstream(int outputPin, bool offer, IStreamPacket* format);
    BVRESULT dropCirclingPacket(int pin, bool trace);

    friend struct BaseComponentAccess;

    std::unique_ptr<Private> m_d;
};
