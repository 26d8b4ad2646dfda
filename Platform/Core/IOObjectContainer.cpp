/*
 * Builds and owns the I/O objects of one component from a table of descriptors, and answers the
 * object, port and connection queries of the I/O object list interface. CreateIOOBjectContainer
 * creates, initializes and opens each object in table order. Complete then replays the active
 * wires as connection events, registers each object's shell and hands the container to the owner
 * component. forwardFormat carries a format along wires by writing the input slot of each object
 * fed by the source port and calling its OnInputFormat. Arrays returned to callers are allocated
 * here with the C allocator and must go back through FreeArray.
 */
#include "IOObjectContainer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "BaseComponentImpl.h"
#include "MetaMutex.h"

namespace {

// Bounds the forwarding of a format around a graph that loops.
constexpr int kMaxForwardDepth = 32;
// The counter is per thread, so each thread's chain of nested forwarding is bounded on its own.
thread_local int t_ForwardDepth = 0;

// Arrays cross the interface to callers that free them through FreeArray,
// so they come from the C allocator.
template <typename Record>
Record* allocateArray(std::size_t count)
{
    // A zero count still allocates one element, so an empty result is a valid pointer rather than
    // null. The memory is zeroed.
    return static_cast<Record*>(std::calloc(count ? count : 1, sizeof(Record)));
}

IBaseComponentImpl* ownerComponent(IQueryInterface* owner)
{
    void* view = nullptr;
    if (!owner || owner->QueryInterface(BVIID_IBaseComponent, &view) != BV_OK || !view)
        return nullptr;
    auto* component = static_cast<IBaseComponent*>(view);
    auto* base = dynamic_cast<IBaseComponentImpl*>(component);
    component->Release();   // the owner outlives its container
    return base;
}

} // namespace

CIOObjectContainer::CIOObjectContainer(IQueryInterface* owner, CMetaMutex* mutex)
    : m_pOwner(owner), m_pMutex(mutex)
{
}

// The container is taken back from the owner before the objects are torn down. Each object then
// has its shell unregistered, is closed, and loses its container link, so its later ForwardFormat
// calls reach only the host. Finally the container's reference is dropped.
CIOObjectContainer::~CIOObjectContainer()
{
    if (m_Completed)
        attachToOwner(false);
    for (CIOObjectBase* object : m_Objects) {
        object->UnregisterShellComponent();
        object->Close();
        object->m_pContainer = nullptr;
        object->Release();
    }
}

CIOObjectContainer* CIOObjectContainer::CreateIOOBjectContainer(
    _IOOBJECT_DESCRIPTOR** descriptors, unsigned int count, IIOObjectHostInterface* host,
    IQueryInterface* owner, CMetaMutex* mutex, unsigned long /*flags*/)
{
    // Any failure below releases the partly built container, whose teardown closes and releases
    // the objects already opened. A null descriptor entry or a creator returning null fails the
    // whole build, and the flags are ignored.
    if (!descriptors)
        return nullptr;
    std::unique_ptr<CIOObjectContainer, void (*)(CIOObjectContainer*)> container(
        new CIOObjectContainer(owner, mutex), [](CIOObjectContainer* c) { c->Release(); });
    for (unsigned int i = 0; i < count; ++i) {
        _IOOBJECT_DESCRIPTOR* descriptor = descriptors[i];
        CIOObjectBase* object = descriptor && descriptor->creator ? descriptor->creator() : nullptr;
        if (!object)
            return nullptr;
        // An object that chose its own host keeps it; otherwise the shared host is used.
        if (!object->m_pHost)
            object->m_pHost = host;
        object->m_pContainer = container.get();
        object->put_ShellOwner(owner);
        if (!object->Initialize(descriptor)) {
            // Never opened, so the container's teardown must not close it.
            object->Release();
            return nullptr;
        }
        // The object is stored before Open, so a failure later in the loop still has it closed by
        // the teardown.
        container->m_Objects.push_back(object);
        object->Open();
    }
    return container.release();
}

BVRESULT CIOObjectContainer::GetObject(unsigned int index, CIOObjectBase** object)
{
    if (!object)
        return BV_FAIL;
    *object = index < m_Objects.size() ? m_Objects[index] : nullptr;
    return *object ? BV_OK : BV_NOTFOUND;
}

