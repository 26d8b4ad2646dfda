// The decoder-board component's input pins on the simulated board: video
// through the zero-copy allocators and the copy path into the decoder model,
// the status values the decoder thread publishes, codec switches, corrupted
// data, audio and ancillary data reaching the DMA channels, the ancillary
// inputs the output modes open, the in-flight lists under immediate
// completions and the watchdog restart.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DecControl.h"
#include "IxParameter.h"
#include "JpegFixture.h"
#include "MetaMutex.h"
#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bvtest/RecordingOwner.h"
#include "simboard/SimBoard.h"
#include "simboard/SimFpga.h"
#include "yarolumo_ioctl.h"

namespace {

constexpr long long kClock = 27000000;
constexpr long long kTicks27PerPicture = 3600 * 300;  // 25 pictures a second

class MediaDec : public CYaroLumoDecControl
{
public:
    using CYaroLumoDecControl::OnReceive;
    using CYaroLumoDecControl::OnStart;
    using CYaroLumoDecControl::OnStop;
    using CYaroLumoDecControl::LatencyFromTimecode;
    using CYaroLumoDecControl::TimecodeFrameMs;
    using CYaroLumoDecControl::NoStreamBannerUpdate;

    int inFlight(CListTemplate<IStreamPacket*>& list, unsigned int lock)
    {
        CMetaAutoMutex hold(&DecInFlightLock(lock));
        return list.GetCount();
    }
    int videoInFlight() { return inFlight(m_VideoInFlight, kLockVideo); }
    int audioInFlight(unsigned int track) { return inFlight(m_AudioInFlight[track], track ? kLockAudio2 : kLockAudio1); }
    int ancInFlight() { return inFlight(m_AncInFlight, kLockAnc); }
    unsigned int decoded() const { return m_DecodedCount; }
    void setDecoded(unsigned int count) { m_DecodedCount = count; }
    void enableAncFromRdd11() { m_bAncFromRdd11Disabled = false; }
    bool ancFromVideoEsOpen() const { return !m_bAncFromVideoEsDisabled; }
    bool ancFromRdd11Open() const { return !m_bAncFromRdd11Disabled; }
    bool discarding() const { return m_bDiscardVideo; }
    void undiscard() { m_bDiscardVideo = false; }
    // A stop leaves the video discarded, and the next run's decoder thread
    // discards again only once it runs: cleared before the start, the flag
    // shows that thread has begun, where a stale one would let
    // pretendDecoding() go ahead of it.
    BVRESULT restart()
    {
        undiscard();
        return OnStart();
    }
    // What one run leaves behind that the next must not inherit.
    void leaveRunState()
    {
        m_NoEventMs = 1900;
        for (auto& timeouts : m_DmaTimeouts)
            timeouts = 1;
        m_VideoDmaStarted = 40;
        m_VideoDmaFinished = 8;
        m_bCorruptedPending = m_bCorruptedResumed = true;
        m_BitrateBytes = m_BitrateFirstBytes = 1000;
        m_BitrateStartPts = m_BitrateMarkPts = 90000;
    }
    bool runStateIsFresh() const
    {
        bool fresh = m_NoEventMs == 0 && m_VideoDmaStarted == 0 && m_VideoDmaFinished == 0 &&
                     !m_bCorruptedPending && !m_bCorruptedResumed && m_BitrateBytes == 0 &&
                     m_BitrateFirstBytes == 0 && m_BitrateStartPts == 0 && m_BitrateMarkPts == 0;
        for (auto const& timeouts : m_DmaTimeouts)
            fresh = fresh && timeouts == 0;
        return fresh;
    }
};

bool waitUntil(std::function<bool()> const& done, int ms = 5000)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<uint8_t> payload(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

struct Stamps
{
    long long pts = -1, dts = -1;
};

class DecMediaTest : public ::testing::Test
{
protected:
    explicit DecMediaTest(uint32_t fpgaRevision = 0x02020000) : board(config(fpgaRevision)) {}

    static simboard::SimBoardConfig config(uint32_t revision)
    {
        simboard::SimBoardConfig c;
        // Before the H.264 core took microcode.
        c.fpgaRevision = revision;
        return c;
    }

    void SetUp() override
    {
        ASSERT_TRUE(board.install());
        dec = new MediaDec();
        dec->put_Name(CMetaString("Device"));
        dec->put_Owner(static_cast<IEventSink*>(&owner));
        ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
        ASSERT_EQ(BV_OK, dec->OnStart());
        ASSERT_EQ(unsigned(CYaroLumoDecControl::kStarted), dec->GetState());
    }
    void TearDown() override
    {
        if (HasFailure())
            for (auto const& line : owner.lines())
                std::printf("%d %s\n", int(line.level), line.text.c_str());
        for (CStreamPacketAllocator* allocator : pins)
            allocator->Release();
        if (heap)
            heap->Release();
        if (dec->GetState() != CYaroLumoDecControl::kStopped)
            dec->OnStop();
        dec->UnInitialize(nullptr);
        dec->put_Owner(nullptr);
        dec->Release();
        // Nothing of the component is left on the board.
        EXPECT_EQ(0u, board.fpga().streamCount());
        EXPECT_EQ(0u, board.fpga().bufferCount());
        EXPECT_EQ(0u, board.fpga().openFiles());
    }

    CStreamPacketAllocator* pin(int id)
    {
        void* out = nullptr;
        EXPECT_EQ(BV_OK, dec->QueryPinInterface(id, &out));
        auto* allocator = dynamic_cast<CStreamPacketAllocator*>(static_cast<IQueryInterface*>(out));
        pins.push_back(allocator);
        return allocator;
    }
    // A packet of the producer's own memory (the copy path).
    IStreamPacket* heapPacket()
    {
        if (!heap) {
            heap = new CStreamPacketAllocator("Producer", 0, 0);
            EXPECT_EQ(BV_OK, heap->activate(8, 1 << 20));
        }
        IStreamPacket* packet = nullptr;
        EXPECT_EQ(BV_OK, heap->getFreePacket(&packet));
        return packet;
    }
    static void fill(IStreamPacket* packet, int format, std::vector<uint8_t> const& payload, Stamps stamps,
                     int flags = 0)
    {
        unsigned char* data = nullptr;
        packet->getPointer(&data);
        std::memcpy(data, payload.data(), payload.size());
        packet->putActualDataLength(static_cast<unsigned int>(payload.size()));
        packet->putFormatID(format);
        packet->putClockRate(kClock);
        packet->putPTS(stamps.pts);
        packet->putDTS(stamps.dts);
        packet->putFlags(flags);
    }
    // Sends one packet on the pin from the allocator (null: the copy path).
    BVRESULT send(int pinId, CStreamPacketAllocator* from, int format, std::vector<uint8_t> const& payload,
                  Stamps stamps, int flags = 0)
    {
        IStreamPacket* packet = nullptr;
        if (from)
            EXPECT_EQ(BV_OK, from->waitFreePacket(&packet, 2000));
        else
            packet = heapPacket();
        if (!packet)
            return BV_FAIL;
        fill(packet, format, payload, stamps, flags);
        BVRESULT const result = dec->OnReceive(pinId, packet);
        packet->Release();
        return result;
    }
    // Sends pictures from n on, as a stream does, until done() holds; the
    // next picture number, or -1 when it never did.
    int pumpUntil(int pinId, CStreamPacketAllocator* from, int format, int n, std::function<bool()> const& done,
                  size_t size = 4000)
    {
        for (int end = n + 500; n < end; ++n) {
            if (done())
                return n;
            if (send(pinId, from, format, payload(size, uint8_t(n)), picture(n)) != BV_OK)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        return -1;
    }
    static Stamps picture(int n) { return {90000 * 300 + n * kTicks27PerPicture, 90000 * 300 + n * kTicks27PerPicture}; }
    std::vector<simboard::FpgaDecoderRequest> videoRequests()
    {
        std::vector<simboard::FpgaDecoderRequest> video;
        for (auto const& request : board.fpga().decoderRequests()) {
            _DMA_DEC_REQ_DESC desc{};
            std::memcpy(&desc, request.record.data(), sizeof desc);
            if (request.payload.size() >= yarolumo::kVideoHeaderRoom &&
                (desc.direction == yarolumo::kDmaHostToFpga) && request.record.size() == sizeof desc)
                video.push_back(request);
        }
        return video;
    }
    // As after the first picture: once the decoder thread has started
    // discarding, audio and ancillary data are taken. After a stop, start
    // with restart().
    void pretendDecoding()
    {
        ASSERT_TRUE(waitUntil([&] { return dec->discarding(); }));
        dec->setDecoded(1);
        dec->undiscard();
    }
    long long status(DecParam which) { return dec->Parameters().value(which); }
    // Output settings reach the board while the component is stopped.
    void apply(std::initializer_list<std::pair<DecParam, long long>> values)
    {
        CDecParameters& p = dec->Parameters();
        for (auto const& value : values)
            p.set(value.first, value.second);
        IxParameter* any = p.at(values.begin()->first);
        ASSERT_EQ(BV_OK, dec->ApplyParameter(any, any));
    }

    simboard::SimBoard board;
    bvtest::RecordingOwner owner;
    MediaDec* dec = nullptr;
    std::vector<CStreamPacketAllocator*> pins;
    CStreamPacketAllocator* heap = nullptr;
};

struct StreamCase
{
    char const* name;
    int pin;
    int format;
    bool zeroCopy;
    long long decoderFormat;
};

class DecStreamTest : public DecMediaTest, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P(DecStreamTest, StreamStartsItsDecoderAndPublishesTheDecodedFormat)
{
    StreamCase const& c = GetParam();
    simboard::SimStreamFormat format;
    format.width = 1280;
    format.height = 720;
    format.frameDuration = 1800;  // 50 a second
    board.fpga().setStreamFormat(format);
    CStreamPacketAllocator* allocator = c.zeroCopy ? pin(c.pin == 10 ? 110 : 111) : nullptr;
    // The first packet starts the decoder and goes to it: it may carry the
    // stream's only sequence header.
    ASSERT_EQ(BV_OK, send(c.pin, allocator, c.format, payload(10000, 1), picture(0)));
    EXPECT_EQ(c.decoderFormat, status(kStFormat));
    ASSERT_EQ(1u, videoRequests().size());
    std::vector<uint8_t> const first = payload(10000, 1);
    EXPECT_TRUE(std::equal(first.begin(), first.end(),
                           videoRequests().front().payload.begin() + yarolumo::kVideoHeaderRoom));
    int const next = pumpUntil(c.pin, allocator, c.format, 1, [&] { return dec->decoded() >= 5; }, 10000);
    ASSERT_GT(next, 0) << dec->decoded();
    EXPECT_EQ(1280, status(kStWidth));
    EXPECT_EQ(720, status(kStHeight));
    EXPECT_EQ(6, status(kStFrameRate));  // 50
    EXPECT_EQ(0, status(kStScanType));
    // 10000 bytes every 3600 ticks: 10000 x 720 / 3600 kbit/s.
    EXPECT_EQ(2000, status(kStBitrate));
    EXPECT_EQ(unsigned(CYaroLumoDecControl::kDecoding), dec->GetState());
    // Every payload reached the decoder whole, after its 64-byte header.
    auto const requests = videoRequests();
    ASSERT_FALSE(requests.empty());
    std::vector<uint8_t> const last = payload(10000, uint8_t(next - 1));
    auto const& sent = requests.back().payload;
    ASSERT_EQ(yarolumo::kVideoHeaderRoom + 10000, sent.size());
    EXPECT_TRUE(std::equal(last.begin(), last.end(), sent.begin() + yarolumo::kVideoHeaderRoom));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecStreamTest,
    ::testing::Values(StreamCase{"HevcZeroCopy", 10, FID_HEVC, true, 0x10302},
                      StreamCase{"H264ZeroCopy", 11, FID_H264, true, 0x10300},
                      StreamCase{"HevcOnTheH264Pin", 11, FID_HEVC, true, 0x10302},
                      StreamCase{"HevcCopied", 10, FID_HEVC, false, 0x10302},
                      StreamCase{"H264Copied", 11, FID_H264, false, 0x10300}),
    [](::testing::TestParamInfo<StreamCase> const& info) { return info.param.name; });

// Two seconds without pictures show the banner in the slots the outputs
// show; the next pictures take the no-stream state away again.
TEST_F(DecMediaTest, NoStreamBannerAppearsWhenTheStreamStopsAndLeavesWhenItReturns)
{
    std::vector<uint8_t> const jpeg = imgtest::makeJpeg(64, 16, TJSAMP_444, 0, {}, {200, 200, 200});
    std::string const path = ::testing::TempDir() + "decmedia-banner.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const*>(jpeg.data()), std::streamsize(jpeg.size()));
    ASSERT_EQ(BV_OK, dec->NoStreamBannerUpdate(CMetaString(path.c_str())));
    CStreamPacketAllocator* h264 = pin(111);
    int next = pumpUntil(11, h264, FID_H264, 0, [&] { return dec->decoded() >= 3; });
    ASSERT_GT(next, 0);
    ASSERT_EQ(0, status(kStNoStream));

    ASSERT_TRUE(waitUntil([&] { return status(kStNoStream) == 1; }, 8000));
    EXPECT_EQ(1, owner.count(2, "Device : NO STREAM banner is shown"));
    // The HD slots lie one after the other from address 0; the banner's
    // grey is at the top of the slot the HD output shows.
    constexpr uint32_t kHdSlotBytes = 0x1A00000;
    bool drawn = false;
    for (uint32_t slot = 0; slot < 16 && !drawn; ++slot) {
        std::vector<uint8_t> const top = board.fpga().frameMemory(slot * kHdSlotBytes, 48);
        unsigned int const y = (top[0] | top[1] << 8) >> 4;
        drawn = y > 188 && y < 212;
    }
    EXPECT_TRUE(drawn);

    next = pumpUntil(11, h264, FID_H264, next, [&] { return status(kStNoStream) == 0; });
    EXPECT_GT(next, 0);
    std::remove(path.c_str());
}

TEST_F(DecMediaTest, CopiedPacketLargerThanABufferIsSplitWithTheStampOnTheFirstOnly)
{
    ASSERT_EQ(BV_OK, send(10, nullptr, FID_HEVC, payload(100, 0), picture(0)));
    size_t const before = videoRequests().size();
    std::vector<uint8_t> const big = payload(262144 + 1000, 3);
    ASSERT_EQ(BV_OK, send(10, nullptr, FID_HEVC, big, picture(1)));
    ASSERT_TRUE(waitUntil([&] { return dec->videoInFlight() == 0; }));
    auto const requests = videoRequests();
    ASSERT_EQ(before + 2, requests.size());
    // Both chunks carry their whole share after the room; the second has a
    // zeroed room, no time stamp.
    std::vector<uint8_t> joined;
    for (size_t i = before; i < requests.size(); ++i)
        joined.insert(joined.end(), requests[i].payload.begin() + yarolumo::kVideoHeaderRoom,
                      requests[i].payload.end());
    joined.resize(big.size());
    EXPECT_EQ(big, joined);
    auto const& second = requests.back().payload;
    EXPECT_TRUE(std::all_of(second.begin(), second.begin() + yarolumo::kVideoHeaderRoom,
                            [](uint8_t byte) { return byte == 0; }));
}

// The packet that starts an H.264 core and those after it wait in the DMA
// engine until the core runs, however late it reports running: a source
// faster than that report would otherwise lose all its video.
TEST_F(DecMediaTest, H264PacketsBeforeTheCoreReportsRunningWaitForIt)
{
    // A core whose start goes nowhere: it never runs nor says so.
    board.fpga().setBlockHandler(simboard::FpgaBlock::Decoders, [](unsigned long, void*) { return 0; });
    CStreamPacketAllocator* h264 = pin(111);
    size_t const before = videoRequests().size();
    ASSERT_EQ(BV_OK, send(11, h264, FID_H264, payload(4000, 0), picture(0)));
    EXPECT_EQ(0x10300, status(kStFormat));
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(BV_OK, send(11, h264, FID_H264, payload(4000, uint8_t(n)), picture(n)));
    EXPECT_EQ(unsigned(CYaroLumoDecControl::kStarted), dec->GetState());
    auto const requests = videoRequests();
    ASSERT_EQ(before + 4, requests.size());
    std::vector<uint8_t> const last = payload(4000, 3);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), requests.back().payload.begin() + yarolumo::kVideoHeaderRoom));
    EXPECT_EQ(4, dec->videoInFlight());
    EXPECT_EQ(4u, board.fpga().pendingDecoderRequests(5));
}

