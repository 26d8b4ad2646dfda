// The ALSA device object against real ALSA PCMs that need no sound card:
// the file plugin over the null device, from a private configuration.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "AlsaTestConfig.h"
#include "audiointerfaceprivate.h"
#include "bv/MediaFormats.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

using audiotest::indexOf;

// The owner the device object takes its trace channel from.
class TraceOwner : public IQueryInterface
{
public:
    // Only the ITraceChannel interface is handed out. Any other IID gets BV_NOINTERFACE and leaves
    // *out unwritten.
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        if (iid != BVIID_ITraceChannel)
            return BV_NOINTERFACE;
        // The channel is referenced before its pointer is returned, so the receiver holds a
        // reference it can release.
        channel.AddRef();
        *out = static_cast<ITraceChannel*>(&channel);
        return BV_OK;
    }
    // The counts are fixed because the owner lives inside the fixture, so no Release call can ever
    // destroy it.
    unsigned int AddRef() override { return 1; }
    unsigned int Release() override { return 1; }

    // Collects every trace line the device emits. Tests clear it just before the step they check,
    // then count the records that contain a given text.
    RecordingTraceChannel channel;
};

// Reads the named file from the AUDIOIO_FIXTURES directory as one byte string.
std::string readFixture(char const* name)
{
    return TempDirectory::read(std::string(AUDIOIO_FIXTURES) + "/" + name);
}

// Fields run: format, rate, channels, valid bits, container bits. The trailing 200 and 20 are the
// buffer and period times in ms that later tests compare against bufferTimeMs and periodTimeMs.
__AudioDeviceParams pcm(std::uint32_t rate, std::uint32_t channels, std::uint32_t valid,
                        std::uint32_t container)
{
    return {FID_PCM, rate, channels, valid, container, 200, 20, 0};
}

class AudioDeviceTest : public testing::Test
{
protected:
    // GetDevices is called once here so the device list exists before a test picks an index. A
    // null device from a refused direction is returned without that call.
    std::unique_ptr<CAudioInterface> make(int direction)
    {
        auto device = CreateAudioInterface(&owner, direction);
        if (device)
            device->GetDevices();
        return device;
    }

    // Supplies the played file and the capture source that the tests write and read.
    audiotest::AlsaTestConfig alsa;
    TraceOwner owner;
};

// Only directions 0 and 1 yield a device. Both 2 and -1 give null.
TEST_F(AudioDeviceTest, OnlyPlaybackAndCaptureDirectionsMakeADevice)
{
    EXPECT_TRUE(CreateAudioInterface(&owner, 0));
    EXPECT_TRUE(CreateAudioInterface(&owner, 1));
    EXPECT_FALSE(CreateAudioInterface(&owner, 2));
    EXPECT_FALSE(CreateAudioInterface(&owner, -1));
}

// The capture PCM sits directly after the playback PCM in the list. The playback PCM reports card
// -1 because a plugin PCM belongs to no card.
TEST_F(AudioDeviceTest, ExtraDevicesFollowTheCardsAndIndexesPastTheListFailQuietly)
{
    auto device = make(AUDIO_PLAYBACK);
    std::vector<__AudioDeviceInfo> const& devices = device->GetDevices();
    int const play = indexOf(devices, audiotest::kPlayback);
    ASSERT_GE(play, 0);
    EXPECT_EQ(play + 1, indexOf(devices, audiotest::kCapture));
    EXPECT_EQ(-1, devices[static_cast<std::size_t>(play)].card);
    __AudioDeviceParams params = pcm(48000, 2, 16, 16);
    owner.channel.clear();
    // devices.size() is one past the last valid index. Together with -1 and null params, these
    // three refusals must each return 1, emit no trace record, and leave the device closed.
    EXPECT_EQ(1, device->Open(static_cast<int>(devices.size()), &params));
    EXPECT_EQ(1, device->Open(-1, &params));
    EXPECT_EQ(1, device->Open(play, nullptr));
    EXPECT_TRUE(owner.channel.records().empty());
    EXPECT_EQ(0, device->IsOpen());
}

