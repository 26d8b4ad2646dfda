#pragma once

// What the component container's tests share: a recording owner, the
// project fixtures, the journal of the test component library and parameter
// access by member name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentContainer.h"
#include "IxParameter.h"
#include "MetaString.h"
#include "ProjectXml.h"
#include "bv/IBaseParameter.h"
#include "bv/IEventHub.h"
#include "bv/ITraceChannel.h"
#include "bv/IXmlEntry.h"
#include "bvtest/ComponentJournal.h"
#include "bvtest/ComponentLibrary.h"
#include "bvtest/Eventually.h"
#include "bvtest/RecordingOwner.h"
#include "bvtest/ScopedEnv.h"

namespace cc_test {

using project_xml::XmlEntryRef;

using TestOwner = bvtest::RecordingOwner;
using Event = EventLog::Event;
using TraceLine = TestOwner::TraceLine;

inline std::string fixturePath(char const* name)
{
    return std::string(BV_TEST_CONTAINER_DIR) + "/" + name;
}

// A component container with a recording owner over a project document.
class ContainerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        journal.clear();
        container->put_Owner(static_cast<IEventSink*>(&owner));
    }
    void TearDown() override
    {
        if (container) {
            container->UnInitialize(root.get());
            container->put_Owner(nullptr);
            container.reset();
        }
        root.reset();
        storage.reset();
        EXPECT_EQ(1u, owner.references());
    }

    // Loads a project file of the fixtures folder, or a project text.
    void loadFixture(char const* name)
    {
        CMetaString path(fixturePath(name).c_str());
        storage = CRefHolder<IXmlStorage>(CreateXmlStorage(path));
        ASSERT_TRUE(storage) << name;
        ASSERT_EQ(BV_OK, storage->GetRoot(root.receive()));
    }
    void loadText(std::string const& text)
    {
        storage = CRefHolder<IXmlStorage>(CreateXmlStorageFromText(text.c_str()));
        ASSERT_TRUE(storage) << text;
        ASSERT_EQ(BV_OK, storage->GetRoot(root.receive()));
    }

    // The member's component, with a reference; empty when there is none.
    CRefHolder<IBaseComponent> member(char const* name)
    {
        CRefHolder<IBaseComponent> component;
        container->get_SubComponentByName(name, component.receive());
        return component;
    }

    CRefHolder<IxParameter> parameter(char const* component, char const* name)
    {
        CRefHolder<IxParameter> found;
        void* view = nullptr;
        if (container->QueryComponentInterfaceByName(component, BVIID_IBaseParameter, &view) != BV_OK)
            return found;
        CRefHolder<IBaseParameter> list(static_cast<IBaseParameter*>(view));
        list->get_Parameter(name, found.receive());
        return found;
    }
    int intValue(char const* component, char const* name)
    {
        CRefHolder<IxParameter> found = parameter(component, name);
        int value = -1;
        if (found)
            found->get_Value(&value);
        return value;
    }
    std::string textValue(char const* component, char const* name)
    {
        CRefHolder<IxParameter> found = parameter(component, name);
        void* view = nullptr;
        if (!found || found->QueryInterface(BVIID_IxParameterEnum, &view) != BV_OK || !view)
            return "";
        CRefHolder<IxParameterEnum> list(static_cast<IxParameterEnum*>(view));
        CMetaString text;
        list->get_Text(text);
        return text.charArray();
    }
    // Writes an integer as the engine does: the value, then the list's
    // put_Parameter so that the component applies it.
    BVRESULT putInt(char const* component, char const* name, int value)
    {
        void* view = nullptr;
        BVRESULT result = container->QueryComponentInterfaceByName(component, BVIID_IBaseParameter, &view);
        if (result != BV_OK)
            return result;
        CRefHolder<IBaseParameter> list(static_cast<IBaseParameter*>(view));
        CRefHolder<IxParameter> found;
        result = list->get_Parameter(name, found.receive());
        if (result != BV_OK)
            return result;
        found->put_Value(value);
        return list->put_Parameter(found.get());
    }

    // Selects another assembly in the document, as the project model does.
    void selectAssembly(char const* name)
    {
        XmlEntryRef section;
        XmlEntryRef selection;
        ASSERT_EQ(BV_OK, project_xml::firstChild(root.get(), "AssemblyContainerSection", section));
        ASSERT_EQ(BV_OK, project_xml::firstChild(section.get(), "SelectedAssembly", selection));
        ASSERT_EQ(BV_OK, selection->SetAttribute("Name", name));
    }

    // The "Current" of a member's Property in a profile of the document.
    std::string storedValue(char const* profile, char const* group, char const* property)
    {
        XmlEntryRef profiles;
        XmlEntryRef profileEntry;
        XmlEntryRef groupEntry;
        XmlEntryRef propertyEntry;
        project_xml::firstChild(root.get(), "ProfilesSection", profiles);
        project_xml::namedChild(profiles.get(), "Profile", profile, profileEntry);
        project_xml::namedChild(profileEntry.get(), "Group", group, groupEntry);
        project_xml::namedChild(groupEntry.get(), "Property", property, propertyEntry);
        return propertyEntry ? project_xml::readText(propertyEntry.get(), "Current").charArray() : "";
    }

    ScopedEnv componentPath{"BV_TEST_COMPONENTS", bvtest::testComponentDirectory().c_str()};
    bvtest::ComponentJournal journal;
    TestOwner owner;
    CRefHolder<CComponentContainer> container{new CComponentContainer()};
    CRefHolder<IXmlStorage> storage;
    XmlEntryRef root;
};

} // namespace cc_test
