// The project model over real project documents: listing and selection of
// assemblies, segments and profiles, profile editing written back through
// the storage, and the model's answers to broken projects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AssemblyContainerEngine200.h"
#include "EngineTestSupport.h"
#include "ProjectModelTestSupport.h"
#include "bv/IBaseComponent.h"

namespace {

// The fixture is parsed fresh in each test's SetUp and changes are only ever saved into the
// temporary directory, so one test's edits to the document never reach another test.
std::string const kFixture = std::string(BV_TEST_PROJECT_DIR) + "/decoder-like.xml";

// A model over the realistic project, driven as its owner does on load.
class DecoderProject : public ::testing::Test
{
protected:
    // ASSERT_TRUE only returns from SetUp, but gtest then skips the test body after a fatal
    // failure there, so no test runs with a null storage or root.
    void SetUp() override
    {
        CMetaString path(kFixture.c_str());
        m_Storage.reset(CreateXmlStorage(path));
        ASSERT_TRUE(m_Storage);
        // Every model call below receives this root entry; the fixture keeps the only owning
        // reference in m_Root.
        m_Root = rootOf(m_Storage.get());
        ASSERT_TRUE(m_Root);
    }

    // Initialisation sequence of the owner: selected assembly, list, select,
    // segments of the selection.
    void load()
    {
        // The order matters: the assembly list must exist before SelectAssembly can match the name
        // read from the document, and ListProfiles builds the segment list that the profile
        // queries in the tests read from.
        CMetaString selected;
        ASSERT_EQ(BV_OK, m_Model.read_SelectedAssembly(root(), selected));
        ASSERT_EQ(BV_OK, m_Model.ListAssemblies(root()));
        ASSERT_EQ(BV_OK, m_Model.SelectAssembly(selected));
        ASSERT_EQ(BV_OK, m_Model.ListProfiles(root(), selected));
    }

    // Unlike load, the name comes from the caller; the document is written last, so while
    // ListProfiles runs the document still names the previously selected assembly, which the
    // incompatible-profile test depends on.
    void switchTo(char const* assembly)
    {
        ASSERT_EQ(BV_OK, m_Model.put_Assembly(CMetaString(assembly)));
        ASSERT_EQ(BV_OK, m_Model.ListProfiles(root(), CMetaString(assembly)));
        ASSERT_EQ(BV_OK, m_Model.write_SelectedAssembly(root(), CMetaString(assembly)));
    }

    // Saves the document to a file and continues on a fresh load of it.
    void saveAndReload()
    {
        // The document is saved into the temporary directory rather than over the fixture, then
        // read back through a new storage, so the assertions that follow see only what was
        // persisted.
        std::string const file = m_Dir.path() + "/project.xml";
        ASSERT_EQ(BV_OK, m_Storage->Save(CMetaString(file.c_str())));
        // The root entry of the old document is released before its storage is replaced, so no
        // entry outlives the storage it came from.
        m_Root.reset();
        CMetaString path(file.c_str());
        m_Storage.reset(CreateXmlStorage(path));
        ASSERT_TRUE(m_Storage);
        m_Root = rootOf(m_Storage.get());
    }

    // Borrowed pointer; ownership stays with m_Root.
    IXmlEntry* root() const { return m_Root.get(); }

