// Assembly and profile selection, and the project enumeration the project
// model answers. Every selection change edits the document in memory only
// and rebuilds the assembly in place; StoreState writes the file.

#include "AssemblyContainer.h"

#include "AssemblyContainerEngine200.h"
#include "bv/EngineEvents.h"

namespace {

// Trace text shared by every call whose document root lookup fails.
constexpr char const ROOT_MISSING[] = "BV : AC : XML storage root == NULL";

}  // namespace

BVRESULT CAssemblyContainer::get_Assembly(CMetaString& name)
{
    // The document and the project model are both required.
    if (!haveDocumentAndModel("get_Assembly"))
        return BV_FAIL;
    return m_ProjectModel->get_Assembly(name);
}

// 0x8000 closes every call that reached the document, whether the assembly
// changed, was already selected or could not be selected, so that an
// application can read the outcome back from the event alone.
BVRESULT CAssemblyContainer::put_Assembly(CMetaString const& name)
{
    // A missing model or document fails here, before the event, so no event is raised.
    if (!haveModel("put_Assembly"))
        return BV_FAIL;
    if (!m_Document)
        return BV_FAIL;
    XmlEntryRef root;
    // The root is taken before anything changes, so a failure leaves the selection untouched.
    BVRESULT result = documentRoot(root);
    if (result != BV_OK) {
        trace(BV_TRACE_ERROR, __LINE__, "put_Assembly", ROOT_MISSING);
        return result;
    }
    CMetaString current;
    // When the name is already the current assembly, the result of this read is the answer.
    result = get_Assembly(current);
    if (current != name) {
        // The outgoing assembly's state is stored into the document before the model switches.
        StoreAssemblyState(root.get());
        BVRESULT const selected = m_ProjectModel->put_Assembly(name);
        // A refused assembly keeps the model's result as the answer and skips the listing, the
        // write and the rebuild.
        if (selected != BV_OK) {
            result = selected;
        } else {
            // The order is: list the new assembly's profiles, record it as selected, then rebuild.
            m_ProjectModel->ListProfiles(root.get(), name);
            m_ProjectModel->write_SelectedAssembly(root.get(), name);
            result = ReinitializeAssembly(root.get());
        }
    }
    // The root reference is released before the event is raised.
    root.reset();
    RaiseEngineEvent(BV_EVENT_ASSEMBLY_SELECTED);
    return result;
}

BVRESULT CAssemblyContainer::get_Profile(CMetaString const& segment, CMetaString& profile)
{
    if (!haveModel("get_Profile"))
        return BV_FAIL;
    return m_ProjectModel->get_CurrentProfileName(segment, profile);
}

// A profile the segment does not list still re-initialises the assembly,
// with the selection unchanged.
BVRESULT CAssemblyContainer::put_Profile(CMetaString const& segment, CMetaString const& profile)
{
    if (!haveModel("put_Profile"))
        return BV_FAIL;
    TOL_PROFILE_SEGMENT* record = nullptr;
    // SelectProfile reports the record it changed; a failure here returns before the document is
    // touched.
    BVRESULT const selected = m_ProjectModel->SelectProfile(segment, profile, &record);
    if (selected != BV_OK || !m_Document) {
        trace(BV_TRACE_ERROR, __LINE__, "put_Profile", "BV : AC : XML Storage == NULL");
        return selected != BV_OK ? selected : BV_FAIL;
    }
    XmlEntryRef root;
    BVRESULT const requested = documentRoot(root);
    if (requested != BV_OK) {
        trace(BV_TRACE_ERROR, __LINE__, "put_Profile", ROOT_MISSING);
        return requested;
    }
    // The current state is stored in memory before the new selection is written.
    StoreStateNoSave();
    // With no record, only a trace is written, and the assembly is still rebuilt.
    if (!record)
        trace(BV_TRACE_ERROR, __LINE__, "put_Profile",
              "BV : AC : Segment for Profile '%s' not found", text(profile));
    else
        m_ProjectModel->write_SegmentCurrentSelection(root.get(), record);
    return ReinitializeAssembly(root.get());
}

