#pragma once

#include <memory>
#include <new>

#include "ListTemplate.h"
#include "MetaString.h"
#include "bv/IBvDiscovery.h"
#include "bv/ITraceChannel.h"
#include "bv/IXmlEntry.h"

// The descriptors of discovery: each copies what it needs from its element
// when it is made and never changes afterwards, so descriptors need no lock
// and outlive the document and the container that made them.
//
// The trace channel a descriptor is given is the container's: it is used
// while the descriptor is being made (the listing is logged then) and never
// afterwards, since a descriptor may outlive the channel.

// Helpers of discovery, kept apart from the rest of the engine.
namespace bvdiscovery {

// Drops one framework reference; a holder of such references.
template <class T>
struct BvReleaser
{
    void operator()(T* object) const
    {
        if (object)
            object->Release();
    }
};
template <class T>
using BvReleasePtr = std::unique_ptr<T, BvReleaser<T>>;

// Calls visit(child, number) for each child element of parent, whatever its
// tag, in document order and numbered from 0.
template <class Visit>
void forEachChildElement(IXmlEntry* parent, Visit visit)
{
    IXmlEntry* raw = nullptr;
    if (!parent || parent->GetFirstElement(&raw) != BV_OK)
        return;
    BvReleasePtr<IXmlEntry> child(raw);
    for (int number = 0; child; ++number) {
        visit(child.get(), number);
        raw = nullptr;
        if (child->GetNextElement(&raw) != BV_OK)
            raw = nullptr;
        child.reset(raw);
    }
}

// The first child element of parent with this tag; null when there is none.
BvReleasePtr<IXmlEntry> firstChildWithTag(IXmlEntry* parent, char const* tag);

// Reads a text attribute; absent, the text stays empty.
CMetaString readTextAttribute(IXmlEntry* element, char const* name);

// Text of a string for a printf-style trace argument, never null.
inline char const* traceText(CMetaString const& text)
{
    char const* chars = text.charArray();
    return chars ? chars : "";
}

}  // namespace bvdiscovery

// What every descriptor shares: reference counting, the answer to its own
// interface identifier, its number and the reserved word.
template <class Interface, __BVIID__ OwnIid>
class CBvDiscoveryDesc : public Interface
{
public:
    CBvDiscoveryDesc(CBvDiscoveryDesc const&) = delete;
    CBvDiscoveryDesc& operator=(CBvDiscoveryDesc const&) = delete;

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    int getNumber() override { return m_Number; }
    int getReserved() override { return m_Reserved; }

protected:
    CBvDiscoveryDesc(ITraceChannel* channel, int number) : m_Trace(channel), m_Number(number) {}
    ~CBvDiscoveryDesc() override = default;

    ITraceChannel* m_Trace;  // the container's, for the making only

private:
    int m_RefCount = 1;
    int const m_Number;
    int const m_Reserved = 0;
};

// An input or output pin of a component class.
template <class Interface, __BVIID__ OwnIid>
class CBvRefPinDesc : public CBvDiscoveryDesc<Interface, OwnIid>
{
public:
    int getIndex() override { return m_Index; }
    CMetaString const& getName() override { return m_Name; }

protected:
    CBvRefPinDesc(ITraceChannel* channel, int number, IXmlEntry* element);

    int m_Index = 0;
    CMetaString m_Name;
};

class CBvRefInputDesc final
    : public CBvRefPinDesc<IBvRefInputDiscovery, BVIID_IBvRefInputDiscovery>
{
public:
    CBvRefInputDesc(ITraceChannel* channel, int number, IXmlEntry* element);

private:
    ~CBvRefInputDesc() override = default;
};

class CBvRefOutputDesc final
    : public CBvRefPinDesc<IBvRefOutputDiscovery, BVIID_IBvRefOutputDiscovery>
{
public:
    CBvRefOutputDesc(ITraceChannel* channel, int number, IXmlEntry* element);

private:
    ~CBvRefOutputDesc() override = default;
};

