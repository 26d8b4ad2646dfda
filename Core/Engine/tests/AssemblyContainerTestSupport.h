/*
 * Provides shared fixtures for the assembly container tests. ContainerTest wraps a
 * bvtest::TestAssembly that owns the scratch folder, trace log and container, and exposes them
 * through members bound at construction. PipelineTest clears the journal, loads pipelineProject
 * and initialises the container before each test body.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "AssemblyContainer.h"
#include "AssemblyContainerProjects.h"
#include "EngineTestSupport.h"
#include "MetaString.h"
#include "bvtest/ComponentJournal.h"
#include "bvtest/ComponentLibrary.h"
#include "bvtest/Eventually.h"
#include "bvtest/TestAssembly.h"
#include "bvtest/Threads.h"

namespace actest {

using bvtest::channelOf;
using bvtest::ComponentJournal;
using bvtest::EventRecorder;
using bvtest::hasCounter;
using bvtest::ms;
using bvtest::readCounter;
using bvtest::str;

template <class T>
using Ref = CRefHolder<T>;

inline Ref<IAssemblyContainer> newContainer()
{
    return bvtest::newAssemblyContainer();
}

// The common ground of the container tests: the trace library found through
// the directory variable the container uses, a scratch folder, and a
// container whose traces go to a file there.
class ContainerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Scratch.valid());
        ASSERT_TRUE(m_Container);
    }

    // Returns whatever TestAssembly::useProject returns; PipelineTest keeps it as the project's
    // path.
    std::string useProject(std::string const& xml, std::string const& name = "project.xml")
    {
        return m_Assembly.useProject(xml, name);
    }
    std::string traces() const { return m_Assembly.traces(); }
    bool traced(std::string const& message) const { return m_Assembly.traced(message); }

    // The static_cast relies on the container behind the interface being a CAssemblyContainer; it
    // makes no check.
    CAssemblyContainer* concrete() const
    {
        return static_cast<CAssemblyContainer*>(m_Container.get());
    }

    // m_Assembly must stay declared first: members initialise in declaration order, and the three
    // below bind to parts of m_Assembly that would not yet exist if it came after them.
    bvtest::TestAssembly m_Assembly;
    TempDirectory& m_Scratch = m_Assembly.scratch();
    std::string const m_TraceLog = m_Assembly.traceLog();
    Ref<IAssemblyContainer> const& m_Container = m_Assembly.containerRef();
};

// A container initialised from the pipeline project.
class PipelineTest : public ContainerTest
{
protected:
    void SetUp() override
    {
        ContainerTest::SetUp();
        ASSERT_TRUE(m_Journal.valid());
        m_Journal.clear();
        m_ProjectPath = useProject(pipelineProject());
        ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    }

    int parameter(char const* component, char const* name)
    {
        // A failed read returns -1. Because this is EXPECT and not ASSERT, the test goes on, and
        // the failure names the component and parameter.
        int value = -1;
        EXPECT_EQ(
            m_Container->get_ComponentParameter(CMetaString(component), CMetaString(name), &value),
            BV_OK)
            << component << " " << name;
        return value;
    }

    ComponentJournal m_Journal;
    std::string m_ProjectPath;
};

}  // namespace actest
