// The container's life cycle, selection and engine events over projects
// whose assemblies need no component library.

#include <unistd.h>

#include "AssemblyContainerTestSupport.h"
#include "bv/ControlCommand.h"
#include "bv/IBaseTranslate.h"
#include "bv/IBranchStat.h"
#include "bv/EngineEvents.h"

using namespace actest;

namespace {

// Two assemblies without members; "Main" has a segment with two profiles.
constexpr char EMPTY_PROJECT[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Project>
  <AssemblyContainerSection>
    <SelectedAssembly Name="Main"/>
  </AssemblyContainerSection>
  <AssemblySection>
    <Assembly Name="Main">
      <ProfileList>
        <Segment Name="Mode" Scope="Local" CurrentProfileName="Fast" CurrentProfileKind="Mode">
          <Profile Kind="Mode"/>
        </Segment>
      </ProfileList>
      <MemberList/>
    </Assembly>
    <Assembly Name="Other">
      <MemberList/>
    </Assembly>
  </AssemblySection>
  <ComponentsSection/>
  <ProfilesSection>
    <Profile Name="None" Kind="None">
      <Group Name="Template" Link="None" AccessFlags="8">
        <Property Name="Level" AccessFlags="8" Current="1" Default="1"/>
      </Group>
    </Profile>
    <Profile Name="Fast" Kind="Mode"/>
    <Profile Name="Slow" Kind="Mode"/>
  </ProfilesSection>
  <ConfigurationSection/>
</Project>
)";

using Events = std::vector<unsigned int>;

// Whether the container hands out the interface; the reference is dropped
// through the interface's own type.
template <class T>
bool answers(IAssemblyContainer* container, __BVIID__ iid)
{
    // A BV_OK answer with a null pointer also counts as not answering.
    void* raw = nullptr;
    if (container->QueryInterface(iid, &raw) != BV_OK || !raw)
        return false;
    static_cast<T*>(raw)->Release();
    return true;
}

// Short names for the event identifiers used in the expected sequences below.
constexpr unsigned int INIT_BEGIN = BV_EVENT_INIT_BEGIN;
constexpr unsigned int INIT_END = BV_EVENT_INIT_END;
constexpr unsigned int BUILD_BEGIN = BV_EVENT_BUILD_BEGIN;
constexpr unsigned int BUILD_END = BV_EVENT_BUILD_END;
constexpr unsigned int SELECTED = BV_EVENT_ASSEMBLY_SELECTED;

class LifeCycle : public ContainerTest
{
protected:
    // Loads EMPTY_PROJECT through useProject and asserts that Initialize succeeds; the returned
    // path is kept for tests that read the file back.
    void initialize()
    {
        m_ProjectPath = useProject(EMPTY_PROJECT);
        ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    }

    // The selected assembly's name as a std::string.
    std::string assembly()
    {
        CMetaString name;
        m_Container->get_Assembly(name);
        return str(name);
    }

