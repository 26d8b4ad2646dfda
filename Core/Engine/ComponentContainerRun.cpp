// Running branches through the root members, commands, and the branch
// statistics that the members report, with the branch events.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "ComponentContainer.h"
#include "ComponentContainerPrivate.h"
#include "bv/EngineEvents.h"
#include "bv/ITraceChannel.h"

using namespace component_container;

namespace {

// Holds a reference on each component of a call round, so that a member
// taken away by a callback stays whole until the round is over.
class ComponentRound
{
public:
    ComponentRound() = default;
    ~ComponentRound()
    {
        for (IBaseComponent* component : m_Components)
            component->Release();
    }
    ComponentRound(ComponentRound const&) = delete;
    ComponentRound& operator=(ComponentRound const&) = delete;

    void add(IBaseComponent* component)
    {
        component->AddRef();
        m_Components.push_back(component);
    }
    std::vector<IBaseComponent*> const& components() const { return m_Components; }

private:
    std::vector<IBaseComponent*> m_Components;
};

} // namespace

BVRESULT CComponentContainer::Start(unsigned long long time, CMetaString const& branch)
{
    return runBranch(RunOp::Start, time, branch);
}

BVRESULT CComponentContainer::Pause(unsigned long long time, CMetaString const& branch)
{
    return runBranch(RunOp::Pause, time, branch);
}

BVRESULT CComponentContainer::Resume(unsigned long long time, CMetaString const& branch)
{
    return runBranch(RunOp::Resume, time, branch);
}

BVRESULT CComponentContainer::Stop(unsigned long long time, CMetaString const& branch)
{
    return runBranch(RunOp::Stop, time, branch);
}

// A member's teardown may wait for a thread of the member's own that asks
// for a run-control call here: a reader stops its branch at the end of its
// file on a thread that the reader's UnInitialize then waits for. Such a
// call must not wait for the member mutex that the teardown holds. So a call
// from another thread waits for the mutex only while no member is being
// taken down. During a teardown a stop is kept and made after the rebuild
// (as it would have been made once the mutex came free), or dropped with
// the assembly, which stops its branches itself. A start, pause or resume
// is refused instead: it could be made only after the caller has its
// answer, and not at all when the whole assembly goes.
bool CComponentContainer::lockForRun(RunOp op, unsigned long long time, CMetaString const& branch)
{
    constexpr auto kLockRetry = std::chrono::milliseconds(2);
    for (;;) {
        if (m_MemberMutex.tryLock(0) == 1)
            return true;
        std::unique_lock<std::mutex> hold(m_DeferredLock);
        if (m_TakingDown > 0) {
            if (op == RunOp::Stop)
                m_DeferredStops.push_back(DeferredStop{time, branch});
            return false;
        }
        m_TakingDownBegins.wait_for(hold, kLockRetry);
    }
}

void CComponentContainer::runDeferred()
{
    std::vector<DeferredStop> stops;
    {
        std::lock_guard<std::mutex> hold(m_DeferredLock);
        stops.swap(m_DeferredStops);
    }
    for (DeferredStop const& stop : stops)
        runBranch(RunOp::Stop, stop.time, stop.branch);
}

void CComponentContainer::dropDeferred()
{
    std::lock_guard<std::mutex> hold(m_DeferredLock);
    m_DeferredStops.clear();
}

BVRESULT CComponentContainer::runBranch(RunOp op, unsigned long long time, CMetaString const& branch)
{
    if (!lockForRun(op, time, branch))
        return op == RunOp::Stop ? BV_OK : BV_FAIL;
    struct Unlock
    {
        CMetaMutex& mutex;
        ~Unlock() { mutex.unLock(); }
    } const unlock{m_MemberMutex};
    // Every root member hears the call and decides itself whether the
    // branch is its own; without root members the first member runs alone.
    ComponentRound round;
    if (!m_RootMemberList.empty()) {
        for (TOL_ASSEMBLY_MEMBER const* root : m_RootMemberList)
            if (root->component)
                round.add(root->component.get());
    } else if (!m_MemberList.empty() && m_MemberList.front()->component) {
        round.add(m_MemberList.front()->component.get());
    }

    BVRESULT result = BV_FAIL;
    for (IBaseComponent* component : round.components()) {
        switch (op) {
        case RunOp::Start:
            result = component->Start(time, branch);
            break;
        case RunOp::Pause:
            result = component->Pause(time, branch);
            break;
        case RunOp::Resume:
            result = component->Resume(time, branch);
            break;
        case RunOp::Stop:
            result = component->Stop(time, branch);
            break;
        }
    }

    if (op == RunOp::Start || op == RunOp::Stop) {
        CMetaAutoMutex statLock(&m_BranchStatMutex);
        if (TOL_BRANCH_STAT* const record = findBranch(branch)) {
            if (op == RunOp::Start)
                ++record->startCount;
            else if (record->startCount > 0)
                --record->startCount;
        }
    }
    return result;
}