TEST_F(DecMediaTest, CodecChangeRestartsDecodingAndTheNextPacketStartsTheNewCodec)
{
    CStreamPacketAllocator* hevc = pin(110);
    ASSERT_GT(pumpUntil(10, hevc, FID_HEVC, 0, [&] { return dec->decoded() >= 2; }), 0);
    ASSERT_EQ(BV_OK, send(10, hevc, FID_H264, payload(4000, 1), picture(1000)));
    EXPECT_EQ(1, owner.count(3, "Device : Restarting decoder to switch from HEVC to H264 ..."));
    EXPECT_EQ(-1, status(kStFormat));
    EXPECT_EQ(unsigned(CYaroLumoDecControl::kStarted), dec->GetState());
    ASSERT_EQ(BV_OK, send(10, hevc, FID_H264, payload(4000, 1), picture(1001)));
    EXPECT_EQ(0x10300, status(kStFormat));
    EXPECT_EQ(1, owner.count(2, "Device : Sending command to start H264 decoder ..."));
    // An HEVC packet of the other mode on a running HEVC decoder passes.
    EXPECT_EQ(0, owner.count(3, "Device : Restarting decoder to switch from H264 to HEVC ..."));
}

TEST_F(DecMediaTest, CorruptedPacketNeverStartsDecoding)
{
    CStreamPacketAllocator* hevc = pin(110);
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 1), picture(0), 0x80));
    EXPECT_EQ(-1, status(kStFormat));
    EXPECT_EQ(unsigned(CYaroLumoDecControl::kStarted), dec->GetState());
    EXPECT_EQ(0, owner.count(2, "Device : Sending command to start HEVC decoder ..."));
}

