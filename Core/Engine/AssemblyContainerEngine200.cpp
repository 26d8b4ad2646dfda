/*
 * Reads the segments of a profile list into per-segment records, each holding its current profile
 * and the profiles it accepts, and writes a segment's chosen profile back into the document.
 * ListProfiles walks the Segment children in order and appends one record per segment. It then has
 * read_SegmentCurrentSelection take the current choice, either from the segment itself or, when
 * Scope is "Global", from AssemblyContainerSection/SelectedProfile. listCompatibleProfiles fills
 * the record from ProfilesSection. write_SegmentCurrentSelection writes back to the same places,
 * and m_ListedAssembly decides which AssemblySection entry a non-global record is written to.
 */
#include "AssemblyContainerEngine200.h"

#include <algorithm>
#include <vector>

#include "bv/ITraceChannel.h"

using project_xml::findChild;
using project_xml::firstChild;
using project_xml::forEachChild;
using project_xml::namedChild;
using project_xml::readText;
using project_xml::writeText;
using project_xml::XmlEntryRef;

namespace {

// Unit name that AC_TRACE passes with every trace from this file.
constexpr char kUnit[] = "Core/Engine/assemblycontainerengine200";

// The first "Segment" below parent whose "Name" is name, by a walk in
// document order rather than the storage's named lookup.
BVRESULT segmentNamed(IXmlEntry* parent, CMetaString const& name, XmlEntryRef& segment)
{
    // The result of findChild is passed on; callers test whether segment was filled, not only the
    // result.
    return findChild(
        parent, "Segment",
        [&](IXmlEntry* candidate) { return readText(candidate, "Name") == name; }, segment);
}

// Both fields are written each time, so an empty name or kind in the record clears the stored
// value.
void writeSelection(IXmlEntry* segment, TOL_PROFILE_SEGMENT const* record)
{
    writeText(segment, "CurrentProfileName", record->currentProfileName);
    writeText(segment, "CurrentProfileKind", record->currentProfileKind);
}

} // namespace

// Adds this file's unit and the line of the call to each trace.
#define AC_TRACE(level, function, ...) traceAt(kUnit, __LINE__, level, function, __VA_ARGS__)

CAssemblyContainerEngine200::CAssemblyContainerEngine200(ITraceChannel* trace)
    : CBaseAssemblyContainerEngine(trace)
{
}

CAssemblyContainerEngine200::~CAssemblyContainerEngine200() = default;

BVRESULT CAssemblyContainerEngine200::ListProfiles(IXmlEntry* root, IXmlEntry* profileList)
{
    // Either pointer missing gives a trace and BV_OK, and the records from an earlier listing are
    // left as they were.
    if (!root || !profileList) {
        AC_TRACE(BV_TRACE_ERROR, "ListProfiles", "BV : AC : Assembly Container not initialized");
        return BV_OK;
    }
    // A listing starts with no segment records, no components and no listed assembly, so
    // writeOwnSelection falls back to read_SelectedAssembly until something sets m_ListedAssembly.
    clearSegments();
    clearComponents();
    m_ListedAssembly = CMetaString();
    XmlEntryRef segment;
    // When the list has no Segment, the loop does not run and this lookup's result is the answer.
    BVRESULT result = firstChild(profileList, "Segment", segment);
    CMetaString const tag("Segment");
    while (segment) {
        // append hands back the stored record; a null record ends the listing with BV_FAIL and
        // keeps the records appended so far.
        TOL_PROFILE_SEGMENT* record = m_SegmentList.append(std::make_unique<TOL_PROFILE_SEGMENT>());
        if (!record)
            return BV_FAIL;
        // The result of the read is not checked, so a segment whose selection cannot be read still
        // gets listed.
        read_SegmentCurrentSelection(root, segment.get(), record);
        bool more = true;
        // more turns false only when ProfilesSection is missing, or when nothing matched and the
        // walk failed; the records listed so far are kept.
        result = listCompatibleProfiles(root, segment.get(), record, more);
        if (!more)
            return result;
        XmlEntryRef next;
        // The next sibling with the same tag, or an empty entry after the last one, which ends the
        // loop.
        segment->GetNextSibling(tag, next.receive());
        segment = std::move(next);
    }
    return result;
}

