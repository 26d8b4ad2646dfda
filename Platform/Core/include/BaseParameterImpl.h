#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "IBvParameterHost.h"
#include "IxParameter.h"
#include "bv/IBaseParameter.h"

class IBaseParameterImpl;
class IXmlEntry;

// Told when a parameter list goes, by a party that keeps pointers to the
// list's parameters without a reference on it (a shell component lists the
// parameters of its I/O object, which it does not count).
class IParameterListObserver
{
public:
    virtual void OnParameterListGone(IBaseParameterImpl* list) = 0;

protected:
    ~IParameterListObserver() = default;
};

// The parameter list every component and I/O object carries, and the
// reference count of the object. The owner fills the list in its
// constructor, in the order of its parameter table; the parameters stay the
// owner's members, the list only points at them.
//
// Writes by name end in ApplyParameter, which an owner overrides to react
// to a change: it calls this base's ApplyParameter first and stops on a
// non-zero answer.
//
// The list has its own lock, so lookups from an application thread and
// changes of the list from the owner's thread may meet; ApplyParameter runs
// without that lock held.
class IBaseParameterImpl : public virtual IBaseParameter, public virtual IBvParameterHost
{
public:
    IBaseParameterImpl();
    IBaseParameterImpl(IBaseParameterImpl const&) = delete;
    IBaseParameterImpl& operator=(IBaseParameterImpl const&) = delete;

    // Answers 0, 28 (IBaseParameter) and 22 (IBvParameterHost).
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    // The count starts at 1; the Release that brings it to 0 deletes the
    // object.
    unsigned int AddRef() override;
    unsigned int Release() override;

    BVRESULT get_Parameter(CMetaString const& name, IxParameter** parameter) override;
    BVRESULT put_Parameter(IxParameter* value) override;
    BVRESULT get_FirstParameter(IxParameter** parameter) override;
    BVRESULT get_NextParameter(IxParameter** parameter) override;
    BVRESULT put_FirstParameter(IxParameter* value) override;
    BVRESULT put_NextParameter(IxParameter* value) override;

    // Called after a write by name, with the registered parameter and the
    // value written. The base checks the arguments only: BV_FAIL for a null
    // parameter, else 0.
    virtual BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value);

    // Parameters created with this object as their owner report every
    // accepted change here; the base does nothing with it.
    BVRESULT OnParameterChanged(IxParameter* parameter) override;

    // Appends a parameter; BV_FAIL for null, 0 when it is listed already.
    BVRESULT AddParameter(IxParameter* parameter);
    // The same for an object given by its IQueryInterface (asked for 11).
    BVRESULT AddParameterObject(IQueryInterface* parameter);
    // Takes a parameter off the list; BV_NOTFOUND when it is not listed.
    BVRESULT RemoveParameter(IxParameter* parameter);
    void RemoveAllParameters();
    unsigned int ParameterCount() const;

    // Observers hear of the list's end from its destructor, after the
    // owner's own members (the parameters) are gone: they may only forget
    // their pointers then. An observer that goes first removes itself.
    void AddObserver(IParameterListObserver* observer);
    void RemoveObserver(IParameterListObserver* observer);

protected:
    ~IBaseParameterImpl() override;

    // Persistence of every listed parameter in a profile or dictionary
    // entry (null does nothing). Parameters that are not stored decide that
    // themselves.
    void LoadParameters(IXmlEntry* entry);
    void SaveParameters(IXmlEntry* entry);
    void TranslateParameters(IXmlEntry* entry);

    // A copy of the list, for walks that call out.
    std::vector<IxParameter*> ParameterSnapshot() const;

private:
    // Writes value into parameter unless they are the same object, then
    // runs ApplyParameter.
    BVRESULT assignAndApply(IxParameter* parameter, IxParameter* value);
    BVRESULT handOut(IxParameter* parameter, IxParameter** out) const;

    std::atomic<int> m_RefCount{1};
    mutable std::mutex m_ParameterLock;
    std::vector<IxParameter*> m_Parameters;
    std::vector<IParameterListObserver*> m_Observers;
    std::size_t m_GetCursor = 0;
    std::size_t m_PutCursor = 0;
};