TEST_F(DecMediaTest, CorruptedAccessUnitReachesTheDecoderAsEndOfStreamAndItsRestIsDropped)
{
    dec->Parameters().set(kDropCorrupted, 1);
    CStreamPacketAllocator* hevc = pin(110);
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 1), picture(0)));
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 1), picture(1)));
    size_t const before = videoRequests().size();
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 2), picture(2), 0x80));
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 3), Stamps{}));
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 4), picture(3)));
    ASSERT_TRUE(waitUntil([&] { return dec->videoInFlight() == 0; }));
    auto const requests = videoRequests();
    ASSERT_EQ(before + 2, requests.size());
    EXPECT_EQ(256u, requests[before].payload.size());
    EXPECT_EQ(0x48, requests[before].payload[3]);
    EXPECT_EQ(yarolumo::kVideoHeaderRoom + 4000, requests[before + 1].payload.size());
}

TEST_F(DecMediaTest, ImmediateCompletionsNeverFindTheirListWithoutThePacket)
{
    CStreamPacketAllocator* hevc = pin(110);
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(64, 1), picture(0)));
    std::thread producers[2];
    for (int p = 0; p < 2; ++p)
        producers[p] = std::thread([&, p] {
            for (int n = 0; n < 300; ++n)
                send(10, p ? nullptr : hevc, FID_HEVC, payload(64, uint8_t(n)), picture(n + 1));
        });
    for (std::thread& producer : producers)
        producer.join();
    ASSERT_TRUE(waitUntil([&] { return dec->videoInFlight() == 0; }));
    int inUse = -1;
    ASSERT_TRUE(waitUntil([&] {
        hevc->getInUseCount(&inUse);
        return inUse == 0;
    })) << inUse;
    EXPECT_EQ(0, owner.count(4, "Device : LL_VideoDmaStart Error"));
}