    std::string m_ProjectPath;
};

// Before Initialize, and after UnInitialize, everything that needs the
// project answers as the interface says and traces what is missing.
TEST_F(LifeCycle, WithoutAProjectOperationsFailWithTheirOwnResults)
{
    // The same table runs twice: once before any Initialize, and once after the Initialize and
    // UnInitialize pair that ends the first pass.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "before Initialize" : "after UnInitialize");
        IAssemblyContainer* const c = m_Container.get();
        CMetaString text;
        // value and out are set beforehand, so the checks after the table show that failing calls
        // left value alone and cleared out.
        int value = 7;
        void* out = &value;
        __BV_CONTROL_COMMAND command;
        // Each row calls its method while the array is built, so the calls run in row order and
        // their results are checked afterwards; UnInitialize, the final row, also answers BV_OK
        // with nothing loaded.
        struct
        {
            char const* what;
            BVRESULT result;
            BVRESULT expected;
        } const cases[] = {
            {"StoreState", c->StoreState(nullptr), BV_FAIL},
            {"Start", c->Start(0, ms("Decode")), BV_FAIL},
            {"Stop", c->Stop(0, ms("Decode")), BV_FAIL},
            {"Command", c->Command(&command, 1), BV_FAIL},
            {"QueryComponentInterface", c->QueryComponentInterface(BVIID_IBaseComponent, &out),
             BV_NOTIMPL},
            {"QueryComponentInterfaceByName",
             c->QueryComponentInterfaceByName(ms("Source"), BVIID_IBaseComponent, &out), BV_FAIL},
            {"get_BranchState", c->get_BranchState(ms("Decode"), &value), BV_NOTIMPL},
            {"get_Assembly", c->get_Assembly(text), BV_FAIL},
            {"put_Assembly", c->put_Assembly(ms("Main")), BV_FAIL},
            {"get_Profile", c->get_Profile(ms("Mode"), text), BV_FAIL},
            {"put_Profile", c->put_Profile(ms("Mode"), ms("Slow")), BV_FAIL},
            {"get_FirstAssembly", c->get_FirstAssembly(text), BV_FAIL},
            {"get_FirstProfile", c->get_FirstProfile(ms("Mode"), text), BV_FAIL},
            {"copy_ProfileEntry", c->copy_ProfileEntry(text, text, ms("Copy")), BV_FAIL},
            {"ReloadAssemblySelection", c->ReloadAssemblySelection(), BV_OK},
            {"ReInitialize", c->ReInitialize(nullptr), BV_FAIL},
            {"get_ComponentParameter", c->get_ComponentParameter(ms("Source"), ms("Rate"), &value),
             BV_FAIL},
            {"put_ComponentParameterDefaultText",
             c->put_ComponentParameterDefaultText(ms("Source"), ms("Mode"), ms("x")), BV_NOTIMPL},
            {"ShowPropertyPage", c->ShowPropertyPage(), BV_OK},
            {"UnInitialize", c->UnInitialize(nullptr), BV_OK},
        };
        for (auto const& row : cases)
            EXPECT_EQ(row.result, row.expected) << row.what;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(value, 7);
        // Each failing call traces the name of the object it lacked; a sample of those messages is
        // checked.
        EXPECT_TRUE(traced("Start: BV : AC : Component Container == NULL"));
        EXPECT_TRUE(
            traced("StoreState: BV : AC : Storage File Name == '' or Component Container == NULL"));
        EXPECT_TRUE(traced("get_Assembly: BV : AC : XML Storage == NULL"));
        EXPECT_TRUE(traced("get_Profile: BV : AC : Base Assembly Engine == NULL"));
        EXPECT_TRUE(traced("ShowPropertyPage: BV : AC : ShowPropertyPage() NOT IMPLEMENTED"));
        // Loads and unloads the project so that the second pass sees the state after UnInitialize.
        initialize();
        m_Container->UnInitialize(nullptr);
    }
}

