// Shell components: the members that stand for the I/O objects of a member
// component, made and taken down at the request of that component.

#include "ComponentContainer.h"
#include "ComponentContainerPrivate.h"
#include "ShellComponentImpl.h"
#include "bv/IShellComponent.h"
#include "bv/ITraceChannel.h"

using namespace component_container;
using project_xml::XmlEntryRef;

namespace {

// Binds the shell and the object to each other, or (null) unbinds them.
void bindShell(IBaseComponent* shell, IIoObjectParameter* object, bool attach)
{
    void* view = nullptr;
    if (shell->QueryInterface(BVIID_IShellLink, &view) != BV_OK || !view)
        return;
    CRefHolder<IShellComponent> link(static_cast<IShellComponent*>(view));
    if (!object)
        return;
    object->put_ShellComponent(attach ? link.get() : nullptr);
    link->put_IoObject(attach ? object : nullptr);
}

} // namespace

BVRESULT CComponentContainer::CreateShellComponent(IBaseComponent* component, CMetaString const& referenceName,
                                                   IIoObjectParameter* object)
{
    if (!component)
        return BV_FAIL;
    MemberList& list = m_ReInitializing ? m_NewMemberList : m_MemberList;

    // The creation's reference and this one go to the record's two holders.
    CRefHolder<IShellComponentImpl> shell(new IShellComponentImpl());
    shell->AddRef();

    CMetaString creatorName;
    component->get_Name(creatorName);
    CMetaString branch("None");
    CMetaString const name = FindShellComponentName(list, creatorName, referenceName, branch);

    IBaseComponent* const shellComponent = shell.get();
    shellComponent->put_Name(name);
    shellComponent->put_Branch(branch);
    shellComponent->put_Owner(identity());
    shellComponent->put_ReferenceName(referenceName);
    bindShell(shellComponent, object, true);

    auto record = std::make_unique<TOL_ASSEMBLY_MEMBER>();
    *record->object.receive() = static_cast<IQueryInterface*>(shellComponent);
    *record->component.receive() = shellComponent;
    shell.release();
    record->Name = name;
    record->DisplayText = name;
    record->Reference = referenceName;
    // The shell registers itself in the statistics of the branch it was
    // given; listed under it, it is run with that branch, so the branch can
    // reach its common states.
    record->Branch = branch;
    record->shell = 1;
    record->ownerName = creatorName;

    XmlEntryRef entry;
    if (m_RootInProgress) {
        XmlEntryRef profilesSection;
        m_RootInProgress->GetFirstChild("ProfilesSection", profilesSection.receive());
        entry = MemberProfileEntry(profilesSection.get(), name);
    }
    shellComponent->Initialize(entry.get());

    CMetaAutoMutex lock(&m_MemberMutex);
    list.push_front(std::move(record));
    return BV_OK;
}

BVRESULT CComponentContainer::DestroyShellComponent(CMetaString const& name, IIoObjectParameter* object)
{
    static char const kFunction[] = "DestroyShellComponent";
    bool done = false;
    if (!m_ReInitializing && !m_MemberList.empty()) {
        std::unique_ptr<TOL_ASSEMBLY_MEMBER> record = RemoveComponentByName(m_MemberList, name);
        if (record) {
            destroyShellRecord(std::move(record), object);
            done = true;
        } else {
            trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component '%s' not found on component list",
                  name.charArray());
        }
    }
    if (!m_NewMemberList.empty()) {
        std::unique_ptr<TOL_ASSEMBLY_MEMBER> record = RemoveComponentByName(m_NewMemberList, name);
        if (record) {
            destroyShellRecord(std::move(record), object);
            return BV_OK;
        }
        trace(BV_TRACE_WARNING, __LINE__, kFunction,
              "BV : CC : Component '%s' not found on new component list", name.charArray());
    }
    if (done)
        return BV_OK;
    trace(BV_TRACE_ERROR, __LINE__, kFunction,
          "BV : CC : component lists are empty or component is not found. Not able to remove %s",
          name.charArray());
    return BV_FAIL;
}

void CComponentContainer::destroyShellRecord(std::unique_ptr<TOL_ASSEMBLY_MEMBER> record,
                                             IIoObjectParameter* object)
{
    if (IBaseComponent* const component = record->component.get()) {
        bindShell(component, object, false);
        component->put_Owner(nullptr);
        record->component.reset();
    }
    record->object.reset();
}
