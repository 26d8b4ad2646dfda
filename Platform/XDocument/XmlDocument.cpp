/*
 * Gives CXmlDocument its whole-tree operations: serializing the tree to a string, and killing
 * entries on or below an element about to be removed. Also supplies the byte-level name check that
 * runs before any tag or attribute name is written.
 */
#include "XmlDocument.h"

#include "XmlEntry.h"

namespace {

class StringWriter : public pugi::xml_writer
{
public:
    explicit StringWriter(std::string& text) : m_text(text) {}
    void write(void const* data, size_t size) override
    {
        m_text.append(static_cast<char const*>(data), size);
    }

private:
    std::string& m_text;
};

bool isWithin(pugi::xml_node node, pugi::xml_node ancestor)
{
    // Climbs from node through its parents; the empty node a dead entry holds ends the loop at
    // once and answers false.
    for (; node; node = node.parent()) {
        if (node == ancestor) {
            return true;
        }
    }
    return false;
}

// The XML name rule on bytes: every byte of a multibyte character counts as
// a letter, which is also what the parser accepts.
bool startsName(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool continuesName(unsigned char c)
{
    return startsName(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

bool IsWritableXmlName(char const* name)
{
    if (name == nullptr || !startsName(static_cast<unsigned char>(*name))) {
        return false;
    }
    for (char const* c = name + 1; *c != '\0'; ++c) {
        if (!continuesName(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return true;
}

void CXmlDocument::invalidateSubtree(pugi::xml_node element)
{
    // Checks every registered entry; a killed entry stays registered until its destructor
    // unregisters it.
    for (CXmlEntry* entry : m_entries) {
        if (isWithin(entry->elementLocked(), element)) {
            entry->killLocked();
        }
    }
}

std::string CXmlDocument::toText() const
{
    std::string text;
    StringWriter writer(text);
    m_tree.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    return text;
}
