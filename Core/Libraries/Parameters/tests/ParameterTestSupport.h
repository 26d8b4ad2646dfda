#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BvParameters.h"
#include "bv/IXmlEntry.h"

// A parameter owner that answers interface 22 and records what it hears.
// Its reference count is checked against what the parameters took.
class RecordingHost : public IBvParameterHost
{
public:
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override { return ++m_references; }
    unsigned int Release() override { return --m_references; }
    BVRESULT OnParameterChanged(IxParameter* parameter) override;

    // References held by others than the test.
    int references() const { return m_references; }
    int notifications() const { return m_notifications; }
    IxParameter* lastParameter() const { return m_last; }

private:
    int m_references = 0;
    int m_notifications = 0;
    IxParameter* m_last = nullptr;
};

// An owner that knows no parameter host.
class SilentOwner : public IQueryInterface
{
public:
    BVRESULT QueryInterface(__BVIID__, void** out) override;
    unsigned int AddRef() override { return 1; }
    unsigned int Release() override { return 1; }
};

// What an apply callback was told, and what it answers.
struct CallbackLog
{
    BVRESULT answer = BV_OK;
    int calls = 0;
    int lastValue = 0;
    std::string lastText;
};
BVRESULT recordCallback(void* log, int value, CMetaString const& text);

std::string str(CMetaString const& text);

struct EntryRelease
{
    void operator()(IXmlEntry* entry) const { entry->Release(); }
};
using EntryPtr = std::unique_ptr<IXmlEntry, EntryRelease>;

struct StorageRelease
{
    void operator()(IXmlStorage* storage) const { storage->Release(); }
};
using StoragePtr = std::unique_ptr<IXmlStorage, StorageRelease>;

// A document built from text for one test, with readers for what the
// parameters wrote into it.
class TestDocument
{
public:
    explicit TestDocument(char const* text);
    explicit TestDocument(StoragePtr storage);

    bool valid() const { return m_root != nullptr; }
    IXmlStorage* storage() const { return m_storage.get(); }
    // The element parameters are loaded from and saved into.
    IXmlEntry* entry() const { return m_root.get(); }

    EntryPtr property(char const* name) const;
    int propertyCount() const;
    std::optional<long long> number(char const* property, char const* attribute) const;
    std::optional<std::string> text(char const* property, char const* attribute) const;
    // The "Index" and "Text" of each "Value" child of a property.
    std::vector<std::pair<long long, std::string>> values(char const* property) const;

private:
    StoragePtr m_storage;
    EntryPtr m_root;
};
