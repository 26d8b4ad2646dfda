// The capture and render components in an assembly through the real engine,
// on file-plugin PCMs of a private ALSA configuration, and the life-cycle
// check over the library's classes.

#include <gtest/gtest.h>

#include <cstring>

#include "AlsaTestConfig.h"
#include "bv/EngineEvents.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bvtest/Eventually.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

using bvtest::ProbePacket;
using bvtest::ProjectBuilder;

// The class names BVComponentFactory answers to; pin 10 is the audio pin of both components.
constexpr char kCaptureClass[] = "CID_CAudioCaptureComp";
constexpr char kRenderClass[] = "CID_CAudioRenderComp";
constexpr int kAudioPin = 10;

// The AudioInfo bytes as a packet's format block, which the render requires to be at least that
// long.
std::vector<std::uint8_t> block(AudioInfo const& info)
{
    std::vector<std::uint8_t> bytes(sizeof info);
    std::memcpy(bytes.data(), &info, sizeof info);
    return bytes;
}

// Where the test devices sit in the list the components fill.
int deviceIndex(int direction, char const* name)
{
    // A device object without owner, made only to read the list; the extra test devices come after
    // any cards the machine has, so their index differs between machines.
    auto device = CreateAudioInterface(nullptr, direction);
    return audiotest::indexOf(device->GetDevices(), name);
}

// Each test gets the private ALSA configuration and an assembly of the real engine.
class AudioComponentTest : public testing::Test
{
protected:
    // The capture wired to a probe sink, with the device and extra settings.
    std::string captureProject(char const* device,
                               std::vector<std::pair<std::string, std::string>> const& settings = {})
    {
        ProjectBuilder project;
        // The capture's output pin 10 feeds the probe sink, and its device property is the list
        // index of the named device.
        project.component("Capture", kCaptureClass, "AudioIo", AUDIOIO_DIR, {}, {kAudioPin})
            .testComponent("Probe", bvtest::kProbeSinkClass, {kAudioPin}, {})
            .member("Audio Capture", "Capture", "Test", true)
            .member("Sink", "Probe", "Test")
            .property("Audio Capture", "Input Device",
                      std::to_string(deviceIndex(AUDIO_CAPTURE, device)))
            .wire("Audio Capture", kAudioPin, "Sink", kAudioPin);
        // Extra settings are added after the device, as name and value text.
        for (auto const& setting : settings)
            project.property("Audio Capture", setting.first, setting.second);
        return project.text();
    }

    // Declared before assembly, so the configuration and its variables exist when the assembly
    // loads and are torn down only after it.
    audiotest::AlsaTestConfig alsa;
    bvtest::TestAssembly assembly;
};

TEST_F(AudioComponentTest, CaptureDeliversTheSourceByteExactWithRunningTimes)
{
    // 48000 frames a second of 4 bytes are 192000 bytes a second; a fifth of that, 38400 bytes, is
    // 200 ms.
    std::string const source = audiotest::ramp(4 * 48000 / 5);  // 200 ms of 16-bit stereo
    alsa.writeSource(source);
    // Packet Size 4000 caps each delivered packet, as checked below.
    std::string const project = captureProject(audiotest::kCapture, {{"Packet Size", "4000"}});
    ASSERT_EQ(BV_OK, assembly.load(project));
    auto sink = assembly.probeSink("Sink");
    ASSERT_TRUE(sink);
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_EQ(48000, assembly.intValue("Audio Capture", "Real: Sample Rate"));
    EXPECT_EQ(2, assembly.intValue("Audio Capture", "Real: Channels"));
    EXPECT_EQ(0x100010, assembly.intValue("Audio Capture", "Real: Bits Per Sample"));
    auto receivedBytes = [&] {
        std::size_t total = 0;
        for (ProbePacket const& p : sink->Received())
            total += p.data.size();
        return total;
    };
    // Waits until the whole source has arrived; more may arrive before stop.
    EXPECT_TRUE(eventually([&] { return receivedBytes() >= source.size(); }));
    ASSERT_EQ(BV_OK, assembly.stop());

    std::string got;
    long long expectedTime = 0;
    // Time stamps run in 27 MHz ticks from 0, each packet advancing by its bytes: 4000 bytes are
    // 4000 x 27000000 / 192000 = 562500 ticks.
    for (ProbePacket const& p : sink->Received()) {
        EXPECT_EQ(FID_PCM_CAPTURE, p.formatId);
        EXPECT_EQ(27000000, p.clockRate);
        EXPECT_EQ(expectedTime, p.pts);
        EXPECT_LE(p.data.size(), 4000u);
        // The format block is 100 bytes and begins with an AudioInfo.
        ASSERT_EQ(100u, p.format.size());
        AudioInfo info;
        std::memcpy(&info, p.format.data(), sizeof info);
        EXPECT_EQ(48000u, info.sampleRate);
        EXPECT_EQ(4u, info.bytesPerFrame);
        expectedTime += static_cast<long long>(p.data.size()) * 27000000 / 192000;
        got.append(p.data.begin(), p.data.end());
    }
    // Only the first source.size() bytes are compared, since anything captured after the source is
    // extra.
    ASSERT_GE(got.size(), source.size());
    EXPECT_TRUE(source == got.substr(0, source.size()));
}

