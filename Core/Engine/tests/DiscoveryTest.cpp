/*
 * Tests the assembly container's discovery listing, with each test making a container through the
 * engine factory as a host does. Loading a project yields an IBvDiscovery that lists component
 * classes and assemblies in document order, while trace lines for every entry and pin go to
 * standard error. That output is captured and parsed into level, function and message records of
 * the "Brevant" channel. The tests then cover indexes outside the lists, held descriptors
 * outliving Clear and the container, Load adding until Clear, failing Loads leaving state as it
 * was, where Save writes, QueryInterface identity and reference counts, and listing without the
 * trace library.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "BvDiscovery.h"
#include "EngineTestSupport.h"
#include "MetaString.h"
#include "bv/ComponentFactory.h"
#include "bv/IBvDiscovery.h"

namespace {

namespace fs = std::filesystem;
using bvdiscovery::BvReleasePtr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The counts the tests expect (four component classes, three assemblies) come from this project.
std::string const PROJECT = BV_TEST_DISCOVERY_DIR "/two-assemblies.xml";

// One line of the container's channel: "<date> <time> <LEVEL> Brevant
// <unit>:<line> <function>: <message>".
struct TraceRecord
{
    std::string level;
    std::string function;
    std::string message;

    // Date, time and call site are left out, so records compare equal across runs.
    bool operator==(TraceRecord const& other) const
    {
        return level == other.level && function == other.function && message == other.message;
    }
};

std::ostream& operator<<(std::ostream& out, TraceRecord const& record)
{
    return out << record.level << " " << record.function << ": \"" << record.message << "\"";
}

// The records of the "Brevant" channel in the captured standard error, which
// is where a node made with an empty configuration writes.
std::vector<TraceRecord> brevantRecords(std::string const& output)
{
    std::vector<TraceRecord> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string date, time, level, channel, site, rest;
        // Reads five blank-separated fields; any line whose fourth field is not "Brevant" belongs
        // to another channel and is skipped.
        fields >> date >> time >> level >> channel >> site;
        if (channel != "Brevant")
            continue;
        std::getline(fields, rest);
        rest.erase(0, 1);  // the blank after the call site; the message keeps its own
        // The function is everything before the first ": " and the message everything after it, so
        // a message may itself contain ": ".
        size_t const colon = rest.find(": ");
        records.push_back({level, rest.substr(0, colon), rest.substr(colon + 2)});
    }
    return records;
}

TraceRecord debug(char const* function, char const* message)
{
    return {"DEBUG", function, message};
}

// Makes the container through the engine's factory, as a host does.
BvReleasePtr<IBvInitialize> createContainer()
{
    // The factory's object comes with one reference; QueryInterface adds another for IBvInitialize
    // and the Release drops the factory's, so the returned holder owns the only one. A failing
    // factory gives null, and a failing QueryInterface leaves initialize null, so the holder is
    // null too.
    IQueryInterface* object = nullptr;
    if (BVComponentFactory(BVCID(CMetaString("CID_CBvAssemblyContainer")), &object) != BV_OK ||
        !object)
        return nullptr;
    void* initialize = nullptr;
    object->QueryInterface(BVIID_IBvInitialize, &initialize);
    object->Release();
    return BvReleasePtr<IBvInitialize>(static_cast<IBvInitialize*>(initialize));
}

int componentCount(IBvInitialize* container)
{
    // -1 tells apart a container without the discovery interface from one that lists nothing; it
    // also stays when the getter leaves count untouched.
    void* raw = nullptr;
    if (container->QueryInterface(BVIID_IBvDiscovery, &raw) != BV_OK)
        return -1;
    BvReleasePtr<IBvDiscovery> const discovery(static_cast<IBvDiscovery*>(raw));
    int count = -1;
    discovery->get_RefComponentCount(&count);
    return count;
}

int assemblyCount(IBvInitialize* container)
{
    void* raw = nullptr;
    if (container->QueryInterface(BVIID_IBvDiscovery, &raw) != BV_OK)
        return -1;
    BvReleasePtr<IBvDiscovery> const discovery(static_cast<IBvDiscovery*>(raw));
    int count = -1;
    discovery->get_AssemblyCount(&count);
    return count;
}

// The content of a file; empty when there is none.
std::string fileText(std::string const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Enters a directory for a scope.
class ScopedCurrentDirectory
{
public:
    // The old directory is recorded before the change; fs::current_path throws if the directory
    // cannot be entered.
    explicit ScopedCurrentDirectory(std::string const& path) : m_Old(fs::current_path())
    {
        fs::current_path(path);
    }
    ~ScopedCurrentDirectory()
    {
        // The destructor uses the error_code overload so that it cannot throw while going back.
        std::error_code ignored;
        fs::current_path(m_Old, ignored);
    }
    ScopedCurrentDirectory(ScopedCurrentDirectory const&) = delete;
    ScopedCurrentDirectory& operator=(ScopedCurrentDirectory const&) = delete;

private:
    fs::path m_Old;
};

class Discovery : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Container = createContainer();
        ASSERT_NE(m_Container, nullptr);
    }

    // Loads path, expecting result, and answers the container's trace output.
    std::string load(IBvInitialize* container, std::string const& path, BVRESULT result,
                     IBvDiscovery** discovery = nullptr)
    {
        // Capturing starts before Load, so every trace line the call writes ends up in the
        // returned text; discovery may be null when the caller wants no listing.
        CaptureStderr();
        EXPECT_EQ(container->Load(CMetaString(path.c_str()), discovery), result) << path;
        return GetCapturedStderr();
    }

    BvReleasePtr<IBvDiscovery> loadProject()
    {
        IBvDiscovery* discovery = nullptr;
        // The trace text is dropped here; only the listing matters.
        load(m_Container.get(), PROJECT, BV_OK, &discovery);
        return BvReleasePtr<IBvDiscovery>(discovery);
    }

    // The engine names the directory of the trace library by the variable
    // "./", which no environment has unless we set it.
    ScopedEnv m_TraceDirectory{"./", BV_TEST_P7_DIR};
    BvReleasePtr<IBvInitialize> m_Container;
};

struct ExpectedComponent
{
    char const* name;
    char const* classId;
    char const* module;
    char const* path;
};

// Entries follow document order. The paths are compared verbatim, so the descriptor keeps "$(...)"
// text as written and does not expand it.
ExpectedComponent const COMPONENTS[] = {
    {"Receiver", "CID_CRtpReceiver", "RtpReceiver", "/nonexistent/bv-discovery-libs"},
    {"Device", "CID_CYaroLumoDecControl", "DecBoard", "$(BV_DISCOVERY_LIBS)/lib"},
    {"Served", "CID_CBvTestServed", "BvTestServing", "$(BV_TEST_PLUGINS)"},
    {"Bare", "", "", ""},  // another tag, no attributes but its name
};

char const* const ASSEMBLIES[] = {"Decode", "Loopback", "Odd tag"};

TEST_F(Discovery, ListsEveryComponentClassAndAssemblyInDocumentOrder)
{
    BvReleasePtr<IBvDiscovery> const discovery = loadProject();
    ASSERT_NE(discovery, nullptr);

    int count = -1;
    EXPECT_EQ(discovery->get_RefComponentCount(&count), BV_OK);
    ASSERT_EQ(count, static_cast<int>(std::size(COMPONENTS)));
    // Each descriptor's number equals its position; the reserved members answer zero, empty text
    // and BV_NOTIMPL.
    for (int index = 0; index < count; ++index) {
        SCOPED_TRACE(index);
        IBvRefComponentDiscovery* raw = nullptr;
        EXPECT_EQ(discovery->get_RefComponentAt(index, &raw), BV_OK);
        BvReleasePtr<IBvRefComponentDiscovery> const component(raw);
        ASSERT_NE(component, nullptr);
        ExpectedComponent const& expected = COMPONENTS[index];
        EXPECT_EQ(component->getNumber(), index);
        EXPECT_STREQ(component->getName().charArray(), expected.name);
        EXPECT_STREQ(component->getClassId().charArray(), expected.classId);
        EXPECT_STREQ(component->getModule().charArray(), expected.module);
        EXPECT_STREQ(component->getPath().charArray(), expected.path);
        EXPECT_EQ(component->getReserved(), 0);
        EXPECT_TRUE(component->getReservedText().isEmpty());
        EXPECT_EQ(component->Reserved10(), BV_NOTIMPL);
        EXPECT_EQ(component->Reserved17(), BV_NOTIMPL);
    }

    EXPECT_EQ(discovery->get_AssemblyCount(&count), BV_OK);
    ASSERT_EQ(count, static_cast<int>(std::size(ASSEMBLIES)));
    for (int index = 0; index < count; ++index) {
        SCOPED_TRACE(index);
        IBvAssemblyDiscovery* raw = nullptr;
        EXPECT_EQ(discovery->get_AssemblyAt(index, &raw), BV_OK);
        BvReleasePtr<IBvAssemblyDiscovery> const assembly(raw);
        ASSERT_NE(assembly, nullptr);
        EXPECT_EQ(assembly->getNumber(), index);
        EXPECT_STREQ(assembly->getName().charArray(), ASSEMBLIES[index]);
        EXPECT_EQ(assembly->getReserved(), 0);
        EXPECT_TRUE(assembly->getReservedText().isEmpty());
        EXPECT_EQ(assembly->Reserved7(), BV_NOTIMPL);
        EXPECT_EQ(assembly->Reserved26(), BV_NOTIMPL);
    }

    EXPECT_EQ(discovery->Reserved5(), BV_NOTIMPL);
    EXPECT_EQ(discovery->Reserved12(), BV_NOTIMPL);
}

TEST_F(Discovery, TracesTheWholeListingWithThePinsOfEachComponent)
{
    std::string const output = load(m_Container.get(), PROJECT, BV_OK);
    // The whole trace in order: each component's inputs and outputs nest inside its <Component>
    // lines with an element count per list, and each section closes with its count. A component
    // with no pins still prints the opening and closing lines.
    std::vector<TraceRecord> const expected = {
        debug("listRefComponents", "BV : AC : <ComponentsSection>"),
        debug("CBvRefComponentDesc", "BV : RefComponent #0, 'CID_CRtpReceiver', "
                                     "'Receiver','RtpReceiver','/nonexistent/bv-discovery-libs'"),
        debug("listInputsAndOutputs", "BV :  <Component>"),
        debug("listInputsAndOutputs", "BV :   <Inputs>"),
        debug("CBvRefInputDesc", "BV :    Input #0, '4', 'Network'"),
        debug("CBvRefInputDesc", "BV :    Input #1, '5', 'Control'"),
        debug("listInputsAndOutputs", "BV :   </Inputs> : 2 elements"),
        debug("listInputsAndOutputs", "BV :   <Outputs>"),
        debug("CBvRefOutputDesc", "BV :    Output #0, '2', 'Video'"),
        debug("listInputsAndOutputs", "BV :   </Outputs> : 1 elements"),
        debug("listInputsAndOutputs", "BV :  </Component>"),
        debug("CBvRefComponentDesc", "BV : RefComponent #1, 'CID_CYaroLumoDecControl', "
                                     "'Device','DecBoard','$(BV_DISCOVERY_LIBS)/lib'"),
        debug("listInputsAndOutputs", "BV :  <Component>"),
        debug("listInputsAndOutputs", "BV :   <Inputs>"),
        debug("CBvRefInputDesc", "BV :    Input #0, '1', 'Video'"),
        // A pin of another tag is listed too, and without Index it is pin 0.
        debug("CBvRefInputDesc", "BV :    Input #1, '0', 'Audio'"),
        debug("listInputsAndOutputs", "BV :   </Inputs> : 2 elements"),
        debug("listInputsAndOutputs", "BV :   <Outputs>"),
        debug("CBvRefOutputDesc", "BV :    Output #0, '3', 'Status'"),
        debug("listInputsAndOutputs", "BV :   </Outputs> : 1 elements"),
        debug("listInputsAndOutputs", "BV :  </Component>"),
        debug("CBvRefComponentDesc", "BV : RefComponent #2, 'CID_CBvTestServed', "
                                     "'Served','BvTestServing','$(BV_TEST_PLUGINS)'"),
        debug("listInputsAndOutputs", "BV :  <Component>"),
        debug("listInputsAndOutputs", "BV :  </Component>"),
        debug("CBvRefComponentDesc", "BV : RefComponent #3, '', 'Bare','',''"),
        debug("listInputsAndOutputs", "BV :  <Component>"),
        debug("listInputsAndOutputs", "BV :  </Component>"),
        debug("listRefComponents", "BV : AC : </ComponentsSection> = 4 elements"),
        debug("listAssemblies", "BV : AC : <AssemblySection>"),
        debug("CBvAssemblyDesc", "BV : Assembly #0, 'Decode'"),
        debug("CBvAssemblyDesc", "BV : Assembly #1, 'Loopback'"),
        debug("CBvAssemblyDesc", "BV : Assembly #2, 'Odd tag'"),
        debug("listAssemblies", "BV : AC : </AssemblySection> = 3 elements"),
    };
    EXPECT_EQ(brevantRecords(output), expected) << output;
}

TEST_F(Discovery, ListingLoadsNoComponentLibrary)
{
    // Both variables point at real or resolvable places, so the library of "Served" could be
    // found; listing must still not try to load it.
    ScopedEnv const plugins("BV_TEST_PLUGINS", BV_TEST_PLUGIN_DIR);
    ScopedEnv const libraries("BV_DISCOVERY_LIBS", "/nonexistent");
    std::string const output = load(m_Container.get(), PROJECT, BV_OK);
    EXPECT_EQ(componentCount(m_Container.get()), 4);
    EXPECT_EQ(output.find("Unable to load Lib"), std::string::npos) << output;
    EXPECT_EQ(output.find("Unable to find symbol"), std::string::npos) << output;
    // The "Served" class names a library that exists: it must not be mapped.
    void* served = dlopen(BV_TEST_PLUGIN_DIR "/libBvTestServing.so", RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_EQ(served, nullptr);
    if (served)
        dlclose(served);
}

TEST_F(Discovery, PositionsOutsideTheListsGiveNoDescriptor)
{
    BvReleasePtr<IBvDiscovery> const discovery = loadProject();
    ASSERT_NE(discovery, nullptr);
    // 3 is just past the three assemblies but is the fourth component's position, so it is skipped
    // for components; 4 is past both lists.
    int const outside[] = {-1, 3, 4, 100, INT_MIN, INT_MAX};
    for (int index : outside) {
        SCOPED_TRACE(index);
        // The out pointer starts at a non-null value, so a null afterwards proves the call wrote
        // it; the call still answers BV_OK.
        IBvAssemblyDiscovery* assembly = reinterpret_cast<IBvAssemblyDiscovery*>(&assembly);
        EXPECT_EQ(discovery->get_AssemblyAt(index, &assembly), BV_OK);
        EXPECT_EQ(assembly, nullptr);
        if (index == 3)
            continue;  // a component exists there
        IBvRefComponentDiscovery* component =
            reinterpret_cast<IBvRefComponentDiscovery*>(&component);
        EXPECT_EQ(discovery->get_RefComponentAt(index, &component), BV_OK);
        EXPECT_EQ(component, nullptr);
    }
    // A null out pointer is accepted with BV_OK for every getter.
    EXPECT_EQ(discovery->get_AssemblyAt(0, nullptr), BV_OK);
    EXPECT_EQ(discovery->get_RefComponentAt(0, nullptr), BV_OK);
    EXPECT_EQ(discovery->get_AssemblyCount(nullptr), BV_OK);
    EXPECT_EQ(discovery->get_RefComponentCount(nullptr), BV_OK);
}

TEST_F(Discovery, AnEmptyContainerListsNothing)
{
    void* raw = nullptr;
    // The discovery interface is there before any Load, with both lists empty.
    ASSERT_EQ(m_Container->QueryInterface(BVIID_IBvDiscovery, &raw), BV_OK);
    BvReleasePtr<IBvDiscovery> const discovery(static_cast<IBvDiscovery*>(raw));
    EXPECT_EQ(componentCount(m_Container.get()), 0);
    EXPECT_EQ(assemblyCount(m_Container.get()), 0);
    IBvAssemblyDiscovery* assembly = reinterpret_cast<IBvAssemblyDiscovery*>(&assembly);
    EXPECT_EQ(discovery->get_AssemblyAt(0, &assembly), BV_OK);
    EXPECT_EQ(assembly, nullptr);
    // With no document loaded, Save fails whether it is given no path or an explicit one.
    EXPECT_EQ(m_Container->Save(CMetaString("")), BV_FAIL);
    EXPECT_EQ(m_Container->Save(CMetaString("/tmp/never-written.xml")), BV_FAIL);
}

TEST_F(Discovery, HeldDescriptorsOutliveClearAndTheContainer)
{
    BvReleasePtr<IBvDiscovery> discovery = loadProject();
    ASSERT_NE(discovery, nullptr);
    IBvAssemblyDiscovery* assembly = nullptr;
    ASSERT_EQ(discovery->get_AssemblyAt(1, &assembly), BV_OK);
    ASSERT_NE(assembly, nullptr);
    // The list's reference, the caller's, and this one.
    EXPECT_EQ(assembly->AddRef(), 3u);
    EXPECT_EQ(assembly->Release(), 2u);
    IBvRefComponentDiscovery* component = nullptr;
    ASSERT_EQ(discovery->get_RefComponentAt(1, &component), BV_OK);
    ASSERT_NE(component, nullptr);

    // Clear empties both lists and forgets the document, so Save without a path fails, yet the
    // held descriptor keeps its name and number.
    EXPECT_EQ(m_Container->Clear(), BV_OK);
    EXPECT_EQ(componentCount(m_Container.get()), 0);
    EXPECT_EQ(assemblyCount(m_Container.get()), 0);
    EXPECT_EQ(m_Container->Save(CMetaString("")), BV_FAIL);
    EXPECT_STREQ(assembly->getName().charArray(), "Loopback");
    EXPECT_EQ(assembly->getNumber(), 1);

    discovery.reset();
    // With discovery released first, this is the container's last reference; the descriptors stay
    // usable afterwards.
    m_Container.reset();  // the last reference: the container goes
    EXPECT_STREQ(component->getName().charArray(), "Device");
    EXPECT_STREQ(component->getClassId().charArray(), "CID_CYaroLumoDecControl");
    // Each final Release answers 0: the caller held the last reference and the descriptor goes
    // with it.
    EXPECT_EQ(assembly->Release(), 0u);
    EXPECT_EQ(component->Release(), 0u);
}

TEST_F(Discovery, LoadAddsToTheListsUntilCleared)
{
    load(m_Container.get(), PROJECT, BV_OK);
    // The second Load appends instead of replacing, doubling 4 and 3 to 8 and 6.
    load(m_Container.get(), PROJECT, BV_OK);
    EXPECT_EQ(componentCount(m_Container.get()), 8);
    EXPECT_EQ(assemblyCount(m_Container.get()), 6);

    EXPECT_EQ(m_Container->Clear(), BV_OK);
    // After Clear the lists start again from position 0, so the first entry is "Receiver" once
    // more.
    BvReleasePtr<IBvDiscovery> const discovery = loadProject();
    ASSERT_NE(discovery, nullptr);
    EXPECT_EQ(componentCount(m_Container.get()), 4);
    IBvRefComponentDiscovery* raw = nullptr;
    discovery->get_RefComponentAt(0, &raw);
    BvReleasePtr<IBvRefComponentDiscovery> const first(raw);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->getName().charArray(), "Receiver");
}

// A failing Load changes nothing: neither the lists nor where Save writes.
TEST_F(Discovery, FailingLoadReportsAndLeavesTheContainerAsItWas)
{
    TempDirectory const directory;
    std::string const copy = directory.path() + "/project.xml";
    fs::copy_file(PROJECT, copy);
    // A missing relative path is reported resolved against the current directory, which the
    // expected message needs.
    std::string const cwd = fs::current_path().string();
    struct Case
    {
        std::string path;
        std::string message;
    };
    // The cases are an empty path, a missing absolute file, a missing relative file, and a file
    // that is not XML.
    Case const cases[] = {
        {"", "BV : AC : strPath == ''"},
        {directory.path() + "/missing.xml",
         "BV : AC : failed to create xml storage '" + directory.path() + "/missing.xml'"},
        {"missing-relative.xml",
         "BV : AC : failed to create xml storage '" + cwd + "/missing-relative.xml'"},
        {BV_TEST_DISCOVERY_DIR "/not-xml.txt",
         "BV : AC : failed to create xml storage '" BV_TEST_DISCOVERY_DIR "/not-xml.txt'"},
    };
    for (Case const& failing : cases) {
        SCOPED_TRACE(failing.path);
        // The content before Load (empty for a missing file) shows afterwards that Save never
        // wrote to the failed path.
        std::string const before = fileText(failing.path);
        // A fresh container per case checks that a failing Load hands out no discovery and writes
        // exactly one ERROR record.
        BvReleasePtr<IBvInitialize> const empty = createContainer();
        ASSERT_NE(empty, nullptr);
        IBvDiscovery* discovery = nullptr;
        std::string const output = load(empty.get(), failing.path, BV_FAIL, &discovery);
        EXPECT_EQ(discovery, nullptr);
        std::vector<TraceRecord> const expected = {{"ERROR", "Load", failing.message}};
        EXPECT_EQ(brevantRecords(output), expected) << output;
        EXPECT_EQ(componentCount(empty.get()), 0);
        EXPECT_EQ(empty->Save(CMetaString("")), BV_FAIL);

        BvReleasePtr<IBvInitialize> const loaded = createContainer();
        ASSERT_NE(loaded, nullptr);
        load(loaded.get(), copy, BV_OK);
        // The failing Load comes after a good one; the lists and the target of Save must stay
        // those of the first.
        load(loaded.get(), failing.path, BV_FAIL);
        EXPECT_EQ(componentCount(loaded.get()), 4);
        EXPECT_EQ(assemblyCount(loaded.get()), 3);
        // The copy is removed first, so its reappearance proves Save without a path wrote back to
        // the file the good Load read.
        ASSERT_TRUE(fs::remove(copy));
        EXPECT_EQ(loaded->Save(CMetaString("")), BV_OK);
        EXPECT_TRUE(fs::exists(copy));
        // The file that failed to load is not written over.
        EXPECT_EQ(fileText(failing.path), before);
    }
}

TEST_F(Discovery, SaveWritesTheDocumentBackOrWhereItIsTold)
{
    TempDirectory const directory;
    fs::copy_file(PROJECT, directory.path() + "/project.xml");
    // Inside the temporary directory, the relative names below resolve there.
    ScopedCurrentDirectory const inside(directory.path());

    // The project is loaded by a relative name, and Save without a path writes back to that file.
    load(m_Container.get(), "project.xml", BV_OK);
    ASSERT_TRUE(fs::remove(directory.path() + "/project.xml"));
    EXPECT_EQ(m_Container->Save(CMetaString("")), BV_OK);
    EXPECT_EQ(m_Container->Save(CMetaString("relative.xml")), BV_OK);
    std::string const absolute = directory.path() + "/absolute.xml";
    EXPECT_EQ(m_Container->Save(CMetaString(absolute.c_str())), BV_OK);

    // Each written file loads again into a fresh container with the same four components and three
    // assemblies.
    for (char const* written : {"project.xml", "relative.xml", "absolute.xml"}) {
        SCOPED_TRACE(written);
        BvReleasePtr<IBvInitialize> const reader = createContainer();
        ASSERT_NE(reader, nullptr);
        load(reader.get(), directory.path() + "/" + written, BV_OK);
        EXPECT_EQ(componentCount(reader.get()), 4);
        EXPECT_EQ(assemblyCount(reader.get()), 3);
    }
    // A directory that does not exist makes Save fail.
    EXPECT_EQ(m_Container->Save(CMetaString("/nonexistent/dir/out.xml")), BV_FAIL);
}

// The interface pointer QueryInterface stored for iid, seen as its base.
IQueryInterface* asQueryInterface(__BVIID__ iid, void* out)
{
    // QueryInterface stores each interface as its own type in a void pointer, so it is cast back
    // to that type first and only then converted to the base. An unknown identifier gives null.
    switch (iid) {
    case BVIID_IQueryInterface:
        return static_cast<IQueryInterface*>(out);
    case BVIID_IBvInitialize:
        return static_cast<IBvInitialize*>(out);
    case BVIID_IBvDiscovery:
        return static_cast<IBvDiscovery*>(out);
    case BVIID_IBvRefComponentDiscovery:
        return static_cast<IBvRefComponentDiscovery*>(out);
    case BVIID_IBvAssemblyDiscovery:
        return static_cast<IBvAssemblyDiscovery*>(out);
    default:
        return nullptr;
    }
}

TEST_F(Discovery, EachObjectAnswersItsOwnInterfacesOnly)
{
    BvReleasePtr<IBvDiscovery> const discovery = loadProject();
    ASSERT_NE(discovery, nullptr);
    IBvRefComponentDiscovery* component = nullptr;
    discovery->get_RefComponentAt(0, &component);
    BvReleasePtr<IBvRefComponentDiscovery> const heldComponent(component);
    IBvAssemblyDiscovery* assembly = nullptr;
    discovery->get_AssemblyAt(0, &assembly);
    BvReleasePtr<IBvAssemblyDiscovery> const heldAssembly(assembly);
    ASSERT_NE(component, nullptr);
    ASSERT_NE(assembly, nullptr);

    struct Case
    {
        char const* what;
        IQueryInterface* object;
        std::vector<__BVIID__> own;
    };
    Case const cases[] = {
        {"container", m_Container.get(), {BVIID_IBvInitialize, BVIID_IBvDiscovery}},
        {"component", component, {BVIID_IBvRefComponentDiscovery}},
        {"assembly", assembly, {BVIID_IBvAssemblyDiscovery}},
    };
    // Identifiers the object does not support must answer BV_NOINTERFACE and a null out pointer,
    // whatever they are.
    __BVIID__ const asked[] = {0, 1, 2, 3, 4, 5, 6, 7, 25, 27, 29};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        void* identity = nullptr;
        // The IQueryInterface pointer serves as the object's identity; its reference is given back
        // at once because only the address is compared.
        ASSERT_EQ(c.object->QueryInterface(BVIID_IQueryInterface, &identity), BV_OK);
        static_cast<IQueryInterface*>(identity)->Release();
        for (__BVIID__ iid : asked) {
            SCOPED_TRACE(iid);
            bool const own = iid == BVIID_IQueryInterface ||
                             std::find(c.own.begin(), c.own.end(), iid) != c.own.end();
            // The out pointer starts non-null so that a refused request is seen to clear it.
            void* out = &out;
            ASSERT_EQ(c.object->QueryInterface(iid, &out), own ? BV_OK : BV_NOINTERFACE);
            if (!own) {
                EXPECT_EQ(out, nullptr);
                continue;
            }
            ASSERT_NE(out, nullptr);
            // Every interface of the object leads back to the same identity.
            IQueryInterface* const viaInterface = asQueryInterface(iid, out);
            ASSERT_NE(viaInterface, nullptr);
            void* again = nullptr;
            ASSERT_EQ(viaInterface->QueryInterface(BVIID_IQueryInterface, &again), BV_OK);
            EXPECT_EQ(again, identity);
            static_cast<IQueryInterface*>(again)->Release();
            viaInterface->Release();
        }
        // A null out pointer is refused with BV_FAIL and not ignored.
        EXPECT_EQ(c.object->QueryInterface(BVIID_IQueryInterface, nullptr), BV_FAIL);
    }
}

TEST_F(Discovery, FactoryContainerLivesAsLongAsAnyOfItsInterfaces)
{
    IQueryInterface* object = nullptr;
    ASSERT_EQ(BVComponentFactory(BVCID(CMetaString("CID_CBvAssemblyContainer")), &object), BV_OK);
    ASSERT_NE(object, nullptr);
    // AddRef returning 2 shows that the factory's object starts with one reference.
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    void* raw = nullptr;
    ASSERT_EQ(object->QueryInterface(BVIID_IBvInitialize, &raw), BV_OK);
    // QueryInterface added a reference, so releasing the factory's leaves 1, the IBvInitialize
    // one.
    EXPECT_EQ(object->Release(), 1u);  // the factory's reference
    IBvInitialize* initialize = static_cast<IBvInitialize*>(raw);

    IBvDiscovery* discovery = nullptr;
    load(initialize, PROJECT, BV_OK, &discovery);
    ASSERT_NE(discovery, nullptr);
    // The discovery that Load handed out holds the container, so releasing the initialize
    // reference leaves 1 and does not destroy it.
    EXPECT_EQ(initialize->Release(), 1u);  // the one Load handed out remains
    int count = 0;
    EXPECT_EQ(discovery->get_RefComponentCount(&count), BV_OK);
    EXPECT_EQ(count, 4);
    // Releasing the last interface brings the count to 0 and ends the container.
    EXPECT_EQ(discovery->Release(), 0u);
}

TEST_F(Discovery, WithoutTheTraceLibraryItListsSilently)
{
    TempDirectory const noLibrary;
    // The directory has no trace library; creation still succeeds and reports the missing library
    // on standard error.
    ScopedEnv const traceDirectory("./", noLibrary.path().c_str());
    CaptureStderr();
    BvReleasePtr<IBvInitialize> const silent = createContainer();
    std::string const creation = GetCapturedStderr();
    ASSERT_NE(silent, nullptr);
    EXPECT_NE(creation.find("Unable to load Lib " + noLibrary.path() + "/libp7.so"),
              std::string::npos)
        << creation;

    std::string const output = load(silent.get(), PROJECT, BV_OK);
    // Without the library no "BV :" line appears on standard error, whether Load succeeds or
    // fails, while the lists are still filled.
    EXPECT_EQ(output.find("BV :"), std::string::npos) << output;
    EXPECT_EQ(componentCount(silent.get()), 4);
    EXPECT_EQ(assemblyCount(silent.get()), 3);
    std::string const failure = load(silent.get(), "", BV_FAIL);
    EXPECT_EQ(failure.find("BV :"), std::string::npos) << failure;
}

}  // namespace
