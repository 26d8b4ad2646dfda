// Flush, end of stream and restarts; input that is no transport stream at
// first; outputs whose consumer holds their packets.

#include <gtest/gtest.h>

#include "DemuxAssembly.h"
#include "SlowSink.h"
#include "bv/MediaFormats.h"
#include "bvtest/Eventually.h"

namespace {

using namespace tsdemux_test;

// Keeps the flags of the pin's control packets (format FID_NONE) in arrival order and drops data
// packets, so a test can compare a pin's whole sequence of control events at once, such as
// {BV_SPF_FLUSH_QUEUES, BV_SPF_END_OF_STREAM}.
std::vector<std::uint32_t> controlFlags(std::vector<bvtest::ProbePacket> const& packets)
{
    std::vector<std::uint32_t> flags;
    for (bvtest::ProbePacket const& packet : packets)
        if (packet.formatId == FID_NONE)
            flags.push_back(packet.flags);
    return flags;
}

// Each test gets a fresh assembly in chunk mode, started in SetUp, along with the bytes of the
// h264_mp2 fixture; a failed load or start ends the test through the ASSERTs before its body runs.
class Control : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(demux.loaded());
        ASSERT_EQ(BV_OK, demux.start());
    }

    DemuxAssembly demux{kChunkMode};
    Bytes const stream = fixture("h264_mp2");
};

// The end of stream sent right after the flush must add no control packet of its own. The list
// compared below holds exactly one flush and one end of stream, the latter from the second run.
TEST_F(Control, FlushReachesEachServingOutputOnceAndEndOfStreamDoesNotFollowIt)
{
    ASSERT_TRUE(demux.feed(stream));
    ASSERT_TRUE(demux.sendControl(BV_SPF_FLUSH_QUEUES));
    ASSERT_TRUE(demux.waitForControl({kVideoPin, kAudio1Pin}, BV_SPF_FLUSH_QUEUES));
    ASSERT_TRUE(demux.sendControl(BV_SPF_END_OF_STREAM));
    // Data again: a fresh instance picks the streams anew and ends them.
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin, kAudio1Pin}));
    for (int pin : {kVideoPin, kAudio1Pin}) {
        std::vector<bvtest::ProbePacket> const packets = demux.receivedOn(pin);
        // The whole sequence is compared, so a second flush, a missing one, or an end of stream
        // before the flush each fails here.
        EXPECT_EQ((std::vector<std::uint32_t>{BV_SPF_FLUSH_QUEUES, BV_SPF_END_OF_STREAM}),
                  controlFlags(packets))
            << outputName(pin);
        EXPECT_EQ(FID_NONE, packets.back().formatId) << outputName(pin);
    }
    // Outputs that carry no stream of this fixture get nothing at all, not even the flush.
    for (int pin : {kAudio2Pin, kSuppl1Pin})
        EXPECT_TRUE(demux.receivedOn(pin).empty()) << outputName(pin);
}

TEST_F(Control, FlushCarryingDataIsWarnedAboutAndStillFlushes)
{
    ASSERT_TRUE(demux.feed(stream));
    auto source = demux.assembly().probeSource("In");
    ASSERT_TRUE(source);
    bvtest::ProbePacket flush;
    // The first 1316 bytes, seven 188-byte transport packets, ride on the flush packet, so
    // OnReceive's size warning reports 1316.
    flush.data.assign(stream.begin(), stream.begin() + 1316);
    flush.formatId = FID_TS_188;
    flush.flags = BV_SPF_FLUSH_QUEUES;
    // The packet goes through the probe source directly so that a control packet can carry data
    // and a format.
    ASSERT_EQ(BV_OK, source->Send(1, flush));
    ASSERT_TRUE(demux.waitForControl({kVideoPin, kAudio1Pin}, BV_SPF_FLUSH_QUEUES));
    EXPECT_TRUE(demux.assembly().traced("Flush packet has non-zero size (size=1316)."))
        << demux.assembly().traces();
}

// The stream first arrives whole on pin 130, which OnReceive drops because it is not the input
// pin, and then on pin 128. A video payload equal to one copy of PID 0x100 shows that nothing from
// the side pin was parsed.
TEST_F(Control, PacketsOnAnotherInputPinAreIgnored)
{
    ASSERT_TRUE(demux.feed(stream, 1316, "Side"));
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin, kAudio1Pin}));
    // Only the stream on pin 128 came through, once.
    EXPECT_EQ(peersOf("h264_mp2").PayloadOf(0x100).crc, Crc(demux.payloadOn(kVideoPin)));
}