TEST_F(AudioComponentTest, MutedCaptureDeliversSilence)
{
    // Most bytes of a ramp are nonzero, so audio leaking through the mute would show.
    alsa.writeSource(audiotest::ramp(40000));
    std::string const project = captureProject(audiotest::kCapture, {{"Mute", "1"}});
    ASSERT_EQ(BV_OK, assembly.load(project));
    auto sink = assembly.probeSink("Sink");
    ASSERT_EQ(BV_OK, assembly.start());
    // At least two packets must arrive, and every byte of every packet is zero.
    EXPECT_TRUE(eventually([&] { return sink->ReceivedCount() >= 2; }));
    ASSERT_EQ(BV_OK, assembly.stop());
    for (ProbePacket const& p : sink->Received())
        for (std::uint8_t byte : p.data)
            ASSERT_EQ(0, byte);
}

TEST_F(AudioComponentTest, CaptureWithoutADeviceStartsAndDeliversNothing)
{
    // An ALSA name the configuration does not define: start and stop results are not checked,
    // nothing arrives and no rate is reported.
    std::string const project = captureProject(audiotest::kMissing);
    ASSERT_EQ(BV_OK, assembly.load(project));
    auto sink = assembly.probeSink("Sink");
    assembly.start();
    assembly.stop();
    EXPECT_EQ(0, sink->ReceivedCount());
    EXPECT_EQ(0, assembly.intValue("Audio Capture", "Real: Sample Rate"));
}

class RenderTest : public AudioComponentTest
{
protected:
    void load(int outputDelayMs, char const* device = audiotest::kPlayback)
    {
        // The probe source feeds render pin 10; render's output pin 10 and its link pin 100 both
        // go to the probe's pin 1, the latter so that OnConnect takes the probe's allocator. The
        // device buffer is 100 ms in 20 ms periods.
        std::string const project =
            ProjectBuilder()
                .testComponent("Source", bvtest::kProbeSourceClass, {}, {kAudioPin})
                .component("Render", kRenderClass, "AudioIo", AUDIOIO_DIR, {kAudioPin},
                           {kAudioPin, 100})
                .testComponent("Probe", bvtest::kProbeSinkClass, {1}, {})
                .member("In", "Source", "Test", true)
                .member("Audio Render", "Render", "Test")
                .member("Clock", "Probe", "Test")
                .property("Audio Render", "Output Device",
                          std::to_string(deviceIndex(AUDIO_PLAYBACK, device)))
                .property("Audio Render", "Output Delay (ms)", std::to_string(outputDelayMs))
                .property("Audio Render", "Device Buffer Time (ms)", "100")
                .property("Audio Render", "Device Period Time (ms)", "20")
                .wire("In", kAudioPin, "Audio Render", kAudioPin)
                .wire("Audio Render", kAudioPin, "Clock", 1)
                .wire("Audio Render", 100, "Clock", 1)
                .text();
        ASSERT_EQ(BV_OK, assembly.load(project));
        source = assembly.probeSource("In");
        clock = assembly.probeSink("Clock");
        ASSERT_TRUE(source && clock);
        ASSERT_EQ(BV_OK, assembly.start());
    }

