/*
 * Implements the discovery descriptors. The CBvDiscoveryDesc template shares reference counting
 * and interface lookup. Each concrete constructor copies attributes from its element and traces
 * them. A component descriptor reads Name, BVCID, Module and Path, then builds pin descriptors for
 * the children of its Inputs and Outputs sections through appendDescriptors. The explicit
 * instantiations supply the template member definitions that the header's classes need.
 */
#include "BvDiscovery.h"

#include <new>

#include "MetaAtomic.h"

namespace {

constexpr char const UNIT[] = "Core/Engine/bv_discovery";

}  // namespace

using namespace bvdiscovery;

// A failed lookup becomes null, so callers test only the pointer; the returned holder releases the
// child.
BvReleasePtr<IXmlEntry> bvdiscovery::firstChildWithTag(IXmlEntry* parent, char const* tag)
{
    IXmlEntry* child = nullptr;
    if (!parent || parent->GetFirstChild(CMetaString(tag), &child) != BV_OK)
        child = nullptr;
    return BvReleasePtr<IXmlEntry>(child);
}

// element is dereferenced without a check, so it must not be null; the result of GetAttribute is
// ignored.
CMetaString bvdiscovery::readTextAttribute(IXmlEntry* element, char const* name)
{
    CMetaString value;
    element->GetAttribute(CMetaString(name), value);
    return value;
}

// Only IQueryInterface and OwnIid are answered; for example, a CBvAssemblyDesc asked for
// BVIID_IBvRefInputDiscovery returns BV_NOINTERFACE with *out null.
template <class Interface, __BVIID__ OwnIid>
BVRESULT CBvDiscoveryDesc<Interface, OwnIid>::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    if (iid == BVIID_IQueryInterface)
        *out = static_cast<IQueryInterface*>(this);
    else if (iid == OwnIid)
        *out = static_cast<Interface*>(this);
    else
        return BV_NOINTERFACE;
    AddRef();
    return BV_OK;
}

template <class Interface, __BVIID__ OwnIid>
unsigned int CBvDiscoveryDesc<Interface, OwnIid>::AddRef()
{
    return static_cast<unsigned int>(metaAtomicIncr(&m_RefCount));
}

template <class Interface, __BVIID__ OwnIid>
unsigned int CBvDiscoveryDesc<Interface, OwnIid>::Release()
{
    // The count is read from the local after the decrement, so nothing touches the object once it
    // is deleted.
    int const count = metaAtomicDecr(&m_RefCount);
    if (count == 0)
        delete this;
    return static_cast<unsigned int>(count);
}

template <class Interface, __BVIID__ OwnIid>
CBvRefPinDesc<Interface, OwnIid>::CBvRefPinDesc(ITraceChannel* channel, int number,
                                                IXmlEntry* element)
    : CBvDiscoveryDesc<Interface, OwnIid>(channel, number)
{
    // The result of the Index read is not checked; the value starts at 0 from the member
    // initialiser.
    element->GetAttributeInt(CMetaString("Index"), &m_Index);
    m_Name = readTextAttribute(element, "Name");
}

// The template members are defined only in this file, so each Interface and identifier pair used
// by the header must be instantiated here or its methods will not link.
template class CBvDiscoveryDesc<IBvRefComponentDiscovery, BVIID_IBvRefComponentDiscovery>;
template class CBvDiscoveryDesc<IBvRefInputDiscovery, BVIID_IBvRefInputDiscovery>;
template class CBvDiscoveryDesc<IBvRefOutputDiscovery, BVIID_IBvRefOutputDiscovery>;
template class CBvDiscoveryDesc<IBvAssemblyDiscovery, BVIID_IBvAssemblyDiscovery>;
template class CBvRefPinDesc<IBvRefInputDiscovery, BVIID_IBvRefInputDiscovery>;
template class CBvRefPinDesc<IBvRefOutputDiscovery, BVIID_IBvRefOutputDiscovery>;

CBvRefInputDesc::CBvRefInputDesc(ITraceChannel* channel, int number, IXmlEntry* element)
    : CBvRefPinDesc(channel, number, element)
{
    // number is the element's position among its siblings, while m_Index comes from the Index
    // attribute; the two can differ.
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, "CBvRefInputDesc",
                       "BV :    Input #%d, '%d', '%s'", number, m_Index, traceText(m_Name));
}

CBvRefOutputDesc::CBvRefOutputDesc(ITraceChannel* channel, int number, IXmlEntry* element)
    : CBvRefPinDesc(channel, number, element)
{
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, "CBvRefOutputDesc",
                       "BV :    Output #%d, '%d', '%s'", number, m_Index, traceText(m_Name));
}

// Members are initialised in declaration order, which matches this list, and all are set before
// the trace reads them.
CBvRefComponentDesc::CBvRefComponentDesc(ITraceChannel* channel, int number, IXmlEntry* element)
    : CBvDiscoveryDesc(channel, number),
      m_Name(readTextAttribute(element, "Name")),
      m_ClassId(readTextAttribute(element, "BVCID")),
      m_Module(readTextAttribute(element, "Module")),
      m_Path(readTextAttribute(element, "Path"))
{
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, "CBvRefComponentDesc",
                       "BV : RefComponent #%d, '%s', '%s','%s','%s'", number,
                       traceText(m_ClassId), traceText(m_Name), traceText(m_Module),
                       traceText(m_Path));
    // Pins are listed after the component's own trace line, so the log shows them nested under it.
    listInputsAndOutputs(element);
}

CBvRefComponentDesc::~CBvRefComponentDesc()
{
    // Each pin list holds one reference per entry, and those references are dropped when the
    // component's last reference goes.
    releaseAll(m_Inputs);
    releaseAll(m_Outputs);
}

void CBvRefComponentDesc::listInputsAndOutputs(IXmlEntry* element)
{
    static char const FUNCTION[] = "listInputsAndOutputs";
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, FUNCTION, "BV :  <Component>");
    // A missing Inputs or Outputs child skips only that block; the other is still read.
    if (BvReleasePtr<IXmlEntry> const inputs = firstChildWithTag(element, "Inputs")) {
        if (m_Trace)
            m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, FUNCTION, "BV :   <Inputs>");
        // The pins get the same channel, so their construction traces fall between the opening and
        // closing Inputs lines.
        int const count = appendDescriptors<CBvRefInputDesc>(m_Trace, inputs.get(), m_Inputs);
        if (m_Trace)
            m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, FUNCTION,
                           "BV :   </Inputs> : %d elements", count);
    }
    if (BvReleasePtr<IXmlEntry> const outputs = firstChildWithTag(element, "Outputs")) {
        if (m_Trace)
            m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, FUNCTION, "BV :   <Outputs>");
        int const count = appendDescriptors<CBvRefOutputDesc>(m_Trace, outputs.get(), m_Outputs);
        if (m_Trace)
            m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, FUNCTION,
                           "BV :   </Outputs> : %d elements", count);
    }
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, FUNCTION, "BV :  </Component>");
}

// Only Name is read; m_ReservedText stays default-constructed.
CBvAssemblyDesc::CBvAssemblyDesc(ITraceChannel* channel, int number, IXmlEntry* element)
    : CBvDiscoveryDesc(channel, number), m_Name(readTextAttribute(element, "Name"))
{
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, "CBvAssemblyDesc",
                       "BV : Assembly #%d, '%s'", number, traceText(m_Name));
}