TEST_F(DecMediaTest, FailedDmaStartLeavesNoPacketInFlight)
{
    CStreamPacketAllocator* hevc = pin(110);
    // The packet that starts the core goes to it and comes back first.
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(64, 1), picture(0)));
    ASSERT_TRUE(waitUntil([&] { return dec->videoInFlight() == 0; }));
    board.fpga().failRequest(yarolumo::kIoctlDecoderDmaStart, EIO);
    EXPECT_EQ(BV_FAIL, send(10, hevc, FID_HEVC, payload(64, 1), picture(1)));
    EXPECT_EQ(1, owner.count(4, "Device : LL_VideoDmaStart Error"));
    EXPECT_EQ(unsigned(CYaroLumoDecControl::kError), dec->GetState());
    EXPECT_EQ(0, dec->videoInFlight());
    int inUse = -1;
    hevc->getInUseCount(&inUse);
    EXPECT_EQ(0, inUse);
}

TEST_F(DecMediaTest, StalledVideoQueueIsRestartedByTheDmaWatchdog)
{
    CStreamPacketAllocator* hevc = pin(110);
    ASSERT_GT(pumpUntil(10, hevc, FID_HEVC, 0, [&] { return dec->decoded() >= 2; }), 0);
    board.fpga().setDecoderStall(true);
    for (int n = 1000; n < 1000 + 32; ++n)
        ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 1), picture(n)));
    // Two DMA-thread wakes of a second without a completion.
    ASSERT_TRUE(waitUntil([&] {
        return owner.count(4, "Device : No DMA interrupts. Video queue is stuck. Restart decoder") == 1;
    }, 5000));
    // The HEVC core's own state comes with it.
    EXPECT_EQ(1, owner.count(2, "Device : No DMA interrupts from HEVC decoder. State: STOP, error bit: 0, "
                                "parser: Idle"));
    board.fpga().setDecoderStall(false);
    // The event thread stops and starts decoding at its next wait.
    ASSERT_TRUE(waitUntil([&] { return dec->GetState() == CYaroLumoDecControl::kStarted; }, 3000));
    EXPECT_EQ(-1, status(kStFormat));
    EXPECT_EQ(0, dec->videoInFlight());
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 1), picture(1100)));
    EXPECT_EQ(0x10302, status(kStFormat));
}

