// The decoder-board component made in the test's process on the simulated
// board, for what only the component's own operations show: its interfaces
// and status values, the real-latency measurement and the clock-information
// packet it builds from it.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DecControl.h"
#include "IxParameter.h"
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

// The component with its measurement inputs in reach and its clock packets
// caught where they would leave on pin 30.
class TestableDec : public CYaroLumoDecControl
{
public:
    using CYaroLumoDecControl::BaseParametersUpdate;
    using CYaroLumoDecControl::SetClockAllocator;

    // Sets the decoded-picture count that CalcRealLatency checks; while it stays 0, no latency is
    // measured and no clock packet is sent, as NoMeasurementBeforeTheFirstPicture shows.
    void setDecoded(unsigned int count) { m_DecodedCount = count; }

    // Records each packet instead of sending it on: the pin, the format ID and a copy of the
    // payload bytes, so later checks never read the packet's own memory.
    BVRESULT Deliver(int pin, IStreamPacket* packet) override
    {
        unsigned char* data = nullptr;
        unsigned int length = 0;
        int format = 0;
        packet->getPointer(&data);
        packet->getActualDataLength(&length);
        packet->getFormatID(&format);
        // With a length of 0 this stores an empty vector, which lastClock treats as no clock
        // information.
        sent.push_back({pin, static_cast<unsigned int>(format), std::vector<unsigned char>(data, data + length)});
        return BV_OK;
    }

    // One delivered packet, in the order Deliver saw it.
    struct Sent
    {
        int pin;
        unsigned int format;
        std::vector<unsigned char> data;
    };
    // Tests clear this between cases so that emptiness means "nothing sent by this call".
    std::vector<Sent> sent;
};

// An owner whose trace channel keeps telemetry counters.
class CountingOwner : public bvtest::RecordingOwner
{
public:
    // Ids are 1-based positions in m_Names, so 0 never names a counter. A duplicate name gets a
    // new id, and the cast wraps once more than 255 counters exist.
    bool CreateCounter(char const* name, long long, long long, long long, bool,
                       unsigned char* id) override
    {
        // One lock guards both vectors, so a name and its sample slot are always added together
        // and stay at the same index.
        std::lock_guard<std::mutex> lock(m_CounterLock);
        m_Names.push_back(name);
        // No sample yet: ReadCounter fails until the first AddSample.
        m_Samples.push_back({false, 0});
        *id = static_cast<unsigned char>(m_Names.size());
        return true;
    }
    // Keeps only the latest value of each counter; an unknown id changes nothing.
    bool AddSample(unsigned char id, long long value) override
    {
        std::lock_guard<std::mutex> lock(m_CounterLock);
        // With two counters, ids 1 and 2 are accepted, while 0 and 3 return false.
        if (id == 0 || id > m_Samples.size())
            return false;
        m_Samples[id - 1] = {true, value};
        return true;
    }
    // Also fails for a counter that was created but never sampled, so callers can tell "no value"
    // from a value of 0.
    bool ReadCounter(unsigned char id, long long* value) override
    {
        std::lock_guard<std::mutex> lock(m_CounterLock);
        if (id == 0 || id > m_Samples.size() || !m_Samples[id - 1].first)
            return false;
        *value = m_Samples[id - 1].second;
        return true;
    }
    // The last sample of the counter of that name.
    bool sample(std::string const& name, long long* value)
    {
        // 0 stays here when no counter has the name, and the final check then fails without
        // reading.
        unsigned char id = 0;
        {
            // The lock is released before ReadCounter, which takes it again; std::mutex is not
            // recursive, so holding it across that call would deadlock.
            std::lock_guard<std::mutex> lock(m_CounterLock);
            // The loop does not stop at the first match, so with duplicate names the last-created
            // counter wins.
            for (size_t i = 0; i < m_Names.size(); ++i)
                if (m_Names[i] == name)
                    id = static_cast<unsigned char>(i + 1);
        }
        return id && ReadCounter(id, value);
    }

private:
    std::mutex m_CounterLock;
    std::vector<std::string> m_Names;
    // Index i belongs to id i + 1; the bool records whether a sample has arrived.
    std::vector<std::pair<bool, long long>> m_Samples;
};

