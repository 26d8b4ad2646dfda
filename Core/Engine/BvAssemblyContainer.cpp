/*
 * Implements the discovery container. Load reads a project file into an XML storage, keeps its
 * root, and turns the children of ComponentsSection and AssemblySection into reference-counted
 * descriptors. get_RefComponentAt and get_AssemblyAt hand those descriptors out with one added
 * reference each. Save writes the held storage back to a file, and Clear releases the descriptors,
 * the root and the storage. The object starts with one reference and deletes itself when Release
 * brings the count to zero. Every trace call first tests the channel that openTrace may have left
 * null.
 */
#include "BvAssemblyContainer.h"

#include <new>

#include "MetaAtomic.h"
#include "ProjectXml.h"

using namespace bvdiscovery;

namespace {

constexpr char const UNIT[] = "Core/Engine/bv_assemblycontainer";

}  // namespace

CBvAssemblyContainer::CBvAssemblyContainer()
{
    openTrace();
}

CBvAssemblyContainer::~CBvAssemblyContainer()
{
    Clear();
}

// Each step needs the one before; when one fails the container stays silent.
void CBvAssemblyContainer::openTrace()
{
    P7Handle* library = nullptr;
    if (P7Initialize(&library, CMetaString("./")) != BV_OK || !library)
        return;
    m_TraceLibrary.reset(library);
    ITraceNode* node = nullptr;
    // The result of the node and channel calls is not checked; only a null out-pointer ends the
    // chain.
    P7CreateTraceNode(m_TraceLibrary.get(), CMetaString(""), &node, 0);
    if (!node)
        return;
    m_TraceNode.reset(node);
    ITraceChannel* channel = nullptr;
    // If this leaves the channel null, m_Trace stays null and every trace site skips its call.
    P7CreateTraceChannel(m_TraceLibrary.get(), node, CMetaString("Brevant"), &channel);
    m_Trace.reset(channel);
}

// out is set to null first, so a refused identifier leaves null behind; a granted interface
// carries one added reference that the caller must Release.
BVRESULT CBvAssemblyContainer::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    switch (iid) {
    case BVIID_IQueryInterface:
        *out = static_cast<IQueryInterface*>(static_cast<IBvInitialize*>(this));
        break;
    case BVIID_IBvInitialize:
        *out = static_cast<IBvInitialize*>(this);
        break;
    case BVIID_IBvDiscovery:
        *out = static_cast<IBvDiscovery*>(this);
        break;
    default:
        return BV_NOINTERFACE;
    }
    AddRef();
    return BV_OK;
}

unsigned int CBvAssemblyContainer::AddRef()
{
    return static_cast<unsigned int>(metaAtomicIncr(&m_RefCount));
}

unsigned int CBvAssemblyContainer::Release()
{
    // The decremented value is kept in a local, so the return after delete this reads no freed
    // member.
    int const count = metaAtomicDecr(&m_RefCount);
    if (count == 0)
        delete this;
    return static_cast<unsigned int>(count);
}

// The new document replaces an earlier one only once it has been read, so a
// failing Load leaves the container, and the target of Save, as they were.
BVRESULT CBvAssemblyContainer::Load(CMetaString const& path, IBvDiscovery** discovery)
{
    CMetaAutoMutex const hold(&m_Lock);
    if (path.isEmpty()) {
        if (m_Trace)
            m_Trace->Trace(0, BV_TRACE_ERROR, 1, __LINE__, UNIT, "Load", "BV : AC : strPath == ''");
        return BV_FAIL;
    }
    // The storage is opened on the absolute form of the path, but m_Path keeps the path as given;
    // Save resolves it again later.
    CMetaString absolute = project_xml::absoluteFilePath(path);
    BvReleasePtr<IXmlStorage> storage(CreateXmlStorage(absolute));
    if (!storage) {
        if (m_Trace)
            m_Trace->Trace(0, BV_TRACE_ERROR, 1, __LINE__, UNIT, "Load",
                           "BV : AC : failed to create xml storage '%s'", traceText(absolute));
        return BV_FAIL;
    }
    IXmlEntry* root = nullptr;
    if (storage->GetRoot(&root) != BV_OK || !root) {
        if (m_Trace)
            m_Trace->Trace(0, BV_TRACE_ERROR, 1, __LINE__, UNIT, "Load",
                           "BV : AC : XML : failed to get root");
        return BV_FAIL;
    }
    // m_Root is reset before m_Storage is replaced, so the old root is released while its own
    // storage still exists.
    m_Path = path;
    m_Root.reset(root);
    m_Storage = std::move(storage);

    // Both listings append to whatever the lists already hold.
    listRefComponents(m_Root.get());
    listAssemblies(m_Root.get());

    // discovery is optional; when given, it receives this object with one extra reference.
    if (discovery) {
        *discovery = static_cast<IBvDiscovery*>(this);
        AddRef();
    }
    return BV_OK;
}