    // 20 ms packets of 16-bit stereo at 48 kHz.
    ProbePacket audio(std::string const& bytes, std::size_t at, std::uint32_t format = FID_PCM_DECODED)
    {
        // A 3840-byte slice from offset at, time-stamped on a 90 kHz clock: at / 4 frames x 90000
        // / 48000, so the slice at 3840 gets 960 x 90000 / 48000 = 1800.
        ProbePacket p;
        p.pin = kAudioPin;
        p.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + kPacketBytes));
        p.formatId = format;
        p.format = block(AudioInfo{48000, 0, 16, 4, 2, 0, 192000});
        p.pts = static_cast<long long>(at / 4) * 90000 / 48000;
        p.clockRate = 90000;
        return p;
    }

    // 960 frames of 4 bytes: 20 ms at 48 kHz.
    static constexpr std::size_t kPacketBytes = 3840;
    bvtest::MemberRef<bvtest::IProbeSource> source;
    bvtest::MemberRef<bvtest::IProbeSink> clock;
};

TEST_F(RenderTest, PlaysEveryPacketByteExactAndReportsTheFill)
{
    // No output delay, so no packet is held and the clock target is 0.
    load(0);
    std::string const bytes = audiotest::ramp(kPacketBytes * 10);
    for (std::size_t at = 0; at < bytes.size(); at += kPacketBytes)
        ASSERT_EQ(BV_OK, source->Send(kAudioPin, audio(bytes, at)));
    // End of stream drains the device, so every byte reaches the file.
    ASSERT_EQ(BV_OK, source->SendControl(kAudioPin, BV_SPF_END_OF_STREAM));
    EXPECT_TRUE(eventually([&] { return alsa.readPlayed().size() >= bytes.size(); }));
    ASSERT_EQ(BV_OK, assembly.stop());
    EXPECT_TRUE(bytes == alsa.readPlayed());
    EXPECT_EQ(48000, assembly.intValue("Audio Render", "Real: Sample Rate"));

    std::vector<ProbePacket> const samples = clock->Received();
    ASSERT_FALSE(samples.empty());
    for (ProbePacket const& p : samples) {
        EXPECT_EQ(FID_CLOCK_INFO, p.formatId);
        ASSERT_EQ(24u, p.data.size());
        // Preset to 1, so that the check fails unless the copy brings a 0; offset 8 is the target
        // field.
        std::uint64_t target = 1;
        std::memcpy(&target, p.data.data() + 8, sizeof target);
        EXPECT_EQ(0u, target);
    }
}

TEST_F(RenderTest, UnacceptedPacketsAreDroppedOnArrival)
{
    load(0);
    std::string const bytes = audiotest::ramp(kPacketBytes * 3);
    ProbePacket shortBlock = audio(bytes, 0);
    // Cut to 27 bytes, shorter than AudioInfo, so OnReceive drops it, as it drops the layer II
    // packet of a format it does not accept.
    shortBlock.format.resize(27);
    ProbePacket unknown = audio(bytes, 0, FID_MPEG_AUDIO_L2);
    ASSERT_EQ(BV_OK, source->Send(kAudioPin, shortBlock));
    ASSERT_EQ(BV_OK, source->Send(kAudioPin, unknown));
    ASSERT_EQ(BV_OK, source->Send(kAudioPin, audio(bytes, kPacketBytes)));
    ASSERT_EQ(BV_OK, source->SendControl(kAudioPin, BV_SPF_END_OF_STREAM));
    EXPECT_TRUE(eventually([&] { return alsa.readPlayed().size() >= kPacketBytes; }));
    ASSERT_EQ(BV_OK, assembly.stop());
    // Only the third packet, the second slice of the ramp, is played.
    EXPECT_TRUE(bytes.substr(kPacketBytes, kPacketBytes) == alsa.readPlayed());
}

