// The harness over the real engine: a pass-through component between the
// probes, from start to stop, and packets taken from a linked allocator.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "bv/EngineEvents.h"
#include "bv/IBranchStat.h"
#include "bv/MediaFormats.h"
#include "bvtest/ComponentLibrary.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

using bvtest::ProbePacket;
using bvtest::ProjectBuilder;

// Every packet goes out on pin 1 with a 27 MHz clock and a decode stamp 10 ticks before its
// presentation stamp, e.g. pts 900 gives dts 890.
ProbePacket packet(std::vector<std::uint8_t> data, std::uint32_t format, std::uint32_t flags,
                   long long pts)
{
    ProbePacket p;
    p.pin = 1;
    p.data = std::move(data);
    p.formatId = format;
    p.flags = flags;
    p.pts = pts;
    p.dts = pts - 10;
    p.clockRate = 27000000;
    return p;
}

std::string testComponentsPath()
{
    return bvtest::testComponentDirectory() + "/libBvTestComponents.so";
}

// Whether the test component library is loaded in this process.
bool testComponentsLoaded()
{
    // RTLD_NOLOAD only finds a library already loaded, and the dlclose undoes the count this probe
    // added, so the check itself keeps nothing loaded.
    void* const handle = dlopen(testComponentsPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Whether the library stays once loaded, whoever lets it go (the loader
// keeps one that binds a unique symbol, as in the unoptimised builds): then
// its unloading cannot be seen.
bool testComponentsStay()
{
    // If it is already loaded here, its unloading cannot be observed, so it counts as staying.
    if (testComponentsLoaded())
        return true;
    // Loads it and lets it go at once; if it is still there afterwards, the loader keeps it.
    if (void* const handle = dlopen(testComponentsPath().c_str(), RTLD_NOW | RTLD_LOCAL))
        dlclose(handle);
    return testComponentsLoaded();
}

class TestAssemblyTest : public ::testing::Test
{
protected:
    // The source has outputs 1 and 101 and the sink has input 1; only the source member is a root.
    ProjectBuilder probes()
    {
        ProjectBuilder project;
        project.testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1, 101})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            .member("In", "Probe Source", "Test", true)
            .member("Out", "Probe Sink", "Test");
        return project;
    }

    bvtest::TestAssembly assembly;
};

TEST_F(TestAssemblyTest, PassThroughComponentCarriesPacketsFromStartToStop)
{
    std::string const project =
        probes()
            .testComponent("Pass", bvtest::kTestPassClass, {1}, {1})
            .member("Pass", "Pass", "Test")
            .property("Pass", "Gain", "7")
            .wire("In", 1, "Pass", 1)
            .wire("Pass", 1, "Out", 1)
            .text();
    ASSERT_EQ(BV_OK, assembly.load(project));
    EXPECT_EQ(7, assembly.intValue("Pass", "Gain"));
    // Loading alone must give exactly these four events in this order.
    EXPECT_EQ((std::vector<unsigned int>{BV_EVENT_INIT_BEGIN, BV_EVENT_BUILD_BEGIN,
                                         BV_EVENT_BUILD_END, BV_EVENT_INIT_END}),
              assembly.events().identifiers());
    auto source = assembly.probeSource("In");
    auto sink = assembly.probeSink("Out");
    ASSERT_TRUE(source && sink);
    // Wired through the pass component, the source's pin 1 is not linked, unlike the direct wiring
    // in the next test.
    EXPECT_FALSE(source->Linked(1));

    ProbePacket const sent[] = {
        packet({0x47, 0x00, 0x11}, FID_TS_188, 0, 900),
        packet(std::vector<std::uint8_t>(1316, 0x5A), FID_TS_188, BV_SPF_CORRUPTED, 1800),
        packet({}, FID_H264, BV_SPF_DISCONTINUITY, 2700),
    };
    EXPECT_NE(BV_OK, source->Send(1, sent[0]));  // refused while stopped
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_EQ(BV_BRANCH_RUNNING, assembly.branchState());
    for (ProbePacket const& p : sent)
        ASSERT_EQ(BV_OK, source->Send(1, p));
    // The end-of-stream control arrives as a fourth packet, so the sink sees four packets and the
    // pass component counts four.
    ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_END_OF_STREAM));

    std::vector<ProbePacket> const got = sink->Received();
    ASSERT_EQ(4u, got.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].data, got[i].data) << i;
        EXPECT_EQ(sent[i].formatId, got[i].formatId) << i;
        EXPECT_EQ(sent[i].flags, got[i].flags) << i;
        EXPECT_EQ(sent[i].pts, got[i].pts) << i;
        EXPECT_EQ(sent[i].dts, got[i].dts) << i;
        EXPECT_EQ(27000000, got[i].clockRate) << i;
    }
    // The control packet carries no format and no data, only its flag.
    EXPECT_EQ(FID_NONE, got[3].formatId);
    EXPECT_EQ(BV_SPF_END_OF_STREAM, got[3].flags);
    EXPECT_TRUE(got[3].data.empty());
    EXPECT_EQ(4, assembly.intValue("Pass", "Passed"));

    ASSERT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(BV_BRANCH_STOPPED, assembly.branchState());
    // After the stop, sending is refused again and nothing more reaches the sink, which still
    // counts four.
    EXPECT_NE(BV_OK, source->Send(1, sent[0]));
    EXPECT_EQ(4, sink->ReceivedCount());
}