struct AudioCase
{
    char const* name;
    unsigned int channels, bytesPerFrame, frames;
    uint32_t sentLength, headerFrames;
};

class DecAudioTest : public DecMediaTest, public ::testing::WithParamInterface<AudioCase>
{
};

TEST_P(DecAudioTest, PcmReachesItsChannelWithTheSamplesActuallySent)
{
    AudioCase const& c = GetParam();
    pretendDecoding();
    CStreamPacketAllocator* track0 = pin(120);
    IStreamPacket* packet = nullptr;
    ASSERT_EQ(BV_OK, track0->getFreePacket(&packet));
    fill(packet, FID_PCM, payload(c.frames * c.bytesPerFrame, 9), {27000000, -1});
    AudioInfo info = {48000, 0, 16, c.bytesPerFrame, c.channels, 0, 0};
    packet->putFormat(reinterpret_cast<unsigned char const*>(&info), sizeof info);
    ASSERT_EQ(BV_OK, dec->OnReceive(20, packet));
    packet->Release();
    ASSERT_TRUE(waitUntil([&] { return dec->audioInFlight(0) == 0; }));
    auto const requests = board.fpga().decoderRequests();
    ASSERT_FALSE(requests.empty());
    auto const& sent = requests.back().payload;
    ASSERT_EQ(c.sentLength + 64, sent.size());
    uint32_t header[3];
    std::memcpy(header, sent.data(), sizeof header);
    EXPECT_EQ(c.headerFrames, header[0]);
    EXPECT_EQ(90000u, header[1]);
    EXPECT_EQ(0xBEBEC0DEu, header[2]);
    int inUse = -1;
    track0->getInUseCount(&inUse);
    EXPECT_EQ(0, inUse);
}