TEST_F(RenderTest, ADelayedStartHoldsPacketsUntilTheDelayIsCollected)
{
    // With a 100 ms delay, packets are held until 100 ms of them are collected.
    load(100);
    std::string const bytes = audiotest::ramp(kPacketBytes * 4);
    for (std::size_t at = 0; at < bytes.size(); at += kPacketBytes)
        ASSERT_EQ(BV_OK, source->Send(kAudioPin, audio(bytes, at)));
    // Four 20 ms packets are 80 ms: short of the delay, nothing is played.
    EXPECT_TRUE(eventually([&] { return assembly.traces().find("delayed packet: 20ms") != std::string::npos; }));
    EXPECT_EQ(0u, alsa.readPlayed().size());
    // A ramp depends only on each byte's position, so the first four packets of more equal those
    // sent and its fifth continues them.
    std::string const more = audiotest::ramp(kPacketBytes * 5);
    // The fifth packet brings the collected time to 100 ms and releases all five in order.
    ASSERT_EQ(BV_OK, source->Send(kAudioPin, audio(more, kPacketBytes * 4)));
    ASSERT_EQ(BV_OK, source->SendControl(kAudioPin, BV_SPF_END_OF_STREAM));
    EXPECT_TRUE(eventually([&] { return alsa.readPlayed().size() >= more.size(); }));
    ASSERT_EQ(BV_OK, assembly.stop());
    std::string const played = alsa.readPlayed();
    // Nothing was lost or repeated.
    EXPECT_EQ(more.size(), played.size());
    EXPECT_TRUE(more == played) << assembly.traces();
}

TEST_F(RenderTest, OnceTheDelayIsCollectedTheOldestQueuedAudioBeyondItIsDropped)
{
    load(100);
    // While paused the first packet circulates alone ahead of the others, so
    // that all fifteen are queued when the fifth collects the delay.
    ASSERT_EQ(BV_OK, assembly.container()->Pause(0, "Test"));
    // Fifteen 20 ms packets, 300 ms in all, sent while paused.
    std::string const bytes = audiotest::ramp(kPacketBytes * 15);
    for (std::size_t at = 0; at < bytes.size(); at += kPacketBytes)
        ASSERT_EQ(BV_OK, source->Send(kAudioPin, audio(bytes, at)));
    ASSERT_EQ(BV_OK, source->SendControl(kAudioPin, BV_SPF_END_OF_STREAM));
    // After resume the device opens, five packets collect the delay and the queue holds all
    // fifteen.
    ASSERT_EQ(BV_OK, assembly.container()->Resume(0, "Test"));

    // 300 ms queued: the five held packets go and four of those still
    // waiting behind them; the tenth stays, with the 100 ms behind it.
    std::string const kept = bytes.substr(kPacketBytes * 9);
    // kept is packets 9 to 14, 120 ms: nine were dropped.
    EXPECT_TRUE(eventually([&] { return alsa.readPlayed().size() >= kept.size(); }));
    ASSERT_EQ(BV_OK, assembly.stop());
    std::string const played = alsa.readPlayed();
    EXPECT_EQ(kept.size(), played.size());
    EXPECT_TRUE(kept == played);
    std::string const traces = assembly.traces();
    // The trace prints qf with %4d, so 280 appears with two spaces after the colon; one line each
    // for 280, 260 down to 120, nine in all.
    for (int left = 280; left >= 120; left -= 20) {
        std::string const skipped = "qf:  " + std::to_string(left) + "ms, skipped packet: 20ms";
        EXPECT_NE(std::string::npos, traces.find(skipped)) << skipped << "\n" << traces;
    }
    // The tenth packet, with 100 ms behind it, is not dropped.
    EXPECT_EQ(std::string::npos, traces.find("qf:  100ms, skipped")) << traces;
}