TEST_F(LifeCycle, AnswersItsOwnInterfacesAndPassesTheRestOn)
{
    void* out = nullptr;
    // A null out pointer is refused outright.
    EXPECT_EQ(m_Container->QueryInterface(BVIID_IAssemblyContainer, nullptr), BV_FAIL);
    ASSERT_EQ(m_Container->QueryInterface(BVIID_IAssemblyContainer, &out), BV_OK);
    EXPECT_EQ(out, m_Container.get());
    // The holder's reference, the one just taken, and this AddRef.
    EXPECT_EQ(m_Container->AddRef(), 3u);
    m_Container->Release();
    m_Container->Release();

    // Asking for IQueryInterface must give the container's own IQueryInterface base as the
    // identity pointer.
    Ref<IQueryInterface> identity;
    ASSERT_EQ(m_Container->QueryInterface(BVIID_IQueryInterface,
                                          reinterpret_cast<void**>(identity.receive())),
              BV_OK);
    EXPECT_EQ(identity.get(), static_cast<IQueryInterface*>(m_Container.get()));
    EXPECT_TRUE(channelOf(m_Container.get()));
    EXPECT_TRUE(answers<IEventSubscription>(m_Container.get(), BVIID_IEventSubscription));
    EXPECT_TRUE(answers<IEventSink>(m_Container.get(), BVIID_IEventSink));

    // Anything else belongs to the component container, once there is one.
    out = &out;
    EXPECT_EQ(m_Container->QueryInterface(BVIID_IBranchStat, &out), BV_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(traced("QueryInterface: BV : AC : Component Container == NULL"));
    // After Initialize such queries reach the component container, which answers an interface it
    // lacks with BV_NOINTERFACE rather than BV_FAIL.
    initialize();
    EXPECT_TRUE(answers<IBranchStat>(m_Container.get(), BVIID_IBranchStat));
    EXPECT_TRUE(answers<IComponentContainer>(m_Container.get(), BVIID_IComponentContainer));
    EXPECT_TRUE(answers<IBaseTranslate>(m_Container.get(), BVIID_IBaseTranslate));
    EXPECT_EQ(m_Container->QueryInterface(BVIID_IIoObjectList, &out), BV_NOINTERFACE);
}

TEST_F(LifeCycle, NamesOwnerAndStorageFileNameAreKept)
{
    CMetaString text;
    // These are the container's values before any project is loaded.
    m_Container->get_Name(text);
    EXPECT_EQ(str(text), "AssemblyContainer");
    m_Container->get_Branch(text);
    EXPECT_EQ(str(text), "All");
    m_Container->get_StorageFileName(text);
    EXPECT_EQ(str(text), "ActiveProfile.xml");
    m_Container->put_DisplayText(ms("Decoder"));
    m_Container->get_DisplayText(text);
    EXPECT_EQ(str(text), "Decoder");

    // A second container acts as the owner and is held by the Ref for the whole test.
    Ref<IAssemblyContainer> owner = newContainer();
    IQueryInterface* held = nullptr;
    EXPECT_EQ(m_Container->get_Owner(&held), BV_OK);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(m_Container->put_Owner(owner.get()), BV_OK);
    // Setting the same owner twice must not take a second reference, as the count after get_Owner
    // shows.
    EXPECT_EQ(m_Container->put_Owner(owner.get()), BV_OK);
    ASSERT_EQ(m_Container->get_Owner(&held), BV_OK);
    EXPECT_EQ(held, static_cast<IQueryInterface*>(owner.get()));
    // Ours, the container's single one and the one get_Owner handed out.
    EXPECT_EQ(held->Release(), 2u);
    // Clearing the owner drops the container's reference and leaves only ours, so AddRef then
    // answers 2.
    EXPECT_EQ(m_Container->put_Owner(nullptr), BV_OK);
    EXPECT_EQ(owner->AddRef(), 2u);
    owner->Release();
}

TEST_F(LifeCycle, InitializeRaisesBuildEventsInsideItsOwnPair)
{
    EventRecorder const events(m_Container.get());
    initialize();
    auto const all = events.events();
    // The build pair sits inside the init pair, and both build events carry the assembly name as
    // their text.
    ASSERT_EQ(events.identifiers(), (Events{INIT_BEGIN, BUILD_BEGIN, BUILD_END, INIT_END}));
    EXPECT_EQ(all[1].text, "Main");
    EXPECT_EQ(all[2].text, "Main");
    EXPECT_EQ(assembly(), "Main");
    EXPECT_TRUE(traced("Initialize: BV : AssemblyContainer::Initialize()"));
}

struct InitializeFailure
{
    char const* what;
    char const* content;  // null: the storage file name is empty
    char const* message;
};

TEST_F(LifeCycle, AProjectThatCannotBeReadBuildsNothing)
{
    // The first message is followed by the quoted path; the empty-name case has no path and so no
    // closing quote, as the check below assembles.
    InitializeFailure const cases[] = {
        {"not XML", "this is not <XML", "Initialize: BV : AC : failed to create xml storage '"},
        {"empty name", nullptr, "Initialize: BV : AC : m_wcStorageFileName == ''"},
    };
    for (InitializeFailure const& c : cases) {
        EventRecorder const events(m_Container.get());
        std::string path;
        if (c.content)
            path = useProject(c.content, "broken.txt");
        else
            m_Container->put_StorageFileName(CMetaString(""));
        EXPECT_EQ(m_Container->Initialize(nullptr), BV_FAIL) << c.what;
        EXPECT_TRUE(traced(c.message + path + (c.content ? "'" : ""))) << c.what << traces();
        // No event at all is raised when the project cannot be read, not even the init begin.
        EXPECT_TRUE(events.identifiers().empty()) << c.what;
        CMetaString text;
        EXPECT_EQ(m_Container->get_Assembly(text), BV_FAIL) << c.what;
    }
}

TEST_F(LifeCycle, ARelativeStorageFileNameIsFoundInTheCurrentDirectory)
{
    m_Scratch.write("relative.xml", EMPTY_PROJECT);
    // getcwd with a null buffer allocates its result, which is freed once the directory has been
    // restored.
    char* const previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(m_Scratch.path().c_str()), 0);
    m_Container->put_StorageFileName(ms("relative.xml"));
    // Initialize must find the relative name in the new current directory.
    EXPECT_EQ(m_Container->Initialize(nullptr), BV_OK);
    EXPECT_EQ(assembly(), "Main");
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
}

