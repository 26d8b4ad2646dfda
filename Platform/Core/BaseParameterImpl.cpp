/*
 * Keeps a host's list of parameter objects and lets callers read and write them either by name or
 * by walking the list with a cursor. Every write goes through assignAndApply, which copies the
 * incoming value into the registered parameter with copyValue and then calls ApplyParameter; the
 * version here only checks for null. One mutex guards the list, both cursors and the observer
 * list. The load, save and translate passes work on a snapshot of the list, so the calls into each
 * parameter run without the lock. Observers are told when the host is destroyed.
 */
#include "BaseParameterImpl.h"

#include <algorithm>

#include "BvTypeBase.h"
#include "IBvParameter.h"
#include "MetaString.h"

namespace {

// Copies the value of one parameter object into another of the same kind:
// 64-bit integers whole, enumerations and texts by their text (the item's
// text selects the item), everything else by its 32-bit value.
BVRESULT copyValue(IxParameter* target, IxParameter* source)
{
    // The 64-bit view is tried first so wide integers are not cut to 32 bits. If the target has no
    // such view, the call drops through to the type-based paths below.
    void* view = nullptr;
    if (source->QueryInterface(BVIID_IBvParameterInt64, &view) == BV_OK && view) {
        long long const value = static_cast<IBvParameterInt64*>(view)->getValue64();
        static_cast<IBvParameterInt64*>(view)->Release();
        void* targetView = nullptr;
        if (target->QueryInterface(BVIID_IBvParameterInt64, &targetView) == BV_OK && targetView) {
            auto* int64 = static_cast<IBvParameterInt64*>(targetView);
            BVRESULT const result = int64->setValue64(value);
            int64->Release();
            return result;
        }
    }
    // The type stays -1 if get_Type does not set it, which sends the copy to the 32-bit path.
    int type = -1;
    source->get_Type(&type);
    // Enumerations and texts both go through the enumeration view. Either side lacking it yields
    // BV_NOINTERFACE, and each view obtained is released on every path out.
    if (type == BV_TYPE_ENUM || type == BV_TYPE_TEXT) {
        void* sourceEnum = nullptr;
        void* targetEnum = nullptr;
        source->QueryInterface(BVIID_IxParameterEnum, &sourceEnum);
        target->QueryInterface(BVIID_IxParameterEnum, &targetEnum);
        auto* from = static_cast<IxParameterEnum*>(sourceEnum);
        auto* to = static_cast<IxParameterEnum*>(targetEnum);
        BVRESULT result = BV_NOINTERFACE;
        if (from && to) {
            CMetaString text;
            from->get_Text(text);
            result = to->put_Text(text);
        }
        if (from)
            from->Release();
        if (to)
            to->Release();
        return result;
    }
    // A failed read stops the copy, so the target keeps its value.
    int value = 0;
    BVRESULT const result = source->get_Value(&value);
    return result != BV_OK ? result : target->put_Value(value);
}

} // namespace

IBaseParameterImpl::IBaseParameterImpl() = default;

// The observers are taken out under the lock and told afterwards. An observer that calls back into
// this object from OnParameterListGone then does not find the non-recursive mutex held.
IBaseParameterImpl::~IBaseParameterImpl()
{
    std::vector<IParameterListObserver*> observers;
    {
        std::lock_guard<std::mutex> lock(m_ParameterLock);
        observers.swap(m_Observers);
    }
    for (IParameterListObserver* observer : observers)
        observer->OnParameterListGone(this);
}

BVRESULT IBaseParameterImpl::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    switch (iid) {
    // IQueryInterface is reached through IBaseParameter so the cast names one base among the
    // interfaces that derive from it.
    case BVIID_IQueryInterface:
        *out = static_cast<IQueryInterface*>(static_cast<IBaseParameter*>(this));
        break;
    case BVIID_IBaseParameter:
        *out = static_cast<IBaseParameter*>(this);
        break;
    case BVIID_IBvParameterHost:
        *out = static_cast<IBvParameterHost*>(this);
        break;
    default:
        return BV_NOINTERFACE;
    }
    // Each interface handed out carries a reference; an unknown id leaves *out null.
    AddRef();
    return BV_OK;
}

