// A component library that serves "CID_CBvTestServed", an object that answers
// interfaces 0 and 106 only. It counts the references of its live objects so
// that a test can tell whether a caller dropped every reference it took.

#include "MetaAtomic.h"
#include "bv/ComponentFactory.h"
#include "bv/IQueryInterfaceProvider.h"

namespace {

int g_LiveReferences = 0;

class CServed final : public IQueryInterfaceProvider
{
public:
    CServed() { metaAtomicIncr(&g_LiveReferences); }

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        if (!out)
            return BV_FAIL;
        *out = nullptr;
        if (iid == BVIID_IQueryInterface)
            *out = static_cast<IQueryInterface*>(this);
        else if (iid == BVIID_IQueryInterfaceProvider)
            *out = static_cast<IQueryInterfaceProvider*>(this);
        else
            return BV_NOINTERFACE;
        AddRef();
        return BV_OK;
    }

    unsigned int AddRef() override
    {
        metaAtomicIncr(&g_LiveReferences);
        return static_cast<unsigned int>(metaAtomicIncr(&m_References));
    }

    unsigned int Release() override
    {
        metaAtomicDecr(&g_LiveReferences);
        int const left = metaAtomicDecr(&m_References);
        if (left == 0)
            delete this;
        return static_cast<unsigned int>(left);
    }

    BVRESULT QueryPinInterface(int, void** out) override
    {
        return out ? BV_NOTIMPL : BV_FAIL;
    }

private:
    ~CServed() override = default;

    int m_References = 1;
};

BVCID const g_Served(CMetaString("CID_CBvTestServed"));

}  // namespace

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    if (!out || !(classId == g_Served))
        return BV_FAIL;
    *out = new CServed();
    return BV_OK;
}

// References held on objects of this library that are still alive.
extern "C" int BvTestLiveReferences()
{
    return g_LiveReferences;
}
