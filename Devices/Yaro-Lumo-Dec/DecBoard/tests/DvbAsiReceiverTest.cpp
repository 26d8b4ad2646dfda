// The DVB-ASI input component on the simulated board, placed in assemblies
// through the engine and made in the test's process: the simulator's DVB-ASI
// feed stands in for the input.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DvbAsiReceiver.h"
#include "ModuleLib.h"
#include "bv/EngineEvents.h"
#include "bv/IStreamPacket.h"
#include "bvtest/RecordingOwner.h"
#include "bvtest/Eventually.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"
#include "bvtest/TestComponentLibrary.h"
#include "simboard/SimBoard.h"
#include "simboard/SimFpga.h"

namespace {

// kClass and kModule name the component for the project builder; kPin is its output pin, wired to
// the probe's pin 1 and the only pin TestableDvb counts.
constexpr char kClass[] = "CID_CDvbAsiReceiver";
constexpr char kModule[] = "DecBoard";
constexpr int kPin = 10;

// Registers of the simulated FPGA that the PID test reads back: kTablePids holds Program 1 PID in
// its upper half and Program 0 in its lower half; kStreamPids01 holds streams 0 (low) and 1
// (high), kStreamPids23 streams 2 and 3; bit 0x10 of kDvbControl is the filter switch.
constexpr uint32_t kDvbControl = 0x2D000;
constexpr uint32_t kTablePids = 0x2D008;
constexpr uint32_t kStreamPids01 = 0x2D00C;
constexpr uint32_t kStreamPids23 = 0x2D010;

// Transport-stream packets whose bytes count on, cut to `size` bytes.
std::vector<uint8_t> transportStream(size_t size)
{
    // Offsets 0, 188, 376 and so on get the 0x47 sync byte; the others get at*7 plus the packet
    // index, truncated to 8 bits, so a lost or reordered chunk changes the joined bytes. For
    // example, at 189 the value is 189*7+1 = 1324, stored as 44.
    std::vector<uint8_t> bytes(size);
    for (size_t at = 0; at < size; ++at)
        bytes[at] = at % 188 == 0 ? 0x47 : static_cast<uint8_t>(at * 7 + at / 188);
    return bytes;
}

class DvbAsiReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(board.install()); }

    // reference: the component entry; the engine keeps one object per
    // reference in a process.
    static bvtest::ProjectBuilder receiver(std::string const& reference = "Dvb")
    {
        bvtest::ProjectBuilder project;
        // Builds a one-assembly project with the receiver's pin kPin wired to the probe sink's pin
        // 1, so everything the receiver delivers ends up in "Sink".
        project.component(reference, kClass, kModule, BV_DECBOARD_DIR, {}, {kPin})
            .testComponent("Probe", bvtest::kProbeSinkClass, {1}, {})
            .member("DVB-ASI Receiver", reference, "Test", true)
            .member("Sink", "Probe", "Test")
            .wire("DVB-ASI Receiver", kPin, "Sink", 1);
        return project;
    }

    std::vector<bvtest::ProbePacket> received(bvtest::TestAssembly& assembly)
    {
        return assembly.probeSink("Sink")->Received();
    }

    static std::vector<uint8_t> joined(std::vector<bvtest::ProbePacket> const& packets)
    {
        // Concatenates the payloads in arrival order, so comparing with the fed stream checks both
        // content and order.
        std::vector<uint8_t> bytes;
        for (bvtest::ProbePacket const& packet : packets)
            bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
        return bytes;
    }

    static size_t signalEvents(bvtest::TestAssembly& assembly)
    {
        // Only notification events whose value is the DVB-ASI signal notification are counted;
        // every other event is ignored.
        auto const events = assembly.events().events();
        return size_t(std::count_if(events.begin(), events.end(), [](auto const& event) {
            return event.identifier == BV_EVENT_NOTIFICATION &&
                   event.value == BV_NOTIFY_DVBASI_SIGNAL;
        }));
    }

    simboard::SimBoard board;
    bvtest::TestAssembly assembly;
};

