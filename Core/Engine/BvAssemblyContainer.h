#pragma once

#include "BvDiscovery.h"
#include "ListTemplate.h"
#include "MetaMutex.h"
#include "MetaString.h"
#include "TraceLoader.h"
#include "bv/IBvDiscovery.h"
#include "bv/ITraceChannel.h"
#include "bv/IXmlEntry.h"

// The discovery container: reads a project file into a document of its own
// and lists the component classes and assemblies it declares as descriptors,
// without loading or building any of them. It traces the listing on a
// channel of its own ("Brevant"); without the trace library it runs silent.
//
// One recursive lock serialises every operation but reference counting and
// QueryInterface; the listing steps take it again inside Load.
class CBvAssemblyContainer : public IBvInitialize, public IBvDiscovery
{
public:
    CBvAssemblyContainer();
    CBvAssemblyContainer(CBvAssemblyContainer const&) = delete;
    CBvAssemblyContainer& operator=(CBvAssemblyContainer const&) = delete;

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    BVRESULT Load(CMetaString const& path, IBvDiscovery** discovery) override;
    BVRESULT Save(CMetaString const& path) override;
    BVRESULT Clear() override;

    BVRESULT get_RefComponentCount(int* count) override;
    BVRESULT get_RefComponentAt(int index, IBvRefComponentDiscovery** component) override;
    BVRESULT Reserved5() override { return BV_NOTIMPL; }
    BVRESULT Reserved6() override { return BV_NOTIMPL; }
    BVRESULT get_AssemblyCount(int* count) override;
    BVRESULT get_AssemblyAt(int index, IBvAssemblyDiscovery** assembly) override;
    BVRESULT Reserved9() override { return BV_NOTIMPL; }
    BVRESULT Reserved10() override { return BV_NOTIMPL; }
    BVRESULT Reserved11() override { return BV_NOTIMPL; }
    BVRESULT Reserved12() override { return BV_NOTIMPL; }

private:
    ~CBvAssemblyContainer() override;

    void openTrace();
    void listRefComponents(IXmlEntry* root);
    void listAssemblies(IXmlEntry* root);

    template <class T>
    using BvReleasePtr = bvdiscovery::BvReleasePtr<T>;

    int m_RefCount = 1;
    CMetaMutex m_Lock;
    // Declared in the order of opening, so that they close channel first.
    P7HandlePtr m_TraceLibrary;
    BvReleasePtr<ITraceNode> m_TraceNode;
    BvReleasePtr<ITraceChannel> m_Trace;
    CMetaString m_Path;  // as given to the last successful Load
    BvReleasePtr<IXmlStorage> m_Storage;
    BvReleasePtr<IXmlEntry> m_Root;
    CListTemplate<IBvRefComponentDiscovery*> m_Components{32};  // one reference each
    CListTemplate<IBvAssemblyDiscovery*> m_Assemblies{32};      // one reference each
};

// The engine factory's creator of "CID_CBvAssemblyContainer": a new container
// with one reference, or null without memory.
IQueryInterface* createBvAssemblyContainer();
