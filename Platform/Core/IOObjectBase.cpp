/*
 * Base of an I/O object: a parameter host with fixed counts of input and output ports, a stored
 * format per port, and an optional shell component that mirrors its parameters. The container
 * creates the object, calls Initialize with its descriptor, and later calls
 * RegisterShellComponent, which asks the owner's component container to build a shell.
 * put_ShellComponent binds a shell and copies the current parameters into it.
 * UnregisterShellComponent destroys the shell through the same container and unbinds it.
 * ForwardFormat stores an output format and passes it to the container, which feeds wired inputs,
 * and to the host.
 */
#include "IOObjectBase.h"

#include "IOObjectContainer.h"
#include "IxParameter.h"
#include "ShellComponentImpl.h"
#include "bv/IComponentContainer.h"

CIOObjectBase::CIOObjectBase(IIOObjectHostInterface* host, unsigned int inputPorts,
                             unsigned int outputPorts, _IOBASECOMPONENT_CONFIG* config)
    : m_nInputPorts(inputPorts), m_nOutputPorts(outputPorts), m_pHost(host)
{
    // Without a config, the default values of m_Config stand.
    if (config)
        m_Config = *config;
}

CIOObjectBase::~CIOObjectBase()
{
    if (m_pShell)
        m_pShell->Release();
}

BVRESULT CIOObjectBase::QueryInterface(__BVIID__ iid, void** out)
{
    // Only the I/O object parameter interface is answered here; every other id goes to the
    // parameter host's table.
    if (iid != BVIID_IIoObjectParameter)
        return IBaseParameterImpl::QueryInterface(iid, out);
    if (!out)
        return BV_FAIL;
    *out = static_cast<IIoObjectParameter*>(this);
    AddRef();
    return BV_OK;
}

BVRESULT CIOObjectBase::put_ShellOwner(IQueryInterface* owner)
{
    m_pShellOwner = owner;
    return BV_OK;
}

BVRESULT CIOObjectBase::get_ShellComponent(IShellComponent** shell)
{
    if (!shell)
        return BV_FAIL;
    *shell = m_pShell;
    if (!m_pShell)
        return BV_FAIL;
    m_pShell->AddRef();
    return BV_OK;
}

BVRESULT CIOObjectBase::put_ShellComponent(IShellComponent* shell)
{
    // The old shell is detached and released before a new one is taken, so passing null just
    // unbinds.
    IShellComponent* previous = m_pShell;
    m_pShell = nullptr;
    if (previous) {
        // The shell lists this object's parameters: it must not keep them
        // once the two are apart.
        if (auto* bound = dynamic_cast<IShellComponentImpl*>(previous))
            bound->DetachIoObject(this);
        previous->Release();
    }
    if (!shell)
        return BV_OK;
    void* view = nullptr;
    // A shell lacking the link interface is not bound, yet the call still reports BV_OK. The
    // reference kept is the one from this QueryInterface.
    if (shell->QueryInterface(BVIID_IShellLink, &view) != BV_OK || !view)
        return BV_OK;
    m_pShell = static_cast<IShellComponent*>(view);
    for (IxParameter* parameter : ParameterSnapshot())
        m_pShell->AddParameter(parameter);
    return BV_OK;
}

BVRESULT CIOObjectBase::InitializeNotify(IShellComponent*) { return BV_OK; }
BVRESULT CIOObjectBase::ReInitializeNotify(IShellComponent*) { return BV_OK; }

BVRESULT CIOObjectBase::QueryOutputFormat(unsigned int, IStreamPacket** format)
{
    if (format)
        *format = nullptr;
    return BV_NOTIMPL;
}

BVRESULT CIOObjectBase::TryOutputFormat(unsigned int, IStreamPacket*) { return BV_NOTIMPL; }

// Returns 0 for a null descriptor and 1 otherwise. The descriptor pointer is kept because the
// container later reads its wires. A missing type tag counts as 0.
int CIOObjectBase::Initialize(_IOOBJECT_DESCRIPTOR* descriptor)
{
    if (!descriptor)
        return 0;
    m_pDescriptor = descriptor;
    m_Name = descriptor->identity.name;
    m_Id = descriptor->identity.id;
    m_TypeTag = descriptor->identity.typeTag ? *descriptor->identity.typeTag : 0;
    return 1;
}

void CIOObjectBase::SetLocalContext(void* context) { m_pLocalContext = context; }