INSTANTIATE_TEST_SUITE_P(
    Pcm, DecAudioTest,
    // 385 frames of 4 bytes: 1536 of the 1540 bytes are sent, 384 frames;
    // 1000 frames of 6 bytes pass whole.
    ::testing::Values(AudioCase{"StereoTail", 2, 4, 385, 1536, 384}, AudioCase{"Six", 3, 6, 1000, 6000, 1000}),
    [](::testing::TestParamInfo<AudioCase> const& info) { return info.param.name; });

TEST_F(DecMediaTest, Ac3FramesBecomeBurstsThreeFramesApart)
{
    pretendDecoding();
    // 48 kHz, frmsizecod 12 (96 kbit/s): 192 words a frame; bsid 8.
    std::vector<uint8_t> frame(384, 0);
    frame[0] = 0x0B;
    frame[1] = 0x77;
    frame[4] = 12;
    frame[5] = 8 << 3;
    frame[6] = 2 << 5;
    std::vector<uint8_t> three;
    for (int i = 0; i < 3; ++i)
        three.insert(three.end(), frame.begin(), frame.end());
    three.insert(three.end(), frame.begin(), frame.begin() + 100);  // partial
    ASSERT_EQ(BV_OK, send(20, nullptr, FID_AC3, three, {27000000, -1}));
    ASSERT_TRUE(waitUntil([&] { return dec->audioInFlight(0) == 0; }));
    std::vector<uint32_t> stamps;
    for (auto const& request : board.fpga().decoderRequests()) {
        uint32_t header[3];
        std::memcpy(header, request.payload.data(), sizeof header);
        if (header[2] != 0xBEBEC0DEu)
            continue;
        stamps.push_back(header[1]);
        uint32_t pa = 0;
        std::memcpy(&pa, request.payload.data() + 64 + 8, 4);
        EXPECT_EQ(0xF8720000u, pa);
    }
    ASSERT_EQ(3u, stamps.size());
    EXPECT_EQ(2880u, stamps[1] - stamps[0]);
    EXPECT_EQ(2880u, stamps[2] - stamps[1]);
    EXPECT_EQ(2, status(kStAudioFormat));
}

