// The container's trace node and channel, the trace configuration and the
// dictionary of display texts.

#include "AssemblyContainer.h"

#include <cstdio>

#include "BvEnum.h"
#include "bv/IBaseTranslate.h"

namespace {

constexpr char const TRACE_CHANNEL_NAME[] = "Brevanta";
constexpr char const DESTINATION_PREFIX[] = "dummy /P7.Addr=";
constexpr char const DICTIONARY_PARAMETER[] = "Dictionary XML";
constexpr char const DEFAULT_DICTIONARY[] = "Default Dictionary EN.xml";
constexpr unsigned int DICTIONARY_ITEMS = 32;

// A counter that only marks the start of the container's telemetry.
void createNullFeedCounter(ITraceChannel* channel)
{
    unsigned char counter = 0;
    if (channel->CreateCounter("TRAP/Null Feed  %", 0, 100, 100, false, &counter))
        channel->AddSample(counter, 0);
}

BVRESULT reconfigure(ITraceChannel* channel, CMetaString const& configuration)
{
    if (!channel)
        return BV_OK;
    return channel->Reconfigure(configuration) ? BV_OK : BV_FAIL;
}

}  // namespace

// Each step needs the one before; when one fails the container runs without
// tracing. The library, once loaded, stays loaded until the container goes.
void CAssemblyContainer::setUpTrace(CMetaString const& configuration, bool atConstruction)
{
    if (!m_TraceLibrary) {
        P7Handle* library = nullptr;
        if (P7Initialize(&library, CMetaString("./")) != BV_OK || !library)
            return;
        m_TraceLibrary.reset(library);
    }
    ITraceNode* node = nullptr;
    P7CreateTraceNode(m_TraceLibrary.get(), configuration, &node, 0);
    if (!node)
        return;
    m_TraceNode = CRefHolder<ITraceNode>(node);
    ITraceChannel* channel = nullptr;
    P7CreateTraceChannel(m_TraceLibrary.get(), node, CMetaString(TRACE_CHANNEL_NAME), &channel);
    if (!channel)
        return;
    m_TraceChannel.store(channel);
    if (atConstruction)
        trace(BV_TRACE_DEBUG, __LINE__, "Constructor", "BV : AssemblyContainer::Constructor");
    createNullFeedCounter(channel);
}

// Channel first: it holds its node, and both live in the library's code.
void CAssemblyContainer::releaseTrace()
{
    if (ITraceChannel* channel = m_TraceChannel.exchange(nullptr))
        channel->Release();
    m_TraceNode.reset();
    m_TraceLibrary.reset();
}

// An existing channel is reconfigured in place and never replaced: the load
// monitor, the component container and the components may hold it and trace
// on their own threads at any moment, and the library's code must stay
// mapped under them. Only a container that has no channel yet (none can be
// held then) makes one from the text.
BVRESULT CAssemblyContainer::put_TraceConfig(CMetaString const& configuration)
{
    ITraceChannel* channel = m_TraceChannel.load();
    if (m_Document)
        return reconfigure(channel, configuration);
    if (channel) {
        BVRESULT const result = reconfigure(channel, configuration);
        createNullFeedCounter(channel);
        return result;
    }
    m_TraceNode.reset();
    setUpTrace(configuration, false);
    return BV_OK;
}

BVRESULT CAssemblyContainer::put_TraceDestination(CMetaString const& destination)
{
    if (m_Document)
        return reconfigure(m_TraceChannel.load(), destination);
    m_TraceConfiguration = CMetaString(DESTINATION_PREFIX) + destination;
    return put_TraceConfig(m_TraceConfiguration);
}

// The destination as the stored configuration names it: up to the first
// white space and at most 32 characters.
BVRESULT CAssemblyContainer::get_TraceDestination(CMetaString& destination)
{
    destination = CMetaString("");
    if (m_TraceConfiguration.isEmpty())
        return BV_OK;
    char scanned[33] = {};
    if (std::sscanf(text(m_TraceConfiguration), "dummy /P7.Addr=%32s", scanned) == 1)
        destination = CMetaString(scanned);
    return BV_OK;
}

// Dictionary ------------------------------------------------------------------

void CAssemblyContainer::makeDictionaryParameter()
{
    m_DictionaryParameter = std::make_unique<BV_ENUM>(
        0UL, nullptr, CMetaString(DICTIONARY_PARAMETER), 0, 0, DICTIONARY_ITEMS);
    CMetaString const empty("");
    CMetaString const first(DEFAULT_DICTIONARY);
    for (unsigned int i = 0; i < DICTIONARY_ITEMS; ++i) {
        CMetaString const& itemText = i == 0 ? first : empty;
        m_DictionaryParameter->setItem(i, 1, i, itemText, itemText);
    }
}

BVRESULT CAssemblyContainer::put_Dictionary(CMetaString const& name)
{
    m_DictionaryFileName = name;
    if (name.isEmpty()) {
        trace(BV_TRACE_DEBUG, __LINE__, "put_Dictionary", "BV : AC : Dictionary File Name == ''");
        return BV_OK;
    }
    m_DictionaryStorage.reset();
    CMetaString path = name;
    m_DictionaryStorage = CRefHolder<IXmlStorage>(CreateXmlStorage(path));
    ApplyDictionary();
    m_DictionaryParameter->put_Text(name);
    return BV_OK;
}

BVRESULT CAssemblyContainer::ApplyDictionary()
{
    if (!m_DictionaryStorage)
        return BV_OK;
    if (!haveComponentContainer("ApplyDictionary"))
        return BV_OK;
    void* raw = nullptr;
    m_ComponentContainer->QueryInterface(BVIID_IBaseTranslate, &raw);
    CRefHolder<IBaseTranslate> const translator(static_cast<IBaseTranslate*>(raw));
    if (!translator) {
        trace(BV_TRACE_ERROR, __LINE__, "ApplyDictionary",
              "BV : AC : IID_IBaseTranslate - NO INTERFACE");
        return BV_OK;
    }
    XmlEntryRef root;
    m_DictionaryStorage->GetRoot(root.receive());
    if (root)
        translator->Translate(root.get());
    else
        trace(BV_TRACE_ERROR, __LINE__, "ApplyDictionary", "BV : AC : Locale XML root == NULL");
    return BV_OK;
}