int CIOObjectBase::Open() { return 0; }
int CIOObjectBase::Close() { return 0; }
int CIOObjectBase::OnInputFormat(unsigned int, __DATA_FORMAT_*) { return 0; }
int CIOObjectBase::GetLocalContext(std::uint32_t, unsigned int, unsigned int, void**) { return 0; }
int CIOObjectBase::OnConnectionChange(unsigned int, std::uint32_t, std::uint32_t, int) { return 0; }
int CIOObjectBase::OnStart() { return 0; }
int CIOObjectBase::OnStop() { return 0; }
int CIOObjectBase::Flush() { return 0; }

// The parameter goes into the object's own list first. The shell gets it only when that succeeds
// and a shell is bound; a parameter added before binding reaches the shell through
// put_ShellComponent instead.
BVRESULT CIOObjectBase::AddParamToShellComponent(IQueryInterface* parameter)
{
    BVRESULT const result = AddParameterObject(parameter);
    if (result != BV_OK || !m_pShell)
        return result;
    void* view = nullptr;
    parameter->QueryInterface(BVIID_IxParameter, &view);
    auto* ix = static_cast<IxParameter*>(view);
    BVRESULT const added = m_pShell->AddParameter(ix);
    ix->Release();
    return added;
}

// Valid ports run from 0 to count-1. On first use the vector grows to count value-initialized
// formats. Example: count 2, port 1 gives a pointer to the second slot; port 2 gives null.
__DATA_FORMAT_* CIOObjectBase::formatSlot(std::vector<__DATA_FORMAT_>& formats, unsigned int port,
                                          unsigned int count)
{
    if (port >= count)
        return nullptr;
    if (formats.size() < count)
        formats.resize(count, __DATA_FORMAT_{});
    return &formats[port];
}

__DATA_FORMAT_ const* CIOObjectBase::GetInputFormat(unsigned int port)
{
    return formatSlot(m_InputFormats, port, m_nInputPorts);
}

__DATA_FORMAT_ const* CIOObjectBase::GetOutputFormat(unsigned int port)
{
    return formatSlot(m_OutputFormats, port, m_nOutputPorts);
}

int CIOObjectBase::GetShape() const
{
    // A config shape of 0 or more wins; a negative one falls back to the descriptor's type tag.
    // Example: shape -1 and tag 5 give 5.
    return m_Config.shape >= 0 ? m_Config.shape : static_cast<int>(m_TypeTag);
}

int CIOObjectBase::ForwardFormat(unsigned int port, __DATA_FORMAT_* format)
{
    __DATA_FORMAT_* slot = formatSlot(m_OutputFormats, port, m_nOutputPorts);
    // Returns 0 for an out-of-range port or a null format, leaving every slot unchanged.
    if (!slot || !format)
        return 0;
    *slot = *format;
    // The copy is taken before any callback, so the container and the host are told the same
    // format even if a callback changes *format.
    __DATA_FORMAT_ const announced = *format;
    if (m_pContainer)
        m_pContainer->forwardFormat(this, port, announced);
    if (m_pHost)
        m_pHost->OnOutputFormat(this, port, announced);
    return 1;
}

// Without a bound shell this returns the object's own name; with one, the shell's get_ShellName
// may overwrite it.
CMetaString CIOObjectBase::GetShellName()
{
    CMetaString name = m_Name;
    if (m_pShell)
        m_pShell->get_ShellName(name);
    return name;
}

namespace {

// The component container of the object's host component (the host's
// interface 30), with a reference; null when there is none.
IComponentContainer* hostContainer(IQueryInterface* host)
{
    void* view = nullptr;
    if (!host || host->QueryInterface(BVIID_IComponentContainer, &view) != BV_OK)
        return nullptr;
    return static_cast<IComponentContainer*>(view);
}

} // namespace

BVRESULT CIOObjectBase::RegisterShellComponent()
{
    // Needs an owner set by put_ShellOwner that exposes a component container; otherwise the call
    // returns BV_FAIL.
    IComponentContainer* container = hostContainer(m_pShellOwner);
    if (!container)
        return BV_FAIL;
    void* view = nullptr;
    m_pShellOwner->QueryInterface(BVIID_IBaseComponent, &view);
    auto* component = static_cast<IBaseComponent*>(view);
    BVRESULT const result = container->CreateShellComponent(component, m_Name, this);
    component->Release();
    container->Release();
    return result;
}

BVRESULT CIOObjectBase::UnregisterShellComponent()
{
    if (!m_pShell)
        return BV_OK;
    // The shell name is read before unbinding, since afterwards GetShellName would return the
    // object's own name.
    CMetaString const name = GetShellName();
    IComponentContainer* container = hostContainer(m_pShellOwner);
    BVRESULT result = BV_FAIL;
    if (container) {
        result = container->DestroyShellComponent(name, this);
        container->Release();
    }
    // The shell is unbound even when the container is missing or refuses the destroy call.
    put_ShellComponent(nullptr);
    return result;
}
