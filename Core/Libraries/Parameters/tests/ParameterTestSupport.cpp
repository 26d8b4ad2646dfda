/*
 * Implements the test helpers declared in ParameterTestSupport.h. RecordingHost counts references
 * and records notifications, SilentOwner refuses every interface, and recordCallback fills a
 * CallbackLog. str converts a CMetaString to std::string. TestDocument parses text or takes a
 * storage, keeps the root entry, and reads back Property elements and their Value children. Every
 * entry handle it obtains is held in an EntryPtr, so the handle is released when the reader moves
 * on or returns.
 */
#include "ParameterTestSupport.h"

BVRESULT RecordingHost::QueryInterface(__BVIID__ iid, void** out)
{
    // A null out gives BV_FAIL before anything is written.
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // Only these two identifiers are answered; any other leaves *out null.
    if (iid != BVIID_IQueryInterface && iid != BVIID_IBvParameterHost)
        return BV_NOINTERFACE;
    *out = iid == BVIID_IBvParameterHost ? static_cast<void*>(static_cast<IBvParameterHost*>(this))
                                         : static_cast<void*>(static_cast<IQueryInterface*>(this));
    // Each successful query adds a reference, so references() counts hosts obtained this way as
    // well as direct AddRef calls.
    AddRef();
    return BV_OK;
}

BVRESULT RecordingHost::OnParameterChanged(IxParameter* parameter)
{
    ++m_notifications;
    // Only the pointer is kept; no reference is taken on the parameter.
    m_last = parameter;
    return BV_OK;
}

// Every identifier is refused, and *out is cleared when one is given.
BVRESULT SilentOwner::QueryInterface(__BVIID__, void** out)
{
    if (out)
        *out = nullptr;
    return BV_NOINTERFACE;
}

BVRESULT recordCallback(void* log, int value, CMetaString const& text)
{
    auto* record = static_cast<CallbackLog*>(log);
    ++record->calls;
    record->lastValue = value;
    record->lastText = str(text);
    // Returns the answer the test set in the log, which decides whether the callback accepts or
    // refuses.
    return record->answer;
}

std::string str(CMetaString const& text)
{
    return std::string(text.charArray());
}

// If no storage comes back, or its root cannot be read, m_root stays empty and valid() is false.
TestDocument::TestDocument(char const* text) : TestDocument(StoragePtr(CreateXmlStorageFromText(text)))
{
}

TestDocument::TestDocument(StoragePtr storage) : m_storage(std::move(storage))
{
    IXmlEntry* root = nullptr;
    // m_root is set only when there is a storage and GetRoot succeeds.
    if (m_storage && m_storage->GetRoot(&root) == BV_OK)
        m_root.reset(root);
}

EntryPtr TestDocument::property(char const* name) const
{
    IXmlEntry* found = nullptr;
    // Precondition: valid() holds, since m_root is dereferenced without a check.
    if (m_root->FindChildByName(CMetaString("Property"), CMetaString(name), &found) != BV_OK)
        return EntryPtr();
    return EntryPtr(found);
}

int TestDocument::propertyCount() const
{
    int count = 0;
    IXmlEntry* child = nullptr;
    // child starts null so that, if nothing is written, the loop counts zero.
    m_root->GetFirstChild(CMetaString("Property"), &child);
    EntryPtr current(child);
    while (current) {
        ++count;
        IXmlEntry* next = nullptr;
        current->GetNextSibling(CMetaString("Property"), &next);
        // reset releases the entry just counted and takes ownership of its sibling.
        current.reset(next);
    }
    return count;
}

std::optional<long long> TestDocument::number(char const* name, char const* attribute) const
{
    EntryPtr element = property(name);
    long long value = 0;
    // nullopt covers both a missing element and any attribute read that does not return BV_OK.
    if (!element || element->GetAttributeInt64(CMetaString(attribute), &value) != BV_OK)
        return std::nullopt;
    return value;
}

std::optional<std::string> TestDocument::text(char const* name, char const* attribute) const
{
    EntryPtr element = property(name);
    CMetaString value;
    if (!element || element->GetAttribute(CMetaString(attribute), value) != BV_OK)
        return std::nullopt;
    return str(value);
}

std::vector<std::pair<long long, std::string>> TestDocument::values(char const* name) const
{
    std::vector<std::pair<long long, std::string>> found;
    EntryPtr element = property(name);
    if (!element)
        return found;
    IXmlEntry* child = nullptr;
    element->GetFirstChild(CMetaString("Value"), &child);
    EntryPtr current(child);
    while (current) {
        // These starting values are what a Value child reports for a missing Index or Text,
        // because the read results are not checked.
        long long index = -999;
        CMetaString text("<absent>");
        current->GetAttributeInt64(CMetaString("Index"), &index);
        current->GetAttribute(CMetaString("Text"), text);
        found.emplace_back(index, str(text));
        IXmlEntry* next = nullptr;
        current->GetNextSibling(CMetaString("Value"), &next);
        current.reset(next);
    }
    return found;
}