// One put_Assembly call per row, with the events it must raise and the assembly selected after it;
// rows run in order against one container, so each row starts from the previous row's selection.
struct SelectionCase
{
    char const* what;
    char const* name;
    bool succeeds;
    Events events;
    char const* selectedAfter;
};

// 0x8000 closes every switch that reached the document; a rebuild happens
// only when the assembly changes.
TEST_F(LifeCycle, AssemblySwitchesEndWithTheSelectionEvent)
{
    initialize();
    // Names are compared with their case, so "other" fails like "Missing" and "Other" stays
    // selected; failed switches still end with the selection event.
    SelectionCase const cases[] = {
        {"the selected one", "Main", true, {SELECTED}, "Main"},
        {"another one",
         "Other",
         true,
         {INIT_BEGIN, BUILD_BEGIN, BUILD_END, INIT_END, SELECTED},
         "Other"},
        {"an unknown one", "Missing", false, {SELECTED}, "Other"},
        {"one that differs in case", "other", false, {SELECTED}, "Other"},
        {"back", "Main", true, {INIT_BEGIN, BUILD_BEGIN, BUILD_END, INIT_END, SELECTED}, "Main"},
    };
    for (SelectionCase const& c : cases) {
        EventRecorder const events(m_Container.get());
        BVRESULT const result = m_Container->put_Assembly(ms(c.name));
        EXPECT_EQ(result == BV_OK, c.succeeds) << c.what;
        EXPECT_EQ(events.identifiers(), c.events) << c.what;
        EXPECT_EQ(assembly(), c.selectedAfter) << c.what;
    }
}

TEST_F(LifeCycle, ReInitializeNestsTheRebuildsPairInItsOwn)
{
    initialize();
    EventRecorder const events(m_Container.get());
    // ReInitialize wraps a full rebuild whose own init pair nests inside the outer one.
    EXPECT_EQ(m_Container->ReInitialize(nullptr), BV_OK);
    EXPECT_EQ(events.identifiers(),
              (Events{INIT_BEGIN, INIT_BEGIN, BUILD_BEGIN, BUILD_END, INIT_END, INIT_END}));
}

TEST_F(LifeCycle, ProfileChangesRebuildWithoutTheSelectionEvent)
{
    initialize();
    CMetaString profile;
    ASSERT_EQ(m_Container->get_Profile(ms("Mode"), profile), BV_OK);
    EXPECT_EQ(str(profile), "Fast");
    // Rows run in order: "Slow" switches, "Unlisted" still rebuilds and answers BV_OK but keeps
    // "Slow" and traces the missing segment, and "Fast" switches back.
    struct
    {
        char const* profile;
        char const* selectedAfter;
        bool notFound;
    } const cases[] = {
        {"Slow", "Slow", false}, {"Unlisted", "Slow", true}, {"Fast", "Fast", false}};
    for (auto const& c : cases) {
        EventRecorder const events(m_Container.get());
        EXPECT_EQ(m_Container->put_Profile(ms("Mode"), ms(c.profile)), BV_OK) << c.profile;
        EXPECT_EQ(events.identifiers(), (Events{INIT_BEGIN, BUILD_BEGIN, BUILD_END, INIT_END}))
            << c.profile;
        m_Container->get_Profile(ms("Mode"), profile);
        EXPECT_EQ(str(profile), c.selectedAfter);
        EXPECT_EQ(
            traced(std::string("BV : AC : Segment for Profile '") + c.profile + "' not found"),
            c.notFound);
    }
}

