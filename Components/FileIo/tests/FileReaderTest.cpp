// The file reader in assemblies: files read whole, rewound, queued by path
// packets, and the wait for packets that a consumer holds.

#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "FileIoTestSupport.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"

namespace {

using bvtest::ProbePacket;
using bvtest::ProjectBuilder;
using fileiotest::fileIo;

constexpr std::uint32_t kPathFormat = 0x1000000a;
constexpr char kTsFixture[] = BV_SOURCE_DIR "/Libraries/libmp2dmux/tests/fixtures/h264_latm.ts";

// Reader "Reader" (data pin 10) feeding a probe sink "Sink"; with a probe
// source "Paths" on its input pin when asked.
ProjectBuilder readerIntoSink(bool pathInput, bool link = false)
{
    ProjectBuilder project;
    fileIo(project, "File Reader", "CID_CFileReader", {10}, {10, 100});
    project.testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
        .member("Reader", "File Reader", "Test", true)
        .member("Sink", "Probe Sink", "Test")
        .wire("Reader", 10, "Sink", 1);
    if (link)
        project.wire("Reader", 100, "Sink", 1);
    if (pathInput)
        project.testComponent("Probe Source", bvtest::kProbeSourceClass, {}, {1})
            .member("Paths", "Probe Source", "Test", true)
            .wire("Paths", 1, "Reader", 10);
    return project;
}

ProbePacket pathPacket(std::string const& path)
{
    ProbePacket packet;
    packet.pin = 1;
    packet.formatId = kPathFormat;
    std::string const payload = path + "\n";
    packet.data.assign(payload.begin(), payload.end());
    packet.data.push_back(0);
    return packet;
}

TEST(FileReaderTest, AFixtureIsWrittenBackByteExact)
{
    bvtest::TestAssembly assembly;
    ProjectBuilder project;
    fileIo(project, "File Reader", "CID_CFileReader", {10}, {10, 100});
    fileIo(project, "File Writer", "CID_CFileWriter", {1}, {});
    std::string const copy = assembly.scratch().path("copy.ts");
    project.member("Reader", "File Reader", "Test", true)
        .member("Writer", "File Writer", "Test")
        .textProperty("Reader", "Path", kTsFixture)
        .textProperty("Writer", "Path", copy)
        .wire("Reader", 10, "Writer", 1);
    ASSERT_EQ(BV_OK, assembly.load(project.text()));
    ASSERT_EQ(BV_OK, assembly.start());
    // At its end the reader, with an owner and no path input, stops its
    // own branch; the writer closes its file at the stop.
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    std::string const original = fileiotest::readText(kTsFixture);
    ASSERT_FALSE(original.empty());
    EXPECT_TRUE(fileiotest::sameBytes(original, fileiotest::readText(copy)));
    EXPECT_EQ(static_cast<int>(original.size()), assembly.intValue("Reader", "Size"));
    EXPECT_EQ(static_cast<int>(original.size()), assembly.intValue("Reader", "Position"));
    EXPECT_TRUE(fileiotest::endOfFileEvents(assembly).empty());  // not asked for
}

TEST(FileReaderTest, TheEndOfTheFileRaisesOneEventWithTheName)
{
    bvtest::TestAssembly assembly;
    auto const bytes = fileiotest::pattern(30000);
    std::string const file = fileiotest::writeBytes(assembly, "in.bin", bytes);
    ASSERT_EQ(BV_OK, assembly.load(readerIntoSink(false)
                                       .textProperty("Reader", "Path", file)
                                       .property("Reader", "Notify End Of File", "1")
                                       .property("Reader", "Allocator Packet Size", "4096")
                                       .text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    auto const sink = assembly.probeSink("Sink");
    std::vector<ProbePacket> const received = sink->Received();
    EXPECT_EQ(8u, received.size());  // 7 x 4096 + 1328
    EXPECT_TRUE(fileiotest::sameBytes(bytes, fileiotest::joined(received)));
    auto const events = fileiotest::awaitEndOfFileEvents(assembly, 1);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("Reader", events[0].text);
    EXPECT_EQ(0u, events[0].value);
}

TEST(FileReaderTest, ContinuousReadingRewindsWithoutAnEvent)
{
    bvtest::TestAssembly assembly;
    auto const bytes = fileiotest::pattern(5000);
    std::string const file = fileiotest::writeBytes(assembly, "loop.bin", bytes);
    ASSERT_EQ(BV_OK, assembly.load(readerIntoSink(false)
                                       .textProperty("Reader", "Path", file)
                                       .property("Reader", "Notify End Of File", "1")
                                       .property("Reader", "Continius read from file", "1")
                                       .text()));
    ASSERT_EQ(BV_OK, assembly.start());
    auto const sink = assembly.probeSink("Sink");
    ASSERT_TRUE(eventually([&] { return sink->ReceivedCount() >= 5; }));
    EXPECT_EQ(BV_BRANCH_RUNNING, assembly.branchState());
    ASSERT_EQ(BV_OK, assembly.stop());
    std::string const all = fileiotest::joined(sink->Received());
    std::string const once(bytes.begin(), bytes.end());
    ASSERT_GE(all.size(), 5 * once.size());
    for (std::size_t at = 0; at + once.size() <= all.size(); at += once.size())
        ASSERT_EQ(once, all.substr(at, once.size())) << "at " << at;
    EXPECT_TRUE(fileiotest::endOfFileEvents(assembly).empty());
}

TEST(FileReaderTest, AnInvalidPathWaitsForAPathPacket)
{
    bvtest::TestAssembly assembly;
    auto const clip = fileiotest::pattern(20000, 7);
    std::string const clip2 = fileiotest::writeBytes(assembly, "clip2.ts", clip);
    ASSERT_EQ(BV_OK, assembly.load(readerIntoSink(true)
                                       .textProperty("Reader", "Path", assembly.scratch().path("none.ts"))
                                       .text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(eventually([&] { return assembly.traced("Reader: Invalid file."); }));
    auto const paths = assembly.probeSource("Paths");
    auto const sink = assembly.probeSink("Sink");

    // A flush and a discontinuity carry the path format bits but no path.
    EXPECT_EQ(BV_OK, paths->SendControl(1, BV_SPF_FLUSH_QUEUES));
    EXPECT_EQ(BV_OK, paths->SendControl(1, BV_SPF_DISCONTINUITY));
    EXPECT_EQ(0, sink->ReceivedCount());

    ASSERT_EQ(BV_OK, paths->Send(1, pathPacket(clip2)));
    ASSERT_TRUE(eventually([&] { return fileiotest::joined(sink->Received()).size() == clip.size(); }));
    EXPECT_TRUE(fileiotest::sameBytes(clip, fileiotest::joined(sink->Received())));
    // With a path input the reader waits for more instead of stopping.
    EXPECT_EQ(BV_BRANCH_RUNNING, assembly.branchState());

    EXPECT_EQ(BV_OK, paths->SendControl(1, BV_SPF_END_OF_STREAM));
    EXPECT_TRUE(eventually([&] { return assembly.traced("Reader: End of path list."); }));
    ASSERT_EQ(BV_OK, assembly.stop());
}

TEST(FileReaderTest, PathPacketsQueueFilesReadInTurn)
{
    bvtest::TestAssembly assembly;
    auto const first = fileiotest::pattern(15000, 3);
    auto const second = fileiotest::pattern(9000, 4);
    std::string const a = fileiotest::writeBytes(assembly, "a.ts", first);
    std::string const b = fileiotest::writeBytes(assembly, "b.ts", second);
    std::string const empty = fileiotest::writeBytes(assembly, "empty.ts", {});
    ASSERT_EQ(BV_OK, assembly.load(readerIntoSink(true).textProperty("Reader", "Path", a).text()));
    auto const paths = assembly.probeSource("Paths");
    // Queued before the start: an empty file and a missing one are refused.
    ASSERT_EQ(BV_OK, assembly.start());
    auto const sink = assembly.probeSink("Sink");
    ASSERT_TRUE(eventually([&] { return fileiotest::joined(sink->Received()).size() == first.size(); }));
    ASSERT_EQ(BV_OK, paths->Send(1, pathPacket(empty)));
    ASSERT_EQ(BV_OK, paths->Send(1, pathPacket(assembly.scratch().path("missing.ts"))));
    ASSERT_EQ(BV_OK, paths->Send(1, pathPacket(b)));
    std::string const expected =
        std::string(first.begin(), first.end()) + std::string(second.begin(), second.end());
    ASSERT_TRUE(eventually([&] { return fileiotest::joined(sink->Received()).size() >= expected.size(); }));
    EXPECT_EQ(expected, fileiotest::joined(sink->Received()));
    ASSERT_EQ(BV_OK, assembly.stop());
}

TEST(FileReaderTest, AHeldPoolDelaysTheReaderWithoutLosingData)
{
    bvtest::TestAssembly assembly;
    auto const bytes = fileiotest::pattern(200000, 9);
    std::string const file = fileiotest::writeBytes(assembly, "big.bin", bytes);
    ASSERT_EQ(BV_OK, assembly.load(readerIntoSink(false, true)
                                       .textProperty("Reader", "Path", file)
                                       .property("Reader", "Notify End Of File", "1")
                                       .text()));
    // Every packet of the sink's pool, which the reader takes through its
    // allocator link, is held by the test.
    auto held = assembly.holdPool("Sink");
    ASSERT_FALSE(held.empty());

    ASSERT_EQ(BV_OK, assembly.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto const sink = assembly.probeSink("Sink");
    EXPECT_EQ(0, sink->ReceivedCount());
    EXPECT_EQ(BV_BRANCH_RUNNING, assembly.branchState());
    EXPECT_TRUE(fileiotest::endOfFileEvents(assembly).empty());

    held.clear();
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    EXPECT_TRUE(fileiotest::sameBytes(bytes, fileiotest::joined(sink->Received())));
    EXPECT_EQ(1u, fileiotest::awaitEndOfFileEvents(assembly, 1).size());
}

TEST(FileReaderTest, SettingThePositionSeeksTheOpenFile)
{
    bvtest::TestAssembly assembly;
    auto const bytes = fileiotest::pattern(50000, 11);
    std::string const file = fileiotest::writeBytes(assembly, "seek.bin", bytes);
    ASSERT_EQ(BV_OK, assembly.load(readerIntoSink(true, true)
                                       .textProperty("Reader", "Path", assembly.scratch().path("none"))
                                       .text()));
    // The path packet opens the file at once; the reader then waits for a
    // packet of the held pool.
    auto held = assembly.holdPool("Sink");
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_EQ(BV_OK, assembly.probeSource("Paths")->Send(1, pathPacket(file)));
    ASSERT_EQ(BV_OK, assembly.putInt("Reader", "Position", 45000));
    held.clear();
    auto const sink = assembly.probeSink("Sink");
    std::string const rest(bytes.begin() + 45000, bytes.end());
    ASSERT_TRUE(eventually([&] { return fileiotest::joined(sink->Received()).size() >= rest.size(); }));
    EXPECT_TRUE(fileiotest::sameBytes(rest, fileiotest::joined(sink->Received())));
    ASSERT_EQ(BV_OK, assembly.stop());
}

TEST(FileReaderTest, WithoutAnAllocatorTheStartIsRefused)
{
    bvtest::TestAssembly assembly;
    ProjectBuilder project;
    fileIo(project, "File Reader", "CID_CFileReader", {10}, {10, 100});
    // A consumer that offers no allocator, on the link pin only.
    project.testComponent("Sink", bvtest::kTestSinkClass, {1}, {})
        .member("Reader", "File Reader", "Test", true)
        .member("Counter", "Sink", "Test")
        .wire("Reader", 100, "Counter", 1);
    ASSERT_EQ(BV_OK, assembly.load(project.text()));
    assembly.start();
    EXPECT_NE(BV_BRANCH_RUNNING, assembly.branchState());
}

TEST(FileReaderTest, TakingTheAssemblyDownRightAfterTheEndIsSafe)
{
    // The reader's stop of its branch may still be on its way while the
    // engine takes the assembly down.
    bvtest::TestAssembly assembly;
    std::string const file = fileiotest::writeBytes(assembly, "short.bin", fileiotest::pattern(100));
    std::string const project = readerIntoSink(false).textProperty("Reader", "Path", file).text();
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(BV_OK, assembly.load(project));
        ASSERT_EQ(BV_OK, assembly.start());
        if (round % 2)
            std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        ASSERT_EQ(BV_OK, assembly.unload());
    }
}

// Whether a library is loaded in the process, without loading it.
bool loaded(std::string const& path)
{
    void* const handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(FileReaderTest, TheAssemblyGoesWithItsOwnersReleaseWhileTheEndOfFileStopIsOnItsWay)
{
    // Taken down right after the start, a one-packet reader stops its
    // branch at the end of the file while the engine takes the assembly
    // down. The owner's UnInitialize is the assembly's last release: when it
    // returns, the assembly has gone with its libraries (an idle audio
    // decoder's here), not later on the reader's stopping thread.
    std::string const decoder = std::string(BV_MPEGAUDIO_DIR) + "/libMpegAudioDecoder.so";
    ASSERT_FALSE(loaded(decoder));
    bvtest::TestAssembly assembly;
    std::string const file = fileiotest::writeBytes(assembly, "short.bin", fileiotest::pattern(100));
    ProjectBuilder project = readerIntoSink(false);
    project.component("Audio Decoder", "CID_CMpegAudioDecoder", "MpegAudioDecoder",
                      BV_MPEGAUDIO_DIR, {10}, {10})
        .member("Decoder", "Audio Decoder", "Idle")
        .textProperty("Reader", "Path", file);
    std::string const text = project.text();
    int outlived = 0;
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(BV_OK, assembly.load(text));
        ASSERT_TRUE(loaded(decoder));
        ASSERT_EQ(BV_OK, assembly.start());
        // The end comes at different points of the teardown.
        std::this_thread::sleep_for(std::chrono::microseconds(10 * (round % 8)));
        ASSERT_EQ(BV_OK, assembly.unload());
        if (loaded(decoder))
            ++outlived;
    }
    EXPECT_EQ(0, outlived) << "rounds whose assembly outlived its owner's release";
}

} // namespace