    // Members are constructed in declaration order and destroyed in reverse, so m_Trace exists
    // before m_Model takes its address and outlives it, and m_Root is released before m_Storage.
    TempDirectory m_Dir;
    RecordingTrace m_Trace;
    CAssemblyContainerEngine200 m_Model{&m_Trace};
    StoragePtr m_Storage;
    EntryPtr m_Root;
};

// Runs without load: listing alone makes the first assembly in the document the selection.
TEST_F(DecoderProject, AssembliesAreListedInDocumentOrderWithTheFirstSelected)
{
    ASSERT_EQ(BV_OK, m_Model.ListAssemblies(root()));
    EXPECT_EQ((Names{"Decoder: UDP", "Decoder: RTP", "Decoder: Test Pattern"}),
              assembliesOf(m_Model));
    CMetaString selected;
    m_Model.get_Assembly(selected);
    EXPECT_EQ("Decoder: UDP", str(selected));

    // Item values follow document order: index 2 is the third assembly, and
    // selecting the current index again is reported.
    EXPECT_EQ(BV_OK, m_Model.put_AssemblyIndex(2));
    m_Model.get_AssemblyText(selected);
    EXPECT_EQ("Decoder: Test Pattern", str(selected));
    // Index 2 is already selected at this point, so this call reports BV_NOTFOUND rather than
    // BV_OK; with three assemblies, index 7 is out of range.
    EXPECT_EQ(BV_NOTFOUND, m_Model.put_AssemblyIndex(2));
    EXPECT_NE(BV_OK, m_Model.put_AssemblyIndex(7));
    m_Model.get_Assembly(selected);
    EXPECT_EQ("Decoder: Test Pattern", str(selected));
}

// The lowercase name fails through put_Assembly and leaves no trace message, while the unknown
// name fails through SelectAssembly with an error-level trace tagged with that function; after
// both failures the earlier selection of "Decoder: RTP" still holds.
TEST_F(DecoderProject, AssemblySelectionIsByExactName)
{
    ASSERT_EQ(BV_OK, m_Model.ListAssemblies(root()));
    EXPECT_EQ(BV_OK, m_Model.SelectAssembly(CMetaString("Decoder: RTP")));
    EXPECT_NE(BV_OK, m_Model.put_Assembly(CMetaString("decoder: rtp")));
    EXPECT_NE(BV_OK, m_Model.SelectAssembly(CMetaString("Decoder: SRT")));
    auto const error = m_Trace.find("BV : AC : Assembly 'Decoder: SRT' not found");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(BV_TRACE_ERROR, error->level);
    EXPECT_EQ("SelectAssembly", error->function);
    EXPECT_EQ(0, m_Trace.count("BV : AC : Assembly 'decoder: rtp' not found"));
    CMetaString selected;
    m_Model.get_Assembly(selected);
    EXPECT_EQ("Decoder: RTP", str(selected));
}

// load selects "Decoder: RTP", the assembly named in the document; current profiles read as
// "name/kind", so "Multicast A" appears once as UDP and once as RTP in the Network list.
TEST_F(DecoderProject, SegmentsAndCompatibleProfilesOfTheSelectedAssembly)
{
    load();
    EXPECT_EQ((Names{"Network", "Output"}), segmentsOf(m_Model));
    // Compatible profiles follow the project's profile order, not the order
    // of the kinds the segment allows; one name may come in two kinds.
    EXPECT_EQ((Names{"Multicast A", "Multicast B", "RTP Unicast", "Multicast A"}),
              profilesOfSegment(m_Model, "Network"));
    EXPECT_EQ((Names{"1080i50", "720p60"}), profilesOfSegment(m_Model, "Output"));
    EXPECT_EQ("RTP Unicast/RTP", currentProfile(m_Model, "Network"));
    EXPECT_EQ("1080i50/Output", currentProfile(m_Model, "Output"));

    switchTo("Decoder: UDP");
    // The UDP assembly's Network segment lists only the two UDP-kind profiles, and its own stored
    // selection comes back after the switch.
    EXPECT_EQ((Names{"Multicast A", "Multicast B"}), profilesOfSegment(m_Model, "Network"));
    EXPECT_EQ("Multicast B/UDP", currentProfile(m_Model, "Network"));
    EXPECT_EQ("Decoder: UDP", attributeAt(root(), {"AssemblyContainerSection", "SelectedAssembly"},
                                          "Name"));
}

// Both kinds of "Multicast A" fit the Network segment; the UDP one comes first in the project's
// profile order and is the one selected.
TEST_F(DecoderProject, ProfileOfOneNameInTwoKindsIsSelectedInProjectOrder)
{
    load();
    TOL_PROFILE_SEGMENT* record = nullptr;
    ASSERT_EQ(BV_OK, m_Model.SelectProfile(CMetaString("Network"), CMetaString("Multicast A"), &record));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ("Network", str(record->segmentName));
    EXPECT_EQ("Multicast A/UDP", currentProfile(m_Model, "Network"));
}

// Each case fails in a different way: an existing profile whose kind the segment does not accept,
// and a segment that does not exist.
TEST_F(DecoderProject, UnknownProfileOrSegmentLeavesTheSelectionAlone)
{
    load();
    struct Case
    {
        char const* segment;
        char const* profile;
        char const* message;
    } const cases[] = {
        {"Network", "720p60", "BV : AC : Profile '720p60' in Segment 'Network' NOT FOUND"},
        {"Audio", "Multicast A", "BV : AC : Profile 'Multicast A' in Segment 'Audio' NOT FOUND"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.message);
        TOL_PROFILE_SEGMENT* record = nullptr;
        // A miss still returns BV_OK; it shows only as a null record and exactly one trace line.
        EXPECT_EQ(BV_OK, m_Model.SelectProfile(CMetaString(c.segment), CMetaString(c.profile), &record));
        EXPECT_EQ(nullptr, record);
        EXPECT_EQ(1, m_Trace.count(c.message));
    }
    EXPECT_EQ("RTP Unicast/RTP", currentProfile(m_Model, "Network"));
}

// The table calls both getters through member-function pointers so that one loop body checks the
// result code, the untouched output and the trace for each.
TEST_F(DecoderProject, CurrentProfileOfAnUnknownSegmentIsResultSeven)
{
    load();
    struct Case
    {
        char const* name;
        BVRESULT (CBaseAssemblyContainerEngine::*get)(CMetaString const&, CMetaString&);
        char const* function;
    } const cases[] = {
        {"name", &CBaseAssemblyContainerEngine::get_CurrentProfileName, "get_CurrentProfileName"},
        {"kind", &CBaseAssemblyContainerEngine::get_CurrentProfileKind, "get_CurrentProfileKind"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the trace makes find see only the warning from this iteration, so the
        // function-name check cannot match the previous getter.
        m_Trace.clear();
        CMetaString out("untouched");
        EXPECT_EQ(BV_SEGMENT_NOT_FOUND, (m_Model.*c.get)(CMetaString("Audio"), out));
        EXPECT_EQ("untouched", str(out));
        auto const warning = m_Trace.find("BV : AC : Segment 'Audio' not found");
        ASSERT_TRUE(warning.has_value());
        EXPECT_EQ(BV_TRACE_WARNING, warning->level);
        EXPECT_EQ(c.function, warning->function);
    }
}

// The Output selection is global (isGlobal 1) and is written under
// AssemblyContainerSection/SelectedProfile; the Network selection is local (isGlobal 0) and is
// written into the selected assembly's own ProfileList.
TEST_F(DecoderProject, GlobalSelectionIsSharedAndLocalSelectionStaysWithItsAssembly)
{
    load();
    TOL_PROFILE_SEGMENT* record = nullptr;
    ASSERT_EQ(BV_OK, m_Model.SelectProfile(CMetaString("Output"), CMetaString("720p60"), &record));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, record->isGlobal);
    ASSERT_EQ(BV_OK, m_Model.write_SegmentCurrentSelection(root(), record));
    record = nullptr;
    ASSERT_EQ(BV_OK, m_Model.SelectProfile(CMetaString("Network"), CMetaString("Multicast B"), &record));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(0, record->isGlobal);
    ASSERT_EQ(BV_OK, m_Model.write_SegmentCurrentSelection(root(), record));

    EXPECT_EQ("720p60", attributeAt(root(), {"AssemblyContainerSection", "SelectedProfile",
                                             "Segment=Output"},
                                    "CurrentProfileName"));
    std::vector<std::string> const rtpNetwork = {"AssemblySection", "Assembly=Decoder: RTP",
                                                 "ProfileList", "Segment=Network"};
    EXPECT_EQ("Multicast B", attributeAt(root(), rtpNetwork, "CurrentProfileName"));
    EXPECT_EQ("UDP", attributeAt(root(), rtpNetwork, "CurrentProfileKind"));
    // The global segment itself carries no selection of its own.
    EXPECT_EQ("<absent>", attributeAt(root(), {"AssemblySection", "Assembly=Decoder: RTP",
                                               "ProfileList", "Segment=Output"},
                                      "CurrentProfileName"));

    // The global Output selection follows through two assembly switches, while the UDP assembly
    // keeps its own Network choice of "Multicast B/UDP".
    switchTo("Decoder: Test Pattern");
    EXPECT_EQ("720p60/Output", currentProfile(m_Model, "Output"));
    switchTo("Decoder: UDP");
    EXPECT_EQ("720p60/Output", currentProfile(m_Model, "Output"));
    EXPECT_EQ("Multicast B/UDP", currentProfile(m_Model, "Network"));
}

TEST_F(DecoderProject, IncompatibleCurrentProfileIsReplacedAndWrittenAtOnce)
{
    std::vector<std::string> const udpNetwork = {"AssemblySection", "Assembly=Decoder: UDP",
                                                 "ProfileList", "Segment=Network"};
    // The document is edited before any listing, so the model only meets the bad selection when
    // the switch lists profiles.
    EntryPtr segment = entryAt(root(), udpNetwork);
    ASSERT_TRUE(segment);
    // The name exists, but not in a kind the segment accepts.
    segment->SetAttribute(CMetaString("CurrentProfileName"), CMetaString("Multicast A"));
    segment->SetAttribute(CMetaString("CurrentProfileKind"), CMetaString("RTP"));
    // The entry is released before the model walks the document.
    segment.reset();
    ASSERT_EQ(BV_OK, m_Model.ListAssemblies(root()));
    switchTo("Decoder: UDP");

    // The bad pair is "Multicast A"/RTP; the replacement is the first profile the UDP Network
    // segment lists, "Multicast A" of kind UDP, and the corrected kind is already in the document
    // without an explicit write.
    EXPECT_EQ(1, m_Trace.count("BV : AC : Profile name :Multicast A kind:RTP not found. Set first "
                               "from the list, 'Multicast A'"));
    EXPECT_EQ("Multicast A/UDP", currentProfile(m_Model, "Network"));
    EXPECT_EQ("UDP", attributeAt(root(), udpNetwork, "CurrentProfileKind"));
    // The repair happens while the document still names the previous
    // assembly, whose segment of the same name keeps its own selection.
    std::vector<std::string> const rtpNetwork = {"AssemblySection", "Assembly=Decoder: RTP",
                                                 "ProfileList", "Segment=Network"};
    EXPECT_EQ("RTP Unicast", attributeAt(root(), rtpNetwork, "CurrentProfileName"));
    EXPECT_EQ("RTP", attributeAt(root(), rtpNetwork, "CurrentProfileKind"));
}

// Members reported by a container stand-in: the model only asks for them in
// order and for their names.
class NamedMember : public IBaseComponent
{
public:
    // The count starts at 1 for the test's own ownership of the object; AddRef and Release only
    // count, so a count back at 1 shows the model released every reference it took.
    explicit NamedMember(char const* name) : m_Name(name) {}