// A component class with its pins. The pin lists are made and logged; no
// operation hands them out.
class CBvRefComponentDesc final
    : public CBvDiscoveryDesc<IBvRefComponentDiscovery, BVIID_IBvRefComponentDiscovery>
{
public:
    CBvRefComponentDesc(ITraceChannel* channel, int number, IXmlEntry* element);

    CMetaString const& getName() override { return m_Name; }
    CMetaString const& getClassId() override { return m_ClassId; }
    CMetaString const& getModule() override { return m_Module; }
    CMetaString const& getPath() override { return m_Path; }
    CMetaString const& getReservedText() override { return m_ReservedText; }
    BVRESULT Reserved10() override { return BV_NOTIMPL; }
    BVRESULT Reserved11() override { return BV_NOTIMPL; }
    BVRESULT Reserved12() override { return BV_NOTIMPL; }
    BVRESULT Reserved13() override { return BV_NOTIMPL; }
    BVRESULT Reserved14() override { return BV_NOTIMPL; }
    BVRESULT Reserved15() override { return BV_NOTIMPL; }
    BVRESULT Reserved16() override { return BV_NOTIMPL; }
    BVRESULT Reserved17() override { return BV_NOTIMPL; }

private:
    ~CBvRefComponentDesc() override;

    void listInputsAndOutputs(IXmlEntry* element);

    CMetaString m_Name;
    CMetaString m_ClassId;
    CMetaString m_Module;
    CMetaString m_Path;
    CMetaString const m_ReservedText;
    CListTemplate<IBvRefInputDiscovery*> m_Inputs{32};    // one reference each
    CListTemplate<IBvRefOutputDiscovery*> m_Outputs{32};  // one reference each
};

class CBvAssemblyDesc final
    : public CBvDiscoveryDesc<IBvAssemblyDiscovery, BVIID_IBvAssemblyDiscovery>
{
public:
    CBvAssemblyDesc(ITraceChannel* channel, int number, IXmlEntry* element);

    CMetaString const& getName() override { return m_Name; }
    CMetaString const& getReservedText() override { return m_ReservedText; }
    BVRESULT Reserved7() override { return BV_NOTIMPL; }
    BVRESULT Reserved8() override { return BV_NOTIMPL; }
    BVRESULT Reserved9() override { return BV_NOTIMPL; }
    BVRESULT Reserved10() override { return BV_NOTIMPL; }
    BVRESULT Reserved11() override { return BV_NOTIMPL; }
    BVRESULT Reserved12() override { return BV_NOTIMPL; }
    BVRESULT Reserved13() override { return BV_NOTIMPL; }
    BVRESULT Reserved14() override { return BV_NOTIMPL; }
    BVRESULT Reserved15() override { return BV_NOTIMPL; }
    BVRESULT Reserved16() override { return BV_NOTIMPL; }
    BVRESULT Reserved17() override { return BV_NOTIMPL; }
    BVRESULT Reserved18() override { return BV_NOTIMPL; }
    BVRESULT Reserved19() override { return BV_NOTIMPL; }
    BVRESULT Reserved20() override { return BV_NOTIMPL; }
    BVRESULT Reserved21() override { return BV_NOTIMPL; }
    BVRESULT Reserved22() override { return BV_NOTIMPL; }
    BVRESULT Reserved23() override { return BV_NOTIMPL; }
    BVRESULT Reserved24() override { return BV_NOTIMPL; }
    BVRESULT Reserved25() override { return BV_NOTIMPL; }
    BVRESULT Reserved26() override { return BV_NOTIMPL; }

private:
    ~CBvAssemblyDesc() override = default;

    CMetaString m_Name;
    CMetaString const m_ReservedText;
};

namespace bvdiscovery {

// Makes a descriptor of each child element of parent and keeps it in list;
// answers how many were made. The list holds the only reference of each.
template <class Desc, class Interface>
int appendDescriptors(ITraceChannel* channel, IXmlEntry* parent, CListTemplate<Interface*>& list)
{
    int made = 0;
    forEachChildElement(parent, [&](IXmlEntry* element, int number) {
        Interface* descriptor = new (std::nothrow) Desc(channel, number, element);
        if (!descriptor)
            return;
        if (!list.AddTail(descriptor)) {
            descriptor->Release();
            return;
        }
        ++made;
    });
    return made;
}

// Releases every entry and empties the list.
template <class Interface>
void releaseAll(CListTemplate<Interface*>& list)
{
    while (!list.IsEmpty()) {
        if (Interface* entry = list.RemoveHead())
            entry->Release();
    }
}

// The entry at a 0-based position; null outside the list.
template <class Interface>
Interface* entryAt(CListTemplate<Interface*> const& list, int index)
{
    if (index < 0 || index >= list.GetCount())
        return nullptr;
    POSITION position = list.GetHeadPosition();
    for (int skipped = 0; skipped < index; ++skipped)
        list.GetNext(position);
    return list.GetAt(position);
}

}  // namespace bvdiscovery
