#pragma once

#include "bv/IQueryInterface.h"

class CMetaString;

// Branch states answered by IBranchStat::get_BranchState.
enum : int {
    BV_BRANCH_UNKNOWN = 0,
    BV_BRANCH_STOPPED = 1,
    BV_BRANCH_RUNNING = 2,
    BV_BRANCH_PAUSED = 3,
    BV_BRANCH_STOP_PENDING = 4,
    BV_BRANCH_RUN_PENDING = 5,
    BV_BRANCH_PAUSE_PENDING = 6,
    BV_BRANCH_PARTIAL = 7,
};

// Interface 35: the per-branch statistics of a component container. Each
// component registers itself once for every branch its Branch text names
// and reports every change of its run state in that branch; the container
// raises the branch events when all registered members have reached a
// state. Every operation answers 0; reports for a branch that has no
// registered member are ignored.
class IBranchStat : public virtual IQueryInterface
{
public:
    virtual BVRESULT AddBranchMember(CMetaString const& branch) = 0;
    virtual BVRESULT RemoveBranchMember(CMetaString const& branch) = 0;
    virtual BVRESULT get_BranchState(CMetaString const& branch, int* state) = 0;
    virtual BVRESULT put_BranchRun(CMetaString const& branch) = 0;
    virtual BVRESULT put_BranchPause(CMetaString const& branch) = 0;
    virtual BVRESULT put_BranchResume(CMetaString const& branch) = 0;
    virtual BVRESULT put_BranchStop(CMetaString const& branch) = 0;
};
