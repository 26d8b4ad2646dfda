#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include <pugixml.hpp>

class CXmlEntry;

// The parsed document shared by one storage and all the entries handed out
// from it; each of them holds a std::shared_ptr to it, so it lives as long as
// the last of them. Every access to the tree goes through lock().
//
// The document also knows its live entries, so that removing an element
// can kill the handles that point into the removed subtree instead of
// leaving them dangling.
class CXmlDocument
{
public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }

    // These require the lock.
    pugi::xml_document& tree() { return m_tree; }
    void registerEntry(CXmlEntry* entry) { m_entries.insert(entry); }
    void unregisterEntry(CXmlEntry* entry) { m_entries.erase(entry); }
    // Kills every live entry on element or below it; call before removing it.
    void invalidateSubtree(pugi::xml_node element);
    // The document as text, as it is saved.
    std::string toText() const;

private:
    std::mutex m_mutex;
    pugi::xml_document m_tree;
    std::unordered_set<CXmlEntry*> m_entries;
};

// Whether a tag or attribute name follows the XML name rule (first byte a
// letter, '_', ':' or 0x80 and above; later ones also digits, '-' and '.').
// Any other name would make the saved file unreadable and so lose the whole
// document on its next load.
bool IsWritableXmlName(char const* name);

// Parse options: everything a hand-edited file may hold survives a round
// trip (comments, processing instructions, the declaration and doctype).
constexpr unsigned int XML_PARSE_OPTIONS = pugi::parse_default | pugi::parse_declaration |
                                           pugi::parse_comments | pugi::parse_pi |
                                           pugi::parse_doctype;