BVRESULT CBvAssemblyContainer::Save(CMetaString const& path)
{
    CMetaAutoMutex const hold(&m_Lock);
    if (!m_Storage)
        return BV_FAIL;
    // An empty path saves to the path of the last successful Load.
    return m_Storage->Save(project_xml::absoluteFilePath(path.isEmpty() ? m_Path : path));
}

BVRESULT CBvAssemblyContainer::Clear()
{
    CMetaAutoMutex const hold(&m_Lock);
    // Descriptors already handed out hold their own references and outlive this call.
    releaseAll(m_Assemblies);
    releaseAll(m_Components);
    m_Root.reset();
    m_Storage.reset();
    return BV_OK;
}

void CBvAssemblyContainer::listRefComponents(IXmlEntry* root)
{
    CMetaAutoMutex const hold(&m_Lock);
    BvReleasePtr<IXmlEntry> const section = firstChildWithTag(root, "ComponentsSection");
    // A document without this section leaves the list as it is and logs nothing.
    if (!section)
        return;
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, "listRefComponents",
                       "BV : AC : <ComponentsSection>");
    int const count =
        appendDescriptors<CBvRefComponentDesc>(m_Trace.get(), section.get(), m_Components);
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, "listRefComponents",
                       "BV : AC : </ComponentsSection> = %d elements", count);
}

void CBvAssemblyContainer::listAssemblies(IXmlEntry* root)
{
    CMetaAutoMutex const hold(&m_Lock);
    BvReleasePtr<IXmlEntry> const section = firstChildWithTag(root, "AssemblySection");
    if (!section)
        return;
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, "listAssemblies",
                       "BV : AC : <AssemblySection>");
    int const count = appendDescriptors<CBvAssemblyDesc>(m_Trace.get(), section.get(), m_Assemblies);
    if (m_Trace)
        m_Trace->Trace(0, BV_TRACE_DEBUG, 1, __LINE__, UNIT, "listAssemblies",
                       "BV : AC : </AssemblySection> = %d elements", count);
}

BVRESULT CBvAssemblyContainer::get_RefComponentCount(int* count)
{
    CMetaAutoMutex const hold(&m_Lock);
    // A null count is ignored and the call still succeeds.
    if (count)
        *count = m_Components.GetCount();
    return BV_OK;
}

BVRESULT CBvAssemblyContainer::get_RefComponentAt(int index, IBvRefComponentDiscovery** component)
{
    CMetaAutoMutex const hold(&m_Lock);
    if (!component)
        return BV_OK;
    *component = entryAt(m_Components, index);
    if (*component)
        (*component)->AddRef();
    return BV_OK;
}

BVRESULT CBvAssemblyContainer::get_AssemblyCount(int* count)
{
    CMetaAutoMutex const hold(&m_Lock);
    if (count)
        *count = m_Assemblies.GetCount();
    return BV_OK;
}

BVRESULT CBvAssemblyContainer::get_AssemblyAt(int index, IBvAssemblyDiscovery** assembly)
{
    CMetaAutoMutex const hold(&m_Lock);
    if (!assembly)
        return BV_OK;
    *assembly = entryAt(m_Assemblies, index);
    if (*assembly)
        (*assembly)->AddRef();
    return BV_OK;
}

IQueryInterface* createBvAssemblyContainer()
{
    // With nothrow new, a failed allocation returns null instead of throwing.
    IBvInitialize* container = new (std::nothrow) CBvAssemblyContainer();
    return container;
}
