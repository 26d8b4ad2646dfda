// The three file writers fed by a probe source: file names from templates,
// statistics, streams split into files and one file per packet.

#include <filesystem>
#include <sstream>

#include "FileIoTestSupport.h"
#include "bv/MediaFormats.h"

namespace {

using bvtest::ProbePacket;
using bvtest::ProjectBuilder;

// Probe source pin 1 is wired to writer input 1, and the writer's Path is set before loading. The
// source is the branch member passed true, the one the reader tests also mark as the owner.
ProjectBuilder sourceIntoWriter(std::string const& classId, std::string const& path)
{
    ProjectBuilder project;
    fileiotest::fileIo(project, "Writer", classId, {1}, {});
    project.testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1})
        .member("Source", "Probe Source", "Test", true)
        .member("Writer", "Writer", "Test")
        .textProperty("Writer", "Path", path)
        .wire("Source", 1, "Writer", 1);
    return project;
}

// The default pts of -1 is a packet without a time stamp. The 27000000 rate is the clock the
// duration test counts in.
ProbePacket data(std::string const& text, long long pts = -1, long long rate = 27000000)
{
    ProbePacket packet;
    packet.pin = 1;
    packet.data.assign(text.begin(), text.end());
    packet.formatId = FID_TS_188;
    packet.pts = pts;
    packet.clockRate = rate;
    return packet;
}

// The name travels in the packet's format block, not its data.
ProbePacket namePacket(std::string const& block)
{
    ProbePacket packet;
    packet.pin = 1;
    packet.formatId = 0x600000;
    packet.format.assign(block.begin(), block.end());
    return packet;
}

bool exists(std::string const& file)
{
    return std::filesystem::exists(file);
}

class FileWriterTest : public testing::Test
{
protected:
    // The ASSERT works here because the helper returns void; a failed load ends only this helper,
    // not the calling test.
    void load(std::string const& pattern)
    {
        ASSERT_EQ(BV_OK, m_Assembly.load(
                             sourceIntoWriter("CID_CFileWriter", m_Assembly.scratch().path(pattern)).text()));
    }
    BVRESULT send(ProbePacket const& packet) { return m_Assembly.probeSource("Source")->Send(1, packet); }
    std::string path(std::string const& name) { return m_Assembly.scratch().path(name); }

    bvtest::TestAssembly m_Assembly;
};

TEST_F(FileWriterTest, TheRunningNumberCountsStartsUntilThePathIsApplied)
{
    // The two runs under one Path show the running number going on from 000 to 001 across stop and
    // start. Putting a new Path then starts it again at 000.
    load("out_?0.ts");
    char const* const runs[] = {"first", "second"};
    for (char const* run : runs) {
        ASSERT_EQ(BV_OK, m_Assembly.start());
        ASSERT_EQ(BV_OK, send(data(run)));
        ASSERT_EQ(BV_OK, m_Assembly.stop());
    }
    EXPECT_EQ("first", fileiotest::readText(path("out_000.ts")));
    EXPECT_EQ("second", fileiotest::readText(path("out_001.ts")));
    ASSERT_EQ(BV_OK, m_Assembly.putText("Writer", "Path", path("again_?0.ts")));
    ASSERT_EQ(BV_OK, m_Assembly.start());
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    EXPECT_TRUE(exists(path("again_000.ts")));
}

TEST_F(FileWriterTest, LengthsAreCountedAndRoundedSinceTheStart)
{
    load("stats.ts");
    // Worked numbers: 511 bytes is under half a KB and rounds to 0, while 512 reaches 0.5 and
    // rounds up to 1. Eight more packets of 65472 bytes add 523776, reaching 524288: that is 512
    // KB, and half a MB rounds to 1.
    struct Step
    {
        std::size_t bytes;
        int packets;
        int total, kb, mb;
    } const steps[] = {{511, 1, 511, 0, 0}, {1, 1, 512, 1, 0}, {65472, 8, 524288, 512, 1}};
    ASSERT_EQ(BV_OK, m_Assembly.start());
    for (Step const& step : steps) {
        for (int i = 0; i < step.packets; ++i)
            ASSERT_EQ(BV_OK, send(data(std::string(step.bytes, 'x'))));
        EXPECT_EQ(step.total, m_Assembly.intValue("Writer", "Last Length in Bytes"));
        EXPECT_EQ(step.kb, m_Assembly.intValue("Writer", "Last Length in KB"));
        EXPECT_EQ(step.mb, m_Assembly.intValue("Writer", "Last Length in MB"));
    }
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    // A new start resets the counts to 0.
    ASSERT_EQ(BV_OK, m_Assembly.start());
    EXPECT_EQ(0, m_Assembly.intValue("Writer", "Last Length in Bytes"));
    ASSERT_EQ(BV_OK, m_Assembly.stop());
}

