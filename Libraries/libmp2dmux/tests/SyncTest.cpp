// Packet sync: the three packet sizes, garbage before the first packet, lost
// and restored sync.
#include "DemuxHost.h"
#include "TsWriter.h"

#include <gtest/gtest.h>

using namespace mp2dmux_test;

namespace {

// PID shared by the video stream and its PCR.
constexpr int kPid = 0x100;

// PAT, PMT, pesCount PES packets and 8 null packets. Each PES is 9 header + 5 PTS + 500 payload =
// 514 bytes, which PesPackets splits into three packets (184 + 184 + 146). With the default
// pesCount the stream has 1 + 1 + 9 + 8 = 19 packets.
Bytes Stream(int packetSize, int pesCount = 3)
{
    TsWriter w(packetSize);
    w.ProgramTables({{0x1B, kPid, {}}}, kPid);
    for (int i = 0; i < pesCount; ++i)
        w.PesPackets(kPid, Pes(0xE0, Bytes(500, uint8_t(i + 1)), 3000 * i));
    w.Padding(8);
    return w.Data();
}

// One sync case: the packet size to detect and the number of leading garbage bytes.
struct SyncCase {
    int packetSize;
    size_t garbage;
};

void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.packetSize << " after " << c.garbage; }

class PacketSync : public testing::TestWithParam<SyncCase> {};

} // namespace

// The garbage is zeros with 0x47 at every seventh byte, so sync candidates appear that no later
// packet confirms. Delivery is checked as 3 PES * 500 = 1500 payload bytes.
TEST_P(PacketSync, FindsThePacketSizeBehindGarbageAndDeliversEveryPes)
{
    SyncCase const c = GetParam();
    Bytes stream(c.garbage, 0x00);
    for (size_t i = 0; i < c.garbage; i += 7)
        stream[i] = 0x47; // false candidates that do not confirm
    Bytes const packets = Stream(c.packetSize);
    stream.insert(stream.end(), packets.begin(), packets.end());

    DemuxHost host;
    host.Feed(stream);
    MP2DMUX_CONTAINER_INFO info{};
    mp2dmuxGetContainerInfo(host.Handle(), &info);
    EXPECT_EQ(info.packetSize, c.packetSize);
    EXPECT_EQ(host.payload[kPid].size(), 1500u);
    EXPECT_EQ(host.InputsOutstanding(), 0u) << "garbage and packets consumed";
    EXPECT_FALSE(host.HasLog("Payload parse error"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacketSync,
                         testing::Values(SyncCase{188, 0}, SyncCase{192, 0}, SyncCase{204, 0},
                                         SyncCase{188, 333}, SyncCase{192, 1500}, SyncCase{204, 77}),
                         [](const testing::TestParamInfo<SyncCase>& info) {
                             // Names such as 192_after_1500.
                             return std::to_string(info.param.packetSize) + "_after_" +
                                    std::to_string(info.param.garbage);
                         });

// 188 * 192 / 4 = 9024 is the least common multiple of 188 and 192. The buffer holds two of these,
// so a 0x47 sits at every 188-byte and every 192-byte step from offset 0.
TEST(PacketSyncSearch, CandidateConfirmedAt188And192IsTaken188)
{
    // 0x47 at every multiple of 188 and of 192 within the window.
    Bytes stream(188 * 192 / 4 * 2, 0x00);
    for (size_t i = 0; i < stream.size(); i += 188)
        stream[i] = 0x47;
    for (size_t i = 0; i < stream.size(); i += 192)
        stream[i] = 0x47;
    DemuxHost host;
    host.AddChunk(stream.data(), stream.size());
    host.PushAll();
    EXPECT_EQ(host.HasLog("TS: Sync has been restored. (offset: 0)"), true);
    EXPECT_FALSE(host.HasLog("TS: Sync has been lost. (offset: 192)")) << "188 was chosen";
}

TEST(PacketSyncSearch, CandidateWaitsWhenItsConfirmationsAreNotQueuedYet)
{
    // The candidate at offset 400 needs 400 + 5 * 204 = 1420 bytes to confirm, more than the 1300
    // queued first. Push must return 1 until the rest arrives.
    Bytes const stream = Stream(204);
    // Enough for the window but not for five 204-byte confirmations of a
    // candidate that starts after 400 bytes of noise.
    Bytes input(400, 0x00);
    input.insert(input.end(), stream.begin(), stream.end());
    DemuxHost host;
    host.AddChunk(input.data(), 1300);
    EXPECT_EQ(mp2dmuxPush(host.Handle()), 1);
    host.AddChunk(input.data() + 1300, input.size() - 1300);
    host.PushAll();
    EXPECT_EQ(host.payload[kPid].size(), 1500u);
}

// Noise of 0x12 bytes contains no 0x47, so no candidate exists after the valid stream. The
// expectations require -1, a lost-sync log, and every input buffer handed back.
TEST(PacketSyncSearch, WithoutAnySyncByteEveryQueuedByteIsConsumed)
{
    DemuxHost host;
    Bytes const stream = Stream(188);
    host.Feed(stream);
    Bytes const noise(2000, 0x12);
    host.AddChunk(noise.data(), noise.size());
    EXPECT_EQ(host.PushAll(), -1);
    EXPECT_TRUE(host.HasLog("TS: Sync has been lost."));
    EXPECT_EQ(host.InputsOutstanding(), 0u);
}

TEST(PacketSyncSearch, CorruptedSyncByteIsLostAndRestoredWithAnotherPacketSize)
{
    // The middle packet of the third PES packet.
    Bytes stream = Stream(188, 4);
    // Packet 9 is at offset 188 * 9 = 1692. Packets 0 and 1 are the PAT and PMT and each PES takes
    // three, so packets 8..10 carry the third PES.
    stream[188 * 9] = 0x00;
    // A second stream with 204-byte packets follows, with its own PAT and PMT, so sync is restored
    // with a different packet size.
    Bytes const tail = Stream(204, 3);
    stream.insert(stream.end(), tail.begin(), tail.end());
    DemuxHost host;
    host.Feed(stream, {1000});
    EXPECT_TRUE(host.HasLog("TS: Sync has been lost. (offset: 1692)"));
    int restored = 0;
    for (auto const& line : host.logs)
        restored += line.text.find("TS: Sync has been restored.") != std::string::npos;
    EXPECT_GE(restored, 3) << "first sync, after the corrupted byte, at the size change";
    int whole = 0, cut = 0;
    for (auto const& d : host.deliveries) {
        whole += d.data.size() == 500;
        cut += d.data.size() < 500 && d.discontinuity;
    }
    // Three intact PES from the 188-byte part plus three from the 204-byte part.
    EXPECT_EQ(whole, 6) << "every PES but the one that lost a packet";
    EXPECT_EQ(cut, 1);
}