// OnReceive posts the same flush command for BV_SPF_DISCONTINUITY as for BV_SPF_FLUSH_QUEUES, so
// the outputs see BV_SPF_FLUSH_QUEUES, not the discontinuity flag.
TEST_F(Control, DiscontinuityFlushesLikeAFlush)
{
    ASSERT_TRUE(demux.feed(stream));
    ASSERT_TRUE(demux.sendControl(BV_SPF_DISCONTINUITY));
    ASSERT_TRUE(demux.waitForControl({kVideoPin, kAudio1Pin}, BV_SPF_FLUSH_QUEUES));
}

// In one uninterrupted run, each serving output gets exactly one control packet, the end of
// stream, as its last packet. Its payload must match the peers' payload for the PID read from the
// output's shell.
TEST_F(Control, EndOfStreamComesAfterTheLastDataOfARun)
{
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin, kAudio1Pin}));
    Peers const peers = peersOf("h264_mp2");
    for (int pin : {kVideoPin, kAudio1Pin}) {
        std::vector<bvtest::ProbePacket> const packets = demux.receivedOn(pin);
        EXPECT_EQ(std::vector<std::uint32_t>{BV_SPF_END_OF_STREAM}, controlFlags(packets));
        EXPECT_EQ(FID_NONE, packets.back().formatId);
        int const pid = demux.intValue(outputName(pin), "PID");
        EXPECT_EQ(peers.PayloadOf(pid).crc, Crc(demux.payloadOn(pin))) << outputName(pin);
    }
}

// PushStep sees the failed detection, deletes the demuxer and returns 0; the first packet of the
// real stream then creates a new one in AddInput.
TEST_F(Control, StreamStartingWithOtherDataIsPickedUpOnceTheTransportStreamBegins)
{
    // No sync byte anywhere: the library gives up on this instance.
    ASSERT_TRUE(demux.feed(Bytes(4 * 1316, 0x00)));
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin, kAudio1Pin}));
    Peers const peers = peersOf("h264_mp2");
    for (int pin : {kVideoPin, kAudio1Pin}) {
        int const pid = demux.intValue(outputName(pin), "PID");
        // Rules out an empty peer payload, which an empty output would also match.
        ASSERT_NE(0u, peers.PayloadOf(pid).size) << outputName(pin);
        EXPECT_EQ(peers.PayloadOf(pid).crc, Crc(demux.payloadOn(pin))) << outputName(pin);
    }
    EXPECT_TRUE(demux.assembly().traced("No transport stream found")) << demux.assembly().traces();
}

// Stop ends the run without a flush or end-of-stream packet on any data pin. After the record is
// cleared and the assembly restarted, a full run must come out whole.
TEST_F(Control, StopDropsTheRunWithoutControlPackets)
{
    ASSERT_TRUE(demux.feed(stream));
    ASSERT_EQ(BV_OK, demux.stop());
    for (int pin : kDataPins)
        EXPECT_TRUE(controlFlags(demux.receivedOn(pin)).empty()) << outputName(pin);
    demux.clear();
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin, kAudio1Pin}));
    Peers const peers = peersOf("h264_mp2");
    EXPECT_EQ(peers.PayloadOf(0x100).crc, Crc(demux.payloadOn(kVideoPin)));
}

// The Linked sink also receives each data output's link pin, wired to the same sink pin.
// sinkPoolOut of 1 on the first packet shows that its buffer came from the sink's pool.
TEST(Allocators, OutputsWriteIntoTheLinkedConsumersPool)
{
    DemuxAssembly demux(kChunkMode, DemuxAssembly::Sink::Linked);
    ASSERT_TRUE(demux.loaded());
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(fixture("h264_mp2"), {kVideoPin, kAudio1Pin}));
    Peers const peers = peersOf("h264_mp2");
    for (int pin : {kVideoPin, kAudio1Pin}) {
        std::vector<bvtest::ProbePacket> const packets = demux.receivedOn(pin);
        // More than one packet means at least one data packet precedes the closing end of stream,
        // so front() is a data packet.
        ASSERT_GT(packets.size(), 1u);
        // The sink's own pool is what the packet came from.
        EXPECT_EQ(1, packets.front().sinkPoolOut) << outputName(pin);
        int const pid = demux.intValue(outputName(pin), "PID");
        EXPECT_EQ(peers.PayloadOf(pid).crc, Crc(demux.payloadOn(pin))) << outputName(pin);
    }
}