TEST_F(FileWriterTest, DurationCountsOnlyForwardStepsOfTheTimeStamps)
{
    load("time.ts");
    // One hour in at 27 MHz: the time stamp times a million no longer fits
    // 64 bits.
    long long const hour = 3600LL * 27000000;
    long long const none = -1;  // all ones: a packet without a time stamp
    struct Step
    {
        long long pts;
        int duration;  // microseconds after the packet
    } const steps[] = {
        {none, 0},                      // nothing to start from
        {hour, 0},                      // the first stamp is only remembered
        {none, 0},                      // neither a step nor remembered
        {hour + 27000000, 1000000},     // 1 s on
        {hour + 13500000, 1000000},     // back: not counted
        {none, 1000000},
        {hour + 54000000, 2000000},     // 1 s on from the last counted
    };
    ASSERT_EQ(BV_OK, m_Assembly.start());
    // The duration only grows when a stamp is later than the last counted one. After the backward
    // stamp at hour + 13500000, the step to hour + 54000000 is measured from hour + 27000000, so
    // it adds exactly 1 s.
    for (Step const& step : steps) {
        ASSERT_EQ(BV_OK, send(data("x", step.pts)));
        EXPECT_EQ(step.duration, m_Assembly.intValue("Writer", "Duration")) << "after " << step.pts;
    }
    // A zero clock rate is traced and the packet adds nothing, so the duration stays at 2000000.
    ASSERT_EQ(BV_OK, send(data("x", hour, 0)));
    EXPECT_TRUE(m_Assembly.traced("PTS time base is equal to 0"));
    EXPECT_EQ(2000000, m_Assembly.intValue("Writer", "Duration"));
    ASSERT_EQ(BV_OK, m_Assembly.stop());
}

TEST_F(FileWriterTest, TraceLinesNameTheWritersOwnSourceFile)
{
    load("trace.ts");
    ASSERT_EQ(BV_OK, m_Assembly.start());
    ASSERT_EQ(BV_OK, send(data("x", 0, 0)));
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    std::istringstream lines(m_Assembly.traces());
    std::string line;
    // Skips to the first trace line holding the message. If none holds it, the check below fails
    // on whatever the loop left in line.
    while (std::getline(lines, line) && line.find("PTS time base is equal to 0") == std::string::npos)
        ;
    EXPECT_NE(std::string::npos, line.find("/FileWriter.cpp:")) << line;
}

TEST_F(FileWriterTest, EndOfStreamRaisesTheEventAndKeepsTheFile)
{
    load("eos.ts");
    ASSERT_EQ(BV_OK, m_Assembly.start());
    ASSERT_EQ(BV_OK, send(data("one")));
    // The end of stream raises the event without closing the file, so "two" is appended to the
    // same file.
    ASSERT_EQ(BV_OK, m_Assembly.probeSource("Source")->SendControl(1, BV_SPF_END_OF_STREAM));
    ASSERT_EQ(BV_OK, send(data("two")));
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    EXPECT_EQ("onetwo", fileiotest::readText(path("eos.ts")));
    auto const events = fileiotest::endOfFileEvents(m_Assembly);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Writer", events[0].text);
}

TEST(MultipleFilesWriterTest, EachStreamGoesToAFileOfItsOwn)
{
    bvtest::TestAssembly assembly;
    std::string const a = assembly.scratch().path("a.ts");
    std::string const b = assembly.scratch().path("b.ts");
    // The Path put after loading replaces "unused" and names the first stream's file.
    ASSERT_EQ(BV_OK, assembly.load(sourceIntoWriter("CID_CMultipleFilesWriter", "unused").text()));
    ASSERT_EQ(BV_OK, assembly.putText("Writer", "Path", a));
    auto const source = assembly.probeSource("Source");
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_EQ(BV_OK, source->Send(1, data("first")));
    ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_END_OF_STREAM));
    // The name is taken as far as its block goes (no terminator here).
    ASSERT_EQ(BV_OK, source->Send(1, namePacket(b)));
    // A name packet without a block names nothing.
    ASSERT_EQ(BV_OK, source->Send(1, namePacket("")));
    // The end of stream before the name packet closed a.ts with one event. The empty name packet
    // changed nothing, so this stream opens b.ts.
    ASSERT_EQ(BV_OK, source->Send(1, data("second")));
    ASSERT_EQ(BV_OK, source->Send(1, data("+")));
    ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_END_OF_STREAM));
    ASSERT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ("first", fileiotest::readText(a));
    EXPECT_EQ("second+", fileiotest::readText(b));
    // The Path property follows the name taken from the stream.
    EXPECT_EQ(b, assembly.textValue("Writer", "Path"));
    EXPECT_EQ(2u, fileiotest::endOfFileEvents(assembly).size());
}

TEST(IncrementalFileWriterTest, EachPacketIsAFileAndAnEmptyOneFails)
{
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(
                         sourceIntoWriter("CID_CIncrementalFileWriter",
                                          assembly.scratch().path("img_?0.bin"))
                             .text()));
    auto const source = assembly.probeSource("Source");
    ASSERT_EQ(BV_OK, assembly.start());
    // Each data packet becomes a file of its own, numbered from 000 by the template.
    ASSERT_EQ(BV_OK, source->Send(1, data(std::string(600, 'a'))));
    ASSERT_EQ(BV_OK, source->Send(1, data("b")));
    // The flush gives no data packet, so no img_002.bin appears, and the third event carries 1
    // where the two written files gave 0.
    ASSERT_EQ(BV_OK, source->SendControl(1, BV_SPF_FLUSH_QUEUES));
    ASSERT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(std::string(600, 'a'), fileiotest::readText(assembly.scratch().path("img_000.bin")));
    EXPECT_EQ("b", fileiotest::readText(assembly.scratch().path("img_001.bin")));
    EXPECT_FALSE(exists(assembly.scratch().path("img_002.bin")));
    EXPECT_EQ(assembly.scratch().path("img_001.bin"), assembly.textValue("Writer", "Last Used Path"));
    // The counts describe the last file only: its 1 byte rounds to 0 KB, while the first file's
    // 600 bytes would have rounded to 1.
    EXPECT_EQ(0, assembly.intValue("Writer", "Last Length in KB"));
    auto const events = fileiotest::endOfFileEvents(assembly);
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(0u, events[0].value);
    EXPECT_EQ(0u, events[1].value);
    EXPECT_EQ(1u, events[2].value);
}

} // namespace
