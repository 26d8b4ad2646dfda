#pragma once

#include "bv/IBaseComponent.h"

class CMetaString;

// Interface 29: an application's handle on one project file. The engine's
// factory makes it for "CID_CAssemblyContainer". It is a component itself
// (the operations of IBaseComponent, in their order; run control, commands,
// lookups by member name and enumeration are passed to the component
// container that builds the selected assembly) followed by the operations
// below, whose order is the order of the interface and must not change.
//
// Applications call it from one thread at a time: put_StorageFileName,
// subscribe to events (interface 40), Initialize, put_Assembly, run and
// parameter operations, Stop, StoreState, UnInitialize, Release. Only
// StoreState writes the project file; selection changes edit the document in
// memory. Operations that need the loaded project answer BV_FAIL (a few
// BV_NOTIMPL, as stated) before Initialize and after UnInitialize.
class IAssemblyContainer : public IBaseComponent
{
public:
    // The project file that Initialize loads and StoreState writes; a
    // relative name is taken below the current directory at that moment.
    virtual BVRESULT get_StorageFileName(CMetaString& name) = 0;
    virtual BVRESULT put_StorageFileName(CMetaString const& name) = 0;

    // Where the trace library sends the container's traces. Without a
    // loaded project the destination is stored (as the configuration
    // "dummy /P7.Addr=<destination>") and applied; with one it is only
    // handed to the trace channel and the stored one stays.
    virtual BVRESULT get_TraceDestination(CMetaString& destination) = 0;
    virtual BVRESULT put_TraceDestination(CMetaString const& destination) = 0;
    // Hands a configuration text to the trace library; the stored
    // configuration does not change.
    virtual BVRESULT put_TraceConfig(CMetaString const& configuration) = 0;

    // A member component's parameter, by member name and parameter name.
    // The value writes answer 0 whenever the parameter exists, also when it
    // clamps or refuses the value and when it is marked read-only; only the
    // text write reports a refusal. A failed read leaves the value alone.
    virtual BVRESULT get_ComponentParameter(CMetaString const& component,
                                            CMetaString const& parameter, int* value) = 0;
    virtual BVRESULT get_ComponentParameterDefault(CMetaString const& component,
                                                   CMetaString const& parameter, int* value) = 0;
    virtual BVRESULT put_ComponentParameter(CMetaString const& component,
                                            CMetaString const& parameter, int value) = 0;
    virtual BVRESULT put_ComponentParameterDefault(CMetaString const& component,
                                                   CMetaString const& parameter, int value) = 0;
    virtual BVRESULT get_ComponentParameter64(CMetaString const& component,
                                              CMetaString const& parameter, long long* value) = 0;
    virtual BVRESULT get_ComponentParameterDefault64(CMetaString const& component,
                                                     CMetaString const& parameter,
                                                     long long* value) = 0;
    virtual BVRESULT put_ComponentParameter64(CMetaString const& component,
                                              CMetaString const& parameter, long long value) = 0;
    virtual BVRESULT put_ComponentParameterDefault64(CMetaString const& component,
                                                     CMetaString const& parameter,
                                                     long long value) = 0;
    virtual BVRESULT get_ComponentParameterText(CMetaString const& component,
                                                CMetaString const& parameter,
                                                CMetaString& value) = 0;
    virtual BVRESULT get_ComponentParameterDefaultText(CMetaString const& component,
                                                       CMetaString const& parameter,
                                                       CMetaString& value) = 0;
    virtual BVRESULT put_ComponentParameterText(CMetaString const& component,
                                                CMetaString const& parameter,
                                                CMetaString const& value) = 0;
    // Answers BV_NOTIMPL.
    virtual BVRESULT put_ComponentParameterDefaultText(CMetaString const& component,
                                                       CMetaString const& parameter,
                                                       CMetaString const& value) = 0;

    // Selection. Every change stores the running components' values into
    // the document first and rebuilds the assembly in place. put_Assembly
    // raises 0x8000 whenever it reached the document, also when the assembly
    // was already selected or does not exist.
    virtual BVRESULT get_Assembly(CMetaString& name) = 0;
    virtual BVRESULT put_Assembly(CMetaString const& name) = 0;
    virtual BVRESULT get_Profile(CMetaString const& segment, CMetaString& profile) = 0;
    virtual BVRESULT put_Profile(CMetaString const& segment, CMetaString const& profile) = 0;
    virtual BVRESULT ReloadAssemblySelection() = 0;
    // Copies the template profile "None" of kind "None" as newProfile; the
    // first two arguments are not used.
    virtual BVRESULT copy_ProfileEntry(CMetaString const& unused1, CMetaString const& unused2,
                                       CMetaString const& newProfile) = 0;

    // Enumeration of the project; a non-zero answer ends a walk.
    virtual BVRESULT get_FirstAssembly(CMetaString& name) = 0;
    virtual BVRESULT get_NextAssembly(CMetaString& name) = 0;
    virtual BVRESULT get_FirstSegment(CMetaString& name) = 0;
    virtual BVRESULT get_NextSegment(CMetaString& name) = 0;
    virtual BVRESULT get_FirstProfile(CMetaString const& segment, CMetaString& profile) = 0;
    virtual BVRESULT get_NextProfile(CMetaString& profile) = 0;
    virtual BVRESULT get_FirstComponent(CMetaString const& segment, CMetaString& component) = 0;
    virtual BVRESULT get_NextComponent(CMetaString& component) = 0;
    virtual BVRESULT get_Segment(CMetaString const& component, CMetaString& segment) = 0;

    // Has no page to show; answers 0.
    virtual BVRESULT ShowPropertyPage() = 0;
    // The branch's state as the branch statistics see it (0 unknown, 1
    // stopped, 2 running, 3 paused, 7 partly running); BV_NOTIMPL without an
    // assembly.
    virtual BVRESULT get_BranchState(CMetaString const& branch, int* state) = 0;
};