TEST_F(AudioDeviceTest, PlaybackWritesTheFramesByteExact)
{
    struct Case
    {
        std::uint32_t valid, container, channels;
        char const* alsaFormat;
    } const cases[] = {
        {16, 16, 2, "S16_LE"}, {24, 32, 2, "S32_LE"}, {32, 32, 1, "S32_LE"},
        {20, 24, 2, "S20_3LE"}, {24, 24, 6, "S24_3LE"}, {8, 8, 1, "S8"},
    };
    // The traced ALSA format must match each container layout. For example, 20 valid bits in a
    // 24-bit container must open as S20_3LE.
    for (Case const& c : cases) {
        // The played file is removed so that it holds only this case's frames.
        std::filesystem::remove(alsa.played());
        auto device = make(AUDIO_PLAYBACK);
        int const play = indexOf(device->GetDevices(), audiotest::kPlayback);
        __AudioDeviceParams params = pcm(48000, c.channels, c.valid, c.container);
        owner.channel.clear();
        ASSERT_EQ(0, device->Open(play, &params)) << c.alsaFormat;
        EXPECT_EQ(1, owner.channel.countContaining(std::string("ALSA: ") + c.alsaFormat + ",48000Hz"))
            << c.alsaFormat;
        EXPECT_EQ(48000u, params.sampleRate);
        EXPECT_EQ(c.channels, params.channels);
        // Bytes per frame come from the container, not the valid bits. For example, 24-bit
        // containers with 6 channels give 3 × 6 = 18 bytes; 32-bit containers with 1 channel give
        // 4.
        std::uint32_t const frameBytes = c.container / 8 * c.channels;
        // A partial frame at the end is not written.
        std::size_t const whole = frameBytes * 480;
        // The input is one byte short of an extra frame, so the trailing partial frame must stay
        // unconsumed. With 4-byte frames: 4 × 480 + 3 bytes, of which 1920 must be written.
        std::string const bytes = audiotest::ramp(whole + frameBytes - 1);
        std::string written;
        // The device may accept only part of the data per call, so Wait and Write repeat, each
        // call resuming at the first unconsumed byte. A result of 5 is tolerated alongside 0.
        for (int tries = 0; tries < 100 && written.size() < whole; ++tries) {
            std::uint32_t consumed = 0;
            int const ready = device->Wait(100);
            ASSERT_TRUE(ready == 0 || ready == 5) << ready;
            int const result = device->Write(reinterpret_cast<std::uint8_t const*>(bytes.data()) + written.size(),
                                             static_cast<std::uint32_t>(bytes.size() - written.size()), &consumed);
            ASSERT_TRUE(result == 0 || result == 5) << result;
            // Every partial write must still end on a frame boundary.
            EXPECT_EQ(0u, consumed % frameBytes);
            written.append(bytes, written.size(), consumed);
        }
        EXPECT_EQ(whole, written.size()) << c.alsaFormat;
        EXPECT_EQ(0, device->Close(1));
        EXPECT_EQ(0, device->IsOpen());
        // After Close(1), the played file must hold exactly the bytes the device reported as
        // consumed, no more.
        EXPECT_EQ(written, alsa.readPlayed()) << c.alsaFormat;
    }
}

TEST_F(AudioDeviceTest, CaptureReadsTheSourceByteExact)
{
    // The source is 4800 stereo 16-bit frames: 100 ms at 48 kHz.
    std::string const source = audiotest::ramp(4 * 4800);
    alsa.writeSource(source);
    auto device = make(AUDIO_CAPTURE);
    __AudioDeviceParams params = pcm(48000, 2, 16, 16);
    ASSERT_EQ(0, device->Open(indexOf(device->GetDevices(), audiotest::kCapture), &params));
    std::string got;
    std::vector<std::uint8_t> buffer(4000);
    // Rounds where Wait is not ready are skipped. Only the source's length is compared afterwards,
    // since reading may gather more bytes than the source holds.
    for (int tries = 0; tries < 200 && got.size() < source.size(); ++tries) {
        int const ready = device->Wait(100);
        if (ready != 0)
            continue;
        std::uint32_t read = 0;
        if (device->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &read) == 0)
            got.append(reinterpret_cast<char const*>(buffer.data()), read);
    }
    ASSERT_GE(got.size(), source.size());
    EXPECT_EQ(source, got.substr(0, source.size()));
    device->Close(0);
}

