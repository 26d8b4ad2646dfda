#pragma once

#include "IOObjectContainer.h"
#include "MetaMutex.h"
#include "BvTestComponentBase.h"

// A component with one I/O object, "Level Meter", whose int parameter
// "Level" the engine reaches through the object's shell component. The
// objects are made in Initialize and go in UnInitialize.
class CBvTestIoHost : public CBvTestComponentBase
{
public:
    CBvTestIoHost() = default;

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CBvTestIoHost() override;

private:
    CMetaMutex m_ObjectLock;
    CIOObjectContainer* m_Objects = nullptr;  // counted
};
