/*
 * Wraps a shared CXmlDocument in a storage object and builds one from a file, from a text or from
 * a new root tag. Each factory fills a fresh document under its lock, refuses a result without a
 * root element and then hands the document to a CXmlStorage, whose entries from GetRoot share
 * ownership of it. Every tree access here holds the document's lock, and every exception turns
 * into BV_FAIL or a null storage.
 */
#include "XmlStorage.h"

#include <new>
#include <string>
#include <utility>

#include "atomicfile/AtomicFile.h"
#include "MetaString.h"
#include "XmlDocument.h"
#include "XmlEntry.h"

CXmlStorage::CXmlStorage(std::shared_ptr<CXmlDocument> document) : m_document(std::move(document))
{
}

CXmlStorage* CXmlStorage::create(std::shared_ptr<CXmlDocument> document)
{
    // nothrow new yields null on allocation failure instead of throwing, which gives the null
    // result the header promises.
    return new (std::nothrow) CXmlStorage(std::move(document));
}

BVRESULT CXmlStorage::Reserved3()
{
    return BV_NOTIMPL;
}

BVRESULT CXmlStorage::Save(CMetaString const& path)
{
    try {
        std::string text;
        {
            // The text is built under the lock in its own scope, so the lock is released before
            // the slower file write starts.
            auto guard = m_document->lock();
            text = m_document->toText();
        }
        // The mode 0666 is handed to ReplaceFileAtomically along with the whole serialized text.
        return ReplaceFileAtomically(path.charArray(), text, 0666) ? BV_OK : BV_FAIL;
    } catch (...) {
        return BV_FAIL;
    }
}

BVRESULT CXmlStorage::SaveToText(CMetaString& text)
{
    try {
        auto guard = m_document->lock();
        text = m_document->toText().c_str();
        return BV_OK;
    } catch (...) {
        return BV_FAIL;
    }
}

BVRESULT CXmlStorage::GetRoot(IXmlEntry** root)
{
    if (root == nullptr) {
        return BV_FAIL;
    }
    *root = nullptr;
    try {
        auto guard = m_document->lock();
        // document_element skips comments, processing instructions and the doctype, and returns
        // the first element child of the document node.
        pugi::xml_node const element = m_document->tree().document_element();
        if (!element) {
            return BV_NOTFOUND;
        }
        *root = CXmlEntry::createLocked(m_document, element);
        return *root != nullptr ? BV_OK : BV_FAIL;
    } catch (...) {
        return BV_FAIL;
    }
}

namespace {

// A document must have a root element to be of any use to the callers.
template <typename Load>
IXmlStorage* makeStorage(Load load)
{
    try {
        auto document = std::make_shared<CXmlDocument>();
        auto guard = document->lock();
        // A parse that succeeds but produces no element, such as a text holding only a comment, is
        // refused here as well.
        if (!load(document->tree()) || !document->tree().document_element()) {
            return nullptr;
        }
        // Unlocked before the document moves into create: if create returns null the document is
        // freed there, and the guard must no longer touch its lock afterwards.
        guard.unlock();
        return CXmlStorage::create(std::move(document));
    } catch (...) {
        return nullptr;
    }
}

} // namespace

IXmlStorage* CreateXmlStorage(CMetaString& path)
{
    return makeStorage([&](pugi::xml_document& tree) {
        return static_cast<bool>(tree.load_file(path.charArray(), XML_PARSE_OPTIONS));
    });
}

IXmlStorage* CreateXmlStorageFromText(char const* text)
{
    // A null text is refused before it can reach load_string.
    if (text == nullptr) {
        return nullptr;
    }
    return makeStorage([&](pugi::xml_document& tree) {
        return static_cast<bool>(tree.load_string(text, XML_PARSE_OPTIONS));
    });
}

IXmlStorage* CreateEmptyXmlStorage(char const* rootTag)
{
    // The root tag goes through the same name check as the entry writers, so an empty or
    // unloadable tag gives no storage.
    if (!IsWritableXmlName(rootTag)) {
        return nullptr;
    }
    return makeStorage([&](pugi::xml_document& tree) {
        return static_cast<bool>(tree.append_child(rootTag));
    });
}