BVRESULT CAssemblyContainerEngine200::listCompatibleProfiles(IXmlEntry* root,
                                                            IXmlEntry* segmentElement,
                                                            TOL_PROFILE_SEGMENT* record,
                                                            bool& more)
{
    // The kinds the segment accepts, taken from its own Profile children; a repeated kind does no
    // harm to the lookup.
    std::vector<CMetaString> kinds;
    forEachChild(segmentElement, "Profile", [&](IXmlEntry* allowed) {
        kinds.push_back(readText(allowed, "Kind"));
        return true;
    });
    auto const accepts = [&](CMetaString const& kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };

    XmlEntryRef profilesSection;
    // Without ProfilesSection no segment can list profiles, so the whole listing stops.
    BVRESULT result = firstChild(root, "ProfilesSection", profilesSection);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "ListProfiles", "BV : AC : <ProfilesSection> NOT FOUND");
        more = false;
        return result;
    }
    // First pass: counts accepted profiles so the array can be sized exactly. For example,
    // profiles of kinds A, B and A with the segment accepting A give count 2.
    int count = 0;
    result = forEachChild(profilesSection.get(), "Profile", [&](IXmlEntry* profile) {
        if (accepts(readText(profile, "Kind")))
            ++count;
        return true;
    });
    // No match leaves the record without profiles; the listing goes on only if the walk itself
    // succeeded.
    if (count == 0) {
        AC_TRACE(BV_TRACE_WARNING, "ListProfiles", "BV : AC : Profile List is EMPTY");
        more = result == BV_OK;
        return result;
    }

    auto pairs = std::make_unique<TOL_PROFILE_PAIR[]>(static_cast<size_t>(count));
    int filled = 0;
    // Second pass, in the same document order; the filled >= count test keeps every write inside
    // the array.
    forEachChild(profilesSection.get(), "Profile", [&](IXmlEntry* profile) {
        CMetaString const kind = readText(profile, "Kind");
        // A profile with an empty Kind is traced and skipped here, so filled can end below count.
        if (kind.isEmpty()) {
            AC_TRACE(BV_TRACE_ERROR, "ListProfiles", "BV : AC : Undefined 'Kind' attribute");
            return true;
        }
        if (!accepts(kind) || filled >= count)
            return true;
        CMetaString const name = readText(profile, "Name");
        // A profile without a Name is listed as "<no name>".
        pairs[filled].name = name.isEmpty() ? CMetaString("<no name>") : name;
        pairs[filled].kind = kind;
        ++filled;
        return true;
    });
    // The array is moved into the record only when it holds entries; otherwise it is freed on
    // return and profiles stays as it was.
    record->profileCount = filled;
    if (filled > 0)
        record->profiles = std::move(pairs);
    more = true;
    return BV_OK;
}

bool CAssemblyContainerEngine200::openSharedSelections(IXmlEntry* root, char const* function,
                                                       XmlEntryRef& selectedProfile)
{
    XmlEntryRef section;
    // The two lookups run in order, and the first missing element gives false, traced under the
    // caller's function name.
    if (firstChild(root, "AssemblyContainerSection", section) != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, function, "BV : AC : <AssemblyContainerSection> not found");
        return false;
    }
    if (firstChild(section.get(), "SelectedProfile", selectedProfile) != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, function, "BV : AC : <SelectedProfile> not found");
        return false;
    }
    return true;
}

