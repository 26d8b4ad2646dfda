// Run control of the component base: the state of the component in each of
// its branches, the hooks that follow it, the pass of a call over the other
// members of the branch and the reports to the owner's branch statistics.

#include <algorithm>
#include <functional>

#include "BaseComponentPrivate.h"
#include "bv/IBranchStat.h"

using namespace base_component;

namespace {

// Bounds a walk over the owner's members of a branch that never ends.
constexpr std::size_t kMaxBranchMembers = 4096;

// The pass of one run-control call over a branch on this thread. Members
// reached by it change their own state only; a different call made inside
// a hook on the way passes itself on as usual.
struct RunPass
{
    int op;
    CMetaString const* branch;
    RunPass* outer;
};

thread_local RunPass* t_RunPass = nullptr;

bool passActive(int op, CMetaString const& branch)
{
    for (RunPass const* pass = t_RunPass; pass; pass = pass->outer)
        if (pass->op == op && *pass->branch == branch)
            return true;
    return false;
}

class PassScope
{
public:
    PassScope(int op, CMetaString const& branch) : m_Pass{op, &branch, t_RunPass} { t_RunPass = &m_Pass; }
    ~PassScope() { t_RunPass = m_Pass.outer; }
    PassScope(PassScope const&) = delete;
    PassScope& operator=(PassScope const&) = delete;

private:
    RunPass m_Pass;
};

BranchMembership* findMembership(std::vector<BranchMembership>& memberships, CMetaString const& name)
{
    for (BranchMembership& membership : memberships)
        if (membership.name == name)
            return &membership;
    return nullptr;
}

int componentState(std::vector<BranchMembership> const& memberships)
{
    int state = Stopped;
    for (BranchMembership const& membership : memberships)
        state = std::max(state, membership.state);
    return state;
}

// The members of a branch as the owner lists them, each with a reference.
std::vector<IBaseComponent*> branchMembers(IQueryInterface* owner, CMetaString const& branch)
{
    std::vector<IBaseComponent*> members;
    void* view = nullptr;
    if (!owner || owner->QueryInterface(BVIID_IBaseComponent, &view) != BV_OK || !view)
        return members;
    auto* container = static_cast<IBaseComponent*>(view);
    std::vector<CMetaString> names;
    CMetaString name;
    BVRESULT more = container->get_FirstComponentOfBranch(branch, name);
    while (more == BV_OK && names.size() < kMaxBranchMembers) {
        if (!names.empty() && name == names.front())
            break;   // a walk that starts over
        names.push_back(name);
        more = container->get_NextComponentOfBranch(branch, name);
    }
    for (CMetaString const& member : names) {
        IBaseComponent* component = nullptr;
        if (container->get_SubComponentByName(member, &component) != BV_OK || !component)
            continue;
        if (std::find(members.begin(), members.end(), component) != members.end())
            component->Release();
        else
            members.push_back(component);
    }
    container->Release();
    return members;
}

// Consumers before their producers (a depth-first walk along the wires that
// lists a member after everything it feeds); members on no wire keep the
// owner's order.
std::vector<IBaseComponent*> consumersFirst(std::vector<IBaseComponent*> const& members)
{
    std::vector<IBaseComponent*> order;
    std::vector<bool> seen(members.size(), false);
    std::function<void(std::size_t)> visit = [&](std::size_t index) {
        seen[index] = true;
        for (IBaseComponent* peer : BaseComponentAccess::downstreamPeers(members[index])) {
            auto const found = std::find(members.begin(), members.end(), peer);
            std::size_t const next = static_cast<std::size_t>(found - members.begin());
            if (found != members.end() && !seen[next])
                visit(next);
        }
        order.push_back(members[index]);
    };
    for (std::size_t i = 0; i < members.size(); ++i)
        if (!seen[i])
            visit(i);
    return order;
}

} // namespace

