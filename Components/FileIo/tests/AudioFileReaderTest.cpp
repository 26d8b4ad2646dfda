// The audio elementary-file reader in assemblies: PCM and MPEG audio files
// paced at the read interval, time stamps, labels and discontinuity marks.

#include <chrono>
#include <cstring>

#include "FileIoTestSupport.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"

namespace {

using bvtest::ProbePacket;
using bvtest::ProjectBuilder;
using Clock = std::chrono::steady_clock;

ProjectBuilder audioIntoSink(std::string const& path)
{
    ProjectBuilder project;
    // The reader's output pin 10 is wired to the probe sink's input pin 1 below.
    fileiotest::fileIo(project, "Audio Reader", "CID_CAudioFileReader", {}, {10});
    project.testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
        .member("Reader", "Audio Reader", "Test", true)
        .member("Sink", "Probe Sink", "Test")
        .textProperty("Reader", "Path", path)
        .wire("Reader", 10, "Sink", 1);
    return project;
}

AudioInfo infoOf(ProbePacket const& packet)
{
    AudioInfo info{};
    // Copied only when the block is exactly an AudioInfo; otherwise every field stays zero, and
    // the field checks fail.
    if (packet.format.size() == sizeof info)
        std::memcpy(&info, packet.format.data(), sizeof info);
    return info;
}

// An MPEG-1 Layer II stream, 192 kbit/s at 48 kHz: frames of 576 bytes.
std::vector<std::uint8_t> layer2Stream(int frames)
{
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < frames; ++i) {
        std::vector<std::uint8_t> frame = fileiotest::pattern(576, 100 + i);
        // Three header bytes start each frame, and the rest is the pattern seeded per frame. 144 ×
        // 192000 / 48000 = 576 bytes a frame.
        frame[0] = 0xFF;
        frame[1] = 0xFD;
        frame[2] = 0xA4;
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(AudioFileReaderTest, PcmIsPacedAtTheReadIntervalWithItsTimeStamps)
{
    bvtest::TestAssembly assembly;
    // 48 kHz stereo 16 bit, 50 ms a packet: 9600 bytes, three and a bit.
    auto const pcm = fileiotest::pattern(3 * 9600 + 1000, 5);
    std::string const file = fileiotest::writeBytes(assembly, "tone.pcm", pcm);
    ASSERT_EQ(BV_OK, assembly.load(audioIntoSink(file)
                                       .property("Reader", "Read Interval (ms)", "50")
                                       .property("Reader", "Notify End Of File", "1")
                                       .text()));
    auto const start = Clock::now();
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    // The first packet leaves one interval after the start, the end one
    // interval after the last.
    EXPECT_GE(millisecondsSince(start), 5 * 50 - 10);
    std::vector<ProbePacket> const packets = assembly.probeSink("Sink")->Received();
    ASSERT_EQ(4u, packets.size());
    EXPECT_TRUE(fileiotest::sameBytes(pcm, fileiotest::joined(packets)));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        // 27000000 × 0.05 s = 1350000 ticks per packet.
        EXPECT_EQ(static_cast<long long>(i) * 1350000, packets[i].pts);  // 50 ms at 27 MHz
        EXPECT_EQ(packets[i].pts, packets[i].dts);
        EXPECT_EQ(27000000, packets[i].clockRate);
        EXPECT_EQ(FID_PCM_DECODED, packets[i].formatId);
        EXPECT_EQ(0u, packets[i].flags);
        AudioInfo const info = infoOf(packets[i]);
        EXPECT_EQ(48000u, info.sampleRate);
        EXPECT_EQ(16u, info.bitsPerSample);
        EXPECT_EQ(4u, info.bytesPerFrame);
        EXPECT_EQ(2u, info.channels);
        // 48000 × 16 bits × 2 channels = 1536000 bits/s.
        EXPECT_EQ(1536000u, info.dataRate);
    }
    auto const events = fileiotest::awaitEndOfFileEvents(assembly, 1);
    ASSERT_EQ(1u, events.size());
    // The event carries the component's name.
    EXPECT_EQ("Reader", events[0].text);
}

TEST(AudioFileReaderTest, Layer2IsCutIntoWholeFramesPerPacket)
{
    bvtest::TestAssembly assembly;
    auto const stream = layer2Stream(12);
    std::string const file = fileiotest::writeBytes(assembly, "tone.mp2", stream);
    // 400 kbit/s over 100 ms: 5000 bytes a packet, room for five frames.
    ASSERT_EQ(BV_OK, assembly.load(audioIntoSink(file)
                                       .property("Reader", "Audio Codec", "131330")  // 0x20102
                                       .property("Reader", "Read Encoded Frames", "5")
                                       .property("Reader", "Bitrate", "400000")
                                       .property("Reader", "Read Interval (ms)", "100")
                                       .text()));
    auto const start = Clock::now();
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    // Three packets take at least three intervals of 100 ms, less 10 ms of slack.
    EXPECT_GE(millisecondsSince(start), 3 * 100 - 10);
    std::vector<ProbePacket> const packets = assembly.probeSink("Sink")->Received();
    ASSERT_EQ(3u, packets.size());
    EXPECT_TRUE(fileiotest::sameBytes(stream, fileiotest::joined(packets)));
    std::size_t const frames[] = {5, 5, 2};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i] * 576, packets[i].data.size());
        // 5 × 1152 samples / 48000 Hz = 120 ms, and 0.12 × 27000000 = 3240000 ticks.
        EXPECT_EQ(static_cast<long long>(i) * 3240000, packets[i].pts);  // five frames, 120 ms
        EXPECT_EQ(FID_MPEG_AUDIO_L2, packets[i].formatId);
        AudioInfo const info = infoOf(packets[i]);
        EXPECT_EQ(48000u, info.sampleRate);
        EXPECT_EQ(1152u, info.frameLength);
    }
}

