// The C interface and the library core: options, input queueing, detection,
// stream selection, output modes and the way every buffer comes back.
#include "DemuxHost.h"
#include "TsWriter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mp2dmux_test;

namespace {

constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;

// A program with H.264 video and MPEG audio, two PES packets on each, padded
// past the sync window.
Bytes TwoStreamProgram(bool bounded = true)
{
    // Stream type 0x1B classifies as H.264 video and 0x03 as MPEG-1 audio. The fill byte changes
    // with i, so the delivered payloads of the two packets can be told apart and compared.
    TsWriter w;
    w.ProgramTables({{0x1B, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
    for (int i = 0; i < 2; ++i) {
        w.PesPackets(kVideoPid, Pes(0xE0, Bytes(400, uint8_t(0x10 + i)), 9000 * (i + 1), 9000 * i, bounded),
                     27000000ull * i);
        w.PesPackets(kAudioPid, Pes(0xC0, Bytes(300, uint8_t(0x20 + i)), 9000 * (i + 1), kNone, bounded));
    }
    w.Padding(8);
    return w.Data();
}

// Ignores its arguments and returns 0. It is needed because creation is refused when no event
// callback is set.
struct EventCounter {
    static int32_t Event(int32_t, void*) { return 0; }
};

MP2DMUX_OPTIONS Options()
{
    // Value-initialisation leaves every other option at zero, so each test sets only the fields it
    // cares about.
    MP2DMUX_OPTIONS o{};
    o.eventCallback = EventCounter::Event;
    return o;
}

} // namespace

TEST(Mp2dmuxCreate, RefusesFileInputUnknownModesAndMissingEventCallback)
{
    struct Case {
        const char* what;
        int inputMode;
        int outputMode;
        bool eventCallback;
    };
    const Case cases[] = {
        {"file input", MP2DMUX_INPUT_MODE_FILE, MP2DMUX_OUTPUT_MODE_BY_PES_PACKET, true},
        {"unknown input", 7, MP2DMUX_OUTPUT_MODE_BY_PES_PACKET, true},
        {"unknown output", MP2DMUX_INPUT_MODE_STREAM, 9, true},
        {"no event callback", MP2DMUX_INPUT_MODE_STREAM, MP2DMUX_OUTPUT_MODE_BY_PES_PACKET, false},
    };
    // Each case must fail on its own, with all other options valid.
    for (auto const& c : cases) {
        MP2DMUX_OPTIONS o = Options();
        o.inputMode = c.inputMode;
        o.outputMode = c.outputMode;
        if (!c.eventCallback)
            o.eventCallback = nullptr;
        // With no log callback, the refusal text goes to standard error; capturing it keeps the
        // test output quiet, and the text is thrown away.
        testing::internal::CaptureStderr();
        EXPECT_EQ(mp2dmuxCreate(&o), nullptr) << c.what;
        testing::internal::GetCapturedStderr();
    }
    // A null options pointer is refused as well.
    EXPECT_EQ(mp2dmuxCreate(nullptr), nullptr);
}

TEST(Mp2dmuxCreate, WithoutLogCallbackLogsToStandardError)
{
    MP2DMUX_OPTIONS o = Options();
    testing::internal::CaptureStderr();
    MP2DMUX_HANDLE handle = mp2dmuxCreate(&o);
    std::string const text = testing::internal::GetCapturedStderr();
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(text.find("The log callback function is not defined."), std::string::npos);
    EXPECT_NE(text.find("Use mode: MP2DMUX_INPUT_MODE_STREAM"), std::string::npos);
    mp2dmuxDelete(handle);
}

// Twenty PAT entries against limits of -3 and 0. Both limits become 16, so programCount stops at
// 16 rather than 20.
TEST(Mp2dmuxCreate, LimitsBelowOneBecomeSixteen)
{
    TsWriter w;
    std::vector<ProgramEntry> programs;
    for (int i = 1; i <= 20; ++i)
        programs.push_back({i, 0x200 + i});
    // PID 0 with table id 0x00 carries the program association section built from the twenty
    // entries.
    w.Psi(0, Section(0x00, 1, PatBody(programs)));
    w.Padding(8);
    DemuxHost::Config config;
    config.maxPrograms = -3;
    config.maxStreams = 0;
    DemuxHost host(config);
    host.Feed(w.Data());
    MP2DMUX_CONTAINER_INFO info{};
    ASSERT_EQ(mp2dmuxGetContainerInfo(host.Handle(), &info), 0);
    EXPECT_EQ(info.programCount, 16);
}

TEST(Mp2dmuxCalls, NullHandleAndBadArgumentsGiveMinusTwo)
{
    MP2DMUX_CONTAINER_INFO container;
    MP2DMUX_PROGRAM_INFO program;
    MP2DMUX_STREAM_INFO stream;
    __MP2DMUX_STREAM_PARAMS params{nullptr, 0x100};
    MP2DMUX_BUFFER_PARAMS buffer{};
    EXPECT_EQ(mp2dmuxGetContainerInfo(nullptr, &container), -2);
    EXPECT_EQ(mp2dmuxGetProgramInfo(nullptr, 0, &program), -2);
    EXPECT_EQ(mp2dmuxGetStreamInfo(nullptr, 0, 0, &stream), -2);
    EXPECT_EQ(mp2dmuxAddStream(nullptr, &params), -2);
    EXPECT_EQ(mp2dmuxRemoveStream(nullptr, &params), -2);
    EXPECT_EQ(mp2dmuxPush(nullptr), -2);
    EXPECT_EQ(mp2dmuxAddChunk(nullptr, &buffer), -2);
    mp2dmuxDelete(nullptr);

    DemuxHost host;
    EXPECT_EQ(mp2dmuxGetContainerInfo(host.Handle(), nullptr), -2);
    // Index -1 is out of range, and so is index 0, because nothing has been detected and there are
    // no programs yet.
    EXPECT_EQ(mp2dmuxGetProgramInfo(host.Handle(), -1, &program), -2);
    EXPECT_EQ(mp2dmuxGetProgramInfo(host.Handle(), 0, &program), -2);
    EXPECT_EQ(mp2dmuxGetStreamInfo(host.Handle(), 0, 0, &stream), -2);
    // File opening gives -3 on a stream-input handle. A null or empty path gives -2 instead, so
    // the path argument is checked before the mode.
    EXPECT_EQ(mp2dmuxOpenFileMB(host.Handle(), "/tmp/x.ts"), -3);
    EXPECT_EQ(mp2dmuxOpenFileMB(host.Handle(), nullptr), -2);
    EXPECT_EQ(mp2dmuxOpenFile(host.Handle(), L"/tmp/x.ts"), -3);
    EXPECT_EQ(mp2dmuxOpenFile(host.Handle(), L""), -2);
}

TEST(Mp2dmuxContainer, BeforeDetectionTypeIsMinusOneAndSizeZero)
{
    DemuxHost host;
    MP2DMUX_CONTAINER_INFO info{};
    ASSERT_EQ(mp2dmuxGetContainerInfo(host.Handle(), &info), 0);
    EXPECT_EQ(info.containerType, -1);
    EXPECT_EQ(info.packetSize, 0);
    EXPECT_EQ(info.programCount, 0);
}

TEST(Mp2dmuxAddChunk, EmptyBufferIsHandedBackAndNullDataIsNot)
{
    DemuxHost host;
    uint8_t byte = 0x47;
    // A zero-length buffer is refused with -2 but still handed back through the release callback,
    // so nothing stays outstanding.
    EXPECT_EQ(host.AddChunk(&byte, 0), -2);
    EXPECT_EQ(host.InputsOutstanding(), 0u) << "a zero-length buffer comes back at once";
    EXPECT_TRUE(host.HasLog("Invalid input buffer parameters (MP2DMUX_BUFFER_PARAMS)."));
    EXPECT_TRUE(host.HasLog("Could not add chunk."));

    MP2DMUX_BUFFER_PARAMS buffer{nullptr, nullptr, 188, 188};
    EXPECT_EQ(mp2dmuxAddChunk(host.Handle(), &buffer), -2);
    EXPECT_EQ(host.releaseErrors, 0) << "nothing to hand back for a null pointer";
}

TEST(Mp2dmuxAddChunk, PoolHoldsFiveThousandFourHundredSixtyOneBuffersAndRefillsAfterPush)
{
    DemuxHost host;
    Bytes const stream = TwoStreamProgram();
    uint8_t garbage = 0x00;
    // The first bytes come from a real stream and the rest are single garbage bytes. Each call
    // takes one pool slot regardless of size.
    for (int i = 0; i < 5461; ++i)
        ASSERT_EQ(host.AddChunk(i < int(stream.size()) ? &stream[size_t(i)] : &garbage, 1), 0) << i;
    // The 5462nd buffer is refused with -1. It is returned at once, so the outstanding count stays
    // at 5461.
    EXPECT_EQ(host.AddChunk(&garbage, 1), -1);
    EXPECT_TRUE(host.HasLog("Input buffer pool is empty."));
    EXPECT_EQ(host.InputsOutstanding(), 5461u) << "the refused buffer came back";
    // Pushing consumes queued buffers and frees pool slots, so adding works again afterwards.
    host.PushAll();
    EXPECT_LT(host.InputsOutstanding(), 5461u);
    EXPECT_EQ(host.AddChunk(&garbage, 1), 0);
}

TEST(Mp2dmuxPush, WaitsForTheSyncWindowThenDetectsWithoutParsing)
{
    DemuxHost host;
    Bytes const stream = TwoStreamProgram();
    // 1223 bytes are too few to detect from. Push returns 1 and keeps the buffer queued instead of
    // handing it back.
    ASSERT_EQ(host.AddChunk(stream.data(), 1223), 0);
    EXPECT_EQ(mp2dmuxPush(host.Handle()), 1);
    EXPECT_EQ(host.InputsOutstanding(), 1u) << "the bytes are kept";
    ASSERT_EQ(host.AddChunk(stream.data() + 1223, stream.size() - 1223), 0);
    // The call that detects the container only detects; parsing starts with the next push.
    EXPECT_EQ(mp2dmuxPush(host.Handle()), 0) << "detection";
    EXPECT_EQ(host.psiChanges, 0) << "nothing parsed by the detecting call";
    host.PushAll();
    EXPECT_GT(host.psiChanges, 0);
    MP2DMUX_CONTAINER_INFO info{};
    mp2dmuxGetContainerInfo(host.Handle(), &info);
    EXPECT_EQ(info.containerType, MP2DMUX_CONTAINER_MPEG2_TS);
    EXPECT_EQ(info.packetSize, 188);
}

TEST(Mp2dmuxPush, FailedDetectionIsFinalAndHandsEveryInputBack)
{
    DemuxHost host;
    Bytes const noise(3000, 0x11);
    host.AddChunk(noise.data(), noise.size());
    EXPECT_LT(mp2dmuxPush(host.Handle()), 0);
    EXPECT_TRUE(host.HasLog("Could not detect a valid stream."));
    Bytes const stream = TwoStreamProgram();
    // After a failed detection, later input is handed back rather than parsed: Push returns 1,
    // nothing stays outstanding and no PSI change is reported.
    host.AddChunk(stream.data(), stream.size());
    EXPECT_EQ(mp2dmuxPush(host.Handle()), 1);
    EXPECT_EQ(host.InputsOutstanding(), 0u);
    EXPECT_EQ(host.psiChanges, 0);
}

TEST(Mp2dmuxStreams, SelectionErrorsAndLanguageOnlyForAudio)
{
    DemuxHost::Config config;
    // With selectAll off, no stream is selected by itself, so Select and Deselect start from an
    // empty selection.
    config.selectAll = false;
    DemuxHost host(config);
    TsWriter w;
    w.ProgramTables({{0x1B, kVideoPid, Language({"eng"})}, {0x03, kAudioPid, Language({"deu"})}}, kVideoPid);
    w.Padding(8);
    host.Feed(w.Data());
    ASSERT_EQ(host.tables.size(), 1u);

    MP2DMUX_STREAM_INFO info;
    // A marker value shows whether GetStreamInfo writes the language field; only audio streams
    // write it.
    std::memcpy(info.language, "xyz", 4);
    ASSERT_EQ(mp2dmuxGetStreamInfo(host.Handle(), 0, 0, &info), 0);
    EXPECT_EQ(info.category, MP2DMUX_CATEGORY_VIDEO);
    EXPECT_STREQ(info.language, "xyz") << "a video stream leaves the caller's language alone";
    ASSERT_EQ(mp2dmuxGetStreamInfo(host.Handle(), 0, 1, &info), 0);
    EXPECT_STREQ(info.language, "deu");
    EXPECT_EQ(mp2dmuxGetStreamInfo(host.Handle(), 0, 2, &info), -2);

    EXPECT_EQ(host.Select(0x555), -2);
    // The log gives the stream identifier in decimal: 0x555 is 1365 and kAudioPid is 257.
    EXPECT_TRUE(host.HasLog("Invalid stream identifier 1365."));
    EXPECT_EQ(host.Select(kAudioPid), 0);
    EXPECT_EQ(host.Select(kAudioPid), -2);
    EXPECT_TRUE(host.HasLog("Stream with identifier 257 is already added."));
    EXPECT_EQ(host.Deselect(kAudioPid), 0);
    EXPECT_EQ(host.Deselect(kAudioPid), -2);
    EXPECT_TRUE(host.HasLog("Stream with identifier 257 is already removed."));
}

TEST(Mp2dmuxStreams, StreamDroppedByTheLibraryCannotBeRemovedAgain)
{
    DemuxHost host;
    TsWriter w;
    w.ProgramTables({{0x1B, kVideoPid, {}}, {0x03, kAudioPid, {}}}, kVideoPid);
    // A later PMT that lists only the video stream makes the library remove the audio stream
    // itself.
    w.Psi(0x1000, Section(0x02, 1, PmtBody(kVideoPid, {{0x1B, kVideoPid, {}}})));
    w.Padding(8);
    host.Feed(w.Data());
    ASSERT_EQ(host.removed, std::vector<int>{kAudioPid});
    __MP2DMUX_STREAM_PARAMS params{nullptr, kAudioPid};
    EXPECT_EQ(mp2dmuxRemoveStream(host.Handle(), &params), -2);
    ASSERT_EQ(host.tables.size(), 1u);
    EXPECT_EQ(host.tables[0].size(), 1u);
}

TEST(Mp2dmuxOutput, RefusedBufferMakesPushReturnMinusFiveAndResumesWithoutLoss)
{
    Bytes const stream = TwoStreamProgram();
    DemuxHost reference;
    reference.Feed(stream);

    DemuxHost host;
    host.refuseBuffers = true;
    host.AddChunk(stream.data(), stream.size());
    int result;
    // Pushes until a call returns something other than 0; with buffers refused, that value should
    // be -5.
    while ((result = mp2dmuxPush(host.Handle())) == 0) {
    }
    EXPECT_EQ(result, -5);
    EXPECT_EQ(mp2dmuxPush(host.Handle()), -5) << "still no buffer";
    host.refuseBuffers = false;
    host.PushAll();
    // The refusals must lose no data: after resuming, the payload equals that of a host fed
    // without refusals.
    EXPECT_EQ(host.payload, reference.payload);
    ASSERT_FALSE(host.payload[kVideoPid].empty());
}

TEST(Mp2dmuxOutput, ModesDifferInWhenAPartialBufferIsDelivered)
{
    // The last PES packets are unbounded: only the chunk mode delivers them.
    Bytes const stream = TwoStreamProgram(false);
    DemuxHost::Config config;
    config.outputMode = MP2DMUX_OUTPUT_MODE_BY_PES_PACKET;
    DemuxHost pes(config);
    pes.Feed(stream);
    config.outputMode = MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK;
    DemuxHost chunk(config);
    chunk.Feed(stream);
    config.outputMode = MP2DMUX_OUTPUT_MODE_BY_ACCESS_UNIT;
    DemuxHost unit(config);
    unit.Feed(stream);

    EXPECT_EQ(pes.payload[kVideoPid].size(), 400u) << "the second PES waits for its end";
    EXPECT_EQ(chunk.payload[kVideoPid].size(), 800u);
    EXPECT_EQ(chunk.payload[kAudioPid].size(), 600u);
    // Access-unit mode delivers nothing from this stream, yet it keeps one output buffer per
    // stream until Close returns them.
    EXPECT_TRUE(unit.deliveries.empty());
    EXPECT_EQ(unit.OutputsOutstanding(), 1u + 1u) << "the buffers in hand of both streams";
    unit.Close();
    EXPECT_EQ(unit.OutputsOutstanding(), 0u);
}

TEST(Mp2dmuxOutput, EveryBufferComesBackExactlyOnce)
{
    for (int mode : {MP2DMUX_OUTPUT_MODE_BY_PES_PACKET, MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK,
                     MP2DMUX_OUTPUT_MODE_BY_ACCESS_UNIT}) {
        DemuxHost::Config config;
        config.outputMode = mode;
        // Feeding 1316-byte chunks with 100-byte output buffers exercises partial inputs and
        // spreads each PES packet over several buffers.
        config.bufferSize = 100; // several buffers per PES packet
        DemuxHost host(config);
        host.Feed(TwoStreamProgram(false), {1316});
        // The counter must stay at 0, so that no buffer is delivered that the host cannot release.
        EXPECT_EQ(host.deliverWithoutRelease, 0) << mode;
        host.Close();
        EXPECT_EQ(host.InputsOutstanding(), 0u) << mode;
        EXPECT_EQ(host.OutputsOutstanding(), 0u) << mode;
        EXPECT_EQ(host.releaseErrors, 0) << mode;
    }
}

TEST(Mp2dmuxDelete, RemovesSelectedStreamsThenHandsEveryBufferBack)
{
    DemuxHost host;
    Bytes const stream = TwoStreamProgram(false);
    host.Feed(stream);
    // These 500 bytes are still queued when the handle is deleted, so deletion has to return
    // queued inputs as well as output buffers.
    host.AddChunk(stream.data(), 500); // still queued at deletion
    ASSERT_GT(host.OutputsOutstanding(), 0u);
    host.Close();
    // Deletion removes both selected streams, reporting each removal, before it hands the buffers
    // back.
    EXPECT_EQ(host.removed.size(), 2u);
    EXPECT_EQ(host.InputsOutstanding(), 0u);
    EXPECT_EQ(host.OutputsOutstanding(), 0u);
    EXPECT_EQ(host.releaseErrors, 0);
}