TEST_F(LifeCycle, EnumeratesTheProjectThroughTheModel)
{
    initialize();
    std::vector<std::string> assemblies;
    CMetaString name;
    // Each enumeration stops at the first non-OK answer; only profiles of the segment's kind,
    // "Mode", are listed, so "None" is left out.
    for (BVRESULT r = m_Container->get_FirstAssembly(name); r == BV_OK;
         r = m_Container->get_NextAssembly(name))
        assemblies.push_back(str(name));
    EXPECT_EQ(assemblies, (std::vector<std::string>{"Main", "Other"}));
    std::vector<std::string> profiles;
    for (BVRESULT r = m_Container->get_FirstProfile(ms("Mode"), name); r == BV_OK;
         r = m_Container->get_NextProfile(name))
        profiles.push_back(str(name));
    EXPECT_EQ(profiles, (std::vector<std::string>{"Fast", "Slow"}));
    ASSERT_EQ(m_Container->get_FirstSegment(name), BV_OK);
    EXPECT_EQ(str(name), "Mode");
}

// Only StoreState writes the file; selection changes stay in memory until
// then, and a fresh container reads them back.
TEST_F(LifeCycle, SelectionsReachTheFileOnlyThroughStoreState)
{
    initialize();
    // The file is read before the changes, so the comparison proves put_Assembly and
    // copy_ProfileEntry wrote nothing to it.
    std::string const original = TempDirectory::read(m_ProjectPath);
    ASSERT_EQ(m_Container->put_Assembly(ms("Other")), BV_OK);
    // With empty source names the copy still succeeds, and StoreState later writes it as a profile
    // "Copy" of kind None.
    ASSERT_EQ(m_Container->copy_ProfileEntry(CMetaString(""), CMetaString(""), ms("Copy")), BV_OK);
    EXPECT_EQ(TempDirectory::read(m_ProjectPath), original);

    ASSERT_EQ(m_Container->StoreState(nullptr), BV_OK);
    std::string const stored = TempDirectory::read(m_ProjectPath);
    EXPECT_NE(stored.find("<SelectedAssembly Name=\"Other\""), std::string::npos) << stored;
    // StoreState also writes a "Dictionary XML" entry that EMPTY_PROJECT did not have.
    EXPECT_NE(stored.find("Name=\"Dictionary XML\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("<Profile Name=\"Copy\" Kind=\"None\""), std::string::npos) << stored;
    m_Container->UnInitialize(nullptr);

    // A fresh container reading the stored file must come up with the stored selection.
    Ref<IAssemblyContainer> fresh = newContainer();
    fresh->put_TraceDestination(ms("none"));
    fresh->put_StorageFileName(ms(m_ProjectPath));
    ASSERT_EQ(fresh->Initialize(nullptr), BV_OK);
    CMetaString name;
    fresh->get_Assembly(name);
    EXPECT_EQ(str(name), "Other");
    fresh->UnInitialize(nullptr);
}

TEST_F(LifeCycle, StoreStateWithoutAConfigurationSectionStillSaves)
{
    std::string project = EMPTY_PROJECT;
    // 26 is the length of the removed line: two spaces, the 23 characters of the tag and the
    // newline.
    project.replace(project.find("  <ConfigurationSection/>\n"), 26, "");
    m_ProjectPath = useProject(project);
    ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    ASSERT_EQ(m_Container->put_Assembly(ms("Other")), BV_OK);
    EXPECT_EQ(m_Container->StoreState(nullptr), BV_OK);
    // Without the section StoreState traces that it is absent and still writes the selection.
    EXPECT_TRUE(traced("StoreState: BV : AC : XML : <ConfigurationSection> not found"));
    EXPECT_NE(TempDirectory::read(m_ProjectPath).find("<SelectedAssembly Name=\"Other\""),
              std::string::npos);
}

TEST_F(LifeCycle, AStoreThatCannotReachTheDiskIsReported)
{
    initialize();
    // The folder does not exist in the scratch directory, so the write fails and StoreState
    // reports BV_FAIL.
    m_Container->put_StorageFileName(ms(m_Scratch.path("missing-folder/project.xml")));
    EXPECT_EQ(m_Container->StoreState(nullptr), BV_FAIL);
}

TEST_F(LifeCycle, InitializeAgainReplacesTheLoadedProject)
{
    initialize();
    ASSERT_EQ(m_Container->put_Assembly(ms("Other")), BV_OK);
    EventRecorder const events(m_Container.get());
    // Initializing a loaded container raises one plain init pair, not the nested pair ReInitialize
    // gives.
    ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    // The document is read anew: the unsaved switch is gone.
    EXPECT_EQ(assembly(), "Main");
    EXPECT_EQ(events.identifiers(), (Events{INIT_BEGIN, BUILD_BEGIN, BUILD_END, INIT_END}));
}

}  // namespace