unsigned int IBaseParameterImpl::AddRef()
{
    return static_cast<unsigned int>(m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

unsigned int IBaseParameterImpl::Release()
{
    // The release uses acquire-release ordering so the thread that drops the last reference sees
    // all earlier writes before deleting. The increment can be relaxed because its caller already
    // holds a reference.
    int const count = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return static_cast<unsigned int>(count);
}

// The pointer is written even when null, so *out is always set. A reference is added only when
// there is something to hand out, and BV_NOTFOUND marks the empty case.
BVRESULT IBaseParameterImpl::handOut(IxParameter* parameter, IxParameter** out) const
{
    *out = parameter;
    if (!parameter)
        return BV_NOTFOUND;
    parameter->AddRef();
    return BV_OK;
}

// Linear search by name under the lock; if names repeat, the first match wins.
BVRESULT IBaseParameterImpl::get_Parameter(CMetaString const& name, IxParameter** parameter)
{
    if (!parameter)
        return BV_FAIL;
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    for (IxParameter* candidate : m_Parameters) {
        CMetaString candidateName;
        candidate->get_Name(candidateName);
        if (candidateName == name)
            return handOut(candidate, parameter);
    }
    return handOut(nullptr, parameter);
}

// The incoming object is matched to the registered one by name and written into it. The lookup
// takes the lock, but the copy and apply steps run without it. The lookup's reference is dropped
// at the end.
BVRESULT IBaseParameterImpl::put_Parameter(IxParameter* value)
{
    if (!value)
        return BV_FAIL;
    CMetaString name;
    value->get_Name(name);
    IxParameter* registered = nullptr;
    if (get_Parameter(name, &registered) != BV_OK)
        return BV_NOTFOUND;
    BVRESULT const result = assignAndApply(registered, value);
    registered->Release();
    return result;
}

// Resets the read cursor. With an empty list it returns BV_NOTFOUND and leaves the cursor at 0.
BVRESULT IBaseParameterImpl::get_FirstParameter(IxParameter** parameter)
{
    if (!parameter)
        return BV_FAIL;
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    m_GetCursor = 0;
    return handOut(m_Parameters.empty() ? nullptr : m_Parameters[m_GetCursor++], parameter);
}

BVRESULT IBaseParameterImpl::get_NextParameter(IxParameter** parameter)
{
    if (!parameter)
        return BV_FAIL;
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    // Example with three parameters: First hands out element 0 and sets the cursor to 1. Two Next
    // calls hand out 1 and 2, and a further Next returns BV_NOTFOUND with the cursor left at 3.
    return handOut(m_GetCursor < m_Parameters.size() ? m_Parameters[m_GetCursor++] : nullptr,
                   parameter);
}

// The write walk pairs incoming values with the list by position, not by name. The first value
// goes to element 0 and each later put_NextParameter goes to the next element.
BVRESULT IBaseParameterImpl::put_FirstParameter(IxParameter* value)
{
    {
        std::lock_guard<std::mutex> lock(m_ParameterLock);
        m_PutCursor = 0;
    }
    return put_NextParameter(value);
}

BVRESULT IBaseParameterImpl::put_NextParameter(IxParameter* value)
{
    if (!value)
        return BV_FAIL;
    IxParameter* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_ParameterLock);
        if (m_PutCursor >= m_Parameters.size())
            return BV_NOTFOUND;
        // The cursor advances before the write, so a failed write still moves the walk on.
        target = m_Parameters[m_PutCursor++];
    }
    return assignAndApply(target, value);
}

