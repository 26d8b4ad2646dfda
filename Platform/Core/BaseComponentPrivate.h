#pragma once

// State of IBaseComponentImpl that components do not see; shared by the
// sources of the component base.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "BaseComponentImpl.h"
#include "MetaMutex.h"
#include "bv/ControlCommand.h"

class IBranchStat;

enum class IBaseComponentImpl::RunOp : unsigned char { Start, Pause, Resume, Stop };

namespace base_component {

// The state of the component in one of its branches, and of the component
// as a whole (the highest of its branches: running beats paused).
enum RunLevel : int { Stopped = 0, Paused = 1, Running = 2 };

struct BranchMembership
{
    CMetaString name;
    int state = Stopped;
};

// One end of a wire as the component holds it; the peer is counted.
struct PinLink
{
    int pin;
    CMetaString pinName;
    IBaseComponent* peer;
    int peerPin;
    CMetaString peerPinName;
};

// The "/"-separated names of a Branch text: empty names dropped, each name
// once, in order.
std::vector<CMetaString> splitBranch(CMetaString const& text);

} // namespace base_component

struct IBaseComponentImpl::Private
{
    // A run-control call made from inside the component's own hook, carried
    // out once the hook has returned.
    struct PendingRun
    {
        RunOp op;
        unsigned long long time;
        CMetaString branch;
    };

    // Wires; peers are taken out under the lock and called without it.
    mutable std::mutex pinLock;
    std::vector<base_component::PinLink> outputs;
    std::vector<base_component::PinLink> inputs;

    CMetaMutex receiveLock;
    std::atomic<bool> receiving{false};

    // Run state. The lock guards the fields below and is never held while a
    // hook runs or another component is called.
    std::mutex runLock;
    std::condition_variable runDone;
    std::vector<base_component::BranchMembership> memberships;
    bool inTransition = false;
    std::thread::id transitionThread;
    CMetaString transitionBranch;
    int transitionTarget = base_component::Stopped;
    std::vector<PendingRun> pending;

    IBranchStat* branchStat = nullptr;   // the owner's, counted unless ownerCounted is false
    bool ownerCounted = true;
    IIoObjectList* ioObjectList = nullptr;

    std::mutex postLock;
    std::deque<__BV_CONTROL_COMMAND> posted;

    std::size_t branchCursor = 0;        // get_NextBranch
};

// What the base needs of other members while it passes run control on:
// their wires, to order the pass from consumers to producers.
struct BaseComponentAccess
{
    static std::vector<IBaseComponent*> downstreamPeers(IBaseComponent* component);
};