BVRESULT CAssemblyContainerEngine200::read_SegmentCurrentSelection(IXmlEntry* root,
                                                                  IXmlEntry* segmentElement,
                                                                  TOL_PROFILE_SEGMENT* record)
{
    if (!record)
        return BV_FAIL;
    // The name is always taken, and both selection fields are reset so that values from an earlier
    // read never remain.
    record->segmentName = readText(segmentElement, "Name");
    record->currentProfileName = CMetaString();
    record->currentProfileKind = CMetaString();
    // Any Scope other than exactly "Global", including no Scope at all, means the selection is
    // kept on the segment itself.
    if (readText(segmentElement, "Scope") != "Global") {
        record->isGlobal = 0;
        record->currentProfileName = readText(segmentElement, "CurrentProfileName");
        record->currentProfileKind = readText(segmentElement, "CurrentProfileKind");
        return BV_OK;
    }
    record->isGlobal = 1;
    XmlEntryRef selectedProfile;
    // Missing shared sections leave an empty selection and still answer BV_OK.
    if (!openSharedSelections(root, "read_SegmentCurrentSelection", selectedProfile))
        return BV_OK;
    XmlEntryRef shared;
    // The shared entry is found by the segment's name, not by its position.
    segmentNamed(selectedProfile.get(), record->segmentName, shared);
    if (!shared) {
        AC_TRACE(BV_TRACE_WARNING, "read_SegmentCurrentSelection",
                 "BV : AC : Segment '%s' not found", record->segmentName.charArray());
        return BV_OK;
    }
    record->currentProfileName = readText(shared.get(), "CurrentProfileName");
    record->currentProfileKind = readText(shared.get(), "CurrentProfileKind");
    return BV_OK;
}

BVRESULT CAssemblyContainerEngine200::write_SegmentCurrentSelection(IXmlEntry* root,
                                                                   TOL_PROFILE_SEGMENT* record)
{
    if (!record)
        return BV_FAIL;
    // Only isGlobal equal to 1 takes the shared path, and its outcome is not reported: the answer
    // is BV_OK even when nothing was written.
    if (record->isGlobal == 1) {
        writeSharedSelection(root, record);
        return BV_OK;
    }
    return writeOwnSelection(root, record);
}

void CAssemblyContainerEngine200::writeSharedSelection(IXmlEntry* root,
                                                       TOL_PROFILE_SEGMENT const* record)
{
    XmlEntryRef selectedProfile;
    if (!openSharedSelections(root, "write_SegmentCurrentSelection", selectedProfile))
        return;
    XmlEntryRef shared;
    segmentNamed(selectedProfile.get(), record->segmentName, shared);
    if (!shared) {
        AC_TRACE(BV_TRACE_WARNING, "write_SegmentCurrentSelection",
                 "BV : AC : write_SegmentCurrentSelection() : Segment '%s' not found",
                 record->segmentName.charArray());
        return;
    }
    writeSelection(shared.get(), record);
}

BVRESULT CAssemblyContainerEngine200::writeOwnSelection(IXmlEntry* root,
                                                        TOL_PROFILE_SEGMENT const* record)
{
    // The assembly set by a listing wins; an empty one is read from the document's selected
    // assembly.
    CMetaString assembly = m_ListedAssembly;
    if (assembly.isEmpty())
        read_SelectedAssembly(root, assembly);
    XmlEntryRef section;
    BVRESULT result = firstChild(root, "AssemblySection", section);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "write_SegmentCurrentSelection",
                 "BV : AC : <AssemblySection> not found");
        return result;
    }
    XmlEntryRef element;
    // A missing Assembly entry gives its lookup result back without a trace.
    result = namedChild(section.get(), "Assembly", assembly, element);
    if (result != BV_OK)
        return result;
    XmlEntryRef profileList;
    result = firstChild(element.get(), "ProfileList", profileList);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "write_SegmentCurrentSelection",
                 "BV : AC : <ProfileList> not found");
        return result;
    }
    XmlEntryRef segment;
    result = segmentNamed(profileList.get(), record->segmentName, segment);
    if (!segment) {
        AC_TRACE(BV_TRACE_WARNING, "write_SegmentCurrentSelection",
                 "BV : AC : Segment '%s' not found", record->segmentName.charArray());
        // When the walk succeeded but found no segment of that name, the answer is BV_NOTFOUND.
        return result != BV_OK ? result : BV_NOTFOUND;
    }
    writeSelection(segment.get(), record);
    return BV_OK;
}