// Writing a parameter into itself skips the copy, and only ApplyParameter runs. A failed copy
// returns before anything is applied.
BVRESULT IBaseParameterImpl::assignAndApply(IxParameter* parameter, IxParameter* value)
{
    if (parameter != value) {
        BVRESULT const result = copyValue(parameter, value);
        if (result != BV_OK)
            return result;
    }
    return ApplyParameter(parameter, value);
}

BVRESULT IBaseParameterImpl::ApplyParameter(IxParameter* parameter, IxParameter* /*value*/)
{
    return parameter ? BV_OK : BV_FAIL;
}

BVRESULT IBaseParameterImpl::OnParameterChanged(IxParameter* /*parameter*/)
{
    return BV_OK;
}

// The same pointer added twice is kept once. The list stores the pointer without taking a
// reference of its own.
BVRESULT IBaseParameterImpl::AddParameter(IxParameter* parameter)
{
    if (!parameter)
        return BV_FAIL;
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    if (std::find(m_Parameters.begin(), m_Parameters.end(), parameter) == m_Parameters.end())
        m_Parameters.push_back(parameter);
    return BV_OK;
}

BVRESULT IBaseParameterImpl::AddParameterObject(IQueryInterface* parameter)
{
    if (!parameter)
        return BV_FAIL;
    void* view = nullptr;
    if (parameter->QueryInterface(BVIID_IxParameter, &view) != BV_OK || !view)
        return BV_NOINTERFACE;
    auto* ix = static_cast<IxParameter*>(view);
    BVRESULT const result = AddParameter(ix);
    ix->Release();
    return result;
}

BVRESULT IBaseParameterImpl::RemoveParameter(IxParameter* parameter)
{
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    auto const found = std::find(m_Parameters.begin(), m_Parameters.end(), parameter);
    if (found == m_Parameters.end())
        return BV_NOTFOUND;
    // Keep both walks on the parameter they would have reached next.
    std::size_t const index = static_cast<std::size_t>(found - m_Parameters.begin());
    // Example: cursor 3 and index 1 removed; the element that was at 3 moves to 2, so the cursor
    // drops to 2. A cursor equal to the index now points at the element after the removed one.
    if (m_GetCursor > index)
        --m_GetCursor;
    if (m_PutCursor > index)
        --m_PutCursor;
    m_Parameters.erase(found);
    return BV_OK;
}

void IBaseParameterImpl::RemoveAllParameters()
{
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    m_Parameters.clear();
    m_GetCursor = m_PutCursor = 0;
}

void IBaseParameterImpl::AddObserver(IParameterListObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    if (observer && std::find(m_Observers.begin(), m_Observers.end(), observer) == m_Observers.end())
        m_Observers.push_back(observer);
}

void IBaseParameterImpl::RemoveObserver(IParameterListObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), observer), m_Observers.end());
}

unsigned int IBaseParameterImpl::ParameterCount() const
{
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    return static_cast<unsigned int>(m_Parameters.size());
}

// The copy is taken under the lock, so callers can loop over it and call into each parameter
// without holding the mutex.
std::vector<IxParameter*> IBaseParameterImpl::ParameterSnapshot() const
{
    std::lock_guard<std::mutex> lock(m_ParameterLock);
    return m_Parameters;
}

// Each parameter reads itself from the entry. A null entry does nothing, and the same holds for
// save and translate below.
void IBaseParameterImpl::LoadParameters(IXmlEntry* entry)
{
    if (!entry)
        return;
    for (IxParameter* parameter : ParameterSnapshot())
        parameter->Load(entry);
}

void IBaseParameterImpl::SaveParameters(IXmlEntry* entry)
{
    if (!entry)
        return;
    for (IxParameter* parameter : ParameterSnapshot())
        parameter->Save(entry);
}

void IBaseParameterImpl::TranslateParameters(IXmlEntry* entry)
{
    if (!entry)
        return;
    for (IxParameter* parameter : ParameterSnapshot())
        parameter->Translate(entry);
}
