#include "ShellComponentImpl.h"

#include "IxParameter.h"

IShellComponentImpl::IShellComponentImpl() = default;

IShellComponentImpl::~IShellComponentImpl() = default;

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
    if (!m_pIoObject)
        return BV_FAIL;
    m_pIoObject->AddRef();
    return BV_OK;
}

BVRESULT IShellComponentImpl::put_IoObject(IIoObjectParameter* object)
{
    if (!object)
        RemoveAllParameters();
    m_pIoObject = object;
    return BV_OK;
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
    if (m_pIoObject->QueryInterface(BVIID_IBaseParameter, &view) != BV_OK || !view)
        return BV_OK;
    auto* list = static_cast<IBaseParameter*>(view);
    // The parameter is the object's own and already holds the new value.
    BVRESULT const applied = list->put_Parameter(parameter);
    list->Release();
    return applied;
}