    // Only get_Name answers; every other interface method reports BV_NOTIMPL, so any call the
    // model makes beyond asking for members and names fails visibly.
    BVRESULT QueryInterface(__BVIID__, void**) override { return BV_NOINTERFACE; }
    unsigned int AddRef() override { return ++m_References; }
    unsigned int Release() override { return --m_References; }
    int references() const { return m_References; }

    BVRESULT get_Name(CMetaString& name) override
    {
        name = m_Name;
        return BV_OK;
    }
    BVRESULT put_Name(CMetaString const&) override { return BV_NOTIMPL; }
    BVRESULT get_Branch(CMetaString&) override { return BV_NOTIMPL; }
    BVRESULT put_Branch(CMetaString const&) override { return BV_NOTIMPL; }
    BVRESULT get_DisplayText(CMetaString&) override { return BV_NOTIMPL; }
    BVRESULT put_DisplayText(CMetaString const&) override { return BV_NOTIMPL; }
    BVRESULT get_ReferenceName(CMetaString&) override { return BV_NOTIMPL; }
    BVRESULT put_ReferenceName(CMetaString const&) override { return BV_NOTIMPL; }
    BVRESULT Initialize(IXmlEntry*) override { return BV_NOTIMPL; }
    BVRESULT ReInitialize(IXmlEntry*) override { return BV_NOTIMPL; }
    BVRESULT UnInitialize(IXmlEntry*) override { return BV_NOTIMPL; }
    BVRESULT StoreState(IXmlEntry*) override { return BV_NOTIMPL; }
    BVRESULT QueryOutputFormat(__BV_CONNECTION*, IStreamPacket**) override { return BV_NOTIMPL; }
    BVRESULT TryOutputFormat(__BV_CONNECTION*, IStreamPacket*) override { return BV_NOTIMPL; }
    BVRESULT NotifyFormat(__BV_CONNECTION*, IStreamPacket*) override { return BV_NOTIMPL; }
    BVRESULT Connect(int, CMetaString&, IBaseComponent*, int, CMetaString&) override
    {
        return BV_NOTIMPL;
    }
    BVRESULT Disconnect(int, IBaseComponent*, int) override { return BV_NOTIMPL; }
    BVRESULT DisconnectAll() override { return BV_NOTIMPL; }
    BVRESULT NotifyConnect(int, CMetaString&, IBaseComponent*, int, CMetaString&) override
    {
        return BV_NOTIMPL;
    }
    BVRESULT NotifyDisconnect(int, IBaseComponent*, int) override { return BV_NOTIMPL; }
    BVRESULT Deliver(IStreamPacket*) override { return BV_NOTIMPL; }
    BVRESULT Deliver(int, IStreamPacket*) override { return BV_NOTIMPL; }
    BVRESULT Receive(int, IStreamPacket*) override { return BV_NOTIMPL; }
    BVRESULT Start(unsigned long long, CMetaString const&) override { return BV_NOTIMPL; }
    BVRESULT Pause(unsigned long long, CMetaString const&) override { return BV_NOTIMPL; }
    BVRESULT Resume(unsigned long long, CMetaString const&) override { return BV_NOTIMPL; }
    BVRESULT Stop(unsigned long long, CMetaString const&) override { return BV_NOTIMPL; }
    BVRESULT Command(__BV_CONTROL_COMMAND*, int) override { return BV_NOTIMPL; }
    BVRESULT QueryComponentInterfaceByName(CMetaString const&, __BVIID__ const&, void**) override
    {
        return BV_NOTIMPL;
    }
    BVRESULT QueryComponentInterface(__BVIID__ const&, void**) override { return BV_NOTIMPL; }
    BVRESULT get_SubComponentByName(CMetaString const&, IBaseComponent**) override
    {
        return BV_NOTIMPL;
    }
    BVRESULT get_FirstSubComponent(IBaseComponent**) override { return BV_NOTIMPL; }
    BVRESULT get_NextSubComponent(IBaseComponent**) override { return BV_NOTIMPL; }
    BVRESULT get_FirstBranch(CMetaString&) override { return BV_NOTIMPL; }
    BVRESULT get_NextBranch(CMetaString&) override { return BV_NOTIMPL; }
    BVRESULT get_FirstComponentOfBranch(CMetaString const&, CMetaString&) override
    {
        return BV_NOTIMPL;
    }
    BVRESULT get_NextComponentOfBranch(CMetaString const&, CMetaString&) override
    {
        return BV_NOTIMPL;
    }
    BVRESULT PostCommand(__BV_CONTROL_COMMAND*) override { return BV_NOTIMPL; }
    BVRESULT PostAndExecuteCommand(__BV_CONTROL_COMMAND*) override { return BV_NOTIMPL; }
    BVRESULT get_Owner(IQueryInterface**) override { return BV_NOTIMPL; }
    BVRESULT put_Owner(IQueryInterface*) override { return BV_NOTIMPL; }
    BVRESULT InputQueryAllocator(unsigned int, IStreamPacketAllocator**) override
    {
        return BV_NOTIMPL;
    }
    BVRESULT OutputQueryAllocator(unsigned int, IStreamPacketAllocator**) override
    {
        return BV_NOTIMPL;
    }

private:
    CMetaString m_Name;
    int m_References = 1;
};

// Hands out its members in order, a null entry for a member that could
// not be created, as a component container does.
class MemberContainer : public NamedMember
{
public:
    // The container itself is named "Assembly"; a null pointer in the vector stands for a member
    // that could not be created.
    explicit MemberContainer(std::vector<NamedMember*> members)
        : NamedMember("Assembly"), m_Members(std::move(members))
    {
    }
    // An empty container reports BV_NOINTERFACE with a null output; otherwise the cursor is
    // rewound, so enumeration can restart at any time.
    BVRESULT get_FirstSubComponent(IBaseComponent** out) override
    {
        *out = nullptr;
        if (m_Members.empty())
            return BV_NOINTERFACE;
        m_Cursor = 0;
        return handOut(out);
    }
    BVRESULT get_NextSubComponent(IBaseComponent** out) override
    {
        *out = nullptr;
        // Past the last member, BV_NOTFOUND ends the enumeration, always with a null output.
        if (m_Cursor >= m_Members.size())
            return BV_NOTFOUND;
        return handOut(out);
    }

private:
    // A null slot still returns BV_OK with a null output; for example, with {receiver, nullptr,
    // demuxer}, the first call gives receiver and the second gives BV_OK and null, leaving the
    // cursor at 2. Each non-null member handed out gains a reference the caller must release.
    BVRESULT handOut(IBaseComponent** out)
    {
        NamedMember* member = m_Members[m_Cursor++];
        if (member) {
            member->AddRef();
            *out = member;
        }
        return BV_OK;
    }

