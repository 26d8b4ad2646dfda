#pragma once

#include "bv/IQueryInterface.h"

class CMetaString;

// XML storage: the parsed document behind project files, dictionaries and
// parameter persistence (library libxdocument).
//
// Ownership. Every entry handed out through an IXmlEntry** is a new handle
// owned by the caller, who releases it once; releasing a handle never
// touches the element. A handle keeps its document alive: the storage and
// its entries may be released in any order, and the document goes when the
// last of them does. A handle whose element (or an ancestor of it) has been
// removed with RemoveChild becomes dead: every operation on it then fails.
//
// Results. 0 (BV_OK) on success. A lookup that finds nothing answers
// BV_NOTFOUND and sets the out-pointer to null; a null out-pointer or a dead
// handle answers BV_FAIL. Callers may test either the result or the pointer.
//
// Names, tags and attribute values are compared byte for byte; text is
// UTF-8. A document is locked per operation, so handles of one document may
// be used from several threads, but a walk over children is not a snapshot.
class IXmlEntry : public virtual IQueryInterface
{
public:
    // Keeps the slot numbering of the interface; answers BV_NOTIMPL.
    virtual BVRESULT Reserved3() = 0;

    // First child element with this tag.
    virtual BVRESULT GetFirstChild(CMetaString const& tag, IXmlEntry** child) = 0;
    // Called on a child: the next sibling element with this tag.
    virtual BVRESULT GetNextSibling(CMetaString const& tag, IXmlEntry** sibling) = 0;
    // The element with this tag whose "Name" attribute equals name. Depth
    // rule: the direct children first, in document order; when none matches,
    // the children of the direct children whose tag is this tag followed by
    // "s" (the wrappers "Outputs" of "Output", "Inputs" of "Input"), in
    // document order. Nothing deeper is searched, and an element of another
    // tag in between (a nested "Group" holding "Property" elements) hides its
    // children from the lookup.
    virtual BVRESULT FindChildByName(CMetaString const& tag, CMetaString const& name,
                                     IXmlEntry** child) = 0;

    // Keeps the slot numbering of the interface; answers BV_NOTIMPL.
    virtual BVRESULT Reserved7() = 0;

    // Appends a new empty child element with this tag as the last child.
    // BV_FAIL for a tag that cannot be written as XML (empty, or holding
    // white space or markup characters); the same holds for attribute names.
    virtual BVRESULT AppendChild(CMetaString const& tag, IXmlEntry** child) = 0;

    // Attribute readers answer BV_NOTFOUND when the attribute is absent and
    // BV_FAIL when its text is not a number in range; in both cases the
    // target keeps its value. Numbers are written as decimal text and read
    // as decimal, or as hexadecimal after "0x" (a 32-bit hexadecimal value
    // up to 0xFFFFFFFF is taken as its bit pattern). Writers create the
    // attribute or replace its value.
    virtual BVRESULT GetAttribute(CMetaString const& name, CMetaString& value) = 0;
    virtual BVRESULT SetAttribute(CMetaString const& name, CMetaString const& value) = 0;
    virtual BVRESULT GetAttributeInt(CMetaString const& name, int* value) = 0;
    virtual BVRESULT SetAttributeInt(CMetaString const& name, int value) = 0;
    virtual BVRESULT GetAttributeInt64(CMetaString const& name, long long* value) = 0;
    virtual BVRESULT SetAttributeInt64(CMetaString const& name, long long value) = 0;

    // Called on the parent: removes that child element with its subtree.
    // BV_FAIL when child is not an element directly below this one. Every
    // handle on the removed elements becomes dead.
    virtual BVRESULT RemoveChild(IXmlEntry* child) = 0;
    // Copies this element with its subtree; the copy becomes the last child
    // of the same parent and is handed out. The root element cannot be
    // duplicated (BV_FAIL).
    virtual BVRESULT Duplicate(IXmlEntry** copy) = 0;

    // First child element whatever its tag.
    virtual BVRESULT GetFirstElement(IXmlEntry** child) = 0;
    // Called on a child: the next sibling element whatever its tag.
    virtual BVRESULT GetNextElement(IXmlEntry** sibling) = 0;

    // The element's tag.
    virtual BVRESULT GetTag(CMetaString& tag) = 0;
};

// The document of one storage. Release at slot 2 frees it once no entry of
// it is left.
class IXmlStorage : public virtual IQueryInterface
{
public:
    // Keeps the slot numbering of the interface; answers BV_NOTIMPL.
    virtual BVRESULT Reserved3() = 0;

    // Writes the whole document to path. The file is replaced atomically: a
    // temporary file in the same folder is written, flushed to disk and
    // renamed over the target (over the file a symbolic link points to, so
    // the link stays a link). A failure leaves the old file as it was and
    // answers BV_FAIL.
    virtual BVRESULT Save(CMetaString const& path) = 0;
    // The root element.
    virtual BVRESULT GetRoot(IXmlEntry** root) = 0;
    // The whole document as text, as Save would write it.
    virtual BVRESULT SaveToText(CMetaString& text) = 0;
};

// The storage holding the parsed document of the file at path; null when the
// file cannot be read or is not well-formed XML.
IXmlStorage* CreateXmlStorage(CMetaString& path);

// The storage of a document given as text; null when it is not well-formed.
IXmlStorage* CreateXmlStorageFromText(char const* text);

// A storage whose document holds only an empty root element with this tag.
IXmlStorage* CreateEmptyXmlStorage(char const* rootTag);
