#pragma once

// What the component container's sources share and nobody else needs.

#include "ComponentContainer.h"
#include "ProjectXml.h"
#include "bv/IXmlEntry.h"

namespace component_container {

// The source unit named in the container's trace records.
constexpr char const kSourceFile[] = "Core/Engine/componentcontainer";

// The name of the assembly when the project selects none.
constexpr char const kNoAssembly[] = "None";

} // namespace component_container

// The sections of a project's root entry that building reads, and the
// selected assembly. Each entry is released with the holder.
struct CComponentContainer::Sections
{
    project_xml::XmlEntryRef acSection;
    project_xml::XmlEntryRef assemblySection;
    project_xml::XmlEntryRef componentsSection;
    project_xml::XmlEntryRef profilesSection;
    project_xml::XmlEntryRef assembly;  // the selected one; empty when not found
    CMetaString selected{component_container::kNoAssembly};

    // Members are read only when the three sections are all there.
    bool haveMemberSections() const { return assemblySection && componentsSection && profilesSection; }

    // Looks the sections and the selected name up below root.
    void read(IXmlEntry* root);
    // Looks the selected assembly up; its lookup's result.
    BVRESULT findAssembly();
};