std::vector<CMetaString> base_component::splitBranch(CMetaString const& text)
{
    std::vector<CMetaString> names;
    unsigned int const length = text.charCount();
    unsigned int from = 0;
    while (from <= length) {
        int const slash = text.findChar('/', from);
        unsigned int const end = slash < 0 ? length : static_cast<unsigned int>(slash);
        CMetaString const name = text.substring(from, static_cast<int>(end - from));
        if (!name.isEmpty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        from = end + 1;
    }
    return names;
}

BVRESULT IBaseComponentImpl::Start(unsigned long long time, CMetaString const& branch)
{
    return runControl(RunOp::Start, time, branch);
}

BVRESULT IBaseComponentImpl::Pause(unsigned long long time, CMetaString const& branch)
{
    return runControl(RunOp::Pause, time, branch);
}

BVRESULT IBaseComponentImpl::Resume(unsigned long long time, CMetaString const& branch)
{
    return runControl(RunOp::Resume, time, branch);
}

BVRESULT IBaseComponentImpl::Stop(unsigned long long time, CMetaString const& branch)
{
    return runControl(RunOp::Stop, time, branch);
}

BVRESULT IBaseComponentImpl::runControl(RunOp op, unsigned long long time, CMetaString const& branch)
{
    int const opCode = static_cast<int>(op);
    if (passActive(opCode, branch))
        return runSelf(op, time, branch);

    std::vector<IBaseComponent*> const members = branchMembers(m_pOwner, branch);
    std::vector<IBaseComponent*> order = consumersFirst(members);
    bool const upward = op == RunOp::Start || op == RunOp::Resume;
    if (!upward)
        std::reverse(order.begin(), order.end());
    IBaseComponent* const self = this;
    bool const listed = std::find(order.begin(), order.end(), self) != order.end();
    // A component the owner does not list (no owner, or not a member of the
    // branch) still handles the call itself: last on the way up, first on
    // the way down.
    if (!listed)
        order.insert(upward ? order.end() : order.begin(), self);

    BVRESULT result = BV_OK;
    {
        PassScope const pass(opCode, branch);
        for (IBaseComponent* member : order) {
            BVRESULT answer = BV_OK;
            if (member == self)
                answer = runSelf(op, time, branch);
            else if (op == RunOp::Start)
                answer = member->Start(time, branch);
            else if (op == RunOp::Pause)
                answer = member->Pause(time, branch);
            else if (op == RunOp::Resume)
                answer = member->Resume(time, branch);
            else
                answer = member->Stop(time, branch);
            if (result == BV_OK)
                result = answer;
        }
    }
    for (IBaseComponent* member : members)
        member->Release();
    return result;
}

namespace {

// The state a call leads a branch to from its current state; false when the
// call has nothing to do there.
bool nextState(int op, int state, int& target)
{
    struct Move
    {
        int op;
        int from;  // -1: any state but Stopped
        int to;
    };
    static Move const moves[] = {
        {0 /* Start */, Stopped, Running},
        {1 /* Pause */, Running, Paused},
        {2 /* Resume */, Paused, Running},
        {3 /* Stop */, -1, Stopped},
    };
    for (Move const& move : moves)
        if (move.op == op && (move.from == state || (move.from < 0 && state != Stopped))) {
            target = move.to;
            return true;
        }
    return false;
}

} // namespace

BVRESULT IBaseComponentImpl::runSelf(RunOp op, unsigned long long time, CMetaString const& branch)
{
    static_assert(static_cast<int>(RunOp::Start) == 0 && static_cast<int>(RunOp::Stop) == 3,
                  "nextState numbers the calls so");
    int const opCode = static_cast<int>(op);
    Private& d = *m_d;
    std::unique_lock<std::mutex> lock(d.runLock);
    int target = Stopped;
    BranchMembership* membership = nullptr;
    for (;;) {
        membership = findMembership(d.memberships, branch);
        if (!membership || !nextState(opCode, membership->state, target))
            return BV_OK;
        if (!d.inTransition)
            break;
        if (d.transitionThread == std::this_thread::get_id()) {
            d.pending.push_back({op, time, branch});
            return BV_OK;
        }
        int further = Stopped;
        if (d.transitionBranch == branch && !nextState(opCode, d.transitionTarget, further))
            return BV_OK;   // the change under way already leads there
        d.runDone.wait(lock);
    }

    int const before = componentState(d.memberships);
    int const previous = membership->state;
    membership->state = target;
    int const after = componentState(d.memberships);
    membership->state = previous;
    d.inTransition = true;
    d.transitionThread = std::this_thread::get_id();
    d.transitionBranch = branch;
    d.transitionTarget = target;
    lock.unlock();

    BVRESULT const result = runHooks(before, after);
    // A component that fails to come up, pause or resume stays as it was; a
    // stop always takes effect.
    bool const taken = result == BV_OK || op == RunOp::Stop;
    if (result != BV_OK)
        TraceLine(3, __LINE__, "runSelf", "run-control call %d in branch '%s' failed (%u)", opCode,
                  branch.charArray(), result);

    lock.lock();
    if (taken && (membership = findMembership(d.memberships, branch)) != nullptr)
        membership->state = target;
    d.inTransition = false;
    std::vector<Private::PendingRun> pending;
    pending.swap(d.pending);
    lock.unlock();
    d.runDone.notify_all();

    if (taken)
        reportBranch(op, branch);
    for (Private::PendingRun const& call : pending)
        runSelf(call.op, call.time, call.branch);
    return result;
}

BVRESULT IBaseComponentImpl::runHooks(int before, int after)
{
    if (before == after)
        return BV_OK;
    if (before == Stopped) {
        BVRESULT result = OnWarmUp();
        if (result == BV_OK)
            result = OnStart();
        if (result == BV_OK)
            m_d->receiving.store(true, std::memory_order_release);
        return result;
    }
    if (after == Stopped) {
        BVRESULT const stopped = OnStop();
        m_d->receiving.store(false, std::memory_order_release);
        BVRESULT const completed = OnCompleteStop();
        return stopped != BV_OK ? stopped : completed;
    }
    return after == Paused ? OnPause() : OnResume();
}

void IBaseComponentImpl::reportBranch(RunOp op, CMetaString const& branch)
{
    IBranchStat* const stat = m_d->branchStat;
    if (!stat)
        return;
    switch (op) {
    case RunOp::Start:
        stat->put_BranchRun(branch);
        break;
    case RunOp::Pause:
        stat->put_BranchPause(branch);
        break;
    case RunOp::Resume:
        stat->put_BranchResume(branch);
        break;
    case RunOp::Stop:
        stat->put_BranchStop(branch);
        break;
    }
}

void IBaseComponentImpl::registerBranches(std::vector<CMetaString> const& names)
{
    std::vector<int> states;
    {
        std::lock_guard<std::mutex> lock(m_d->runLock);
        for (CMetaString const& name : names) {
            BranchMembership* membership = findMembership(m_d->memberships, name);
            if (!membership) {
                m_d->memberships.push_back({name, Stopped});
                membership = &m_d->memberships.back();
            }
            states.push_back(membership->state);
        }
    }
    IBranchStat* const stat = m_d->branchStat;
    if (!stat)
        return;
    // A component that joins the statistics while it runs reports where it
    // stands, so that the counts stay whole.
    for (std::size_t i = 0; i < names.size(); ++i) {
        stat->AddBranchMember(names[i]);
        if (states[i] != Stopped)
            stat->put_BranchRun(names[i]);
        if (states[i] == Paused)
            stat->put_BranchPause(names[i]);
    }
}

void IBaseComponentImpl::unregisterBranches(std::vector<CMetaString> const& names)
{
    IBranchStat* const stat = m_d->branchStat;
    if (!stat)
        return;
    for (CMetaString const& name : names) {
        int state = Stopped;
        {
            std::lock_guard<std::mutex> lock(m_d->runLock);
            if (BranchMembership const* membership = findMembership(m_d->memberships, name))
                state = membership->state;
        }
        if (state != Stopped)
            stat->put_BranchStop(name);
        stat->RemoveBranchMember(name);
    }
}
