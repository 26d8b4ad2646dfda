#pragma once

#include <memory>

#include "BvEnum.h"
#include "ListTemplate.h"
#include "MetaString.h"
#include "ProjectXml.h"
#include "bv/BvTypes.h"

class IBaseComponent;
class ITraceChannel;

// One profile a segment accepts: profiles are identified by name and kind.
struct TOL_PROFILE_PAIR
{
    CMetaString name;
    CMetaString kind;
};

// One segment of the selected assembly with its current profile and the
// profiles it accepts, in the order of the project's profiles.
struct TOL_PROFILE_SEGMENT
{
    CMetaString segmentName;
    int isGlobal = 0; // 1: the selection is shared by every assembly
    CMetaString currentProfileName;
    CMetaString currentProfileKind;
    int profileCount = 0;
    std::unique_ptr<TOL_PROFILE_PAIR[]> profiles; // null when there are none
};

// One member of the built assembly and the segment whose current profile
// configures it (empty when none does).
struct TOL_COMPONENT_SEGMENT
{
    CMetaString componentName;
    CMetaString segmentName;
};

// A list that owns the records it points to. Records keep their address for
// as long as they are listed, so a record handed out stays valid until the
// list is rebuilt.
template <class T>
class COwnedRecordList
{
public:
    COwnedRecordList() : m_List(32) {}
    ~COwnedRecordList() { clear(); }
    COwnedRecordList(COwnedRecordList const&) = delete;
    COwnedRecordList& operator=(COwnedRecordList const&) = delete;

    // The listed record; null (and the record freed) when no node could be had.
    T* append(std::unique_ptr<T> record)
    {
        if (!m_List.AddTail(record.get()))
            return nullptr;
        return record.release();
    }
    void clear()
    {
        while (!m_List.IsEmpty())
            std::unique_ptr<T> gone(m_List.RemoveHead());
    }
    bool isEmpty() const { return m_List.IsEmpty(); }
    POSITION head() const { return m_List.GetHeadPosition(); }
    // The record at the position; the position moves on.
    T* next(POSITION& position) const { return m_List.GetNext(position); }

private:
    CListTemplate<T*> m_List;
};

// The project model: lists the assemblies, segments, profiles and members of
// a loaded project document, keeps the current selections and writes
// selections and profile edits back into the document. It never opens or
// saves a file; every document operation gets the entry to work on from its
// caller and releases every entry it obtains itself, unless it hands it out.
//
// Its lists describe the document as it was when they were last built. No
// lock: one thread at a time, and one enumeration of a kind at a time.
class CBaseAssemblyContainerEngine
{
public:
    // The channel is borrowed and may be null, which switches tracing off.
    explicit CBaseAssemblyContainerEngine(ITraceChannel* trace);
    virtual ~CBaseAssemblyContainerEngine();

    CBaseAssemblyContainerEngine(CBaseAssemblyContainerEngine const&) = delete;
    CBaseAssemblyContainerEngine& operator=(CBaseAssemblyContainerEngine const&) = delete;

