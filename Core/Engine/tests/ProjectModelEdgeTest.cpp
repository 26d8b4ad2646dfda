// The project model on small documents: projects lacking sections or
// naming unknown elements, profile deletion among look-alikes, group links,
// the dictionary, and the enumerations' ends.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "AssemblyContainerEngine200.h"
#include "ProjectModelTestSupport.h"

namespace {

// One expected trace record: its level, the function named in it and its exact text.
struct Message
{
    // BV_TRACE_WARNING or BV_TRACE_ERROR, written as W or E in the cases.
    unsigned char level;
    char const* function;
    char const* text;
};

using Step = std::function<BVRESULT(CAssemblyContainerEngine200&, IXmlEntry*)>;

// One parameter of BrokenProjectTest: a document, an action on its root, and the result and
// ordered trace messages that action must produce.
struct BrokenProject
{
    // Also becomes the test's name, with every character that is not a letter or digit replaced by
    // an underscore.
    char const* what;
    char const* xml;
    // Receives the model and the root of the parsed document; some steps ignore the root or pass
    // null instead.
    Step step;
    BVRESULT result;
    // Compared in order and in full with the recorded trace, so an extra, missing or reordered
    // message fails the case.
    std::vector<Message> messages;
};

// Writes a selection of profile X of kind K for the named segment, so a case only varies which
// part of the path to that segment is missing.
BVRESULT writeOwnSelection(CAssemblyContainerEngine200& model, IXmlEntry* root, char const* segment)
{
    TOL_PROFILE_SEGMENT record;
    record.segmentName = segment;
    record.currentProfileName = "X";
    record.currentProfileKind = "K";
    return model.write_SegmentCurrentSelection(root, &record);
}

// Short aliases keep the expected-message table compact.
constexpr unsigned char W = BV_TRACE_WARNING;
constexpr unsigned char E = BV_TRACE_ERROR;

// Each case lacks one element its action needs, or names one that is absent. Missing sections or
// assemblies end in BV_NOTFOUND or BV_FAIL with one error, and a null root fails like a missing
// section. ListProfiles still returns BV_OK when segments, profiles or a selection are missing,
// and reports the gap. For a Scope="Global" segment the selection is read from and written to the
// container section's SelectedProfile. Without that section, the read fails, the first profile X
// is chosen and the write fails, giving three messages.
std::vector<BrokenProject> const kBrokenProjects = {
    {"no assembly section", "<P><AssemblyContainerSection/></P>",
     [](auto& m, auto* r) { return m.ListAssemblies(r); }, BV_NOTFOUND,
     {{E, "ListAssemblies", "BV : AC : <AssemblySection> not found"}}},
    {"no document", "<P/>", [](auto& m, auto*) { return m.ListAssemblies(nullptr); }, BV_FAIL,
     {{E, "ListAssemblies", "BV : AC : <AssemblySection> not found"}}},
    {"assembly section without assemblies", "<P><AssemblySection/></P>",
     [](auto& m, auto* r) { return m.ListAssemblies(r); }, BV_NOTFOUND,
     {{E, "ListAssemblies", "BV : AC : Assembly List is EMPY"}}},
    {"segments without assembly section", "<P/>",
     [](auto& m, auto* r) { return m.ListProfiles(r, CMetaString("A")); }, BV_FAIL,
     {{E, "ListProfiles", "BV : AC : <AssemblySection> not found"}}},
    {"segments of an unknown assembly", "<P><AssemblySection><Assembly Name=\"A\"/></AssemblySection></P>",
     [](auto& m, auto* r) { return m.ListProfiles(r, CMetaString("B")); }, BV_FAIL,
     {{E, "ListProfiles", "BV : AC : Assembly 'B' not found"}}},
    {"assembly without profile list", "<P><AssemblySection><Assembly Name=\"A\"/></AssemblySection></P>",
     [](auto& m, auto* r) { return m.ListProfiles(r, CMetaString("A")); }, BV_NOTFOUND,
     {{E, "ListProfiles", "BV : AC : Profile List of Assembly 'A' is EMPTY"}}},
    {"profile list without segments",
     "<P><AssemblySection><Assembly Name=\"A\"><ProfileList/></Assembly></AssemblySection></P>",
     [](auto& m, auto* r) { return m.ListProfiles(r, CMetaString("A")); }, BV_OK,
     {{W, "VerifyCurrentProfilesSelection", "BV : AC : Profile-Segment list is EMPTY"}}},
    {"no profiles section",
     "<P><AssemblySection><Assembly Name=\"A\"><ProfileList><Segment Name=\"S\" "
     "CurrentProfileName=\"X\" CurrentProfileKind=\"K\"><Profile Kind=\"K\"/></Segment>"
     "</ProfileList></Assembly></AssemblySection></P>",
     [](auto& m, auto* r) { return m.ListProfiles(r, CMetaString("A")); }, BV_OK,
     {{E, "ListProfiles", "BV : AC : <ProfilesSection> NOT FOUND"}}},
    {"profiles section without profiles",
     "<P><AssemblySection><Assembly Name=\"A\"><ProfileList><Segment Name=\"S\" "
     "CurrentProfileName=\"X\" CurrentProfileKind=\"K\"><Profile Kind=\"K\"/></Segment>"
     "</ProfileList></Assembly></AssemblySection><ProfilesSection/></P>",
     [](auto& m, auto* r) { return m.ListProfiles(r, CMetaString("A")); }, BV_OK,
     {{W, "ListProfiles", "BV : AC : Profile List is EMPTY"}}},
    {"global segment without shared selections",
     "<P><AssemblyContainerSection/><AssemblySection><Assembly Name=\"A\"><ProfileList>"
     "<Segment Name=\"S\" Scope=\"Global\"><Profile Kind=\"K\"/></Segment></ProfileList></Assembly>"
     "</AssemblySection><ProfilesSection><Profile Name=\"X\" Kind=\"K\"/></ProfilesSection></P>",
     [](auto& m, auto* r) { return m.ListProfiles(r, CMetaString("A")); }, BV_OK,
     {{E, "read_SegmentCurrentSelection", "BV : AC : <SelectedProfile> not found"},
      {W, "VerifyCurrentProfilesSelection",
       "BV : AC : Profile name : kind: not found. Set first from the list, 'X'"},
      {E, "write_SegmentCurrentSelection", "BV : AC : <SelectedProfile> not found"}}},
    {"global segment missing from the shared selections",
     "<P><AssemblyContainerSection><SelectedProfile/></AssemblyContainerSection><AssemblySection>"
     "<Assembly Name=\"A\"><ProfileList><Segment Name=\"S\" Scope=\"Global\"><Profile Kind=\"K\"/>"
     "</Segment></ProfileList></Assembly></AssemblySection><ProfilesSection>"
     "<Profile Name=\"X\" Kind=\"K\"/></ProfilesSection></P>",
     [](auto& m, auto* r) { return m.ListProfiles(r, CMetaString("A")); }, BV_OK,
     {{W, "read_SegmentCurrentSelection", "BV : AC : Segment 'S' not found"},
      {W, "VerifyCurrentProfilesSelection",
       "BV : AC : Profile name : kind: not found. Set first from the list, 'X'"},
      {W, "write_SegmentCurrentSelection",
       "BV : AC : write_SegmentCurrentSelection() : Segment 'S' not found"}}},
    {"selected assembly without container section", "<P/>",
     [](auto& m, auto* r) {
         // The name starts as "kept", so the step can tell whether the failed read overwrote it; a
         // changed name turns the result into BV_OK, which fails the case.
         CMetaString name("kept");
         BVRESULT result = m.read_SelectedAssembly(r, name);
         return name == "kept" ? result : BV_OK;
     },
     BV_NOTFOUND,
     {{E, "read_SelectedAssembly", "BV : AC : <AssemblyContainerSection> not found"}}},
    {"selected assembly element missing", "<P><AssemblyContainerSection/></P>",
     [](auto& m, auto* r) { return m.write_SelectedAssembly(r, CMetaString("A")); }, BV_NOTFOUND,
     {{E, "write_SelectedAssembly", "BV : AC : <SelectedAssembly> not found"}}},
    {"own selection of an assembly without profile list",
     "<P><AssemblyContainerSection><SelectedAssembly Name=\"A\"/></AssemblyContainerSection>"
     "<AssemblySection><Assembly Name=\"A\"/></AssemblySection></P>",
     [](auto& m, auto* r) { return writeOwnSelection(m, r, "S"); }, BV_NOTFOUND,
     {{E, "write_SegmentCurrentSelection", "BV : AC : <ProfileList> not found"}}},
    {"own selection of an unknown segment",
     "<P><AssemblyContainerSection><SelectedAssembly Name=\"A\"/></AssemblyContainerSection>"
     "<AssemblySection><Assembly Name=\"A\"><ProfileList><Segment Name=\"S\"/></ProfileList>"
     "</Assembly></AssemblySection></P>",
     [](auto& m, auto* r) { return writeOwnSelection(m, r, "T"); }, BV_NOTFOUND,
     {{W, "write_SegmentCurrentSelection", "BV : AC : Segment 'T' not found"}}},
    {"own selection without assembly section",
     "<P><AssemblyContainerSection><SelectedAssembly Name=\"A\"/></AssemblyContainerSection></P>",
     [](auto& m, auto* r) { return writeOwnSelection(m, r, "S"); }, BV_NOTFOUND,
     {{E, "write_SegmentCurrentSelection", "BV : AC : <AssemblySection> not found"}}},
    {"profile deletion without profiles section", "<P/>",
     [](auto& m, auto* r) { return m.delete_Profile(r, CMetaString("X"), CMetaString("K")); },
     BV_NOTFOUND, {{E, "delete_Profile", "BV : AC : <ProfilesSection> not found"}}},
    {"clone of an unknown profile", "<P><ProfilesSection><Profile Name=\"X\" Kind=\"K\"/></ProfilesSection></P>",
     [](auto& m, auto* r) {
         // Non-null start value, never dereferenced: a copy still non-null afterwards turns the
         // result into BV_OK, so clone_Profile must clear its out pointer when the profile is not
         // found.
         IXmlEntry* copy = reinterpret_cast<IXmlEntry*>(&m);
         BVRESULT result = m.clone_Profile(r, CMetaString("Y"), CMetaString("K"),
                                           CMetaString("Z"), &copy);
         return copy ? BV_OK : result;
     },
     BV_NOTFOUND, {{E, "clone_Profile", "BV : AC : Profile 'Y' not found"}}},
    {"clone of a name in another kind", "<P><ProfilesSection><Profile Name=\"X\" Kind=\"K\"/></ProfilesSection></P>",
     [](auto& m, auto* r) {
         // X exists only with kind K, so asking for kind L must report that X was not found,
         // return BV_OK and make no copy; any copy would turn the result into BV_FAIL.
         IXmlEntry* copy = nullptr;
         BVRESULT result = m.clone_Profile(r, CMetaString("X"), CMetaString("L"),
                                           CMetaString("Z"), &copy);
         return copy ? BV_FAIL : result;
     },
     BV_OK, {{E, "clone_Profile", "BV : AC : Profile 'X' not found"}}},
};

// Lets gtest print a failing parameter by its description instead of its raw bytes.
void PrintTo(BrokenProject const& c, std::ostream* out)
{
    *out << c.what;
}

class BrokenProjectTest : public ::testing::TestWithParam<BrokenProject>
{
};

TEST_P(BrokenProjectTest, EndsWithTheDocumentedResultAndMessages)
{
    BrokenProject const& c = GetParam();
    // Parses the case's XML; the saved text taken just below is compared with the document after
    // the step.
    StoragePtr storage = storageFromText(c.xml);
    ASSERT_TRUE(storage);
    EntryPtr root = rootOf(storage.get());
    CMetaString const before = [&] {
        CMetaString text;
        storage->SaveToText(text);
        return text;
    }();

    RecordingTrace trace;
    // The model reports through the recording channel, whose records are then matched one by one
    // with the expected messages.
    CAssemblyContainerEngine200 model(&trace);
    EXPECT_EQ(c.result, c.step(model, root.get()));
    auto const records = trace.records();
    // ASSERT rather than EXPECT, so the loop never indexes past the recorded messages.
    ASSERT_EQ(c.messages.size(), records.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
        RecordingTrace::Record const& record = records[i];
        EXPECT_EQ(c.messages[i].text, record.text);
        EXPECT_EQ(c.messages[i].level, record.level) << record.text;
        EXPECT_EQ(c.messages[i].function, record.function) << record.text;
    }
    // Missing elements are reported, never created.
    CMetaString after;
    storage->SaveToText(after);
    EXPECT_EQ(str(before), str(after));

    // Without a trace channel the model answers the same and stays silent.
    CAssemblyContainerEngine200 silent(nullptr);
    // Reuses the same root, which relies on the first run having left the document unchanged, as
    // checked above.
    EXPECT_EQ(c.result, c.step(silent, root.get()));
}

// Builds each instance's name from the case description, because gtest test names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Projects, BrokenProjectTest, ::testing::ValuesIn(kBrokenProjects),
                         [](::testing::TestParamInfo<BrokenProject> const& info) {
                             std::string name = info.param.what;
                             // The cast to unsigned char keeps isalnum defined for characters with
                             // the high bit set.
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(ProjectModel, PlaceholderIsTheOnlyAssemblyUntilAProjectIsListed)
{
    StoragePtr storage = storageFromText("<P><AssemblySection/></P>");
    EntryPtr root = rootOf(storage.get());
    RecordingTrace trace;
    CAssemblyContainerEngine200 model(&trace);
    model.ListAssemblies(root.get());
    // With an assembly section but no assemblies, the placeholder is the only listed assembly and
    // is also the selected one.
    EXPECT_EQ((Names{"Empty. Specify XML Configuration file."}), assembliesOf(model));
    CMetaString selected;
    model.get_Assembly(selected);
    EXPECT_EQ("Empty. Specify XML Configuration file.", str(selected));
}

TEST(ProjectModel, ProfilesWithoutNameAreListedAndWithoutKindLeftOut)
{
    StoragePtr storage = storageFromText(
        "<P><AssemblySection><Assembly Name=\"A\"><ProfileList><Segment Name=\"S\" "
        "CurrentProfileName=\"Z\" CurrentProfileKind=\"K\"><Profile Kind=\"K\"/></Segment>"
        "</ProfileList></Assembly></AssemblySection><ProfilesSection><Profile Kind=\"K\"/>"
        "<Profile Name=\"Y\"/><Profile Name=\"Z\" Kind=\"K\"/></ProfilesSection></P>");
    EntryPtr root = rootOf(storage.get());
    RecordingTrace trace;
    CAssemblyContainerEngine200 model(&trace);
    ASSERT_EQ(BV_OK, model.ListProfiles(root.get(), CMetaString("A")));
    // The profile without Name has kind K and is listed as "<no name>"; Y has no Kind, so it is
    // left out and reported; Z matches kind K and remains current.
    EXPECT_EQ((Names{"<no name>", "Z"}), profilesOfSegment(model, "S"));
    EXPECT_EQ("Z/K", currentProfile(model, "S"));
    // trace.find returns the first matching record if any; that record must be an error, and the
    // message must occur just once.
    auto const error = trace.find("BV : AC : Undefined 'Kind' attribute");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(BV_TRACE_ERROR, error->level);
    EXPECT_EQ(1, trace.count("BV : AC : Undefined 'Kind' attribute"));
}

TEST(ProjectModel, DeletionRemovesOnlyTheProfileOfThatNameAndKind)
{
    // The section holds P/A, Q/K and P/K, so only name and kind together identify a profile.
    // Deleting P/K leaves P/A. P/Z deletes nothing, returns BV_OK and reports P not found once.
    // The absent R gives BV_NOTFOUND and one message.
    struct Case
    {
        char const* name;
        char const* kind;
        BVRESULT result;
        Names remaining;
        int notFoundMessages;
    } const cases[] = {
        {"P", "K", BV_OK, {"P/A", "Q/K"}, 0},
        {"P", "Z", BV_OK, {"P/A", "Q/K", "P/K"}, 1},
        {"R", "K", BV_NOTFOUND, {"P/A", "Q/K", "P/K"}, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.kind);
        StoragePtr storage = storageFromText(
            "<P><ProfilesSection><Profile Name=\"P\" Kind=\"A\"/><Profile Name=\"Q\" Kind=\"K\"/>"
            "<Profile Name=\"P\" Kind=\"K\"/></ProfilesSection></P>");
        EntryPtr root = rootOf(storage.get());
        RecordingTrace trace;
        CAssemblyContainerEngine200 model(&trace);
        EXPECT_EQ(c.result, model.delete_Profile(root.get(), CMetaString(c.name), CMetaString(c.kind)));
        EXPECT_EQ(c.remaining, profilesOf(root.get()));
        std::string const notFound = std::string("BV : AC : Profile '") + c.name + "' not found";
        // Adds one expected message whenever the call fails, on top of the count given per case.
        EXPECT_EQ(c.notFoundMessages + (c.result == BV_OK ? 0 : 1), trace.count(notFound));
    }
}

// First links to Second and Second to Third, whose group has Link "None", so the search from First
// ends at Third's group. A self link or a two-profile cycle stops with BV_OK and no group. A link
// to an unknown profile, a group without Link and a profile without groups give BV_NOTFOUND. A
// link to a profile without groups gives BV_OK and no group.
TEST(ProjectModel, GroupLinksAreFollowedToTheirEndAndStopOnLoops)
{
    StoragePtr storage = storageFromText(
        "<P><ProfilesSection>"
        "<Profile Name=\"First\" Kind=\"F\"><Group Name=\"M\" Link=\"Second\" Tag=\"first\"/></Profile>"
        "<Profile Name=\"Second\" Kind=\"F\"><Group Name=\"M\" Link=\"Third\" Tag=\"second\"/></Profile>"
        "<Profile Name=\"Third\" Kind=\"F\"><Group Name=\"M\" Link=\"None\" Tag=\"third\"/></Profile>"
        "<Profile Name=\"Loop\" Kind=\"F\"><Group Name=\"M\" Link=\"Loop\"/></Profile>"
        "<Profile Name=\"PingA\" Kind=\"F\"><Group Name=\"M\" Link=\"PingB\"/></Profile>"
        "<Profile Name=\"PingB\" Kind=\"F\"><Group Name=\"M\" Link=\"PingA\"/></Profile>"
        "<Profile Name=\"Dangling\" Kind=\"F\"><Group Name=\"M\" Link=\"Nowhere\"/></Profile>"
        "<Profile Name=\"ToEmpty\" Kind=\"F\"><Group Name=\"M\" Link=\"Empty\"/></Profile>"
        "<Profile Name=\"Empty\" Kind=\"F\"/>"
        "<Profile Name=\"Unlinked\" Kind=\"F\"><Group Name=\"M\"/></Profile>"
        "</ProfilesSection></P>");
    EntryPtr root = rootOf(storage.get());
    EntryPtr section = entryAt(root.get(), {"ProfilesSection"});
    struct Case
    {
        char const* profile;
        char const* tag; // of the group found; null for none
        BVRESULT result;
    } const cases[] = {
        {"First", "third", BV_OK},      {"Third", "third", BV_OK},
        {"Loop", nullptr, BV_OK},       {"PingA", nullptr, BV_OK},
        {"Dangling", nullptr, BV_NOTFOUND}, {"ToEmpty", nullptr, BV_OK},
        {"Unlinked", nullptr, BV_NOTFOUND}, {"Empty", nullptr, BV_NOTFOUND},
    };
    CAssemblyContainerEngine200 model(nullptr);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.profile);
        IXmlEntry* profile = nullptr;
        // Each starting profile exists with kind F, so any failure belongs to the group search and
        // not to this lookup.
        ASSERT_EQ(BV_OK, model.FindProfile(section.get(), CMetaString(c.profile), CMetaString("F"),
                                           &profile));
        EntryPtr profileHolder(profile);
        // Non-null start value, never dereferenced, so the null check below shows that
        // FindProfileGroup clears the out pointer when it finds no group.
        IXmlEntry* group = reinterpret_cast<IXmlEntry*>(&model);
        EXPECT_EQ(c.result, model.FindProfileGroup(profile, section.get(), CMetaString("M"), &group));
        EntryPtr groupHolder(group);
        if (!c.tag) {
            EXPECT_EQ(nullptr, group);
            continue;
        }
        ASSERT_NE(nullptr, group);
        CMetaString tag;
        // The Tag attribute tells which profile in the chain the returned group belongs to.
        group->GetAttribute(CMetaString("Tag"), tag);
        EXPECT_EQ(c.tag, str(tag));
    }
}