// runToEnd waits only for audio 1, because the video output, having no allocator, never sends its
// end of stream.
TEST(Allocators, OutputWithoutAllocatorIsRefusedAndTheOthersStillFlow)
{
    // "Video Packet Count" 0: the video output's own pool cannot be made.
    DemuxAssembly demux(Settings{{"Output Mode", "2"}, {"Video Packet Count", "0"}});
    ASSERT_TRUE(demux.loaded());
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(fixture("h264_mp2"), {kAudio1Pin}));
    EXPECT_TRUE(demux.receivedOn(kVideoPin).empty());
    EXPECT_TRUE(demux.assembly().traced("Allocator is not binded. (strm: 'Video Stream 1', output pin: 128)"))
        << demux.assembly().traces();
}

// Two small packets per output: a slow consumer holds both most of the
// time, and the library waits for one to come back.
Settings const kTwoSmallPackets = {{"Output Mode", "2"},
                                   {"Video Packet Count", "2"},
                                   {"Video Packet Size", "4096"},
                                   {"Audio Packet Count", "2"},
                                   {"Audio Packet Size", "1024"}};

// Size and CRC are both compared, so a dropped or repeated packet is caught even where the CRC
// alone might not show it.
TEST(Allocators, SlowConsumerHoldsUpTheOutputsWithoutLosingData)
{
    DemuxAssembly demux(kTwoSmallPackets, DemuxAssembly::Sink::Slow);
    ASSERT_TRUE(demux.loaded());
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(fixture("h264_mp2"), {kVideoPin, kAudio1Pin}));
    Peers const peers = peersOf("h264_mp2");
    for (int pin : {kVideoPin, kAudio1Pin}) {
        int const pid = demux.intValue(outputName(pin), "PID");
        Bytes const payload = demux.payloadOn(pin);
        EXPECT_EQ(peers.PayloadOf(pid).size, payload.size()) << outputName(pin);
        EXPECT_EQ(peers.PayloadOf(pid).crc, Crc(payload)) << outputName(pin);
    }
    auto slow = demux.assembly().member<ISlowSink>("Out", TSDEMUX_TEST_IID_SLOW_SINK);
    ASSERT_TRUE(slow);
    // Both outputs' pools were in the consumer's hands at once.
    EXPECT_GE(slow->MostHeld(), 4);
}

// The first run is still being written when the flush arrives, so only data after each pin's own
// flush counts. It must equal exactly one run, and any leftover of the old run would change both
// the size and the CRC.
TEST(Allocators, FlushDropsInputQueuedBehindAHeldUpOutput)
{
    // The consumer holds the outputs' two packets, so the worker stalls in
    // the middle of the stream with the rest of the fed input queued or
    // already taken for its next steps. After the flush a new run must come
    // out as it went in, with nothing of the old run before it.
    DemuxAssembly demux(kTwoSmallPackets, DemuxAssembly::Sink::Slow);
    ASSERT_TRUE(demux.loaded());
    ASSERT_EQ(BV_OK, demux.start());
    Bytes const stream = fixture("h264_mp2");
    ASSERT_TRUE(demux.feed(stream));
    ASSERT_TRUE(demux.sendControl(BV_SPF_FLUSH_QUEUES));
    ASSERT_TRUE(demux.waitForControl({kVideoPin, kAudio1Pin}, BV_SPF_FLUSH_QUEUES));
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin, kAudio1Pin}));
    auto slow = demux.assembly().member<ISlowSink>("Out", TSDEMUX_TEST_IID_SLOW_SINK);
    ASSERT_TRUE(slow);
    std::vector<bvtest::ProbePacket> const packets = slow->Received();
    Peers const peers = peersOf("h264_mp2");
    for (int pin : {kVideoPin, kAudio1Pin}) {
        bool flushed = false;
        Bytes payload;
        for (bvtest::ProbePacket const& packet : packets) {
            if (packet.pin != pin)
                continue;
            if (packet.formatId == FID_NONE && packet.flags == BV_SPF_FLUSH_QUEUES)
                flushed = true;
            else if (flushed && packet.formatId != FID_NONE)
                payload.insert(payload.end(), packet.data.begin(), packet.data.end());
        }
        int const pid = demux.intValue(outputName(pin), "PID");
        EXPECT_EQ(peers.PayloadOf(pid).size, payload.size()) << outputName(pin);
        EXPECT_EQ(peers.PayloadOf(pid).crc, Crc(payload)) << outputName(pin);
    }
}

} // namespace
