/*
 * Defines the descriptors of the five test I/O objects and the behaviour their three classes
 * share. Each descriptor pairs a factory with its connection tables and an identity record, and
 * g_TestIoDescriptors lists them in order for the container that CTestSource creates. A
 * CIoObjectTest builds three parameters named by its TestIoNames and adds them to its shell
 * component, and Initialize copies the name and id out of the descriptor. Once a local context is
 * set, it is read as a TestIoContext, and OnInputFormat and OnConnectionChange each increment one
 * of its counters.
 */
#include "TestIoObjects.h"

namespace {

// The input and output classes list the same items, while the multiplexer lists them in reverse
// order.
TestIoNames const kInNames{"BV1 Int Param", "BV1 Bool Param", "BV1 Enum Param",
                           {"Enum1 0", "Enum1 1", "Enum1 2"}};
TestIoNames const kOutNames{"BV2 Int Param", "BV2 Bool Param", "BV2 Enum Param",
                            {"Enum1 0", "Enum1 1", "Enum1 2"}};
TestIoNames const kMuxNames{"BV3 Int Param", "BV3 Bool Param", "BV3 Enum Param",
                            {"Enum1 3", "Enum1 2", "Enum1 1"}};

// Each object has its own type-tag word.
std::uint32_t const kInTags[3] = {0x12345678, 0x12345678, 0x12345678};
std::uint32_t const kMuxTag = 0x12344321;
std::uint32_t const kOutTag = 0x76543210;

_IOOBJECT_CONNECTION_DESC const kMuxInputs[3] = {{0, 0, 4, 0, 0}, {1, 0, 4, 0, 0}, {2, 0, 4, 0, 0}};
// Of the multiplexer's three connection entries, only the second is listed as active; the output's
// single entry is active.
_IOOBJECT_CONNECTION_DESC const* const kMuxActive[1] = {&kMuxInputs[1]};
_IOOBJECT_CONNECTION_DESC const kOutInputs[1] = {{4, 0, 3, 0, 0}};
_IOOBJECT_CONNECTION_DESC const* const kOutActive[1] = {&kOutInputs[0]};

_IOOBJECT_DESCRIPTOR g_In1 = {&CIoObjectTestIn::create, nullptr, 0, nullptr, 0,
                              {0, "IoTestIn_1", 0, &kInTags[0]}};
_IOOBJECT_DESCRIPTOR g_In2 = {&CIoObjectTestIn::create, nullptr, 0, nullptr, 0,
                              {0, "IoTestIn_2", 1, &kInTags[1]}};
_IOOBJECT_DESCRIPTOR g_In3 = {&CIoObjectTestIn::create, nullptr, 0, nullptr, 0,
                              {0, "IoTestIn_3", 2, &kInTags[2]}};
_IOOBJECT_DESCRIPTOR g_Mux = {&CIoObjectTestMux::create, kMuxInputs, 3, kMuxActive, 1,
                              {0, "IoTestMux_1", 4, &kMuxTag}};
_IOOBJECT_DESCRIPTOR g_Out = {&CIoObjectTestOut::create, kOutInputs, 1, kOutActive, 1,
                              {0, "IoTestOut_1", 3, &kOutTag}};

} // namespace

_IOOBJECT_DESCRIPTOR* g_TestIoDescriptors[kTestIoObjectCount] = {&g_In1, &g_In2, &g_In3, &g_Mux,
                                                                 &g_Out};

CIoObjectTest::CIoObjectTest(TestIoNames const& names, unsigned int inputs, unsigned int outputs)
    : CIOObjectBase(nullptr, 0, 0, nullptr),
      m_Int(nullptr, names.intName, 17, 33, 0, 15180, 1),
      m_Bool(nullptr, names.boolName, 0, 0),
      m_Enum(nullptr, names.enumName, 2, 2, 3, 0, names.items[0], 1, names.items[1], 2,
             names.items[2])
{
    // Ports: the inputs have 0 in and 1 out, the output has 1 in and 0 out, and the multiplexer
    // has 4 in and 1 out, though its descriptor lists three connections.
    m_nInputPorts = inputs;
    m_nOutputPorts = outputs;
    AddParamToShellComponent(&m_Int);
    AddParamToShellComponent(&m_Bool);
    AddParamToShellComponent(&m_Enum);
}

int CIoObjectTest::Initialize(_IOOBJECT_DESCRIPTOR* descriptor)
{
    CIOObjectBase::Initialize(descriptor);
    if (descriptor) {
        m_Name = descriptor->identity.name;
        m_Id = descriptor->identity.id;
    }
    // Reports 1 even for a null descriptor, which leaves the name and id untouched.
    return 1;
}

void CIoObjectTest::SetLocalContext(void* context)
{
    m_pLocalContext = context;
}

int CIoObjectTest::OnInputFormat(unsigned int, __DATA_FORMAT_*)
{
    // Counted whether or not an input format exists to forward.
    if (TestIoContext* counters = context())
        ++counters->formatsForwarded;
    // Whatever port is reported, only input 0's format goes out on output 0, and it is forwarded
    // from a local copy.
    if (__DATA_FORMAT_ const* input = GetInputFormat(0)) {
        __DATA_FORMAT_ format = *input;
        ForwardFormat(0, &format);
    }
    return 0;
}

int CIoObjectTest::GetLocalContext(std::uint32_t, unsigned int, unsigned int, void** context)
{
    // A null out-pointer is tolerated and nothing is written.
    if (context)
        *context = m_pLocalContext;
    return 0;
}

int CIoObjectTest::OnConnectionChange(unsigned int, std::uint32_t, std::uint32_t, int)
{
    if (TestIoContext* counters = context())
        ++counters->connectionChanges;
    return 0;
}

CIoObjectTestIn::CIoObjectTestIn() : CIoObjectTest(kInNames, 0, 1) {}
CIoObjectTestOut::CIoObjectTestOut() : CIoObjectTest(kOutNames, 1, 0) {}
CIoObjectTestMux::CIoObjectTestMux() : CIoObjectTest(kMuxNames, 4, 1) {}
