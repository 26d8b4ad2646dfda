/*
 * Ties a shell component to one IO object and keeps the two in step. When the object is also an
 * IBaseParameterImpl, the component registers as its observer, so the object's going clears the
 * binding and the component's parameters. Successful Initialize, ReInitialize and ApplyParameter
 * calls are passed on to the bound object. put_IoObject is the one place the binding changes, and
 * it leaves the old list before joining the new one.
 */
#include "ShellComponentImpl.h"

#include "IxParameter.h"

IShellComponentImpl::IShellComponentImpl()
{
    HoldOwnerUncounted();
}

IShellComponentImpl::~IShellComponentImpl()
{
    // Leaves the observer list so the list never calls back into a destroyed component.
    if (m_pObjectList)
        m_pObjectList->RemoveObserver(this);
}

BVRESULT IShellComponentImpl::QueryInterface(__BVIID__ iid, void** out)
{
    if (iid != BVIID_IShellLink)
        return IBaseComponentImpl::QueryInterface(iid, out);
    if (!out)
        return BV_FAIL;
    *out = static_cast<IShellComponent*>(this);
    AddRef();
    return BV_OK;
}

BVRESULT IShellComponentImpl::get_IoObject(IIoObjectParameter** object)
{
    if (!object)
        return BV_FAIL;
    *object = m_pIoObject;
    // With no object bound, *object is still written, as null, and BV_FAIL is returned; otherwise
    // the caller gets a reference of its own.
    if (!m_pIoObject)
        return BV_FAIL;
    m_pIoObject->AddRef();
    return BV_OK;
}

BVRESULT IShellComponentImpl::put_IoObject(IIoObjectParameter* object)
{
    // Binding nothing also drops every parameter, while rebinding to another object keeps them.
    if (!object)
        RemoveAllParameters();
    // Unregistering from the old list first keeps a rebound component from being observed by two
    // lists.
    if (m_pObjectList)
        m_pObjectList->RemoveObserver(this);
    m_pIoObject = object;
    // Objects made on the component base; another kind of object has to
    // unbind the shell itself before it goes.
    m_pObjectList = dynamic_cast<IBaseParameterImpl*>(object);
    if (m_pObjectList)
        m_pObjectList->AddObserver(this);
    return BV_OK;
}

void IShellComponentImpl::DetachIoObject(IIoObjectParameter* object)
{
    if (object && object == m_pIoObject)
        put_IoObject(nullptr);
}

void IShellComponentImpl::OnParameterListGone(IBaseParameterImpl* list)
{
    if (list != m_pObjectList)
        return;
    // The list has already let go of its observers.
    m_pObjectList = nullptr;
    m_pIoObject = nullptr;
    RemoveAllParameters();
}

BVRESULT IShellComponentImpl::get_ShellName(CMetaString& name)
{
    return get_Name(name);
}

BVRESULT IShellComponentImpl::AddParameter(IxParameter* parameter)
{
    return IBaseParameterImpl::AddParameter(parameter);
}

BVRESULT IShellComponentImpl::RemoveParameter(IxParameter* parameter)
{
    return IBaseParameterImpl::RemoveParameter(parameter);
}

BVRESULT IShellComponentImpl::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result == BV_OK && m_pIoObject)
        m_pIoObject->InitializeNotify(this);
    return result;
}

BVRESULT IShellComponentImpl::ReInitialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::ReInitialize(entry);
    if (result == BV_OK && m_pIoObject)
        m_pIoObject->ReInitializeNotify(this);
    return result;
}

BVRESULT IShellComponentImpl::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    BVRESULT const result = IBaseComponentImpl::ApplyParameter(parameter, value);
    if (result != BV_OK || !m_pIoObject)
        return result;
    void* view = nullptr;
    // An object without the parameter view keeps the base result, BV_OK.
    if (m_pIoObject->QueryInterface(BVIID_IBaseParameter, &view) != BV_OK || !view)
        return BV_OK;
    auto* list = static_cast<IBaseParameter*>(view);
    // The parameter is the object's own and already holds the new value.
    BVRESULT const applied = list->put_Parameter(parameter);
    // Drops the reference QueryInterface added; the put_Parameter result becomes the answer.
    list->Release();
    return applied;
}
