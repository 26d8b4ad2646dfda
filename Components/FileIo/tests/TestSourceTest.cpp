// The test source: its file into the assembly, its end, and its test I/O
// objects reached through their shell components.

#include "FileIoTestSupport.h"

namespace {

using bvtest::ProjectBuilder;

// Runs the test source inside a small assembly. sourceIntoSink wires the source's pin 1 into a
// probe sink and sets the source's Path, and each test loads that project, starts it and waits for
// the branch to stop. A 40000-byte file arrives as four packets, since three 12032-byte packets
// hold only 36096 bytes; the joined bytes match the file and no end-of-file event is raised. A
// missing file ends the branch with nothing received. The last test reads the test I/O objects'
// parameters through their shell names. Each integer starts at 17 and each enum at the listed
// item. A write through one input shell leaves the other two inputs at 17, and writing 20000 to
// the output's integer reads back as 15180.
ProjectBuilder sourceIntoSink(std::string const& path)
{
    ProjectBuilder project;
    fileiotest::fileIo(project, "Test Source", "CID_CTestSource", {}, {1});
    project.testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
        .member("Source", "Test Source", "Test", true)
        .member("Sink", "Probe Sink", "Test")
        .textProperty("Source", "Path", path)
        .wire("Source", 1, "Sink", 1);
    return project;
}

TEST(TestSourceTest, DeliversItsFileAndStopsItsBranch)
{
    bvtest::TestAssembly assembly;
    auto const bytes = fileiotest::pattern(40000, 21);
    std::string const file = fileiotest::writeBytes(assembly, "source.bin", bytes);
    ASSERT_EQ(BV_OK, assembly.load(sourceIntoSink(file).text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    auto const packets = assembly.probeSink("Sink")->Received();
    EXPECT_EQ(4u, packets.size());  // 12032-byte packets
    EXPECT_TRUE(fileiotest::sameBytes(bytes, fileiotest::joined(packets)));
    EXPECT_TRUE(fileiotest::endOfFileEvents(assembly).empty());
}

TEST(TestSourceTest, AMissingFileStopsTheBranchRightAfterTheStart)
{
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(sourceIntoSink(assembly.scratch().path("none")).text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    EXPECT_EQ(0, assembly.probeSink("Sink")->ReceivedCount());
}

struct ObjectParameter
{
    char const* shell;
    char const* intName;
    char const* enumName;
    char const* enumText;  // the item of value 2
};

TEST(TestSourceTest, TheObjectsParametersAreReachedByTheirShellNames)
{
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(sourceIntoSink("unused").text()));
    ObjectParameter const objects[] = {
        {"IoTestIn_1", "BV1 Int Param", "BV1 Enum Param", "Enum1 2"},
        {"IoTestIn_2", "BV1 Int Param", "BV1 Enum Param", "Enum1 2"},
        {"IoTestIn_3", "BV1 Int Param", "BV1 Enum Param", "Enum1 2"},
        {"IoTestMux_1", "BV3 Int Param", "BV3 Enum Param", "Enum1 1"},
        {"IoTestOut_1", "BV2 Int Param", "BV2 Enum Param", "Enum1 2"},
    };
    for (ObjectParameter const& object : objects) {
        SCOPED_TRACE(object.shell);
        EXPECT_EQ(17, assembly.intValue(object.shell, object.intName));
        EXPECT_EQ(object.enumText, assembly.textValue(object.shell, object.enumName));
    }
    // The three inputs share parameter names; each shell reaches its own.
    ASSERT_EQ(BV_OK, assembly.putInt("IoTestIn_2", "BV1 Int Param", 99));
    EXPECT_EQ(99, assembly.intValue("IoTestIn_2", "BV1 Int Param"));
    EXPECT_EQ(17, assembly.intValue("IoTestIn_1", "BV1 Int Param"));
    EXPECT_EQ(17, assembly.intValue("IoTestIn_3", "BV1 Int Param"));
    // The range ends at 15180.
    ASSERT_EQ(BV_OK, assembly.putInt("IoTestOut_1", "BV2 Int Param", 20000));
    EXPECT_EQ(15180, assembly.intValue("IoTestOut_1", "BV2 Int Param"));
}

} // namespace