BVRESULT CIOObjectContainer::Complete()
{
    // Only the first call does anything; later calls return BV_OK at once.
    if (m_Completed)
        return BV_OK;
    m_Completed = true;
    // Every active wire is announced to its destination object before any shell exists. The owner
    // learns of the container only after all shells are registered.
    for (CIOObjectBase* object : m_Objects) {
        _IOOBJECT_DESCRIPTOR const* descriptor = object->m_pDescriptor;
        for (unsigned int i = 0; descriptor && i < descriptor->activeInputCount; ++i) {
            _IOOBJECT_CONNECTION_DESC const* wire = descriptor->activeInputs[i];
            if (wire)
                object->OnConnectionChange(wire->destinationPort, wire->sourceObject,
                                           wire->sourcePort, 1);
        }
    }
    for (CIOObjectBase* object : m_Objects)
        object->RegisterShellComponent();
    attachToOwner(true);
    return BV_OK;
}

void CIOObjectContainer::SetLocalContext(void* context)
{
    for (CIOObjectBase* object : m_Objects)
        object->SetLocalContext(context);
}

void CIOObjectContainer::attachToOwner(bool attach)
{
    // Only an owner whose base component is an IBaseComponentImpl is told; any other owner is
    // skipped.
    if (IBaseComponentImpl* component = ownerComponent(m_pOwner))
        component->put_IoObjectList(attach ? this : nullptr);
}

BVRESULT CIOObjectContainer::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // Both interface ids hand out the same IIoObjectList pointer, with a reference added.
    if (iid != BVIID_IQueryInterface && iid != BVIID_IIoObjectList)
        return BV_NOINTERFACE;
    *out = static_cast<IIoObjectList*>(this);
    AddRef();
    return BV_OK;
}