// 300000 bytes split into 128 KiB transfers: 2 × 131072 = 262144, leaving a last transfer of
// 37856.
TEST_F(DvbAsiReceiverTest, FedStreamComesOutByteExactInTransfersOfAtMost128KiB)
{
    ASSERT_EQ(BV_OK, assembly.load(receiver().text()));
    ASSERT_EQ(BV_OK, assembly.start());
    // Before any data arrives, "DVB: No Stream" reads 1; it drops to 0 once data has come through
    // and returns to 1 after a later empty time-out.
    EXPECT_EQ(1, assembly.intValue("DVB-ASI Receiver", "DVB: No Stream"));
    std::vector<uint8_t> const stream = transportStream(300000);
    board.fpga().feedDvbAsi(stream);
    ASSERT_TRUE(eventually([&] { return joined(received(assembly)).size() >= stream.size(); }));
    std::vector<bvtest::ProbePacket> const packets = received(assembly);
    ASSERT_EQ(3u, packets.size());
    EXPECT_EQ(131072u, packets[0].data.size());
    EXPECT_EQ(131072u, packets[1].data.size());
    EXPECT_EQ(37856u, packets[2].data.size());
    for (bvtest::ProbePacket const& packet : packets)
        EXPECT_EQ(0x30040u, packet.formatId);
    EXPECT_TRUE(joined(packets) == stream) << "payload differs";
    EXPECT_EQ(0, assembly.intValue("DVB-ASI Receiver", "DVB: No Stream"));
    // The input falls silent: the next time-out finds the buffer empty.
    ASSERT_TRUE(eventually(
        [&] { return assembly.intValue("DVB-ASI Receiver", "DVB: No Stream") == 1; }));
    ASSERT_EQ(BV_OK, assembly.stop());
}

TEST_F(DvbAsiReceiverTest, SilentInputRaisesTheSignalEventOnlyAtStartAndStop)
{
    ASSERT_EQ(BV_OK, assembly.load(receiver().text()));
    ASSERT_EQ(BV_OK, assembly.start());
    // One signal event comes at start; a further second of silence must add none, and stop adds
    // the second one.
    ASSERT_TRUE(eventually([&] { return signalEvents(assembly) == 1; }));
    // Three time-outs pass without data.
    EXPECT_FALSE(eventually([&] { return signalEvents(assembly) > 1; }, 1000));
    ASSERT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(2u, signalEvents(assembly));
    EXPECT_EQ(1, assembly.intValue("DVB-ASI Receiver", "DVB: No Stream"));
    EXPECT_TRUE(received(assembly).empty());
}

TEST_F(DvbAsiReceiverTest, SevenBufferedBytesCountAsNoData)
{
    ASSERT_EQ(BV_OK, assembly.load(receiver().text()));
    ASSERT_EQ(BV_OK, assembly.start());
    // Seven bytes stay undelivered for 700 ms with No Stream still at 1; the eighth byte brings
    // out one transfer holding all 8 bytes, so 8 bytes is the smallest amount delivered.
    board.fpga().feedDvbAsi(std::vector<uint8_t>(7, 0x47));
    EXPECT_FALSE(eventually([&] { return !received(assembly).empty(); }, 700));
    EXPECT_EQ(1, assembly.intValue("DVB-ASI Receiver", "DVB: No Stream"));
    board.fpga().feedDvbAsi(std::vector<uint8_t>(1, 0x47));
    ASSERT_TRUE(eventually([&] { return received(assembly).size() == 1; }));
    EXPECT_EQ(8u, received(assembly)[0].data.size());
    ASSERT_EQ(BV_OK, assembly.stop());
}

TEST_F(DvbAsiReceiverTest, PidRegistersProgrammedAtStartAndAfterAChange)
{
    ASSERT_EQ(BV_OK, assembly.load(receiver()
                                       .property("DVB-ASI Receiver", "PID Filter", "1")
                                       .property("DVB-ASI Receiver", "Program 0 PID", "32")
                                       .property("DVB-ASI Receiver", "Program 1 PID", "33")
                                       .property("DVB-ASI Receiver", "Stream 1 PID", "257")
                                       .text()));
    ASSERT_EQ(BV_OK, assembly.start());
    simboard::SimFpga& fpga = board.fpga();
    // Stream 1 is the last PID the sequence writes.
    ASSERT_TRUE(eventually([&] { return (fpga.reg(kStreamPids01) & 0x1FFF1FFFu) == 257u << 16; }));
    EXPECT_EQ(33u << 16 | 32u, fpga.reg(kTablePids));
    EXPECT_EQ(0u, fpga.reg(kStreamPids23) & 0x1FFF1FFFu);

    // 0x100 is 256; the table PIDs must be unchanged after the rewrite.
    ASSERT_EQ(BV_OK, assembly.putInt("DVB-ASI Receiver", "Stream 2 PID", 0x100));
    ASSERT_TRUE(eventually([&] { return (fpga.reg(kStreamPids23) & 0x1FFF) == 0x100u; }));
    EXPECT_EQ(33u << 16 | 32u, fpga.reg(kTablePids));
    // A PID of 0 is not programmed: its slot keeps the filter's preset.
    ASSERT_EQ(BV_OK, assembly.putInt("DVB-ASI Receiver", "Stream 1 PID", 0));
    ASSERT_EQ(BV_OK, assembly.putInt("DVB-ASI Receiver", "Stream 3 PID", 0x101));
    ASSERT_TRUE(eventually([&] { return (fpga.reg(kStreamPids23) >> 16 & 0x1FFF) == 0x101u; }));
    // Stream 1 was set to 0, and the upper half of kStreamPids01 now reads 0, while stream 2 keeps
    // 0x100.
    EXPECT_EQ(0u, fpga.reg(kStreamPids01) >> 16 & 0x1FFF);
    EXPECT_EQ(0x100u, fpga.reg(kStreamPids23) & 0x1FFF);
    // Off: the filter bit goes, the PIDs stay.
    ASSERT_EQ(BV_OK, assembly.putInt("DVB-ASI Receiver", "PID Filter", 0));
    EXPECT_TRUE(eventually([&] { return (fpga.reg(kDvbControl) & 0x10) == 0; }));
    ASSERT_EQ(BV_OK, assembly.stop());
}