    std::vector<NamedMember*> m_Members;
    size_t m_Cursor = 0;
};

TEST_F(DecoderProject, MembersAreGroupedByTheSegmentWhoseProfileConfiguresThem)
{
    load();
    NamedMember receiver("RTP Receiver");
    NamedMember demuxer("Stream Demuxer");
    NamedMember device("Device");
    NamedMember unprofiled("Talkback");
    // The null slot in second place checks that enumeration carries on past a member that is
    // missing.
    MemberContainer container({&receiver, nullptr, &demuxer, &device, &unprofiled});
    ASSERT_EQ(BV_OK, m_Model.ListComponentSegmentPairs(root(), &container));

    // The demuxer's group reaches the network segment through two links.
    EXPECT_EQ((Names{"RTP Receiver", "Stream Demuxer"}), componentsOfSegment(m_Model, "Network"));
    EXPECT_EQ((Names{"Device"}), componentsOfSegment(m_Model, "Output"));
    CMetaString segment("untouched");
    // "Talkback" was enumerated but no segment's profile configures it, so its segment is an empty
    // string; a name never enumerated leaves the output untouched.
    m_Model.get_Segment(CMetaString("Talkback"), segment);
    EXPECT_EQ("", str(segment));
    segment = "untouched";
    m_Model.get_Segment(CMetaString("Unknown"), segment);
    EXPECT_EQ("untouched", str(segment));
    for (NamedMember const* member : {&receiver, &demuxer, &device, &unprofiled})
        EXPECT_EQ(1, member->references());

    // A new segment listing invalidates the member list and its cursor.
    switchTo("Decoder: UDP");
    CMetaString component("untouched");
    EXPECT_EQ(BV_NOTFOUND, m_Model.get_NextComponent(component));
    EXPECT_EQ(BV_NOTFOUND, m_Model.get_FirstComponent(CMetaString("Network"), component));
    EXPECT_EQ(1, m_Trace.count("BV : AC : Component-Segment list is empty"));
}

TEST_F(DecoderProject, MembersWithoutContainerOrSegmentsAreNotListed)
{
    // Before load, the call returns BV_OK and traces once that the segment list is not
    // initialised; a null root and a null container trace the same message, which makes three in
    // all.
    MemberContainer empty(std::vector<NamedMember*>{});
    NamedMember device("Device");
    MemberContainer one({&device});
    // No segments listed yet.
    EXPECT_EQ(BV_OK, m_Model.ListComponentSegmentPairs(root(), &one));
    EXPECT_EQ(1, m_Trace.count("BV : AC : Profile-Segment list NOT INITIALIZED"));
    load();
    EXPECT_EQ(BV_OK, m_Model.ListComponentSegmentPairs(nullptr, &one));
    EXPECT_EQ(BV_OK, m_Model.ListComponentSegmentPairs(root(), nullptr));
    EXPECT_EQ(3, m_Trace.count("BV : AC : Profile-Segment list NOT INITIALIZED"));
    // A container with no members goes down a separate path, which traces once that the profiles
    // section was not found.
    EXPECT_EQ(BV_OK, m_Model.ListComponentSegmentPairs(root(), &empty));
    EXPECT_EQ(1, m_Trace.count("BV : AC : <ProfilesSection> not found"));
    CMetaString component;
    EXPECT_EQ(BV_NOTFOUND, m_Model.get_FirstComponent(CMetaString("Output"), component));
    // Across all these calls, no reference to the device is left outstanding.
    EXPECT_EQ(1, device.references());
}

TEST_F(DecoderProject, NewProfileFromTheTemplateSurvivesSaveAndReload)
{
    load();
    IXmlEntry* copy = nullptr;
    // "None"/"None" serves as the template; the copy comes back as an entry the caller owns, so
    // the test wraps it to release it.
    ASSERT_EQ(BV_OK, m_Model.clone_Profile(root(), CMetaString("None"), CMetaString("None"),
                                           CMetaString("Studio"), &copy));
    ASSERT_NE(nullptr, copy);
    EntryPtr copyHolder(copy);
    // Clears bit 0x8 from the properties of the copy: the template's Port, which holds 8, becomes
    // 0 in "Studio", while the group that holds 8 itself stays at 8.
    EXPECT_EQ(BV_OK, m_Model.update_AccessFlags(copy, 0x8, 0));
    copyHolder.reset();

    // A null output asks for no entry back; the clone still lands in the document.
    ASSERT_EQ(BV_OK, m_Model.clone_Profile(root(), CMetaString("Multicast A"), CMetaString("UDP"),
                                           CMetaString("Multicast C"), nullptr));
    saveAndReload();

    // Clones are appended after every existing profile, in the order they were made.
    EXPECT_EQ((Names{"None/None", "Multicast A/UDP", "Multicast B/UDP", "RTP Unicast/RTP",
                     "1080i50/Output", "720p60/Output", "Multicast A/RTP", "Studio/None",
                     "Multicast C/UDP"}),
              profilesOf(root()));
    std::vector<std::string> const group = {"ProfilesSection", "Profile=Studio", "Group=UDP Receiver"};
    // The path is taken by value, so adding the property step never changes the caller's group
    // vector.
    auto flagsAt = [&](std::vector<std::string> path, char const* property) {
        path.push_back(std::string("Property=") + property);
        return attributeAt(root(), path, "AccessFlags");
    };
    // The update-only bit goes from every property at any depth; the groups'
    // own flags and properties without flags stay as they were.
    EXPECT_EQ("0", flagsAt(group, "Port"));
    EXPECT_EQ("<absent>", flagsAt(group, "Interface"));
    std::vector<std::string> nested = group;
    nested.push_back("Group=Jitter");
    EXPECT_EQ("2", flagsAt(nested, "Depth"));
    EXPECT_EQ("8", attributeAt(root(), group, "AccessFlags"));
    // The template itself is untouched.
    EXPECT_EQ("8", attributeAt(root(), {"ProfilesSection", "Profile=None", "Group=UDP Receiver",
                                        "Property=Port"},
                               "AccessFlags"));

    // A fresh model over the reloaded root shows that "Multicast C" of kind UDP joins the UDP
    // Network segment.
    CAssemblyContainerEngine200 reloaded(&m_Trace);
    ASSERT_EQ(BV_OK, reloaded.ListAssemblies(root()));
    ASSERT_EQ(BV_OK, reloaded.ListProfiles(root(), CMetaString("Decoder: UDP")));
    EXPECT_EQ((Names{"Multicast A", "Multicast B", "Multicast C"}),
              profilesOfSegment(reloaded, "Network"));
}

TEST_F(DecoderProject, DeletedProfileIsGoneAfterSaveAndReload)
{
    // Only the RTP kind of "Multicast A" is deleted; its UDP namesake stays in the list.
    ASSERT_EQ(BV_OK, m_Model.delete_Profile(root(), CMetaString("Multicast A"), CMetaString("RTP")));
    saveAndReload();
    EXPECT_EQ((Names{"None/None", "Multicast A/UDP", "Multicast B/UDP", "RTP Unicast/RTP",
                     "1080i50/Output", "720p60/Output"}),
              profilesOf(root()));
    load();
    EXPECT_EQ((Names{"Multicast A", "Multicast B", "RTP Unicast"}),
              profilesOfSegment(m_Model, "Network"));
}

TEST_F(DecoderProject, SelectionsWrittenBackSurviveSaveAndReload)
{
    load();
    switchTo("Decoder: UDP");
    TOL_PROFILE_SEGMENT* record = nullptr;
    // The result code is not asserted here; the non-null record is what proves the selection
    // succeeded.
    m_Model.SelectProfile(CMetaString("Network"), CMetaString("Multicast A"), &record);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(BV_OK, m_Model.write_SegmentCurrentSelection(root(), record));
    saveAndReload();

    // A fresh model reads both the assembly selection and the Network selection back from the
    // saved file, without listing assemblies first.
    CAssemblyContainerEngine200 reloaded(&m_Trace);
    CMetaString selected;
    ASSERT_EQ(BV_OK, reloaded.read_SelectedAssembly(root(), selected));
    EXPECT_EQ("Decoder: UDP", str(selected));
    ASSERT_EQ(BV_OK, reloaded.ListProfiles(root(), selected));
    EXPECT_EQ("Multicast A/UDP", currentProfile(reloaded, "Network"));
}

TEST_F(DecoderProject, LocalizationPathAndCurrentAssemblyAreRead)
{
    CMetaString path("stale");
    EXPECT_EQ(BV_OK, m_Model.read_LocalizationPath(root(), path));
    EXPECT_EQ("Default Dictionary EN.xml", str(path));
    path = "stale";
    // With a null root the call still reports BV_OK and overwrites the output with an empty
    // string.
    EXPECT_EQ(BV_OK, m_Model.read_LocalizationPath(nullptr, path));
    EXPECT_EQ("", str(path));

    IXmlEntry* assembly = nullptr;
    // Runs without load, so "Decoder: RTP" comes from the document's stored selection; the
    // returned entry is owned by the caller and released through the holder, and a null output
    // pointer gives BV_FAIL.
    ASSERT_EQ(BV_OK, m_Model.GetCurrentAssembly(root(), &assembly));
    ASSERT_NE(nullptr, assembly);
    EntryPtr holder(assembly);
    CMetaString name;
    assembly->GetAttribute(CMetaString("Name"), name);
    EXPECT_EQ("Decoder: RTP", str(name));
    EXPECT_EQ(BV_FAIL, m_Model.GetCurrentAssembly(root(), nullptr));
}

} // namespace