TEST_F(RenderTest, UnderrunRaisesTheEventAndTheNextPacketsPlayAgain)
{
    // The real-time test plugin plays at the device's pace, so the device can run dry.
    load(0, audiotest::kRealTime);
    std::string const bytes = audiotest::ramp(kPacketBytes * 10);
    // 200 ms at once fill the 100 ms device, which then runs dry. A test
    // thread held up between its sends may see the device run dry more
    // often: each time is one event and one trace line.
    auto sendAll = [&] {
        for (std::size_t at = 0; at < bytes.size(); at += kPacketBytes)
            ASSERT_EQ(BV_OK, source->Send(kAudioPin, audio(bytes, at)));
    };
    auto underruns = [&] {
        int count = 0;
        for (unsigned int id : assembly.events().identifiers())
            count += id == BV_EVENT_AUDIO_UNDERRUN;
        return count;
    };
    auto traced = [&](std::string const& text) {
        std::string const traces = assembly.traces();
        int count = 0;
        for (std::size_t at = traces.find(text); at != std::string::npos; at = traces.find(text, at + 1))
            ++count;
        return count;
    };
    // CheckBufferFullness traces this line with each event, so the two counts must match.
    char const underrunLine[] = "Buffer underrun (left: ";
    // Counted as openings of the device.
    char const opening[] = "ALSA: S16_LE";
    sendAll();
    EXPECT_TRUE(eventually([&] { return underruns() >= 1; }));
    // The two counts may still be catching up with each other, hence waited for.
    EXPECT_TRUE(eventually([&] { return traced(underrunLine) == underruns(); })) << assembly.traces();
    // The device was closed; the next packets open it again and play.
    int const openings = traced(opening);
    int const before = underruns();
    sendAll();
    EXPECT_TRUE(eventually([&] { return traced(opening) > openings; }));
    EXPECT_TRUE(eventually([&] { return underruns() > before; }));
    ASSERT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(traced(underrunLine), underruns());
}

TEST_F(RenderTest, DecibelModeRerangesTheVolumeAndKeepsOrResetsItsValue)
{
    load(0);
    // Defaults: volume 75 percent on the element PCM.
    EXPECT_EQ(75, assembly.intValue("Audio Render", "Output Volume"));
    EXPECT_EQ("PCM", assembly.textValue("Audio Render", "Volume name"));
    // Switching to decibels keeps 75 and then takes -20.
    ASSERT_EQ(BV_OK, assembly.putInt("Audio Render", "Use dB instead %", 1));
    EXPECT_EQ(75, assembly.intValue("Audio Render", "Output Volume"));
    ASSERT_EQ(BV_OK, assembly.putInt("Audio Render", "Output Volume", -20));
    EXPECT_EQ(-20, assembly.intValue("Audio Render", "Output Volume"));
    // Back in percent, -20 is out of range and becomes the default.
    ASSERT_EQ(BV_OK, assembly.putInt("Audio Render", "Use dB instead %", 0));
    EXPECT_EQ(75, assembly.intValue("Audio Render", "Output Volume"));
    // The answer of this put is not checked; -20 in percent reads back as 0.
    assembly.putInt("Audio Render", "Output Volume", -20);
    EXPECT_EQ(0, assembly.intValue("Audio Render", "Output Volume"));
}

TEST_F(RenderTest, VolumeRequestsStillQueuedAtTheEndAreFreed)
{
    load(0);
    // Each change posts a request; those the thread has not run when it
    // quits go with their commands (the leak check would see any left).
    for (int volume = 0; volume < 100; volume += 3)
        assembly.putInt("Audio Render", "Output Volume", volume);
    // Thirty-four volume changes were posted; unloading with some still queued must free them.
    ASSERT_EQ(BV_OK, assembly.unload());
    // After unload no member is left to look up.
    EXPECT_FALSE(assembly.probeSink("Clock"));
}

class AudioIoLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(AudioIoLifeCycle, CreateInitialiseStartStopRelease)
{
    // Each case needs the test devices, as this suite has no fixture.
    audiotest::AlsaTestConfig alsa;
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

// One case list over both classes of the library.
INSTANTIATE_TEST_SUITE_P(AudioIo, AudioIoLifeCycle,
                         testing::ValuesIn(bvtest::lifeCycleCases("AudioIo", AUDIOIO_DIR,
                                                                  {kRenderClass, kCaptureClass})),
                         bvtest::lifeCycleName);

} // namespace