TEST_F(DvbAsiReceiverTest, LostPacketCounterWrapsAtSixteenBits)
{
    // 65530 lost packets are counted before start. After 10 more, the 16-bit counter reads 65540
    // mod 65536 = 4, and the expected trace reports (4 − 65530) mod 65536 = 10.
    board.fpga().addDvbAsiLost(65530);
    ASSERT_EQ(BV_OK, assembly.load(receiver().text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(eventually([&] { return signalEvents(assembly) == 1; }));
    board.fpga().addDvbAsiLost(10);  // the counter reads 4 now
    EXPECT_TRUE(eventually(
        [&] { return assembly.traced("Input buffer overflow. 10 TS packets were lost"); }));
    ASSERT_EQ(BV_OK, assembly.stop());
}

// The receiver made in the test's process, its start and stop in reach and
// its deliveries caught.
class TestableDvb : public CDvbAsiReceiver
{
public:
    using CDvbAsiReceiver::OnStart;
    using CDvbAsiReceiver::OnStop;

    // Counts the payload length of deliveries on kPin and accepts them all with BV_OK without
    // passing them on.
    BVRESULT Deliver(int pin, IStreamPacket* packet) override
    {
        unsigned int length = 0;
        packet->getActualDataLength(&length);
        if (pin == kPin)
            bytes += length;
        return BV_OK;
    }
    // Atomic because the test thread polls it through eventually while Deliver adds to it.
    std::atomic<size_t> bytes{0};
};

// The scanner's and the decoder's assemblies may each hold a receiver; the
// one that finds the DMA channel taken fails alone and leaves the other its
// channel, also when it is uninitialised.
TEST(DvbAsiInProcessTest, SecondReceiverLeavesTheFirstItsChannel)
{
    simboard::SimBoard board;
    ASSERT_TRUE(board.install());
    bvtest::RecordingOwner owner;
    TestableDvb* receivers[2] = {new TestableDvb(), new TestableDvb()};
    for (TestableDvb* receiver : receivers)
        receiver->put_Owner(static_cast<IEventSink*>(&owner));
    // The DVB-ASI channel record is looked up before either receiver initialises; its allocator
    // and stream are the state the test watches.
    ML_DMA_CHANNEL const* channel = ML_Dma_FindChannel(ML_DMA_KIND_DVB_ASI);
    ASSERT_NE(nullptr, channel);
    ASSERT_EQ(BV_OK, receivers[0]->Initialize(nullptr));
    IStreamPacketAllocator* const first = channel->allocator;
    int const stream = channel->stream;
    ASSERT_NE(nullptr, first);
    // The second receiver finds the channel taken and fails, and the first receiver's allocator
    // and stream must be left as they were.
    EXPECT_NE(BV_OK, receivers[1]->Initialize(nullptr));
    EXPECT_EQ(first, channel->allocator);
    EXPECT_EQ(stream, channel->stream);

    ASSERT_EQ(BV_OK, receivers[0]->OnStart());
    board.fpga().feedDvbAsi(transportStream(188 * 40));
    // 40 packets of 188 bytes: 7520 bytes must reach the first receiver.
    EXPECT_TRUE(eventually([&] { return receivers[0]->bytes == 188u * 40; }));
    EXPECT_EQ(BV_OK, receivers[0]->OnStop());
    // Uninitialising the receiver that failed must not release the channel; only the first
    // receiver's UnInitialize clears the allocator.
    EXPECT_EQ(BV_OK, receivers[1]->UnInitialize(nullptr));
    EXPECT_EQ(first, channel->allocator);
    EXPECT_EQ(BV_OK, receivers[0]->UnInitialize(nullptr));
    EXPECT_EQ(nullptr, channel->allocator);
    // The owner is detached before Release.
    for (TestableDvb* receiver : receivers) {
        receiver->put_Owner(nullptr);
        receiver->Release();
    }
}

} // namespace
