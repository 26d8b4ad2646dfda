/*
 * Implements the element handle. Each call takes the document lock and refuses a handle whose
 * element has been removed. It then either works on the element through withElement, or picks
 * another element through handOut, which wraps it in a new registered CXmlEntry. Registration lets
 * RemoveChild kill every handle into a subtree before pugixml frees it. Navigation skips comments,
 * processing instructions and other non-element nodes, since the parse options keep them in the
 * tree.
 */
#include "XmlEntry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "MetaString.h"
#include "XmlDocument.h"
#include "XmlNumber.h"

namespace {

bool isElement(pugi::xml_node node)
{
    return node.type() == pugi::node_element;
}

// pugixml matches processing instructions and text nodes by name too; only
// elements count here.
pugi::xml_node nextElementNamed(pugi::xml_node node, char const* tag)
{
    for (node = node.next_sibling(tag); node && !isElement(node); node = node.next_sibling(tag)) {
    }
    return node;
}

pugi::xml_node firstElementNamed(pugi::xml_node parent, char const* tag)
{
    pugi::xml_node node = parent.child(tag);
    // child(tag) may return a same-named non-element node; the search then goes on among its
    // siblings.
    return (!node || isElement(node)) ? node : nextElementNamed(node, tag);
}

pugi::xml_node nextElement(pugi::xml_node node)
{
    for (node = node.next_sibling(); node && !isElement(node); node = node.next_sibling()) {
    }
    return node;
}

pugi::xml_node firstElement(pugi::xml_node parent)
{
    pugi::xml_node node = parent.first_child();
    return (!node || isElement(node)) ? node : nextElement(node);
}

pugi::xml_node namedChild(pugi::xml_node parent, char const* tag, char const* name)
{
    for (pugi::xml_node child = firstElementNamed(parent, tag); child;
         child = nextElementNamed(child, tag)) {
        pugi::xml_attribute attribute = child.attribute("Name");
        // Only an exact byte match of the Name attribute counts, and the first match in document
        // order wins.
        if (attribute && std::strcmp(attribute.value(), name) == 0) {
            return child;
        }
    }
    return pugi::xml_node();
}

// Direct children first, then one level down inside the plural wrappers
// only ("Outputs" for "Output"), so that a "Property" lookup on a "Group"
// never reaches the properties of a nested "Group".
pugi::xml_node findByName(pugi::xml_node element, char const* tag, char const* name)
{
    pugi::xml_node found = namedChild(element, tag, name);
    // An empty tag gets no wrapper search. For tag "Output" and name "A", a direct <Output
    // Name="A"> wins over one inside <Outputs>.
    if (found || *tag == '\0') {
        return found;
    }
    std::string const wrapperTag = std::string(tag) + "s";
    for (pugi::xml_node wrapper = firstElementNamed(element, wrapperTag.c_str()); wrapper;
         wrapper = nextElementNamed(wrapper, wrapperTag.c_str())) {
        found = namedChild(wrapper, tag, name);
        if (found) {
            return found;
        }
    }
    return pugi::xml_node();
}

} // namespace

CXmlEntry::CXmlEntry(std::shared_ptr<CXmlDocument> document, pugi::xml_node element)
    : m_document(std::move(document)), m_element(element)
{
}

CXmlEntry::~CXmlEntry()
{
    // A failed registration leaves this false, which matters because createLocked deletes such an
    // entry while already holding the non-recursive mutex.
    if (m_registered) {
        auto guard = m_document->lock();
        m_document->unregisterEntry(this);
    }
}

CXmlEntry* CXmlEntry::createLocked(std::shared_ptr<CXmlDocument> const& document,
                                   pugi::xml_node element)
{
    CXmlEntry* entry = new (std::nothrow) CXmlEntry(document, element);
    if (entry == nullptr) {
        return nullptr;
    }
    try {
        document->registerEntry(entry);
        // Set only after the insert succeeds, so the delete below skips the destructor's lock and
        // erase.
        entry->m_registered = true;
    } catch (std::bad_alloc const&) {
        delete entry;
        return nullptr;
    }
    return entry;
}

template <typename Find>
BVRESULT CXmlEntry::handOut(IXmlEntry** out, BVRESULT missing, Find find)
{
    // A null out-pointer fails before the lock; otherwise *out is cleared first, so every failure
    // leaves it null.
    if (out == nullptr) {
        return BV_FAIL;
    }
    *out = nullptr;
    try {
        auto guard = m_document->lock();
        // An empty element marks a handle killed by invalidateSubtree.
        if (!m_element) {
            return BV_FAIL;
        }
        pugi::xml_node const found = find(m_element);
        if (!found) {
            return missing;
        }
        // The new entry starts with the one reference CXmlObject gives it, and that reference
        // passes to the caller.
        CXmlEntry* entry = createLocked(m_document, found);
        if (entry == nullptr) {
            return BV_FAIL;
        }
        *out = entry;
        return BV_OK;
    } catch (...) {
        return BV_FAIL;
    }
}

template <typename Use>
BVRESULT CXmlEntry::withElement(Use use)
{
    try {
        auto guard = m_document->lock();
        if (!m_element) {
            return BV_FAIL;
        }
        return use(m_element);
    } catch (...) {
        return BV_FAIL;
    }
}

BVRESULT CXmlEntry::Reserved3()
{
    return BV_NOTIMPL;
}

BVRESULT CXmlEntry::Reserved7()
{
    return BV_NOTIMPL;
}

BVRESULT CXmlEntry::GetFirstChild(CMetaString const& tag, IXmlEntry** child)
{
    return handOut(child, BV_NOTFOUND, [&](pugi::xml_node element) {
        return firstElementNamed(element, tag.charArray());
    });
}