// Clones the template profile "None" of kind "None" under a new name; the
// copy's properties lose the update-only bit so that storing may add to it.
BVRESULT CAssemblyContainer::copy_ProfileEntry(CMetaString const&, CMetaString const&,
                                               CMetaString const& newProfile)
{
    // The first two parameters are ignored; the template is always "None".
    if (!haveDocumentAndModel("copy_ProfileEntry"))
        return BV_FAIL;
    XmlEntryRef root;
    BVRESULT const requested = documentRoot(root);
    if (requested != BV_OK) {
        trace(BV_TRACE_ERROR, __LINE__, "copy_ProfileEntry", ROOT_MISSING);
        return requested;
    }
    // The state is stored before cloning, so the relisting below sees it.
    StoreAssemblyState(root.get());
    // Starts as "None", which read_SelectedAssembly may replace.
    CMetaString assembly("None");
    m_ProjectModel->read_SelectedAssembly(root.get(), assembly);
    CMetaString const templateName("None");
    XmlEntryRef copy;
    m_ProjectModel->clone_Profile(root.get(), templateName, templateName, newProfile,
                                  copy.receive());
    if (copy)
        m_ProjectModel->update_AccessFlags(copy.get(), BV_ENTRY_UPDATE_ONLY, 0);
    else
        trace(BV_TRACE_ERROR, __LINE__, "copy_ProfileEntry", "BV : AC : clone_Profile() failed");
    // The clone is released before relisting, and the assembly is rebuilt whether or not the clone
    // succeeded.
    copy.reset();
    m_ProjectModel->ListProfiles(root.get(), assembly);
    m_ProjectModel->write_SelectedAssembly(root.get(), assembly);
    return ReinitializeAssembly(root.get());
}

BVRESULT CAssemblyContainer::ReloadAssemblySelection()
{
    // Without a document there is nothing to reload, and the answer is BV_OK.
    if (!m_Document)
        return BV_OK;
    XmlEntryRef root;
    BVRESULT const requested = documentRoot(root);
    // Here the root is checked before the model, the reverse of the other calls.
    if (requested != BV_OK)
        return requested;
    if (!haveModel("ReloadAssemblySelection"))
        return BV_FAIL;
    // The same steps as copy_ProfileEntry, without the clone.
    StoreAssemblyState(root.get());
    CMetaString assembly("None");
    m_ProjectModel->read_SelectedAssembly(root.get(), assembly);
    m_ProjectModel->ListProfiles(root.get(), assembly);
    m_ProjectModel->write_SelectedAssembly(root.get(), assembly);
    return ReinitializeAssembly(root.get());
}

// Enumeration -----------------------------------------------------------------

BVRESULT CAssemblyContainer::get_FirstAssembly(CMetaString& name)
{
    // Assembly and segment enumeration need both the document and the model.
    if (!haveDocumentAndModel("get_FirstAssembly"))
        return BV_FAIL;
    return m_ProjectModel->get_FirstAssembly(name);
}

BVRESULT CAssemblyContainer::get_NextAssembly(CMetaString& name)
{
    if (!haveDocumentAndModel("get_NextAssembly"))
        return BV_FAIL;
    return m_ProjectModel->get_NextAssembly(name);
}

BVRESULT CAssemblyContainer::get_FirstSegment(CMetaString& name)
{
    if (!haveDocumentAndModel("get_FirstSegment"))
        return BV_FAIL;
    return m_ProjectModel->get_FirstSegment(name);
}

BVRESULT CAssemblyContainer::get_NextSegment(CMetaString& name)
{
    if (!haveDocumentAndModel("get_NextSegment"))
        return BV_FAIL;
    return m_ProjectModel->get_NextSegment(name);
}

BVRESULT CAssemblyContainer::get_FirstProfile(CMetaString const& segment, CMetaString& profile)
{
    // Profile and component enumeration, and get_Segment, check only the model.
    if (!haveModel("get_FirstProfile"))
        return BV_FAIL;
    return m_ProjectModel->get_FirstProfile(segment, profile);
}

BVRESULT CAssemblyContainer::get_NextProfile(CMetaString& profile)
{
    if (!haveModel("get_NextProfile"))
        return BV_FAIL;
    return m_ProjectModel->get_NextProfile(profile);
}

BVRESULT CAssemblyContainer::get_FirstComponent(CMetaString const& segment, CMetaString& component)
{
    if (!haveModel("get_FirstComponent"))
        return BV_FAIL;
    return m_ProjectModel->get_FirstComponent(segment, component);
}

BVRESULT CAssemblyContainer::get_NextComponent(CMetaString& component)
{
    if (!haveModel("get_NextComponent"))
        return BV_FAIL;
    return m_ProjectModel->get_NextComponent(component);
}

BVRESULT CAssemblyContainer::get_Segment(CMetaString const& component, CMetaString& segment)
{
    if (!haveModel("get_Segment"))
        return BV_FAIL;
    return m_ProjectModel->get_Segment(component, segment);
}