TEST_F(AudioDeviceTest, InvalidSampleFormatsAreRefusedWithTheirValues)
{
    auto device = make(AUDIO_PLAYBACK);
    int const play = indexOf(device->GetDevices(), audiotest::kPlayback);
    // The four refusals are 12 valid bits, zero rate, zero channels and a zero container. Each
    // must fail with 1, leave exactly one "Invalid parameters" record and keep the device closed.
    __AudioDeviceParams const bad[] = {pcm(48000, 2, 12, 16), pcm(0, 2, 16, 16),
                                       pcm(48000, 0, 16, 16), pcm(48000, 2, 16, 0)};
    for (__AudioDeviceParams params : bad) {
        owner.channel.clear();
        EXPECT_EQ(1, device->Open(play, &params));
        EXPECT_EQ(1, owner.channel.countContaining("Invalid parameters: sample_rate="));
        EXPECT_EQ(0, device->IsOpen());
    }
    // This repeat checks that the message carries all four values in order.
    __AudioDeviceParams params = pcm(48000, 2, 12, 16);
    device->Open(play, &params);
    EXPECT_EQ(1, owner.channel.countContaining(
                     "Invalid parameters: sample_rate=48000, channels=2, bits_per_sample=12, "
                     "bits_per_full_sample=16"));
}

TEST_F(AudioDeviceTest, PassThroughWritesFfmpegsBurstsAt48kHzTwoChannels16Bit)
{
    struct Case
    {
        std::uint32_t format;
        char const* frames;
        char const* bursts;
    } const cases[] = {{FID_AC3, "three.ac3", "three.ac3.spdif"},
                       {FID_DTS, "three.dts", "three.dts.spdif"}};
    for (Case const& c : cases) {
        std::filesystem::remove(alsa.played());
        auto device = make(AUDIO_PLAYBACK);
        // The requested 44.1 kHz, 6-channel, 24-in-32 layout must come back rewritten as the
        // S/PDIF carrier: 48 kHz, 2 channels, 16 bits.
        __AudioDeviceParams params = {c.format, 44100, 6, 24, 32, 200, 20, 0};
        ASSERT_EQ(0, device->Open(indexOf(device->GetDevices(), audiotest::kPlayback), &params));
        EXPECT_EQ(48000u, params.sampleRate);
        EXPECT_EQ(2u, params.channels);
        EXPECT_EQ(16u, params.bitsPerSample);
        EXPECT_EQ(16u, params.bitsPerFullSample);
        std::string const frames = readFixture(c.frames);
        std::size_t at = 0;
        for (int tries = 0; tries < 20 && at < frames.size(); ++tries) {
            ASSERT_EQ(0, device->Wait(100));
            std::uint32_t consumed = 0;
            // One frame per call: the caller moves on by the frame's length.
            ASSERT_EQ(0, device->Write(reinterpret_cast<std::uint8_t const*>(frames.data()) + at,
                                       static_cast<std::uint32_t>(frames.size() - at), &consumed));
            // Write reports one compressed frame as consumed, so the loop advances frame by frame
            // until every fixture byte is used.
            at += consumed;
        }
        // An unusable frame is answered 5 and nothing is written.
        std::uint8_t const noise[16] = {1, 2, 3};
        std::uint32_t consumed = 99;
        EXPECT_EQ(5, device->Write(noise, sizeof noise, &consumed));
        device->Close(1);
        EXPECT_EQ(frames.size(), at) << c.frames;
        // The played file must equal the burst fixture byte for byte.
        EXPECT_EQ(readFixture(c.bursts), alsa.readPlayed()) << c.frames;
    }
}

