#pragma once

#include "IOObjectContainer.h"
#include "MetaMutex.h"
#include "TestComponentBase.h"

// A component with one I/O object, "Level Meter", whose int parameter
// "Level" the engine reaches through the object's shell component. The
// objects are made in Initialize and go in UnInitialize.
class CTestIoHost : public TestComponentBase
{
public:
    CTestIoHost() = default;

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CTestIoHost() override;

private:
    CMetaMutex m_ObjectLock;
    CIOObjectContainer* m_Objects = nullptr;  // counted
};