// Builds a zeroed driver statistics record of the driver's struct size. fbLatency goes at byte 8,
// firstPts at 16 and firstStc at 20, each as 4 bytes in host byte order.
std::vector<unsigned char> statistics(unsigned int fbLatency, unsigned int firstPts, unsigned int firstStc)
{
    std::vector<unsigned char> bytes(sizeof(_HEVC_DECDRV_STATISTISC), 0);
    std::memcpy(&bytes[8], &fbLatency, 4);
    std::memcpy(&bytes[16], &firstPts, 4);
    std::memcpy(&bytes[20], &firstStc, 4);
    return bytes;
}

// A 4-byte host-order answer, as the STC read returns.
std::vector<unsigned char> word(unsigned int value)
{
    std::vector<unsigned char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

class DecInProcessTest : public ::testing::Test
{
protected:
    // The simulated board is installed before the component exists. Initialize is left to each
    // test, so tests can make it fail or run it after presetting the board.
    void SetUp() override
    {
        ASSERT_TRUE(board.install());
        dec = new TestableDec();
        dec->put_Name(CMetaString("Device"));
        dec->put_Owner(static_cast<IEventSink*>(&owner));
    }
    // UnInitialize runs even when Initialize failed or never ran. The clock allocator is released
    // last, after the component that was handed it.
    void TearDown() override
    {
        dec->UnInitialize(nullptr);
        dec->put_Owner(nullptr);
        dec->Release();
        if (clock)
            clock->Release();
    }

    // A clock-control peer's allocator with packets of the size.
    void giveClockAllocator(unsigned int packetSize)
    {
        clock = new CStreamPacketAllocator("Clock", 0, 0);
        // Four packets of packetSize bytes; SmallPeerPacketIsDroppedWithAWarning expects all four
        // free again afterwards.
        ASSERT_EQ(BV_OK, clock->activate(4, packetSize));
        dec->SetClockAllocator(clock);
    }
    void answerStc(unsigned int stc) { board.fpga().setReadAnswer(yarolumo::kIoctlGetStc, word(stc)); }
    void answerStatistics(unsigned int fbLatency, unsigned int firstPts, unsigned int firstStc)
    {
        board.fpga().setReadAnswer(yarolumo::kIoctlGetStatistics, statistics(fbLatency, firstPts, firstStc));
    }
    // An initialised component with a clock peer, one picture decoded, the
    // board's clock at 2000 and the driver's first picture as given.
    void measureWith(unsigned int fbLatency, unsigned int firstPts, unsigned int firstStc)
    {
        // Initialize comes first; the clock peer and the answers are then set on the running
        // component.
        ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
        giveClockAllocator(64);
        dec->setDecoded(1);
        answerStc(2000);
        answerStatistics(fbLatency, firstPts, firstStc);
    }
    // Yields an all-zero ClockInfo when nothing was sent or the last packet has another size, so a
    // missing packet reads as zero fill.
    ClockInfo lastClock() const
    {
        ClockInfo info = {};
        if (!dec->sent.empty() && dec->sent.back().data.size() == sizeof(info))
            std::memcpy(&info, dec->sent.back().data.data(), sizeof(info));
        return info;
    }
    // BaseParametersUpdate makes the component act on the new value as it would on an outside
    // change; a bare set only stores it.
    void set(DecParam which, long long value)
    {
        dec->Parameters().set(which, value);
        dec->BaseParametersUpdate();
    }

    simboard::SimBoard board;
    CountingOwner owner;
    TestableDec* dec = nullptr;
    CStreamPacketAllocator* clock = nullptr;
};

// Each parameter is looked up by name and checked for its starting value and access flags. Entries
// with flags 0 are the ordinary settings beside the status values.
TEST_F(DecInProcessTest, StatusValuesStartAtTheirInitialValuesReadOnlyAndUnstored)
{
    struct Case
    {
        char const* name;
        int value;
        int flags;
    } const cases[] = {
        {"Dec: No Stream", 1, 0x201},        {"Dec: Error", 0, 0x201},
        {"Dec: Format", -1, 0xA01},          {"Dec: Scan Type", -1, 0xA01},
        {"Dec: Latency Info (ms)", -1, 0x201}, {"LED: Error", 0, 0xA01},
        {"Stats: Frame Buffer Slots (max)", 16, 0x201}, {"Stats: Anc.data DMA Buffers (max)", 1024, 0x201},
        {"Latency (ms)", 500, 0},            {"HD Output Mode", 5, 0},
        {"Standard VBI/ANC Lines", 1, 0},    {"AFD Value", 8, 0},
    };
    for (Case const& c : cases) {
        IxParameter* parameter = nullptr;
        ASSERT_EQ(BV_OK, dec->get_Parameter(CMetaString(c.name), &parameter)) << c.name;
        int value = 0, flags = 0;
        parameter->get_Value(&value);
        parameter->get_AccessFlags(&flags);
        EXPECT_EQ(c.value, value) << c.name;
        EXPECT_EQ(c.flags, flags) << c.name;
        parameter->Release();
    }
    // The named cases are a subset; this check covers the full parameter count.
    EXPECT_EQ(unsigned(kDecParamCount), dec->ParameterCount());
}

// Pins 110, 111, 120, 121 and 140 fail before Initialize and succeed after it. Pin 130 answers
// BV_NOTIMPL in both states and leaves out null.
TEST_F(DecInProcessTest, PinAllocatorsExistOnlyAfterInitialize)
{
    void* out = nullptr;
    EXPECT_EQ(BV_FAIL, dec->QueryInterface(BVIID_IQueryInterfaceProvider, nullptr));
    for (int id : {110, 111, 120, 121, 140})
        EXPECT_EQ(BV_FAIL, dec->QueryPinInterface(id, &out)) << id;
    EXPECT_EQ(BV_NOTIMPL, dec->QueryPinInterface(130, &out));
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    EXPECT_EQ(unsigned(CYaroLumoDecControl::kStopped), dec->GetState());
    for (int id : {110, 111, 120, 121, 140}) {
        ASSERT_EQ(BV_OK, dec->QueryPinInterface(id, &out)) << id;
        // Each answered interface is released again, so the test holds no reference at TearDown.
        static_cast<IQueryInterface*>(out)->Release();
    }
    EXPECT_EQ(BV_NOTIMPL, dec->QueryPinInterface(130, &out));
    EXPECT_EQ(nullptr, out);
}

TEST_F(DecInProcessTest, UnreadableFpgaVersionFailsInitializeAndClosesTheBoard)
{
    // The revision register of a board that does not answer.
    board.fpga().presetReg(4, 0xFFFFFFFF);
    // The failed version read fails Initialize, closes the board, leaves the version text empty
    // and logs one level-4 error.
    EXPECT_EQ(BV_FAIL, dec->Initialize(nullptr));
    EXPECT_EQ(nullptr, dec->Board());
    EXPECT_EQ(CMetaString(""), dec->Parameters().text(kStVersion));
    EXPECT_EQ(1, owner.count(4, "Device : Error: could not get FPGA version"));
}

TEST_F(DecInProcessTest, NoMeasurementBeforeTheFirstPicture)
{
    // The clock peer and the driver answers are ready here, but the decoded count is still 0, so
    // the measurement must fail and send nothing.
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    giveClockAllocator(64);
    answerStc(2000);
    answerStatistics(45000, 1000, 500);
    EXPECT_EQ(BV_FAIL, dec->CalcRealLatency(FID_H264, 1000, 1000, nullptr));
    EXPECT_TRUE(dec->sent.empty());
}

// The first picture's DTS of 1000 is taken as its STC, giving a fill of 45000 ticks. At 90 kHz
// that is 45000 × 100 / 9 = 500000 µs; the default 500 ms latency gives the same target. The
// packet leaves on pin 30 as FID_CLOCK_INFO.
TEST_F(DecInProcessTest, FillIsMeasuredFromTheFirstPicturesStc)
{
    measureWith(45000, 1000, 500);
    // The first picture's STC comes from the picture seen, not the driver.
    ASSERT_EQ(BV_OK, dec->CalcRealLatency(FID_H264, 1000, 1000, nullptr));
    ASSERT_EQ(1u, dec->sent.size());
    EXPECT_EQ(30, dec->sent[0].pin);
    EXPECT_EQ(unsigned(FID_CLOCK_INFO), dec->sent[0].format);
    EXPECT_EQ(500000, lastClock().currentFill);
    EXPECT_EQ(500000u, lastClock().targetFill);
    // A further slice of the same picture sends nothing.
    EXPECT_EQ(BV_OK, dec->CalcRealLatency(FID_H264, 1000, 1000, nullptr));
    EXPECT_EQ(1u, dec->sent.size());
    // Audio 500 ticks later is 500 ticks more fill.
    ASSERT_EQ(BV_OK, dec->CalcRealLatency(FID_PCM_DECODED, 1500, 1500, nullptr));
    // 45000 + (1500 − 1000) = 45500 ticks, converted to µs as before.
    EXPECT_EQ(45500LL * 100 / 9, lastClock().currentFill);
}

TEST_F(DecInProcessTest, ClockSourcesFollowTheModes)
{
    measureWith(45000, 1000, 1000);
    struct Case
    {
        DecParam mode;
        unsigned int format;
        bool sends;
    } const cases[] = {
        {kClockIgnoreVideo, FID_HEVC, false}, {kClockIgnoreAudio, FID_PCM_DECODED, false},
        {kUltraLowLatency, FID_PCM_DECODED, false}, {kClockIgnoreAudio, FID_HEVC, true},
        {kClockIgnoreVideo, 0x30000, false},
    };
    // The PTS moves on 3600 ticks per case, so each case is a new picture and not a further slice
    // of the last one, which would send nothing.
    unsigned int pts = 3000;
    for (Case const& c : cases) {
        set(c.mode, 1);
        dec->sent.clear();
        dec->CalcRealLatency(c.format, pts, pts, nullptr);
        EXPECT_EQ(c.sends, !dec->sent.empty()) << std::hex << c.format << " mode " << std::dec << c.mode;
        set(c.mode, 0);
        pts += 3600;
    }
}

// Each DTS is set ticksAhead from the board clock of 2000. Then 54000001 ticks is about 600000011
// µs, clamped to 600 s; −60000000 ticks is about −666 s, clamped to −600 s; 9 ticks is exactly 100
// µs.
TEST_F(DecInProcessTest, FillIsClampedToSixHundredSeconds)
{
    measureWith(0, 7, 7);
    struct Case
    {
        int ticksAhead;
        long long us;
    } const cases[] = {{54000001, 600000000}, {-60000000, -600000000}, {9, 100}};
    for (Case const& c : cases) {
        // A negative offset wraps modulo 2^32 in the unsigned sum and so stands for a DTS behind
        // the clock in 32-bit arithmetic.
        unsigned int const dts = 2000u + static_cast<unsigned int>(c.ticksAhead);
        ASSERT_EQ(BV_OK, dec->CalcRealLatency(FID_H264, dts, dts, nullptr));
        EXPECT_EQ(c.us, lastClock().currentFill) << c.ticksAhead;
    }
}

// The peer's 16-byte packets are smaller than the 24 bytes the warning names. SendClockInfo still
// returns BV_OK but sends nothing, logs a level-3 warning and gives the packet back, so all four
// are free.
TEST_F(DecInProcessTest, SmallPeerPacketIsDroppedWithAWarning)
{
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    giveClockAllocator(16);
    EXPECT_EQ(BV_OK, dec->SendClockInfo(1, 2));
    EXPECT_TRUE(dec->sent.empty());
    bool warned = false;
    for (auto const& line : owner.lines())
        warned = warned || (line.level == 3 && line.text.find("req.size: 24") != std::string::npos);
    EXPECT_TRUE(warned);
    int free = 0;
    clock->getFreeCount(&free);
    EXPECT_EQ(4, free);
}

TEST_F(DecInProcessTest, ClockInfoNeedsAnAllocatorWithPackets)
{
    // With no allocator at all the call fails; an allocator that was never activated has no
    // packets and gives BV_NOTFOUND.
    EXPECT_EQ(BV_FAIL, dec->SendClockInfo(1, 2));
    // Stored in the fixture so that TearDown releases it.
    clock = new CStreamPacketAllocator("Clock", 0, 0);
    dec->SetClockAllocator(clock);
    EXPECT_EQ(BV_NOTFOUND, dec->SendClockInfo(1, 2));
}

// Each of the 122 pictures has its own DTS and is 500 ms off target. A restart is asked for at the
// 61st picture (index 60) and once more by the 122nd, two in all. No clock packets leave in this
// mode.
TEST_F(DecInProcessTest, UltraLowLatencyJitterAsksForOneRestartAfterSixtyOnePictures)
{
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    giveClockAllocator(64);
    set(kUltraLowLatency, 1);
    dec->setDecoded(1);
    answerStc(2000);
    // The frame buffer reports no latency: every picture is 500 ms off.
    answerStatistics(45000, 1000, 1000);
    int restarts = 0;
    for (unsigned int picture = 0; picture < 122; ++picture) {
        // Reset before every call, so each restart counted was asked for by that call alone.
        bool restart = false;
        dec->CalcRealLatency(FID_HEVC, 5000 + picture, 5000 + picture, &restart);
        restarts += restart;
        if (picture == 60) {
            EXPECT_TRUE(restart);
        }
    }
    EXPECT_EQ(2, restarts);
    EXPECT_TRUE(dec->sent.empty());
}

// The p.set calls alone do not take effect; ApplyParameter and then set() apply them. Switching
// ultra-low latency on clears scaler mode, captions, genlock and drop-corrupted; switching it off
// restores the values held before. SD-repeats-HD reads 1 throughout.
TEST_F(DecInProcessTest, UltraLowLatencySwitchSavesAndRestoresTheOutputModes)
{
    CDecParameters& p = dec->Parameters();
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    for (DecParam on : {kGenlock, kDropCorrupted, kSdSdiOutput})
        p.set(on, 1);
    p.set(kHdScalerMode, 2);
    p.set(kClosedCaption, 1);
    ASSERT_EQ(BV_OK, dec->ApplyParameter(p.at(kSdSdiOutput), p.at(kSdSdiOutput)));
    set(kUltraLowLatency, 1);
    for (DecParam cleared : {kHdScalerMode, kClosedCaption, kGenlock, kDropCorrupted})
        EXPECT_EQ(0, p.value(cleared)) << cleared;
    EXPECT_EQ(1, p.value(kSdRepeatsHd));
    EXPECT_EQ(0, p.value(kStGenlockState));
    set(kUltraLowLatency, 0);
    EXPECT_EQ(2, p.value(kHdScalerMode));
    EXPECT_EQ(1, p.value(kClosedCaption));
    EXPECT_EQ(1, p.value(kGenlock));
    EXPECT_EQ(1, p.value(kDropCorrupted));
    EXPECT_EQ(1, p.value(kSdRepeatsHd));
}

TEST_F(DecInProcessTest, GenlockWhileUltraLowLatencyStaysOffAndNotifies)
{
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    set(kUltraLowLatency, 1);
    // Clearing the owner leaves only the events caused by the genlock request to count.
    owner.clear();
    set(kGenlock, 1);
    EXPECT_EQ(0, dec->Parameters().value(kStGenlockState));
    EXPECT_EQ(1, owner.EventLog::count(0x30002u));
}

TEST_F(DecInProcessTest, ErrorLedBlinkingOutlivesAnErrorChange)
{
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    // Blinking is set before the error is cleared. The LED status stays 2 and the board LED keeps
    // blinking while the error value reads 0.
    dec->SetErrorLedBlinking(true);
    dec->SetErrorLed(false);
    EXPECT_EQ(2, dec->Parameters().value(kStLedError));
    EXPECT_EQ(0, dec->Parameters().value(kStError));
    EXPECT_EQ(simboard::LedMode::Blinking, board.led(simboard::kLedError).mode);
}

TEST_F(DecInProcessTest, TelemetryFollowsEveryPictureAndAudioPacket)
{
    // Both telemetry switches are set before measureWith calls Initialize.
    dec->Parameters().set(kTelemetryLatency, 1);
    dec->Parameters().set(kTelemetryAvDiff, 1);
    measureWith(45000, 1000, 500);
    long long value = 0;
    ASSERT_EQ(BV_OK, dec->CalcRealLatency(FID_H264, 1000, 1000, nullptr));
    ASSERT_TRUE(owner.sample("Device/Latency deviation", &value));
    // At the first picture the fill equals the 500 ms target, so the deviation is 0.
    EXPECT_EQ(0, value);
    ASSERT_EQ(BV_OK, dec->CalcRealLatency(FID_PCM_DECODED, 1500, 1500, nullptr));
    ASSERT_TRUE(owner.sample("Device/Audio-video PTS diff", &value));
    // 1500 − 1000 = 500 ticks between the audio and video PTS.
    EXPECT_EQ(500, value);
    // 3600 ticks later on the same board clock: 3600 ticks more fill.
    ASSERT_EQ(BV_OK, dec->CalcRealLatency(FID_H264, 4600, 4600, nullptr));
    ASSERT_TRUE(owner.sample("Device/Latency deviation", &value));
    EXPECT_EQ(3600, value);
}

// All six DMA channel kinds hold an allocator while the component is initialised, and pin 110
// hands out the HEVC channel's own. After UnInitialize, every channel is unbound and the simulated
// FPGA has no streams, buffers or open files left.
TEST_F(DecInProcessTest, DmaChannelsAreBoundWhileInitialisedAndTheBoardIsLeftClean)
{
    unsigned int const kinds[] = {ML_DMA_KIND_HEVC, ML_DMA_KIND_H264, ML_DMA_KIND_ANC,
                                  ML_DMA_KIND_AUDIO1, ML_DMA_KIND_AUDIO2, ML_DMA_KIND_DDR};
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    for (unsigned int kind : kinds)
        EXPECT_NE(nullptr, ML_Dma_FindChannel(kind)->allocator) << kind;
    void* pin = nullptr;
    ASSERT_EQ(BV_OK, dec->QueryPinInterface(110, &pin));
    void* allocator = nullptr;
    ASSERT_EQ(BV_OK, static_cast<IQueryInterface*>(pin)->QueryInterface(BVIID_IStreamPacketAllocator, &allocator));
    EXPECT_EQ(ML_Dma_FindChannel(ML_DMA_KIND_HEVC)->allocator, allocator);
    static_cast<IStreamPacketAllocator*>(allocator)->Release();
    static_cast<IQueryInterface*>(pin)->Release();
    EXPECT_GT(board.fpga().streamCount(), 0u);

    EXPECT_EQ(BV_OK, dec->UnInitialize(nullptr));
    for (unsigned int kind : kinds)
        EXPECT_EQ(nullptr, ML_Dma_FindChannel(kind)->allocator) << kind;
    EXPECT_EQ(0u, board.fpga().streamCount());
    EXPECT_EQ(0u, board.fpga().bufferCount());
    EXPECT_EQ(0u, board.fpga().openFiles());
}

TEST_F(DecInProcessTest, FailedDmaBindingUndoesTheStartUp)
{
    // Every DMA stream allocation fails with ENOMEM until the failure is set back to 0 below.
    board.fpga().failRequest(yarolumo::kIoctlDmaAllocateStream, ENOMEM);
    EXPECT_EQ(BV_FAIL, dec->Initialize(nullptr));
    EXPECT_EQ(1, owner.count(4, "Device : Initializing DDR DMA not successfully"));
    EXPECT_EQ(nullptr, dec->Board());
    EXPECT_EQ(nullptr, ML_Dma_FindChannel(ML_DMA_KIND_DDR)->allocator);
    EXPECT_EQ(0u, board.fpga().openFiles());
    // The allocators stay for the next attempt, which succeeds.
    board.fpga().failRequest(yarolumo::kIoctlDmaAllocateStream, 0);
    // The second attempt reuses the component after its undone start-up and must succeed.
    EXPECT_EQ(BV_OK, dec->Initialize(nullptr));
}

} // namespace