TEST_F(AudioDeviceTest, CompressedCaptureIsNotSupported)
{
    auto device = make(AUDIO_CAPTURE);
    alsa.writeSource(audiotest::ramp(8192));
    // A compressed capture format with zero rate, channels and bits still opens. The failure
    // appears only on Read, which returns 2.
    __AudioDeviceParams params = {FID_AC3, 0, 0, 0, 0, 200, 20, 0};
    ASSERT_EQ(0, device->Open(indexOf(device->GetDevices(), audiotest::kCapture), &params));
    std::uint8_t buffer[64];
    std::uint32_t read = 0;
    EXPECT_EQ(2, device->Read(buffer, sizeof buffer, &read));
    device->Close(0);
}

TEST_F(AudioDeviceTest, ADeviceThatCannotBeOpenedFailsAndStaysClosed)
{
    auto device = make(AUDIO_PLAYBACK);
    __AudioDeviceParams params = pcm(48000, 2, 16, 16);
    owner.channel.clear();
    // kMissing names a PCM that cannot be opened. The failure is traced with the device's name.
    EXPECT_EQ(1, device->Open(indexOf(device->GetDevices(), audiotest::kMissing), &params));
    EXPECT_EQ(1, owner.channel.countContaining("Failed to open device 'bvtest_missing'."));
    EXPECT_EQ(0, device->IsOpen());
    // While closed, Wait, Pause and Write all return 1, and GetBufferedMs returns all ones.
    EXPECT_EQ(1, device->Wait(0));
    EXPECT_EQ(0xFFFFFFFFu, device->GetBufferedMs());
    EXPECT_EQ(1, device->Pause(1));
    std::uint32_t consumed = 0;
    std::uint8_t const data[4] = {};
    EXPECT_EQ(1, device->Write(data, sizeof data, &consumed));
}

TEST_F(AudioDeviceTest, VolumeWithoutACardMixerChangesNothing)
{
    auto device = make(AUDIO_PLAYBACK);
    AudioVolumeRequest const request{CMetaString("PCM"), 0, 75};
    // Both refusals return 1. The second must also emit no trace record.
    EXPECT_EQ(1, device->PutVolume(request));  // closed: no mixer
    __AudioDeviceParams params = pcm(48000, 2, 16, 16);
    ASSERT_EQ(0, device->Open(indexOf(device->GetDevices(), audiotest::kPlayback), &params));
    // A plugin PCM belongs to no card, so it has no mixer either.
    owner.channel.clear();
    EXPECT_EQ(1, device->PutVolume(request));
    EXPECT_TRUE(owner.channel.records().empty());
    device->Close(0);
}

TEST_F(AudioDeviceTest, IecStatusOfNoCardIsNotTouched)
{
    // The private class is built directly so UpdateIec958Status can be called with chosen card
    // numbers.
    CAudioInterfacePrivate device(&owner, AUDIO_PLAYBACK);
    audioio::Iec958Settings settings;
    // Card -1 and a null settings pointer are both refused before any device is touched.
    EXPECT_EQ(1, device.UpdateIec958Status(-1, &settings));
    EXPECT_EQ(1, device.UpdateIec958Status(0, nullptr));
    // No card 99 on any machine: the control device cannot be opened.
    owner.channel.clear();
    EXPECT_EQ(1, device.UpdateIec958Status(99, &settings));
    EXPECT_EQ(1, owner.channel.countContaining("Failed to open audio card #99."));
}

TEST_F(AudioDeviceTest, PeriodAndBufferedTimeFollowTheGrantedSizes)
{
    auto device = make(AUDIO_PLAYBACK);
    // Before Open, the period is reported as all ones.
    EXPECT_EQ(0xFFFFFFFFu, device->GetPeriodMs());
    __AudioDeviceParams params = pcm(48000, 2, 16, 16);
    ASSERT_EQ(0, device->Open(indexOf(device->GetDevices(), audiotest::kPlayback), &params));
    // Open writes the granted values back into params, so the reported period must equal what Open
    // left there. Buffered time may not exceed the granted buffer.
    EXPECT_EQ(params.periodTimeMs, device->GetPeriodMs());
    EXPECT_LE(device->GetBufferedMs(), params.bufferTimeMs);
    device->Close(0);
    EXPECT_EQ(0xFFFFFFFFu, device->GetBufferedMs());
}

} // namespace