TEST_F(DecMediaTest, Rdd11DataReachesTheAncillaryChannelWithItsStamp)
{
    pretendDecoding();
    dec->enableAncFromRdd11();
    CStreamPacketAllocator* anc = pin(140);
    ASSERT_EQ(BV_OK, send(40, anc, FID_RDD11, payload(21, 5), {2700000, -1}));
    ASSERT_TRUE(waitUntil([&] { return dec->ancInFlight() == 0; }));
    auto const requests = board.fpga().decoderRequests();
    ASSERT_FALSE(requests.empty());
    auto const& sent = requests.back().payload;
    ASSERT_EQ(40u, sent.size());  // 12 + 21 rounded up to 8
    uint32_t header[3];
    std::memcpy(header, sent.data(), sizeof header);
    EXPECT_EQ(0xBEBEC0DEu, header[0]);
    EXPECT_EQ(21u, header[1]);
    EXPECT_EQ(9000u, header[2]);
    EXPECT_EQ(1, status(kStAncillary));
}

// Ancillary modes: captions 1 video ES, 2 RDD 11; time code 1 free run,
// 3 video ES, 4 RDD 11; AFD 1 manual, 2 video ES, 3 RDD 11.
struct AncModes
{
    long long caption, timeCode, afd;
};

struct AncInputCase
{
    char const* name;
    AncModes before;
    DecParam changed;
    long long value;
    bool videoEsOpen, rdd11Open;
};

void PrintTo(AncInputCase const& c, std::ostream* os) { *os << c.name; }

class DecAncInputTest : public DecMediaTest, public ::testing::WithParamInterface<AncInputCase>
{
};

// A change of one source reopens the inputs every source in force needs,
// and closes only what none of them takes any more.
TEST_P(DecAncInputTest, InputsFollowEverySourceInForce)
{
    AncInputCase const& c = GetParam();
    dec->OnStop();
    apply({{kClosedCaption, c.before.caption}, {kTimeCode, c.before.timeCode}, {kAfd, c.before.afd}});
    apply({{c.changed, c.value}});
    EXPECT_EQ(c.videoEsOpen, dec->ancFromVideoEsOpen());
    EXPECT_EQ(c.rdd11Open, dec->ancFromRdd11Open());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DecAncInputTest,
    ::testing::Values(
        AncInputCase{"FreeRunTimeCodeBesideVideoEsCaptions", {1, 0, 0}, kTimeCode, 1, true, false},
        AncInputCase{"AfdOffBesideVideoEsCaptions", {1, 1, 1}, kAfd, 0, true, false},
        AncInputCase{"ManualAfdBesideRdd11Captions", {2, 0, 0}, kAfd, 1, false, true},
        AncInputCase{"CaptionsOffBesideRdd11TimeCode", {1, 4, 0}, kClosedCaption, 0, false, true},
        AncInputCase{"VideoEsTimeCodeBesideRdd11Afd", {0, 0, 3}, kTimeCode, 3, true, true},
        AncInputCase{"CaptionsMoveToVideoEs", {2, 0, 0}, kClosedCaption, 1, true, false},
        AncInputCase{"LastVideoEsSourceOff", {0, 3, 1}, kTimeCode, 0, false, false}),
    [](::testing::TestParamInfo<AncInputCase> const& info) { return std::string(info.param.name); });