TEST_F(TestAssemblyTest, ProbeSourceWritesIntoALinkedConsumersPool)
{
    // Both source outputs feed the same sink input; the packet sent on output 1 must show it came
    // from the sink's pool.
    std::string const project = probes().wire("In", 1, "Out", 1).wire("In", 101, "Out", 1).text();
    ASSERT_EQ(BV_OK, assembly.load(project));
    auto source = assembly.probeSource("In");
    auto sink = assembly.probeSink("Out");
    ASSERT_TRUE(source && sink);
    EXPECT_TRUE(source->Linked(1));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_EQ(BV_OK, source->Send(1, packet({1, 2, 3}, FID_PCM, 0, 0)));
    std::vector<ProbePacket> const got = sink->Received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1, got[0].sinkPoolOut);
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), got[0].data);
}

TEST_F(TestAssemblyTest, MemberThatCannotBeMadeIsTracedAndAbsent)
{
    std::string const project = ProjectBuilder()
                                    .component("Missing", "CID_CNoSuchClass", "NoSuchLibrary",
                                               "$(BV_TEST_COMPONENTS)", {}, {})
                                    .member("Missing", "Missing", "Test", true)
                                    .text();
    // The load result is not checked; the test only needs the missing member to be absent and its
    // failure traced.
    assembly.load(project);
    EXPECT_FALSE(assembly.probeSink("Missing"));
    EXPECT_TRUE(assembly.traced("createComponentInstance failed on 'Missing'")) << assembly.traces();
}

// Probes and pool packets a test still holds when the assembly unloads, or
// when the assembly is gone, keep the library their code lives in; the
// last of them lets it go.
TEST(TestAssemblyHandOut, WhatItHandedOutKeepsItsLibraryUntilTheLastHolderGoes)
{
    // This is checked before anything loads the library, because loading it here would make a
    // later unload impossible to see.
    bool const stays = testComponentsStay();
    bvtest::MemberRef<bvtest::IProbeSource> source;
    bvtest::MemberRef<bvtest::IProbeSink> sink;
    std::vector<bvtest::MemberRef<IStreamPacket>> packets;
    {
        bvtest::TestAssembly assembly;
        ASSERT_EQ(BV_OK, assembly.load(ProjectBuilder()
                                           .testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1})
                                           .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
                                           .member("In", "Probe Source", "Test", true)
                                           .member("Out", "Probe Sink", "Test")
                                           .wire("In", 1, "Out", 1)
                                           .text()));
        source = assembly.probeSource("In");
        sink = assembly.probeSink("Out");
        packets = assembly.holdPool("Out");
        ASSERT_TRUE(source && sink);
        ASSERT_FALSE(packets.empty());
        ASSERT_EQ(BV_OK, assembly.start());
        ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_END_OF_STREAM));
        // Unloading while the references are still held must leave the library in place.
        ASSERT_EQ(BV_OK, assembly.unload());
        EXPECT_TRUE(testComponentsLoaded()) << "after the unload";
    }
    EXPECT_TRUE(testComponentsLoaded()) << "after the assembly";
    EXPECT_EQ(1, sink->ReceivedCount()) << "the sink still answers";
    // Dropping the packets and the source leaves the sink as the only holder.
    packets.clear();
    source.reset();
    EXPECT_TRUE(testComponentsLoaded()) << "while the sink is held";
    sink = bvtest::MemberRef<bvtest::IProbeSink>();
    // Only where the loader does not keep the library can its unloading be checked.
    if (!stays)
        EXPECT_FALSE(testComponentsLoaded()) << "after the last holder";
}

} // namespace