namespace {

// Opens the kRealTime PCM, which, as these tests show, consumes and produces data at the sample
// rate.
class RealTimeDeviceTest : public AudioDeviceTest
{
protected:
    std::unique_ptr<CAudioInterface> open(int direction, __AudioDeviceParams* params)
    {
        auto device = make(direction);
        EXPECT_EQ(0, device->Open(indexOf(device->GetDevices(), audiotest::kRealTime), params));
        return device;
    }
    // Writes a ramp of the given size and requires the whole buffer to be accepted in one call.
    static void write(CAudioInterface& device, std::size_t bytes)
    {
        std::string const data = audiotest::ramp(bytes);
        std::uint32_t consumed = 0;
        ASSERT_EQ(0, device.Write(reinterpret_cast<std::uint8_t const*>(data.data()),
                                  static_cast<std::uint32_t>(bytes), &consumed));
        EXPECT_EQ(bytes, consumed);
    }
};

TEST_F(RealTimeDeviceTest, PlaybackUnderrunIsFoundByWaitAndTheStreamIsUsableAgain)
{
    // The buffer is 100 ms and the period 20 ms.
    __AudioDeviceParams params = {FID_PCM, 48000, 2, 16, 16, 100, 20, 0};
    auto device = open(AUDIO_PLAYBACK, &params);
    ASSERT_EQ(1, device->IsOpen());
    // 4 bytes × 48 frames per ms × 40 ms = 7680 bytes.
    write(*device, 4 * 48 * 40);  // 40 ms: more than the start threshold of one period
    EXPECT_GT(device->GetBufferedMs(), 0u);
    // Sleeping 90 ms outlasts the 40 ms queued, so the stream runs dry.
    usleep(90000);
    owner.channel.clear();
    // Wait reports the underrun once with 5. The device stays open, the next Wait returns 0, and a
    // fresh write is accepted.
    EXPECT_EQ(5, device->Wait(50));
    EXPECT_EQ(1, device->IsOpen());
    EXPECT_EQ(0, device->Wait(50));
    write(*device, 4 * 48 * 40);
    device->Close(0);
}

TEST_F(RealTimeDeviceTest, CaptureOverrunIsFoundByWaitAndReadingGoesOn)
{
    __AudioDeviceParams params = {FID_PCM, 48000, 2, 16, 16, 100, 20, 0};
    auto device = open(AUDIO_CAPTURE, &params);
    ASSERT_EQ(0, device->Wait(100));
    // 150 ms without reading overfills the 100 ms buffer, so the next Wait must report 5.
    usleep(150000);
    EXPECT_EQ(5, device->Wait(50));
    // The prepared stream starts again on the next read.
    std::vector<std::uint8_t> buffer(4 * 480);
    std::uint32_t read = 0;
    int result = 1;
    // Read is retried until it returns 0 with data, because the restart may take several rounds.
    for (int tries = 0; tries < 20 && (result != 0 || read == 0); ++tries) {
        device->Wait(50);
        result = device->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &read);
    }
    EXPECT_EQ(0, result);
    EXPECT_GT(read, 0u);
    device->Close(0);
}

TEST_F(RealTimeDeviceTest, BufferedTimeFallsAsTheDevicePlays)
{
    __AudioDeviceParams params = {FID_PCM, 48000, 2, 16, 16, 200, 20, 0};
    auto device = open(AUDIO_PLAYBACK, &params);
    // 150 ms queued into a 200 ms buffer. Right after the write, more than 100 ms must remain, and
    // 60 ms later less must.
    write(*device, 4 * 48 * 150);
    std::uint32_t const first = device->GetBufferedMs();
    EXPECT_GT(first, 100u);
    usleep(60000);
    std::uint32_t const later = device->GetBufferedMs();
    EXPECT_LT(later, first);
    EXPECT_EQ(20u, device->GetPeriodMs());
    device->Close(0);
}

} // namespace