void CComponentContainer::stopStartedBranches()
{
    std::vector<CMetaString> started;
    {
        CMetaAutoMutex lock(&m_BranchStatMutex);
        for (auto const& record : m_BranchList)
            if (record->startCount > 0)
                started.push_back(record->name);
    }
    for (CMetaString const& name : started) {
        for (;;) {
            {
                CMetaAutoMutex lock(&m_BranchStatMutex);
                TOL_BRANCH_STAT const* const record = findBranch(name);
                if (!record || record->startCount == 0)
                    break;
            }
            Stop(0, name);
        }
    }
}

BVRESULT CComponentContainer::Command(__BV_CONTROL_COMMAND* commands, int count)
{
    if (!commands && count > 0)
        return BV_FAIL;
    CMetaAutoMutex lock(&m_MemberMutex);
    bool answeredHere = false;
    for (int i = 0; i < count; ++i) {
        if (commands[i].type != BV_CMD_BRANCH_STATE)
            continue;
        commands[i].putResultWord(static_cast<std::uint32_t>(branchState(commands[i].name)));
        answeredHere = true;
    }
    if (answeredHere)
        return BV_OK;

    ComponentRound round;
    if (!m_RootMemberList.empty()) {
        for (TOL_ASSEMBLY_MEMBER const* root : m_RootMemberList)
            if (root->component)
                round.add(root->component.get());
        for (IBaseComponent* component : round.components())
            component->Command(commands, count);
        return BV_OK;
    }
    if (m_MemberList.empty() || !m_MemberList.front()->component)
        return BV_OK;
    round.add(m_MemberList.front()->component.get());
    return round.components().front()->Command(commands, count);
}

BVRESULT CComponentContainer::PostCommand(__BV_CONTROL_COMMAND* command)
{
    if (!command)
        return BV_FAIL;
    m_PostedCommands.push_back(*command);
    return BV_OK;
}

BVRESULT CComponentContainer::PostAndExecuteCommand(__BV_CONTROL_COMMAND* command)
{
    if (!command)
        return BV_FAIL;
    m_PostedCommands.push_back(*command);
    std::vector<__BV_CONTROL_COMMAND> batch(m_PostedCommands.begin(), m_PostedCommands.end());
    m_PostedCommands.clear();
    BVRESULT const result = Command(batch.data(), static_cast<int>(batch.size()));
    std::memcpy(command->data + __BV_CONTROL_COMMAND::RESULT_OFFSET,
                batch.back().data + __BV_CONTROL_COMMAND::RESULT_OFFSET, __BV_CONTROL_COMMAND::RESULT_SIZE);
    return result;
}

TOL_BRANCH_STAT* CComponentContainer::findBranch(CMetaString const& name) const
{
    for (auto const& record : m_BranchList)
        if (record->name == name)
            return record.get();
    return nullptr;
}

int CComponentContainer::branchState(CMetaString const& name) const
{
    CMetaAutoMutex lock(&m_BranchStatMutex);
    TOL_BRANCH_STAT const* const record = findBranch(name);
    if (!record)
        return BV_BRANCH_UNKNOWN;
    if (record->runningCount == 0)
        return BV_BRANCH_STOPPED;
    if (record->runningCount == record->memberCount)
        return record->pausedCount >= 1 ? BV_BRANCH_PAUSED : BV_BRANCH_RUNNING;
    return BV_BRANCH_PARTIAL;
}

void CComponentContainer::clearBranches()
{
    CMetaAutoMutex lock(&m_BranchStatMutex);
    m_BranchList.clear();
    m_BranchCursor = nullptr;
}

BVRESULT CComponentContainer::get_FirstBranch(CMetaString& branch)
{
    CMetaAutoMutex lock(&m_BranchStatMutex);
    if (m_BranchList.empty())
        return BV_FAIL;
    branch = m_BranchList.front()->name;
    m_BranchCursor = m_BranchList.size() > 1 ? std::next(m_BranchList.begin())->get() : nullptr;
    return BV_OK;
}

BVRESULT CComponentContainer::get_NextBranch(CMetaString& branch)
{
    CMetaAutoMutex lock(&m_BranchStatMutex);
    auto at = std::find_if(m_BranchList.begin(), m_BranchList.end(),
                           [&](auto const& record) { return m_BranchCursor && record.get() == m_BranchCursor; });
    if (at == m_BranchList.end()) {
        m_BranchCursor = nullptr;
        return BV_FAIL;
    }
    branch = (*at)->name;
    ++at;
    m_BranchCursor = at == m_BranchList.end() ? nullptr : at->get();
    return BV_OK;
}

// Branch statistics. Each report changes the counters under the
// branch-statistics mutex and queues the event it causes; the events are
// raised once the mutex is released (see deliverBranchEvents).

BVRESULT CComponentContainer::AddBranchMember(CMetaString const& branch)
{
    CMetaAutoMutex lock(&m_BranchStatMutex);
    TOL_BRANCH_STAT* record = findBranch(branch);
    if (!record) {
        m_BranchList.push_back(std::make_unique<TOL_BRANCH_STAT>());
        record = m_BranchList.back().get();
        record->name = branch;
    }
    ++record->memberCount;
    return BV_OK;
}

