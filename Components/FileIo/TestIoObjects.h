#pragma once

#include <cstdint>

#include "BvParameters.h"
#include "IOObjectBase.h"

// The test I/O objects a test source hosts: three parameters each, offered
// through the object's shell component, and a context record of two
// counters that two of the graph operations count in.
struct TestIoContext
{
    std::uint32_t formatsForwarded;
    std::uint32_t connectionChanges;
};

// What distinguishes the three classes: the parameter names and the order
// of the enumeration's items.
struct TestIoNames
{
    char const* intName;
    char const* boolName;
    char const* enumName;
    char const* items[3];
};

class CIoObjectTest : public CIOObjectBase
{
public:
    int Initialize(_IOOBJECT_DESCRIPTOR* descriptor) override;
    void SetLocalContext(void* context) override;

    int Open() override { return 0; }
    int Close() override { return 0; }
    // Counts the format and passes the format of input port 0 on to output
    // port 0.
    int OnInputFormat(unsigned int port, __DATA_FORMAT_* format) override;
    int GetLocalContext(std::uint32_t objectId, unsigned int port, unsigned int flags,
                        void** context) override;
    int OnConnectionChange(unsigned int port, std::uint32_t sourceObject,
                           std::uint32_t sourcePort, int active) override;
    int OnStart() override { return 0; }
    int OnStop() override { return 0; }
    int Flush() override { return 0; }

protected:
    CIoObjectTest(TestIoNames const& names, unsigned int inputs, unsigned int outputs);

private:
    TestIoContext* context() const { return static_cast<TestIoContext*>(m_pLocalContext); }

    BV_INT m_Int;
    BV_BOOL m_Bool;
    BV_ENUM m_Enum;
};

class CIoObjectTestIn : public CIoObjectTest
{
public:
    CIoObjectTestIn();
    static CIOObjectBase* create() { return new CIoObjectTestIn(); }
};

class CIoObjectTestOut : public CIoObjectTest
{
public:
    CIoObjectTestOut();
    static CIOObjectBase* create() { return new CIoObjectTestOut(); }
};

class CIoObjectTestMux : public CIoObjectTest
{
public:
    CIoObjectTestMux();
    static CIOObjectBase* create() { return new CIoObjectTestMux(); }
};

// The five objects' descriptors in their order: three inputs, the
// multiplexer, the output.
constexpr unsigned int kTestIoObjectCount = 5;
extern _IOOBJECT_DESCRIPTOR* g_TestIoDescriptors[kTestIoObjectCount];