// Captions taken from the video stream reach the board again after the
// time code, a source that takes no data, was switched on.
TEST_F(DecMediaTest, CaptionsKeepArrivingWhenAnotherAncillaryModeChanges)
{
    CStreamPacketAllocator* anc = pin(140);
    auto captionsArrive = [&](uint8_t seed) {
        size_t const before = board.fpga().ancillaryData().size();
        pretendDecoding();
        EXPECT_EQ(BV_OK, send(50, anc, FID_RDD11, payload(21, seed), {2700000, -1}));
        EXPECT_TRUE(waitUntil([&] { return dec->ancInFlight() == 0; }));
        return board.fpga().ancillaryData().size() == before + 1;
    };
    dec->OnStop();
    apply({{kClosedCaption, 1}});
    ASSERT_EQ(BV_OK, dec->restart());
    ASSERT_TRUE(captionsArrive(5));
    dec->OnStop();
    apply({{kTimeCode, 1}});
    ASSERT_EQ(BV_OK, dec->restart());
    EXPECT_TRUE(captionsArrive(6));
}

// A stop and a start begin the next run with its own watchdog counts,
// DMA figures, corrupted-data state and bitrate window, so that no
// watchdog fires early and no figure mixes two runs.
TEST_F(DecMediaTest, StopAndStartBeginAFreshRun)
{
    dec->leaveRunState();
    dec->OnStop();
    ASSERT_EQ(BV_OK, dec->OnStart());
    EXPECT_TRUE(dec->runStateIsFresh());
    // Two seconds of silence after the new start are no watchdog matter yet.
    CStreamPacketAllocator* hevc = pin(110);
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(4000, 1), picture(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(0, owner.count(2, "Device : No events from HEVC decoder. 0 frames/fields were processed"));
}

TEST_F(DecMediaTest, PacketsAreDroppedWhileStopped)
{
    dec->OnStop();
    CStreamPacketAllocator* hevc = pin(110);
    ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(64, 1), picture(0)));
    EXPECT_EQ(-1, status(kStFormat));
}

} // namespace

namespace {

TEST_F(DecMediaTest, BitrateStaysTrueWhenItsWindowMovesOn)
{
    CStreamPacketAllocator* hevc = pin(110);
    // 3 s of 10000-byte pictures at 25 a second: the window moves on at 2 s.
    for (int n = 0; n < 75; ++n) {
        ASSERT_EQ(BV_OK, send(10, hevc, FID_HEVC, payload(10000, uint8_t(n)), picture(n)));
        if (n >= 3) {
            EXPECT_EQ(2000, status(kStBitrate)) << n;
        }
    }
}

TEST(DecStreamTimeTest, TimecodeFramesCountInMillisecondsOfTheirRate)
{
    struct Case
    {
        unsigned int rate;
        uint8_t frames;
        int ms;
    } const cases[] = {
        {3, 12, 480},         {1, 23, 959},        {6, 12 | 0x80, 500}, {7, 29, 967},
        {8, 29 | 0x80, 983},  {4, 29, 967},        {2, 12, 500},        {0, 12, -1},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.ms, MediaDec::TimecodeFrameMs(c.rate, c.frames)) << c.rate << " " << int(c.frames);
}

TEST(DecStreamTimeTest, LatencyComesFromTheTimecodeAndTheClockSinceIt)
{
    struct Case
    {
        char const* name;
        uint8_t minutes, seconds;
        int nowMinute, nowSecond;
        long nowUs;
        int latency;
    } const cases[] = {
        {"same second", 20, 30, 20, 31, 700000, 1120},
        {"milliseconds borrow a second", 20, 30, 20, 31, 100000, 520},
        {"over the full minute", 59, 59, 0, 1, 700000, 2120},
        {"ten seconds is too old", 20, 30, 20, 40, 700000, -1},
    };
    for (Case const& c : cases) {
        _STREAM_TIMECODE timecode{10, c.minutes, c.seconds, 12, 1000};
        tm now{};
        now.tm_min = c.nowMinute;
        now.tm_sec = c.nowSecond;
        // 12 frames at 25 a second and 100 ms of the board's clock since.
        EXPECT_EQ(c.latency, MediaDec::LatencyFromTimecode(timecode, 480, 1000 + 9000, now, c.nowUs)) << c.name;
    }
}

} // namespace
