// CID_BvTest.IoHost: a host of one I/O object with a shell component.

#include "BvTestIoHost.h"

#include "bv/IBaseComponent.h"

namespace {

class LevelMeter : public CIOObjectBase
{
public:
    // Level is reached only through the object's shell component, not as a parameter of the host.
    LevelMeter() : CIOObjectBase(nullptr, 1, 0, nullptr) { AddParamToShellComponent(&m_Level); }
    static CIOObjectBase* create() { return new LevelMeter(); }

    int Initialize(_IOOBJECT_DESCRIPTOR* descriptor) override
    {
        CIOObjectBase::Initialize(descriptor);
        // Answers 1 whatever the base Initialize did.
        return 1;
    }

private:
    BV_INT m_Level{nullptr, "Level", 5, 5, 0, 100, 1};
};

std::uint32_t const kMeterTag = 0x4D455452;
_IOOBJECT_DESCRIPTOR g_Meter = {&LevelMeter::create, nullptr, 0, nullptr, 0, {0, "Level Meter", 1, &kMeterTag}};
// One descriptor; the count 1 given to CreateIOOBjectContainer must match this array.
_IOOBJECT_DESCRIPTOR* g_Descriptors[] = {&g_Meter};

} // namespace

CBvTestIoHost::~CBvTestIoHost()
{
    if (m_Objects)
        m_Objects->Release();
}

BVRESULT CBvTestIoHost::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = CBvTestComponentBase::Initialize(entry);
    if (result != BV_OK)
        return result;
    // Made only after the base Initialize succeeded; if creation fails, Initialize answers
    // BV_FAIL, otherwise the result of Complete.
    m_Objects = CIOObjectContainer::CreateIOOBjectContainer(g_Descriptors, 1, nullptr,
                                                            static_cast<IBaseComponent*>(this),
                                                            &m_ObjectLock, 0);
    return m_Objects ? m_Objects->Complete() : BV_FAIL;
}

BVRESULT CBvTestIoHost::UnInitialize(IXmlEntry* entry)
{
    if (m_Objects)
        m_Objects->Release();
    // Cleared after release so the destructor does not release the same container again.
    m_Objects = nullptr;
    return CBvTestComponentBase::UnInitialize(entry);
}
