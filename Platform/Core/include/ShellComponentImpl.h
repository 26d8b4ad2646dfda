#pragma once

#include "BaseComponentImpl.h"
#include "bv/IShellComponent.h"

// The component that stands for an I/O object in the component container:
// it carries the object's parameters in its own list, so that applications
// read and write them by the shell's name like a component's, loads and
// stores them with the shell's profile entry, and hands every write on to
// the object's own parameter list (its ApplyParameter).
//
// The container creates the shell, names it, makes itself its owner and
// binds it to the object (put_IoObject here, put_ShellComponent on the
// object). The shell does not count the object: unbinding (put_IoObject
// with null) also empties its parameter list. Since the container may take
// a host down before the shell (and fail to find the shell then), the shell
// never relies on being unbound: it watches the object's parameter list and
// forgets the object and its parameters when that list goes.
//
// The container holds the shell, so the shell holds its owner (and the
// owner's IBranchStat) without a reference: a shell whose host never
// destroyed it must not keep the container from going.
class IShellComponentImpl : public IBaseComponentImpl,
                            public IShellComponent,
                            private IParameterListObserver
{
public:
    IShellComponentImpl();

    // Answers 23 besides the component's interfaces.
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;

    BVRESULT get_IoObject(IIoObjectParameter** object) override;
    BVRESULT put_IoObject(IIoObjectParameter* object) override;
    BVRESULT get_ShellName(CMetaString& name) override;
    BVRESULT AddParameter(IxParameter* parameter) override;
    BVRESULT RemoveParameter(IxParameter* parameter) override;

    // Load the object's parameters from the entry, then tell the object.
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT ReInitialize(IXmlEntry* entry) override;

    // After the base's checks, the write goes on to the object's parameter
    // list (interface 28), whose answer is the result.
    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;

    // The object's side of unbinding: unbinds the object when it is the one
    // bound. Takes no reference, so an object may call it on its way out.
    void DetachIoObject(IIoObjectParameter* object);

protected:
    ~IShellComponentImpl() override;

private:
    void OnParameterListGone(IBaseParameterImpl* list) override;

    IIoObjectParameter* m_pIoObject = nullptr;
    IBaseParameterImpl* m_pObjectList = nullptr;   // the object's, observed
};
