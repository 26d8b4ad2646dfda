#pragma once

#include <memory>

#include <pugixml.hpp>

#include "XmlObject.h"
#include "bv/IXmlEntry.h"

class CXmlDocument;

// A handle on one element of a CXmlDocument. The handle owns a reference
// on the document, never the element: releasing it leaves the tree alone.
// m_element is read and written under the document's lock only; it is
// empty once the element has been removed.
class CXmlEntry final : public CXmlObject<IXmlEntry>
{
public:
    // Requires the document's lock. Null when memory runs out.
    static CXmlEntry* createLocked(std::shared_ptr<CXmlDocument> const& document,
                                   pugi::xml_node element);

    // Requires the document's lock.
    pugi::xml_node elementLocked() const { return m_element; }
    void killLocked() { m_element = pugi::xml_node(); }


    BVRESULT Reserved3() override;
    BVRESULT GetFirstChild(CMetaString const& tag, IXmlEntry** child) override;
    BVRESULT GetNextSibling(CMetaString const& tag, IXmlEntry** sibling) override;
    BVRESULT FindChildByName(CMetaString const& tag, CMetaString const& name,
                             IXmlEntry** child) override;
    BVRESULT Reserved7() override;
    BVRESULT AppendChild(CMetaString const& tag, IXmlEntry** child) override;
    BVRESULT GetAttribute(CMetaString const& name, CMetaString& value) override;
    BVRESULT SetAttribute(CMetaString const& name, CMetaString const& value) override;
    BVRESULT GetAttributeInt(CMetaString const& name, int* value) override;
    BVRESULT SetAttributeInt(CMetaString const& name, int value) override;
    BVRESULT GetAttributeInt64(CMetaString const& name, long long* value) override;
    BVRESULT SetAttributeInt64(CMetaString const& name, long long value) override;
    BVRESULT RemoveChild(IXmlEntry* child) override;
    BVRESULT Duplicate(IXmlEntry** copy) override;
    BVRESULT GetFirstElement(IXmlEntry** child) override;
    BVRESULT GetNextElement(IXmlEntry** sibling) override;
    BVRESULT GetTag(CMetaString& tag) override;

private:
    CXmlEntry(std::shared_ptr<CXmlDocument> document, pugi::xml_node element);
    ~CXmlEntry() override;

    // The shape shared by every operation that hands an element out: checks
    // the out-pointer, takes the lock, refuses a dead handle, then lets find
    // pick the element; an empty node answers missing.
    template <typename Find>
    BVRESULT handOut(IXmlEntry** out, BVRESULT missing, Find find);
    // The same for operations that only use the element.
    template <typename Use>
    BVRESULT withElement(Use use);

    BVRESULT setAttributeText(CMetaString const& name, char const* text);

    std::shared_ptr<CXmlDocument> const m_document;
    pugi::xml_node m_element;
    bool m_registered = false;
};