unsigned int CIOObjectContainer::AddRef()
{
    return static_cast<unsigned int>(m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

unsigned int CIOObjectContainer::Release()
{
    // The release uses acquire-release ordering so the thread that drops the last reference sees
    // all earlier writes before deleting.
    int const count = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return static_cast<unsigned int>(count);
}

// Linear search by id; if ids repeat, the first match wins and a miss gives null. It takes no lock
// itself.
CIOObjectBase* CIOObjectContainer::find(std::uint32_t id) const
{
    for (CIOObjectBase* object : m_Objects)
        if (object->GetId() == id)
            return object;
    return nullptr;
}

void CIOObjectContainer::forwardFormat(CIOObjectBase* source, unsigned int port,
                                       __DATA_FORMAT_ const& format)
{
    // Past the depth bound the format is dropped silently, which ends loops where OnInputFormat
    // forwards again. Example: the 33rd nested call on one thread returns at once.
    if (t_ForwardDepth >= kMaxForwardDepth)
        return;
    ++t_ForwardDepth;
    CMetaAutoMutex lock(m_pMutex);
    for (CIOObjectBase* target : m_Objects) {
        _IOOBJECT_DESCRIPTOR const* descriptor = target->m_pDescriptor;
        for (unsigned int i = 0; descriptor && i < descriptor->activeInputCount; ++i) {
            _IOOBJECT_CONNECTION_DESC const* wire = descriptor->activeInputs[i];
            // Only wires whose source is this object and port reach a target; one source port may
            // feed several targets.
            if (!wire || wire->sourceObject != source->GetId() || wire->sourcePort != port)
                continue;
            __DATA_FORMAT_* slot = target->formatSlot(target->m_InputFormats, wire->destinationPort,
                                                      target->m_nInputPorts);
            if (!slot)
                continue;
            *slot = format;
            // Each target gets its own copy, so a change it makes in OnInputFormat stays out of
            // the stored slot and out of what the next target receives.
            __DATA_FORMAT_ copy = format;
            target->OnInputFormat(wire->destinationPort, &copy);
        }
    }
    --t_ForwardDepth;
}

// The caller owns the returned array and frees it with FreeArray. The count is written only on
// success.
BVRESULT CIOObjectContainer::get_ObjectIds(std::uint32_t** ids, unsigned int* count)
{
    if (!ids || !count)
        return BV_FAIL;
    CMetaAutoMutex lock(m_pMutex);
    *ids = allocateArray<std::uint32_t>(m_Objects.size());
    if (!*ids)
        return BV_FAIL;
    for (std::size_t i = 0; i < m_Objects.size(); ++i)
        (*ids)[i] = m_Objects[i]->GetId();
    *count = static_cast<unsigned int>(m_Objects.size());
    return BV_OK;
}

BVRESULT CIOObjectContainer::get_ObjectName(std::uint32_t id, CMetaString& name)
{
    CIOObjectBase* object = find(id);
    if (!object)
        return BV_NOTFOUND;
    name = object->GetName();
    return BV_OK;
}

BVRESULT CIOObjectContainer::get_ShellName(std::uint32_t id, CMetaString& name)
{
    CIOObjectBase* object = find(id);
    if (!object)
        return BV_NOTFOUND;
    name = object->GetShellName();
    return BV_OK;
}

BVRESULT CIOObjectContainer::get_Shape(std::uint32_t id, int* shape)
{
    if (!shape)
        return BV_FAIL;
    CIOObjectBase* object = find(id);
    if (!object)
        return BV_NOTFOUND;
    *shape = object->GetShape();
    return BV_OK;
}

// Each entry pairs a port number with a pointer to the object's stored format, not a copy, so
// later format changes show through.
BVRESULT CIOObjectContainer::listPorts(std::uint32_t id, bool input, _IOOBJECT_PORT** ports,
                                       unsigned int* count)
{
    if (!ports || !count)
        return BV_FAIL;
    CMetaAutoMutex lock(m_pMutex);
    CIOObjectBase* object = find(id);
    if (!object)
        return BV_NOTFOUND;
    unsigned int const total = input ? object->GetInputPortCount() : object->GetOutputPortCount();
    *ports = allocateArray<_IOOBJECT_PORT>(total);
    if (!*ports)
        return BV_FAIL;
    for (unsigned int port = 0; port < total; ++port)
        (*ports)[port] = {port, input ? object->GetInputFormat(port) : object->GetOutputFormat(port)};
    *count = total;
    return BV_OK;
}

BVRESULT CIOObjectContainer::get_InputPorts(std::uint32_t id, _IOOBJECT_PORT** ports,
                                            unsigned int* count)
{
    return listPorts(id, true, ports, count);
}

BVRESULT CIOObjectContainer::get_OutputPorts(std::uint32_t id, _IOOBJECT_PORT** ports,
                                             unsigned int* count)
{
    return listPorts(id, false, ports, count);
}

// Only input ports are valid here. The descriptor's possible wires are filtered to the asked port.
// For current connections they are further filtered to those also listed as active, compared by
// address.
BVRESULT CIOObjectContainer::listConnections(std::uint32_t id, unsigned int port, bool activeOnly,
                                             _IOOBJECT_CONNECTION** connections,
                                             unsigned int* count)
{
    if (!connections || !count)
        return BV_FAIL;
    CMetaAutoMutex lock(m_pMutex);
    CIOObjectBase* object = find(id);
    if (!object || port >= object->GetInputPortCount())
        return BV_NOTFOUND;
    _IOOBJECT_DESCRIPTOR const* descriptor = object->m_pDescriptor;
    std::vector<_IOOBJECT_CONNECTION> found;
    auto const isActive = [descriptor](_IOOBJECT_CONNECTION_DESC const* wire) {
        for (unsigned int i = 0; i < descriptor->activeInputCount; ++i)
            if (descriptor->activeInputs[i] == wire)
                return true;
        return false;
    };
    for (unsigned int i = 0; descriptor && i < descriptor->possibleInputCount; ++i) {
        _IOOBJECT_CONNECTION_DESC const* wire = &descriptor->possibleInputs[i];
        bool const active = isActive(wire);
        if (wire->destinationPort != port || (activeOnly && !active))
            continue;
        // Records are numbered by their position in the result. Example: wires to port 0 sit at
        // possible-indexes 1 and 4, and only 4 is active; the current list then holds one record,
        // numbered 0.
        found.push_back({static_cast<std::uint32_t>(found.size()), wire->sourceObject,
                         wire->sourcePort, 0, object->GetId(), wire->destinationPort,
                         active ? 1u : 0u});
    }
    *connections = allocateArray<_IOOBJECT_CONNECTION>(found.size());
    if (!*connections)
        return BV_FAIL;
    if (!found.empty())
        std::memcpy(*connections, found.data(), found.size() * sizeof(_IOOBJECT_CONNECTION));
    *count = static_cast<unsigned int>(found.size());
    return BV_OK;
}

BVRESULT CIOObjectContainer::get_PossibleConnections(std::uint32_t id, unsigned int port,
                                                     _IOOBJECT_CONNECTION** connections,
                                                     unsigned int* count)
{
    return listConnections(id, port, false, connections, count);
}

BVRESULT CIOObjectContainer::get_CurrentConnections(std::uint32_t id, unsigned int port,
                                                    _IOOBJECT_CONNECTION** connections,
                                                    unsigned int* count)
{
    return listConnections(id, port, true, connections, count);
}

void CIOObjectContainer::FreeArray(void* array)
{
    // Matches the C allocator used by allocateArray.
    std::free(array);
}
