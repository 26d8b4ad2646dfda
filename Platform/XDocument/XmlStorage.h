#pragma once

#include <memory>

#include "XmlObject.h"
#include "bv/IXmlEntry.h"

class CXmlDocument;

// The caller's handle on a document. Releasing it drops its share of the
// document; the entries handed out keep theirs.
class CXmlStorage final : public CXmlObject<IXmlStorage>
{
public:
    // Null when memory runs out.
    static CXmlStorage* create(std::shared_ptr<CXmlDocument> document);


    BVRESULT Reserved3() override;
    BVRESULT Save(CMetaString const& path) override;
    BVRESULT GetRoot(IXmlEntry** root) override;
    BVRESULT SaveToText(CMetaString& text) override;

private:
    explicit CXmlStorage(std::shared_ptr<CXmlDocument> document);
    ~CXmlStorage() override = default;

    std::shared_ptr<CXmlDocument> const m_document;
};