TEST(AudioFileReaderTest, EveryThirdPacketFromTheSecondIsMarked)
{
    bvtest::TestAssembly assembly;
    // 192000 bytes/s × 5 ms = 960 bytes a packet, so the file makes exactly eight packets.
    std::string const file = fileiotest::writeBytes(assembly, "marks.pcm", fileiotest::pattern(8 * 960));
    ASSERT_EQ(BV_OK, assembly.load(audioIntoSink(file)
                                       .property("Reader", "Read Interval (ms)", "5")
                                       .property("Reader", "Read Interval As Timeout", "0")
                                       .property("Reader", "Discontinuity Packet", "3")
                                       .text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    std::vector<ProbePacket> const packets = assembly.probeSink("Sink")->Received();
    ASSERT_EQ(8u, packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(i % 3 == 1 ? BV_SPF_DISCONTINUITY : 0u, packets[i].flags) << "packet " << i;
}

TEST(AudioFileReaderTest, FramesAskedOfPcmEndTheRunAtOnce)
{
    bvtest::TestAssembly assembly;
    std::string const file = fileiotest::writeBytes(assembly, "frames.pcm", fileiotest::pattern(9600));
    ASSERT_EQ(BV_OK, assembly.load(audioIntoSink(file)
                                       .property("Reader", "Read Interval (ms)", "5")
                                       .property("Reader", "Read Encoded Frames", "2")
                                       .text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    // PCM with a frame count delivers nothing, yet the branch still stops.
    EXPECT_EQ(0, assembly.probeSink("Sink")->ReceivedCount());
}

TEST(AudioFileReaderTest, ZeroChannelsReadNothingInsteadOfDividingByZero)
{
    bvtest::TestAssembly assembly;
    std::string const file = fileiotest::writeBytes(assembly, "none.pcm", fileiotest::pattern(9600));
    ASSERT_EQ(BV_OK, assembly.load(audioIntoSink(file)
                                       .property("Reader", "Read Interval (ms)", "5")
                                       .property("Reader", "Channels", "0")
                                       .text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(fileiotest::branchStops(assembly));
    EXPECT_EQ(0, assembly.probeSink("Sink")->ReceivedCount());
    // Zero channels make a packet size of 0, as the trace shows, so nothing is read or delivered.
    EXPECT_TRUE(assembly.traced("AudioFileReader : allocating 10 packets of 0 bytes"));
}

} // namespace
