/*
 * Thin wrappers over the XML storage interface that the project model uses to find child entries,
 * walk siblings, read and write text attributes and make a file name absolute. Each lookup clears
 * its output holder first, passes it to the storage through receive(), and lets normalise turn a
 * success without an entry into BV_NOTFOUND. The two walkers start from firstChild. They step with
 * GetNextSibling under the same tag until the callback stops them or no sibling is left.
 */
#include "ProjectXml.h"

#include "MetaFileSystem.h"

namespace project_xml {

namespace {

// The storage may answer 0 without an entry; the model treats that as not
// found so that a 0 always means an entry to work on.
BVRESULT normalise(BVRESULT result, XmlEntryRef const& entry)
{
    if (result == BV_OK && !entry)
        return BV_NOTFOUND;
    return result;
}

} // namespace

BVRESULT firstChild(IXmlEntry* parent, char const* tag, XmlEntryRef& child)
{
    // Cleared first, so on any failure the caller never sees a previous entry.
    child.reset();
    if (!parent)
        return BV_FAIL;
    return normalise(parent->GetFirstChild(CMetaString(tag), child.receive()), child);
}

BVRESULT namedChild(IXmlEntry* parent, char const* tag, CMetaString const& name,
                    XmlEntryRef& child)
{
    child.reset();
    if (!parent)
        return BV_FAIL;
    return normalise(parent->FindChildByName(CMetaString(tag), name, child.receive()), child);
}

BVRESULT forEachChild(IXmlEntry* parent, char const* tag,
                      std::function<bool(IXmlEntry*)> const& visit)
{
    XmlEntryRef child;
    BVRESULT const first = firstChild(parent, tag, child);
    CMetaString const tagText(tag);
    // The loop ends when GetNextSibling leaves next empty; its result code is not checked, so a
    // failing sibling lookup ends the walk as the last child would.
    while (child) {
        if (!visit(child.get()))
            break;
        XmlEntryRef next;
        child->GetNextSibling(tagText, next.receive());
        child = std::move(next);
    }
    // A stop requested by visit does not change the answer, which is always that of the first
    // lookup.
    return first;
}

BVRESULT findChild(IXmlEntry* parent, char const* tag,
                   std::function<bool(IXmlEntry*)> const& matches, XmlEntryRef& child)
{
    child.reset();
    XmlEntryRef candidate;
    BVRESULT const first = firstChild(parent, tag, candidate);
    CMetaString const tagText(tag);
    while (candidate) {
        if (matches(candidate.get())) {
            // Only a match moves into child; otherwise child stays empty from the reset above.
            child = std::move(candidate);
            break;
        }
        XmlEntryRef next;
        candidate->GetNextSibling(tagText, next.receive());
        candidate = std::move(next);
    }
    return first;
}

CMetaString readText(IXmlEntry* element, char const* attribute)
{
    CMetaString value;
    // With a null element the default-constructed empty string is returned.
    if (element)
        element->GetAttribute(CMetaString(attribute), value);
    return value;
}

BVRESULT writeText(IXmlEntry* element, char const* attribute, CMetaString const& value)
{
    if (!element)
        return BV_FAIL;
    return element->SetAttribute(CMetaString(attribute), value);
}

CMetaString absoluteFilePath(CMetaString const& name)
{
    if (CMetaFileSystem::checkIfAbsolutePath(name))
        return name;
    CMetaString const directory = CMetaFileSystem::getCurrentDirectory();
    if (directory.isEmpty())
        return name;
    return directory + CMetaFileSystem::getNativeSeparator() + name;
}

} // namespace project_xml