BVRESULT CComponentContainer::RemoveBranchMember(CMetaString const& branch)
{
    CMetaAutoMutex lock(&m_BranchStatMutex);
    TOL_BRANCH_STAT* const record = findBranch(branch);
    if (!record || record->memberCount <= 0)
        return BV_OK;
    if (--record->memberCount == 0) {
        if (m_BranchCursor == record)
            m_BranchCursor = nullptr;
        m_BranchList.remove_if([&](auto const& held) { return held.get() == record; });
    }
    return BV_OK;
}

BVRESULT CComponentContainer::get_BranchState(CMetaString const& branch, int* state)
{
    if (!state)
        return BV_FAIL;
    *state = branchState(branch);
    return BV_OK;
}

BVRESULT CComponentContainer::put_BranchRun(CMetaString const& branch)
{
    {
        CMetaAutoMutex lock(&m_BranchStatMutex);
        TOL_BRANCH_STAT* const record = findBranch(branch);
        if (!record)
            return BV_OK;
        if (record->runningCount < record->memberCount) {
            int const was = record->runningCount++;
            if (record->memberCount >= 2 && was == 0)
                queueBranchEvent(BV_EVENT_BRANCH_PARTIAL, branch);
            else if (record->runningCount == record->memberCount)
                queueBranchEvent(BV_EVENT_BRANCH_RUNNING, branch);
        }
        trace(BV_TRACE_INFO, __LINE__, "put_BranchRun", "put_BranchRun() : %s : running %d of %d",
              branch.charArray(), record->runningCount, record->memberCount);
    }
    deliverBranchEvents();
    return BV_OK;
}

BVRESULT CComponentContainer::put_BranchPause(CMetaString const& branch)
{
    {
        CMetaAutoMutex lock(&m_BranchStatMutex);
        TOL_BRANCH_STAT* const record = findBranch(branch);
        if (!record)
            return BV_OK;
        if (record->pausedCount < record->memberCount) {
            int const was = record->pausedCount++;
            if (record->memberCount >= 2 && was == 0)
                queueBranchEvent(BV_EVENT_BRANCH_PARTIAL, branch);
            else if (record->pausedCount == record->memberCount)
                queueBranchEvent(BV_EVENT_BRANCH_PAUSED, branch);
        }
    }
    deliverBranchEvents();
    return BV_OK;
}

BVRESULT CComponentContainer::put_BranchResume(CMetaString const& branch)
{
    {
        CMetaAutoMutex lock(&m_BranchStatMutex);
        TOL_BRANCH_STAT* const record = findBranch(branch);
        if (!record)
            return BV_OK;
        if (record->pausedCount > 0) {
            --record->pausedCount;
            if (record->pausedCount == 0)
                queueBranchEvent(BV_EVENT_BRANCH_RESUMED, branch);
            else if (record->pausedCount == record->memberCount - 1)
                queueBranchEvent(BV_EVENT_BRANCH_PARTIAL, branch);
        }
    }
    deliverBranchEvents();
    return BV_OK;
}

BVRESULT CComponentContainer::put_BranchStop(CMetaString const& branch)
{
    {
        CMetaAutoMutex lock(&m_BranchStatMutex);
        TOL_BRANCH_STAT* const record = findBranch(branch);
        if (!record)
            return BV_OK;
        record->pausedCount = 0;
        if (record->runningCount > 0) {
            --record->runningCount;
            if (record->runningCount == 0)
                queueBranchEvent(BV_EVENT_BRANCH_STOPPED, branch);
            else if (record->runningCount == record->memberCount - 1)
                queueBranchEvent(BV_EVENT_BRANCH_PARTIAL, branch);
        }
        trace(BV_TRACE_INFO, __LINE__, "put_BranchStop", "put_BranchStop() : %s : running %d of %d",
              branch.charArray(), record->runningCount, record->memberCount);
    }
    deliverBranchEvents();
    return BV_OK;
}

void CComponentContainer::queueBranchEvent(unsigned int identifier, CMetaString const& branch)
{
    m_PendingEvents.push_back({identifier, branch});
}

// Subscribers may call back into the container (read a parameter by name,
// taking the member mutex) while another thread holds the member mutex and
// waits for this branch-statistics mutex in a report of its own; raising
// under the mutex would deadlock the two. So the events leave the queue in
// the order the counters changed, raised by one thread at a time with no
// lock held: a thread that finds another delivering leaves its events to
// that thread instead of waiting for it.
void CComponentContainer::deliverBranchEvents()
{
    {
        CMetaAutoMutex lock(&m_BranchStatMutex);
        if (m_DeliveringEvents || m_PendingEvents.empty())
            return;
        m_DeliveringEvents = true;
    }
    for (;;) {
        PendingEvent event;
        {
            CMetaAutoMutex lock(&m_BranchStatMutex);
            if (m_PendingEvents.empty()) {
                m_DeliveringEvents = false;
                return;
            }
            event = std::move(m_PendingEvents.front());
            m_PendingEvents.pop_front();
        }
        raiseEvent(event.identifier, event.text);
    }
}