TEST(ProjectModel, FindProfileNeedsNameAndKind)
{
    StoragePtr storage = storageFromText(
        "<P><ProfilesSection><Profile Name=\"X\" Kind=\"K\"/></ProfilesSection></P>");
    EntryPtr root = rootOf(storage.get());
    EntryPtr section = entryAt(root.get(), {"ProfilesSection"});
    RecordingTrace trace;
    CAssemblyContainerEngine200 model(&trace);
    IXmlEntry* profile = nullptr;
    // An empty name or kind gives BV_NOTFOUND without any trace, while an existing name asked for
    // in the wrong kind gives BV_OK, a null profile and one message.
    EXPECT_EQ(BV_NOTFOUND, model.FindProfile(section.get(), CMetaString(""), CMetaString("K"), &profile));
    EXPECT_EQ(BV_NOTFOUND, model.FindProfile(section.get(), CMetaString("X"), CMetaString(""), &profile));
    EXPECT_TRUE(trace.records().empty());
    EXPECT_EQ(BV_OK, model.FindProfile(section.get(), CMetaString("X"), CMetaString("L"), &profile));
    EXPECT_EQ(nullptr, profile);
    EXPECT_EQ(1, trace.count("BV : AC : Profile 'X' Kind 'L' not found"));
}

TEST(ProjectModel, TranslationsAreReadAndWrittenOnlyInExistingSections)
{
    StoragePtr storage = storageFromText(
        "<Dictionary><CustomDictionarySection><Section Name=\"Errors\">"
        "<Value Name=\"E1\" DisplayText=\"Lost signal\"/><Value Name=\"E2\" DisplayText=\"\"/>"
        "</Section></CustomDictionarySection><LocalizationSection/></Dictionary>");
    EntryPtr root = rootOf(storage.get());
    CAssemblyContainerEngine200 model(nullptr);
    // Text starts as "kept", and every read must return BV_OK. A missing section or value, an
    // empty DisplayText and a null root all leave the text unchanged.
    auto read = [&](IXmlEntry* at, char const* section, char const* name) {
        CMetaString text("kept");
        EXPECT_EQ(BV_OK, model.read_Translation(at, CMetaString(section), CMetaString(name), text));
        return str(text);
    };
    EXPECT_EQ("Lost signal", read(root.get(), "Errors", "E1"));
    EXPECT_EQ("kept", read(root.get(), "Errors", "E2"));
    EXPECT_EQ("kept", read(root.get(), "Errors", "E3"));
    EXPECT_EQ("kept", read(root.get(), "Other", "E1"));
    EXPECT_EQ("kept", read(nullptr, "Errors", "E1"));

    struct Write
    {
        char const* section;
        char const* name;
        char const* text;
    } const writes[] = {
        {"Errors", "E1", "Signal lost"},
        {"Errors", "E3", "Decoder restarted"},
        {"Other", "E4", "Nothing"},
    };
    // Writing into the existing Errors section replaces E1 and adds E3. A missing section such as
    // Other is not created, and a null root still returns BV_OK with no effect.
    for (Write const& w : writes)
        EXPECT_EQ(BV_OK, model.write_Translation(root.get(), CMetaString(w.section),
                                                 CMetaString(w.name), CMetaString(w.text)));
    EXPECT_EQ(BV_OK, model.write_Translation(nullptr, CMetaString("Errors"), CMetaString("E5"),
                                             CMetaString("x")));
    EXPECT_EQ("Signal lost", read(root.get(), "Errors", "E1"));
    EXPECT_EQ("Decoder restarted", read(root.get(), "Errors", "E3"));
    EXPECT_EQ("kept", read(root.get(), "Other", "E4"));
    // Errors ends with E1, E2 and E3, and the dictionary still holds its single section, so no
    // write created a section.
    EntryPtr errors = entryAt(root.get(), {"CustomDictionarySection", "Section=Errors"});
    EXPECT_EQ(3, childCount(errors.get(), "Value"));
    EXPECT_EQ(1, childCount(entryAt(root.get(), {"CustomDictionarySection"}).get(), "Section"));
}