BVRESULT CXmlEntry::GetNextSibling(CMetaString const& tag, IXmlEntry** sibling)
{
    return handOut(sibling, BV_NOTFOUND, [&](pugi::xml_node element) {
        // Searches after this element among its siblings, not among its children.
        return nextElementNamed(element, tag.charArray());
    });
}

BVRESULT CXmlEntry::FindChildByName(CMetaString const& tag, CMetaString const& name,
                                    IXmlEntry** child)
{
    return handOut(child, BV_NOTFOUND, [&](pugi::xml_node element) {
        return findByName(element, tag.charArray(), name.charArray());
    });
}

BVRESULT CXmlEntry::AppendChild(CMetaString const& tag, IXmlEntry** child)
{
    // Here an empty node means an unwritable name, such as "1abc", or a failed append, so it
    // answers BV_FAIL rather than BV_NOTFOUND.
    return handOut(child, BV_FAIL, [&](pugi::xml_node element) {
        return IsWritableXmlName(tag.charArray()) ? element.append_child(tag.charArray())
                                               : pugi::xml_node();
    });
}

BVRESULT CXmlEntry::Duplicate(IXmlEntry** copy)
{
    return handOut(copy, BV_FAIL, [](pugi::xml_node element) {
        // The root element's parent is the document node, not an element, so the root is never
        // copied. The copy goes last among the parent's children.
        pugi::xml_node parent = element.parent();
        // A second root element would make the document unsavable.
        return isElement(parent) ? parent.append_copy(element) : pugi::xml_node();
    });
}

BVRESULT CXmlEntry::GetFirstElement(IXmlEntry** child)
{
    return handOut(child, BV_NOTFOUND, [](pugi::xml_node element) {
        return firstElement(element);
    });
}

BVRESULT CXmlEntry::GetNextElement(IXmlEntry** sibling)
{
    return handOut(sibling, BV_NOTFOUND, [](pugi::xml_node element) {
        return nextElement(element);
    });
}

BVRESULT CXmlEntry::GetTag(CMetaString& tag)
{
    return withElement([&](pugi::xml_node element) {
        tag = element.name();
        return BV_OK;
    });
}

BVRESULT CXmlEntry::GetAttribute(CMetaString const& name, CMetaString& value)
{
    return withElement([&](pugi::xml_node element) {
        pugi::xml_attribute const attribute = element.attribute(name.charArray());
        if (!attribute) {
            return BV_NOTFOUND;
        }
        value = attribute.value();
        return BV_OK;
    });
}

BVRESULT CXmlEntry::GetAttributeInt(CMetaString const& name, int* value)
{
    if (value == nullptr) {
        return BV_FAIL;
    }
    return withElement([&](pugi::xml_node element) {
        pugi::xml_attribute const attribute = element.attribute(name.charArray());
        if (!attribute) {
            return BV_NOTFOUND;
        }
        // A present but non-numeric or out-of-range value answers BV_FAIL, distinct from
        // BV_NOTFOUND for an absent one.
        return ParseXmlInt32(attribute.value(), value) ? BV_OK : BV_FAIL;
    });
}

BVRESULT CXmlEntry::GetAttributeInt64(CMetaString const& name, long long* value)
{
    if (value == nullptr) {
        return BV_FAIL;
    }
    return withElement([&](pugi::xml_node element) {
        pugi::xml_attribute const attribute = element.attribute(name.charArray());
        if (!attribute) {
            return BV_NOTFOUND;
        }
        return ParseXmlInt64(attribute.value(), value) ? BV_OK : BV_FAIL;
    });
}

BVRESULT CXmlEntry::setAttributeText(CMetaString const& name, char const* text)
{
    // Checked before locking because it reads only the name; the value text is stored as given.
    if (!IsWritableXmlName(name.charArray())) {
        return BV_FAIL;
    }
    return withElement([&](pugi::xml_node element) {
        pugi::xml_attribute attribute = element.attribute(name.charArray());
        // An existing attribute is overwritten in place and keeps its position; a new one goes
        // last.
        if (!attribute) {
            attribute = element.append_attribute(name.charArray());
        }
        return (attribute && attribute.set_value(text)) ? BV_OK : BV_FAIL;
    });
}

BVRESULT CXmlEntry::SetAttribute(CMetaString const& name, CMetaString const& value)
{
    return setAttributeText(name, value.charArray());
}

BVRESULT CXmlEntry::SetAttributeInt(CMetaString const& name, int value)
{
    // 16 bytes hold the longest int text, "-2147483648", with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return setAttributeText(name, text);
}

BVRESULT CXmlEntry::SetAttributeInt64(CMetaString const& name, long long value)
{
    // 24 bytes hold "-9223372036854775808", 20 characters, with its terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return setAttributeText(name, text);
}

BVRESULT CXmlEntry::RemoveChild(IXmlEntry* child)
{
    // Only a CXmlEntry on this same document can be removed, since only this document's lock is
    // taken.
    auto* const target = dynamic_cast<CXmlEntry*>(child);
    if (target == nullptr || target->m_document != m_document) {
        return BV_FAIL;
    }
    return withElement([&](pugi::xml_node element) {
        pugi::xml_node const removed = target->m_element;
        // Only a direct child may be removed; a grandchild or a killed handle answers BV_FAIL.
        if (!removed || removed.parent() != element) {
            return BV_FAIL;
        }
        // Kills must come first: after remove_child the nodes are freed, so entries pointing into
        // them could no longer be checked. The removed handle itself is killed too.
        m_document->invalidateSubtree(removed);
        return element.remove_child(removed) ? BV_OK : BV_FAIL;
    });
}
