#pragma once

#include "bv/IQueryInterface.h"

class CMetaString;
class IXmlEntry;
class IStreamPacket;
class IStreamPacketAllocator;
struct __BV_CONNECTION;
struct __BV_CONTROL_COMMAND;

// Interface 27: what the engine and the peers of a component see of it.
// Every component and both containers implement it; the order of the
// operations below is the order of the interface and must not change.
//
// Names are copied in and out; the run-control operations take the start
// time and the branch the call concerns (a component decides itself whether
// a branch is its own). Pins are numbered by each component.
class IBaseComponent : public virtual IQueryInterface
{
public:
    // Names (slots 3-10).
    virtual BVRESULT get_Name(CMetaString& name) = 0;
    virtual BVRESULT put_Name(CMetaString const& name) = 0;
    virtual BVRESULT get_Branch(CMetaString& branch) = 0;
    virtual BVRESULT put_Branch(CMetaString const& branch) = 0;
    virtual BVRESULT get_DisplayText(CMetaString& text) = 0;
    virtual BVRESULT put_DisplayText(CMetaString const& text) = 0;
    virtual BVRESULT get_ReferenceName(CMetaString& name) = 0;
    virtual BVRESULT put_ReferenceName(CMetaString const& name) = 0;

    // Life cycle against the component's profile entry (slots 11-14).
    virtual BVRESULT Initialize(IXmlEntry* entry) = 0;
    virtual BVRESULT ReInitialize(IXmlEntry* entry) = 0;
    virtual BVRESULT UnInitialize(IXmlEntry* entry) = 0;
    virtual BVRESULT StoreState(IXmlEntry* entry) = 0;

    // Format negotiation (slots 15-17).
    virtual BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) = 0;
    virtual BVRESULT TryOutputFormat(__BV_CONNECTION* connection, IStreamPacket* format) = 0;
    virtual BVRESULT NotifyFormat(__BV_CONNECTION* connection, IStreamPacket* format) = 0;

    // Wiring (slots 18-22).
    virtual BVRESULT Connect(int outputPin, CMetaString& outputName, IBaseComponent* peer,
                             int inputPin, CMetaString& inputName) = 0;
    virtual BVRESULT Disconnect(int outputPin, IBaseComponent* peer, int inputPin) = 0;
    virtual BVRESULT DisconnectAll() = 0;
    virtual BVRESULT NotifyConnect(int pin, CMetaString& pinName, IBaseComponent* peer,
                                   int peerPin, CMetaString& peerPinName) = 0;
    virtual BVRESULT NotifyDisconnect(int pin, IBaseComponent* peer, int peerPin) = 0;

    // Packet flow on the caller's thread (slots 23-25).
    virtual BVRESULT Deliver(IStreamPacket* packet) = 0;
    virtual BVRESULT Deliver(int pin, IStreamPacket* packet) = 0;
    virtual BVRESULT Receive(int pin, IStreamPacket* packet) = 0;

    // Run control per branch and commands (slots 26-30).
    virtual BVRESULT Start(unsigned long long time, CMetaString const& branch) = 0;
    virtual BVRESULT Pause(unsigned long long time, CMetaString const& branch) = 0;
    virtual BVRESULT Resume(unsigned long long time, CMetaString const& branch) = 0;
    virtual BVRESULT Stop(unsigned long long time, CMetaString const& branch) = 0;
    virtual BVRESULT Command(__BV_CONTROL_COMMAND* commands, int count) = 0;

    // Lookup of interfaces and sub-components (slots 31-35).
    virtual BVRESULT QueryComponentInterfaceByName(CMetaString const& name, __BVIID__ const& iid,
                                                   void** out) = 0;
    virtual BVRESULT QueryComponentInterface(__BVIID__ const& iid, void** out) = 0;
    virtual BVRESULT get_SubComponentByName(CMetaString const& name, IBaseComponent** out) = 0;
    virtual BVRESULT get_FirstSubComponent(IBaseComponent** out) = 0;
    virtual BVRESULT get_NextSubComponent(IBaseComponent** out) = 0;

    // Branch enumeration (slots 36-39).
    virtual BVRESULT get_FirstBranch(CMetaString& branch) = 0;
    virtual BVRESULT get_NextBranch(CMetaString& branch) = 0;
    virtual BVRESULT get_FirstComponentOfBranch(CMetaString const& branch, CMetaString& name) = 0;
    virtual BVRESULT get_NextComponentOfBranch(CMetaString const& branch, CMetaString& name) = 0;

    // Delayed commands (slots 40, 41).
    virtual BVRESULT PostCommand(__BV_CONTROL_COMMAND* command) = 0;
    virtual BVRESULT PostAndExecuteCommand(__BV_CONTROL_COMMAND* command) = 0;

    // Owner (slots 42, 43).
    virtual BVRESULT get_Owner(IQueryInterface** owner) = 0;
    virtual BVRESULT put_Owner(IQueryInterface* owner) = 0;

    // Packet allocators per pin (slots 44, 45).
    virtual BVRESULT InputQueryAllocator(unsigned int pin, IStreamPacketAllocator** out) = 0;
    virtual BVRESULT OutputQueryAllocator(unsigned int pin, IStreamPacketAllocator** out) = 0;
};