    // The order below is the order of the interface and must not change.
    virtual BVRESULT get_Assembly(CMetaString& name);
    virtual BVRESULT put_Assembly(CMetaString const& name);
    virtual BVRESULT get_AssemblyText(CMetaString& name);
    virtual BVRESULT get_CurrentProfileName(CMetaString const& segment, CMetaString& profile);
    virtual BVRESULT get_CurrentProfileKind(CMetaString const& segment, CMetaString& kind);
    virtual BVRESULT delete_Profile(IXmlEntry* root, CMetaString const& name,
                                    CMetaString const& kind);
    virtual BVRESULT clone_Profile(IXmlEntry* root, CMetaString const& name,
                                   CMetaString const& kind, CMetaString const& newName,
                                   IXmlEntry** copy);
    virtual BVRESULT update_AccessFlags(IXmlEntry* element, int clearBits, int setBits);
    virtual BVRESULT read_LocalizationPath(IXmlEntry* root, CMetaString& path);
    virtual BVRESULT Reserved11();
    virtual BVRESULT Reserved12();
    virtual BVRESULT Reserved13();
    virtual BVRESULT Reserved14();
    virtual BVRESULT read_Translation(IXmlEntry* root, CMetaString const& section,
                                      CMetaString const& name, CMetaString& text);
    virtual BVRESULT write_Translation(IXmlEntry* root, CMetaString const& section,
                                       CMetaString const& name, CMetaString const& text);
    virtual BVRESULT get_FirstAssembly(CMetaString& name);
    virtual BVRESULT get_NextAssembly(CMetaString& name);
    virtual BVRESULT get_FirstSegment(CMetaString& segment);
    virtual BVRESULT get_NextSegment(CMetaString& segment);
    virtual BVRESULT get_FirstProfile(CMetaString const& segment, CMetaString& profile);
    virtual BVRESULT get_NextProfile(CMetaString& profile);
    virtual BVRESULT get_FirstComponent(CMetaString const& segment, CMetaString& component);
    virtual BVRESULT get_NextComponent(CMetaString& component);
    virtual BVRESULT get_Segment(CMetaString const& component, CMetaString& segment);
    virtual BVRESULT read_SelectedAssembly(IXmlEntry* root, CMetaString& name);
    virtual BVRESULT write_SelectedAssembly(IXmlEntry* root, CMetaString const& name);
    virtual BVRESULT write_SegmentCurrentSelection(IXmlEntry* root, TOL_PROFILE_SEGMENT* record);
    virtual BVRESULT ListAssemblies(IXmlEntry* root);
    virtual BVRESULT SelectAssembly(CMetaString const& name);
    virtual BVRESULT put_AssemblyIndex(int index);
    virtual BVRESULT ListProfiles(IXmlEntry* root, CMetaString const& assembly);
    virtual BVRESULT SelectProfile(CMetaString const& segment, CMetaString const& profile,
                                   TOL_PROFILE_SEGMENT** record);
    // The container is asked for its members by get_FirstSubComponent and
    // get_NextSubComponent; a component container is passed as is.
    virtual BVRESULT ListComponentSegmentPairs(IXmlEntry* root, IBaseComponent* container);
    virtual BVRESULT FindProfileGroup(IXmlEntry* profile, IXmlEntry* profilesSection,
                                      CMetaString const& member, IXmlEntry** group);
    virtual BVRESULT ListProfiles(IXmlEntry* root, IXmlEntry* profileList);

    BVRESULT FindProfile(IXmlEntry* profilesSection, CMetaString const& name,
                         CMetaString const& kind, IXmlEntry** profile);
    BVRESULT GetCurrentAssembly(IXmlEntry* root, IXmlEntry** assembly);
    BVRESULT VerifyCurrentProfilesSelection(IXmlEntry* root);

protected:
    // Traces through the borrowed channel when there is one; file names the
    // unit, function the operation that decided.
    void traceAt(char const* file, unsigned int line, unsigned char level, char const* function,
                 char const* format, ...) const __attribute__((format(printf, 6, 7)));

    // Empty the lists together with every cursor that points into them.
    void clearSegments();
    void clearComponents();

    COwnedRecordList<TOL_PROFILE_SEGMENT> m_SegmentList;
    COwnedRecordList<TOL_COMPONENT_SEGMENT> m_ComponentList;
    // The assembly whose segments are listed; empty when they were listed
    // from a profile list given directly. Selections of its own segments are
    // written there: during an assembly change the document still names the
    // previous assembly when the new segments' selections are repaired.
    CMetaString m_ListedAssembly;

private:
    // The current profile's name or kind of the last record of that segment.
    BVRESULT copyCurrentProfile(CMetaString const& segment, CMetaString& out,
                                CMetaString TOL_PROFILE_SEGMENT::*field, char const* function);
    // AssemblyContainerSection / SelectedAssembly, reported under function.
    BVRESULT openSelectedAssembly(IXmlEntry* root, char const* function,
                                  project_xml::XmlEntryRef& selected);
    // delete_Profile's and clone_Profile's search: 0 with the section and,
    // when one has that name and kind, the profile; else the failed lookup's
    // result, reported under function.
    BVRESULT findProfileToEdit(IXmlEntry* root, CMetaString const& name, CMetaString const& kind,
                               char const* function, project_xml::XmlEntryRef& profilesSection,
                               project_xml::XmlEntryRef& profile);
    // The first segment whose current profile holds a group for the member.
    CMetaString segmentOfMember(IXmlEntry* profilesSection, CMetaString const& member);

    ITraceChannel* m_Trace;
    std::unique_ptr<BV_ENUM> m_AssemblyList;

    POSITION m_SegmentCursor = nullptr;
    TOL_PROFILE_SEGMENT* m_ProfileCursorRecord = nullptr;
    int m_ProfileCursorIndex = 0;
    POSITION m_ComponentCursor = nullptr;
    CMetaString m_ComponentCursorSegment;
};