TEST(ProjectModel, EnumerationsEndWithTheirResultAndWarnings)
{
    StoragePtr storage = storageFromText(
        "<P><AssemblySection><Assembly Name=\"A\"><ProfileList>"
        "<Segment Name=\"S\" CurrentProfileName=\"X\" CurrentProfileKind=\"K\"><Profile Kind=\"K\"/></Segment>"
        "<Segment Name=\"Bare\"><Profile Kind=\"Unused\"/></Segment>"
        "</ProfileList></Assembly></AssemblySection>"
        "<ProfilesSection><Profile Name=\"X\" Kind=\"K\"/></ProfilesSection></P>");
    EntryPtr root = rootOf(storage.get());
    RecordingTrace trace;
    CAssemblyContainerEngine200 model(&trace);

    // Before ListProfiles, every list is empty. Each call returns BV_NOTFOUND with the listed
    // warnings, except SelectProfile, which returns BV_OK after its warning. The next-item calls
    // stay silent.
    struct Case
    {
        char const* what;
        std::function<BVRESULT()> call;
        BVRESULT result;
        Names warnings;
    } const beforeListing[] = {
        {"first segment", [&] { CMetaString s("x"); return model.get_FirstSegment(s); }, BV_NOTFOUND,
         {"BV : AC : Segment List is EMPTY"}},
        {"next segment", [&] { CMetaString s; return model.get_NextSegment(s); }, BV_NOTFOUND, {}},
        {"empty segment name", [&] { CMetaString p; return model.get_FirstProfile(CMetaString(""), p); },
         BV_NOTFOUND, {"BV : AC : Invalid Sement name ''", "BV : AC : '' segment's profile list is EMPTY"}},
        {"no segments", [&] { CMetaString p; return model.get_FirstProfile(CMetaString("S"), p); },
         BV_NOTFOUND,
         {"BV : AC : get_FirstProfile() : Profile-Segment list is EMPTY",
          "BV : AC : 'S' segment's profile list is EMPTY"}},
        {"next profile", [&] { CMetaString p; return model.get_NextProfile(p); }, BV_NOTFOUND, {}},
        {"select", [&] { return model.SelectProfile(CMetaString("S"), CMetaString("X"), nullptr); },
         BV_OK, {"BV : AC : Profile 'X' Segment List is EMPTY"}},
        {"components", [&] { CMetaString c; return model.get_FirstComponent(CMetaString(""), c); },
         BV_NOTFOUND, {"BV : AC : Segment '' not found"}},
    };
    // Clears the trace before each call, so every case is compared only with its own messages, in
    // order.
    auto run = [&](Case const& c) {
        SCOPED_TRACE(c.what);
        trace.clear();
        EXPECT_EQ(c.result, c.call());
        Names texts;
        for (RecordingTrace::Record const& record : trace.records())
            texts.push_back(record.text);
        EXPECT_EQ(c.warnings, texts);
    };
    for (Case const& c : beforeListing)
        run(c);

    // After listing, a segment whose profiles match no profile of the project has no first
    // profile, and an unknown segment has an empty list. get_NextProfile after a failed first call
    // still returns BV_NOTFOUND silently.
    ASSERT_EQ(BV_OK, model.ListProfiles(root.get(), CMetaString("A")));
    Case const afterListing[] = {
        {"segment without profiles", [&] { CMetaString p; return model.get_FirstProfile(CMetaString("Bare"), p); },
         BV_NOTFOUND, {"BV : AC : First Profile of Segment 'Bare' not found"}},
        {"unknown segment", [&] { CMetaString p; return model.get_FirstProfile(CMetaString("T"), p); },
         BV_NOTFOUND, {"BV : AC : 'T' segment's profile list is EMPTY"}},
        {"next after failed first", [&] { CMetaString p; return model.get_NextProfile(p); }, BV_NOTFOUND, {}},
    };
    for (Case const& c : afterListing)
        run(c);
    // Segments keep document order, and Bare, which names no current profile, gives an empty name
    // and kind joined as "/".
    EXPECT_EQ((Names{"S", "Bare"}), segmentsOf(model));
    EXPECT_EQ("/", currentProfile(model, "Bare"));
}

TEST(ProjectModel, BaseModelLeavesPerSegmentProfilesUnimplemented)
{
    StoragePtr storage = storageFromText(
        "<P><AssemblySection><Assembly Name=\"A\"><ProfileList><Segment Name=\"S\"/></ProfileList>"
        "</Assembly></AssemblySection></P>");
    EntryPtr root = rootOf(storage.get());
    CBaseAssemblyContainerEngine model(nullptr);
    EntryPtr profileList = entryAt(root.get(), {"AssemblySection", "Assembly=A", "ProfileList"});
    // The base engine answers BV_NOTIMPL for the per-segment ListProfiles overload and for writing
    // a selection. The by-name ListProfiles still returns BV_OK, but it leaves the segment list
    // empty.
    EXPECT_EQ(BV_NOTIMPL, model.ListProfiles(root.get(), profileList.get()));
    TOL_PROFILE_SEGMENT record;
    EXPECT_EQ(BV_NOTIMPL, model.write_SegmentCurrentSelection(root.get(), &record));
    EXPECT_EQ(BV_OK, model.ListProfiles(root.get(), CMetaString("A")));
    EXPECT_EQ(Names{}, segmentsOf(model));
}

} // namespace
