#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "IOObjectBase.h"
#include "bv/IIoObjectList.h"

class CMetaMutex;

// The I/O objects of one component, made from the component's descriptor
// table, wired as the descriptors say, shown to user interfaces as the
// component's I/O-object list (interface 73) and registered as shell
// components in the owner's component container.
//
// The component creates it (CreateIOOBjectContainer), takes its objects by
// index, calls Complete once and releases it in UnInitialize. The container
// does not count the component (the component owns it) and uses the
// component's mutex for its own walks.
class CIOObjectContainer : public IIoObjectList
{
public:
    // Makes every object through its descriptor's creator, hands it the
    // owner and the host and initialises it; null when a descriptor is
    // missing or an object cannot be made or is not ready. flags: none
    // defined yet.
    static CIOObjectContainer* CreateIOOBjectContainer(_IOOBJECT_DESCRIPTOR** descriptors,
                                                       unsigned int count,
                                                       IIOObjectHostInterface* host,
                                                       IQueryInterface* owner, CMetaMutex* mutex,
                                                       unsigned long flags);

    CIOObjectContainer(CIOObjectContainer const&) = delete;
    CIOObjectContainer& operator=(CIOObjectContainer const&) = delete;

    // The object at a position of the descriptor table, borrowed (valid
    // while the container lives); BV_NOTFOUND beyond the end.
    BVRESULT GetObject(unsigned int index, CIOObjectBase** object);
    // The host has taken its objects: the active connections are announced
    // to their inputs, the objects get their shells and the owner shows the
    // list as its interface 73. A second call does nothing.
    BVRESULT Complete();
    // Hands the same context record to every object.
    void SetLocalContext(void* context);
    unsigned int GetObjectCount() const { return static_cast<unsigned int>(m_Objects.size()); }

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    BVRESULT get_ObjectIds(std::uint32_t** ids, unsigned int* count) override;
    BVRESULT get_ObjectName(std::uint32_t id, CMetaString& name) override;
    BVRESULT get_ShellName(std::uint32_t id, CMetaString& name) override;
    BVRESULT get_Shape(std::uint32_t id, int* shape) override;
    BVRESULT get_InputPorts(std::uint32_t id, _IOOBJECT_PORT** ports, unsigned int* count) override;
    BVRESULT get_OutputPorts(std::uint32_t id, _IOOBJECT_PORT** ports, unsigned int* count) override;
    BVRESULT get_PossibleConnections(std::uint32_t id, unsigned int port,
                                     _IOOBJECT_CONNECTION** connections,
                                     unsigned int* count) override;
    BVRESULT get_CurrentConnections(std::uint32_t id, unsigned int port,
                                    _IOOBJECT_CONNECTION** connections,
                                    unsigned int* count) override;
    void FreeArray(void* array) override;

private:
    friend class CIOObjectBase;

    CIOObjectContainer(IQueryInterface* owner, CMetaMutex* mutex);
    ~CIOObjectContainer();

    CIOObjectBase* find(std::uint32_t id) const;
    BVRESULT listPorts(std::uint32_t id, bool input, _IOOBJECT_PORT** ports, unsigned int* count);
    BVRESULT listConnections(std::uint32_t id, unsigned int port, bool activeOnly,
                             _IOOBJECT_CONNECTION** connections, unsigned int* count);
    // The inputs fed by an object's output port, from the active connections.
    void forwardFormat(CIOObjectBase* source, unsigned int port, __DATA_FORMAT_ const& format);
    void attachToOwner(bool attach);

    std::atomic<int> m_RefCount{1};
    IQueryInterface* m_pOwner;   // not counted
    CMetaMutex* m_pMutex;
    std::vector<CIOObjectBase*> m_Objects;   // counted
    bool m_Completed = false;
};
