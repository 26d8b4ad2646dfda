#pragma once

#include <atomic>

#include "bv/IQueryInterface.h"

// The reference counting both storage objects share: a new object holds one
// reference, the last Release deletes it, and only the identity interface is
// answered (the storage hands its interfaces out directly).
template <class Interface>
class CXmlObject : public Interface
{
public:
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        if (out == nullptr)
            return BV_FAIL;
        *out = nullptr;
        if (iid != BVIID_IQueryInterface)
            return BV_NOINTERFACE;
        AddRef();
        *out = static_cast<IQueryInterface*>(this);
        return BV_OK;
    }

    unsigned int AddRef() override
    {
        return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    unsigned int Release() override
    {
        unsigned int const left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ~CXmlObject() override = default;

private:
    std::atomic<unsigned int> m_references{1};
};
