#pragma once

#include "bv/IBaseComponent.h"

class IIoObjectParameter;

// Interface 30: the component container of an assembly. It is a component
// itself (the operations of IBaseComponent, in their order) and the owner
// of every member component. A member component asked for interface 30
// answers with its owner's, so the parts of a component (its I/O objects)
// find the container through the component.
//
// What a member relies on of its owner, besides these operations:
// - interfaces 25 (trace channel), 35 (IBranchStat) and 41 (event sink)
//   through QueryInterface, each optional;
// - get_FirstComponentOfBranch/get_NextComponentOfBranch list the member
//   names of a branch, the asking member included, and
//   get_SubComponentByName gives the member of a name with a reference. The
//   container runs a branch through its root members only; a member that
//   receives a run-control call passes it on to the other members of the
//   branch through these two operations.
class IComponentContainer : public IBaseComponent
{
public:
    // Kept for the order of the interface; both answer BV_FAIL.
    virtual BVRESULT Reserved46() = 0;
    virtual BVRESULT Reserved47() = 0;

    // Makes a shell component for an I/O object of the member component:
    // named as the project names the reference in the component's entry
    // (the reference name itself otherwise), bound to the object, given the
    // shell's profile values and made a member, so that the object's
    // parameters are reached by the shell's name. Answers 0.
    virtual BVRESULT CreateShellComponent(IBaseComponent* component, CMetaString const& referenceName,
                                          IIoObjectParameter* object) = 0;
    // Unbinds and removes the shell of that name; BV_FAIL when none exists.
    virtual BVRESULT DestroyShellComponent(CMetaString const& name, IIoObjectParameter* object) = 0;
};
