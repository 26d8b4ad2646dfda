#include "XmlDocument.h"

#include <cstring>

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
    for (; node; node = node.parent()) {
        if (node == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsWritableXmlName(char const* name)
{
    if (name == nullptr || *name == '\0') {
        return false;
    }
    for (char const* c = name; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) <= ' ' || std::strchr("<>&\"'=/!?", *c) != nullptr) {
            return false;
        }
    }
    return true;
}

void CXmlDocument::invalidateSubtree(pugi::xml_node element)
{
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
