#pragma once

#include "BaseAssemblyContainerEngine.h"

// The project model the assembly container uses: profiles are chosen per
// segment, and a segment's current profile is kept either on the segment's
// own element or, for a global segment, in the selections shared by every
// assembly of the project.
class CAssemblyContainerEngine200 : public CBaseAssemblyContainerEngine
{
public:
    explicit CAssemblyContainerEngine200(ITraceChannel* trace);
    ~CAssemblyContainerEngine200() override;

    using CBaseAssemblyContainerEngine::ListProfiles;

    BVRESULT write_SegmentCurrentSelection(IXmlEntry* root, TOL_PROFILE_SEGMENT* record) override;
    BVRESULT ListProfiles(IXmlEntry* root, IXmlEntry* profileList) override;

    // Fills the record's name and current profile from a segment element.
    BVRESULT read_SegmentCurrentSelection(IXmlEntry* root, IXmlEntry* segmentElement,
                                          TOL_PROFILE_SEGMENT* record);

private:
    // The profiles of the project that the segment accepts. Answers the
    // result of the last lookup; listing goes on only while more is true.
    BVRESULT listCompatibleProfiles(IXmlEntry* root, IXmlEntry* segmentElement,
                                    TOL_PROFILE_SEGMENT* record, bool& more);
    // AssemblyContainerSection / SelectedProfile, reported under function.
    bool openSharedSelections(IXmlEntry* root, char const* function,
                              project_xml::XmlEntryRef& selectedProfile);
    BVRESULT writeOwnSelection(IXmlEntry* root, TOL_PROFILE_SEGMENT const* record);
    void writeSharedSelection(IXmlEntry* root, TOL_PROFILE_SEGMENT const* record);
};
