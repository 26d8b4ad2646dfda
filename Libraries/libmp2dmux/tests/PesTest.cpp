// PES reassembly: delivery points, time stamps, buffers smaller than a PES
// packet, continuity, duplicates, PCRs and chunking.
#include "DemuxHost.h"
#include "TsWriter.h"

#include <gtest/gtest.h>

#include <random>

using namespace mp2dmux_test;

namespace {

// kPcrPid is not one of the two streams that Program lists.
constexpr int kVideo = 0x100;
constexpr int kAudio = 0x101;
constexpr int kPcrPid = 0x1F0;

// Byte i is seed + 7i modulo 256; seed 1 gives 1, 8, 15 and so on. Different seeds make misplaced
// or swapped bytes visible.
Bytes Counting(size_t size, uint8_t seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// One program with video on kVideo and audio on kAudio; the PCR PID can be chosen.
TsWriter Program(int pcrPid = kVideo)
{
    TsWriter w;
    w.ProgramTables({{0x1B, kVideo, {}}, {0x03, kAudio, {}}}, pcrPid);
    return w;
}

DemuxHost::Config WithBuffer(uint32_t size)
{
    DemuxHost::Config config;
    config.bufferSize = size;
    return config;
}

} // namespace

// The video PES is delivered from its own bytes alone. The audio PES, written with false, is held
// until the next audio unit start arrives in the second feed.
TEST(PesDelivery, BoundedPacketGoesOutWithItsLastByteAndUnboundedAtTheNextStart)
{
    TsWriter w = Program();
    w.PesPackets(kVideo, Pes(0xE0, Counting(1000, 1), 900, kNone, true));
    w.PesPackets(kAudio, Pes(0xC0, Counting(300, 2), 900, kNone, false));
    w.Padding(8);
    DemuxHost host;
    host.Feed(w.Data());
    ASSERT_EQ(host.deliveries.size(), 1u);
    EXPECT_EQ(host.deliveries[0].pid, kVideo);
    EXPECT_EQ(host.deliveries[0].data, Counting(1000, 1));

    // The second writer sends no tables; the host keeps the streams it learned from the first
    // feed.
    TsWriter next;
    next.PesPackets(kAudio, Pes(0xC0, Counting(10, 3), 1800, kNone, false));
    next.Padding(8);
    host.Feed(next.Data());
    ASSERT_EQ(host.deliveries.size(), 2u);
    EXPECT_EQ(host.deliveries[1].data, Counting(300, 2));
}

// The stamps sit at the top of the 33-bit range. For example, 0x1FFFFFFFF times 300 is about
// 2.6e12, which needs both words of the delivered value.
TEST(PesDelivery, TimeStampsAreIn27MHzTicksAndKeepAll33Bits)
{
    uint64_t const pts = 0x1FFFFFFFFull, dts = 0x1FFFFFF00ull;
    TsWriter w = Program();
    w.PesPackets(kVideo, Pes(0xE0, Counting(50, 1), pts, dts));
    w.PesPackets(kAudio, Pes(0xC0, Counting(50, 1), 12345));
    w.PesPackets(kAudio, Pes(0xC0, Counting(50, 1)));
    w.Padding(8);
    DemuxHost host;
    host.Feed(w.Data());
    ASSERT_EQ(host.deliveries.size(), 3u);
    EXPECT_EQ(host.deliveries[0].pts, pts * 300);
    EXPECT_EQ(host.deliveries[0].dts, dts * 300);
    EXPECT_EQ(host.deliveries[1].pts, 12345u * 300);
    EXPECT_EQ(host.deliveries[1].dts, kNone);
    EXPECT_EQ(host.deliveries[2].pts, kNone);
    for (auto const& d : host.deliveries)
        EXPECT_TRUE(d.unitStart);
}

// 450 bytes in 100-byte buffers give deliveries of 100, 100, 100, 100 and 50 bytes. Only the first
// has the unit-start flag and the time stamps.
TEST(PesDelivery, PacketLargerThanABufferFillsSeveralAndTheLastGoesOutWithItsLastByte)
{
    TsWriter w = Program();
    w.PesPackets(kVideo, Pes(0xE0, Counting(450, 5), 900, 600));
    w.Padding(8);
    DemuxHost host(WithBuffer(100));
    host.Feed(w.Data());
    // No later unit start on the PID: the last part must not wait for one.
    ASSERT_EQ(host.deliveries.size(), 5u);
    for (size_t i = 0; i < host.deliveries.size(); ++i) {
        auto const& d = host.deliveries[i];
        EXPECT_EQ(d.unitStart, i == 0) << i;
        EXPECT_EQ(d.pts, i == 0 ? 900u * 300 : kNone) << i;
        EXPECT_EQ(d.dts, i == 0 ? 600u * 300 : kNone) << i;
    }
    EXPECT_EQ(host.deliveries.back().data.size(), 50u);
    EXPECT_EQ(host.payload[kVideo], Counting(450, 5));
}

// The 20 bytes after the 100-byte payload fall beyond the PES length, so neither delivery includes
// them.
TEST(PesDelivery, BytesAfterTheEndOfABoundedPacketAreNotDelivered)
{
    Bytes pes = Pes(0xE0, Counting(100, 1), 900);
    Bytes const trailing(20, 0xEE);
    pes.insert(pes.end(), trailing.begin(), trailing.end());
    TsWriter w = Program();
    w.PesPackets(kVideo, pes);
    w.PesPackets(kVideo, Pes(0xE0, Counting(30, 2), 1800));
    w.Padding(8);
    DemuxHost host;
    host.Feed(w.Data());
    ASSERT_EQ(host.deliveries.size(), 2u);
    EXPECT_EQ(host.deliveries[0].data, Counting(100, 1));
    EXPECT_EQ(host.deliveries[1].data, Counting(30, 2));
}

namespace {

// One continuity scenario: how its packets are written and what the first two deliveries must
// show.
struct ContinuityCase {
    const char* name;
    // Writes three packets of one 3-packet PES on kVideo, then a new PES.
    void (*write)(TsWriter& w, const Bytes& pes);
    size_t firstSize;   // payload delivered for the first PES
    bool firstBroken;   // its discontinuity flag
    bool secondBroken;
};

// Gives gtest the case name for failure messages.
void PrintTo(const ContinuityCase& c, std::ostream* out) { *out << c.name; }

const Bytes kPes = Pes(0xE0, Counting(500, 9), 900);     // 3 packets
const Bytes kNext = Pes(0xE0, Counting(40, 3), 1800);    // 1 packet

// Part p carries bytes from p times 184, and the last part carries what remains. With
// repeatCounter, (next + 15) & 0x0F repeats the counter just used; next 5 gives 4.
void WritePart(TsWriter& w, const Bytes& pes, int part, bool repeatCounter = false)
{
    size_t const at = size_t(part) * 184;
    size_t const n = std::min<size_t>(184, pes.size() - at);
    if (repeatCounter)
        w.PacketWithCounter(kVideo, part == 0, (w.NextCounter(kVideo) + 15) & 0x0F, pes.data() + at, n);
    else
        w.Packet(kVideo, part == 0, pes.data() + at, n);
}

class Continuity : public testing::TestWithParam<ContinuityCase> {};

} // namespace

// Every case writes kPes and then kNext, and must produce exactly two deliveries.
TEST_P(Continuity, MarksGapsAndDropsDuplicates)
{
    ContinuityCase const& c = GetParam();
    TsWriter w = Program(kPcrPid);
    c.write(w, kPes);
    w.PesPackets(kVideo, kNext);
    w.Padding(8);
    DemuxHost host;
    host.Feed(w.Data());
    ASSERT_EQ(host.deliveries.size(), 2u);
    EXPECT_EQ(host.deliveries[0].data.size(), c.firstSize);
    EXPECT_EQ(host.deliveries[0].discontinuity, c.firstBroken);
    EXPECT_EQ(host.deliveries[1].discontinuity, c.secondBroken);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, Continuity,
    testing::Values(
        ContinuityCase{"in_order",
                       [](TsWriter& w, const Bytes& pes) {
                           for (int part = 0; part < 3; ++part)
                               WritePart(w, pes, part);
                       },
                       500, false, false},
        ContinuityCase{"gap_inside_the_packet",
                       [](TsWriter& w, const Bytes& pes) {
                           WritePart(w, pes, 0);
                           // Skipping one counter value marks the first PES as broken, but all
                           // three parts still arrive, so 500 bytes are delivered.
                           w.PacketWithCounter(kVideo, false, w.NextCounter(kVideo) + 1, pes.data() + 184, 184);
                           WritePart(w, pes, 2);
                       },
                       500, true, false},
        ContinuityCase{"duplicate_packet_is_dropped",
                       [](TsWriter& w, const Bytes& pes) {
                           WritePart(w, pes, 0);
                           WritePart(w, pes, 1);
                           WritePart(w, pes, 1, true);
                           WritePart(w, pes, 2);
                       },
                       500, false, false},
        ContinuityCase{"counter_repeated_after_15_losses_is_a_gap",
                       [](TsWriter& w, const Bytes& bounded) {
                           // Unbounded, so that the extra packet's bytes are delivered too.
                           Bytes pes = bounded;
                           // Zeroing the PES length bytes makes the packet unbounded.
                           pes[4] = pes[5] = 0;
                           WritePart(w, pes, 0);
                           WritePart(w, pes, 1);
                           // Same counter, other bytes: sixteen packets on.
                           Bytes other(184, 0x55);
                           // The counter repeats but the bytes differ, so the packet is taken as a
                           // gap rather than a duplicate. Its 184 bytes join the payload, giving
                           // 500 + 184.
                           w.PacketWithCounter(kVideo, false, (w.NextCounter(kVideo) + 15) & 0x0F, other.data(), 184);
                           WritePart(w, pes, 2);
                       },
                       500 + 184, true, false}),
    [](const testing::TestParamInfo<ContinuityCase>& info) { return std::string(info.param.name); });

// The gap falls on the unit-start packet, which carries kNext. The discontinuity flag goes on the
// unbounded PES that this start completes, not on the new PES.
TEST(PesContinuity, GapDetectedOnAUnitStartMarksThePacketJustCompleted)
{
    Bytes open = kPes;
    open[4] = open[5] = 0; // unbounded: completed by the next unit start
    TsWriter w = Program(kPcrPid);
    for (int part = 0; part < 3; ++part)
        WritePart(w, open, part);
    w.PacketWithCounter(kVideo, true, w.NextCounter(kVideo) + 2, kNext.data(), kNext.size());
    w.PesPackets(kVideo, kNext);
    w.Padding(8);
    DemuxHost host;
    host.Feed(w.Data());
    ASSERT_EQ(host.deliveries.size(), 3u);
    EXPECT_TRUE(host.deliveries[0].discontinuity);
    EXPECT_FALSE(host.deliveries[1].discontinuity);
}

// Packets with only an adaptation field do not advance the counter, so they cause no gap. Each
// packet still reports its PCR, giving two equal values.
TEST(PesContinuity, AdaptationOnlyPacketsAreNoGapAndCarryTheirPcr)
{
    TsWriter w = Program();
    WritePart(w, kPes, 0);
    // PCR 27 MHz: base 0x123456789 (33 bits), extension 17.
    Bytes field = {0x10, 0x91, 0xA2, 0xB3, 0xC4, 0xFE, 0x11};
    w.AdaptationOnly(kVideo, field);
    w.AdaptationOnly(kVideo, field);
    WritePart(w, kPes, 1);
    WritePart(w, kPes, 2);
    w.Padding(8);
    DemuxHost host;
    host.Feed(w.Data());
    ASSERT_EQ(host.deliveries.size(), 1u);
    EXPECT_FALSE(host.deliveries[0].discontinuity);
    // The expected value rebuilds the 33-bit base from the field's bytes, then multiplies it by
    // 300 and adds the extension.
    uint64_t const base = (0x91ull << 25) | (0xA2ull << 17) | (0xB3ull << 9) | (0xC4ull << 1) | 1;
    EXPECT_EQ(host.pcrs, (std::vector<uint64_t>{base * 300 + 0x011, base * 300 + 0x011}));
}

TEST(PesPcr, ShortAdaptationFieldWithPcrFlagGivesNoPcr)
{
    TsWriter w = Program();
    // The first field sets the PCR flag but is too short to hold a PCR, so it reports nothing.
    // Only the second field's value of 5 appears.
    w.AdaptationOnly(kVideo, {0x10, 0x01, 0x02}); // flag set, field too short for a PCR
    w.AdaptationOnly(kVideo, {0x10, 0, 0, 0, 0, 0x7E, 0x05});
    w.Padding(8);
    DemuxHost host;
    host.Feed(w.Data());
    EXPECT_EQ(host.pcrs, std::vector<uint64_t>{5});
}

// The PCR rides on the video PID, which is not selected yet, so nothing is reported. After Select,
// the next packet's PCR of 54000 is reported.
TEST(PesPcr, PcrOnAnUnselectedStreamIsReportedOnlyOnceSelected)
{
    TsWriter w = Program(kVideo);
    w.PesPackets(kVideo, Pes(0xE0, Counting(10, 1), 900), 27000);
    w.Padding(8);
    DemuxHost::Config config;
    config.selectAll = false;
    DemuxHost host(config);
    host.Feed(w.Data());
    EXPECT_TRUE(host.pcrs.empty());
    ASSERT_EQ(host.Select(kVideo), 0);
    TsWriter more;
    more.PesPackets(kVideo, Pes(0xE0, Counting(10, 1), 1800), 54000);
    host.Feed(more.Data());
    EXPECT_EQ(host.pcrs, std::vector<uint64_t>{54000});
}

// A PCR PID that carries no elementary stream is reported even when no stream is selected.
TEST(PesPcr, PcrPidOfItsOwnIsAlwaysReported)
{
    TsWriter w = Program(kPcrPid);
    w.AdaptationOnly(kPcrPid, {0x10, 0, 0, 0, 0, 0x7E, 0x09});
    w.Padding(8);
    DemuxHost::Config config;
    config.selectAll = false;
    DemuxHost host(config);
    host.Feed(w.Data());
    EXPECT_EQ(host.pcrs, std::vector<uint64_t>{9});
}

// Video PES grow from 200 to 3013 bytes, so the larger ones are split across 1000-byte buffers,
// and every other audio PES is written with false. Each round feeds 64 random chunk sizes from 1
// to 3000, cycled. The fixed seed makes the rounds repeatable, and every delivery field and PCR
// must match the whole-stream reference.
TEST(PesChunking, OutputIsTheSameWhateverTheInputChunks)
{
    TsWriter w = Program();
    for (int i = 0; i < 30; ++i) {
        w.PesPackets(kVideo, Pes(0xE0, Counting(size_t(200 + 97 * i), uint8_t(i)), 900 * i, 600 * i), 300 * i);
        w.PesPackets(kAudio, Pes(0xC0, Counting(size_t(100 + 13 * i), uint8_t(i)), 900 * i, kNone, i % 2 == 0));
    }
    w.Padding(8);
    DemuxHost reference(WithBuffer(1000));
    reference.Feed(w.Data());
    ASSERT_GT(reference.deliveries.size(), 60u);

    std::mt19937 random(1234);
    for (int round = 0; round < 10; ++round) {
        std::vector<size_t> sizes;
        for (int i = 0; i < 64; ++i)
            sizes.push_back(std::uniform_int_distribution<size_t>(1, 3000)(random));
        DemuxHost host(WithBuffer(1000));
        host.Feed(w.Data(), sizes);
        ASSERT_EQ(host.deliveries.size(), reference.deliveries.size()) << round;
        for (size_t i = 0; i < host.deliveries.size(); ++i) {
            auto const& a = host.deliveries[i];
            auto const& b = reference.deliveries[i];
            ASSERT_TRUE(a.pid == b.pid && a.data == b.data && a.pts == b.pts && a.dts == b.dts &&
                        a.unitStart == b.unitStart && a.discontinuity == b.discontinuity)
                << "round " << round << " delivery " << i;
        }
        EXPECT_EQ(host.pcrs, reference.pcrs);
    }
}
