// "Clock Control" in an assembly through the real engine: a probe source
// plays the decoder board's clock-information packets into pin 30, a probe
// sink takes the corrections of pin 1.

#include <gtest/gtest.h>

#include <cstring>

#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "ProbedStandIn.h"
#include "bvtest/TestAssembly.h"

namespace {

class ClockControlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(BV_OK, assembly.load(standintest::probedProject(
                             {"Clock Control", "CID_CClockControl", {30}, {1}, 30, 1})));
        // The values a stream set writes in ultra-low-latency mode.
        ASSERT_EQ(BV_OK, assembly.putInt("Clock Control", "Correction interval (sec)", 5));
        ASSERT_EQ(BV_OK, assembly.putInt("Clock Control", "Proportional gain divider", 2));
        ASSERT_EQ(BV_OK, assembly.putInt("Clock Control", "Integral gain divider", 500));
        ASSERT_EQ(BV_OK, assembly.start());
        board = assembly.probeSource("In");
        corrections = assembly.probeSink("Out");
        ASSERT_TRUE(board && corrections);
    }

    void send(std::uint64_t second, long long error, std::uint32_t format = FID_CLOCK_INFO,
              std::size_t length = sizeof(ClockInfo))
    {
        ClockInfo const info = {500000 + error, 500000, second * 10000000};
        bvtest::ProbePacket packet;
        packet.formatId = format;
        packet.data.resize(length);
        std::memcpy(packet.data.data(), &info, std::min(length, sizeof(info)));
        ASSERT_EQ(BV_OK, board->Send(1, packet));
    }

    bvtest::TestAssembly assembly;
    bvtest::MemberRef<bvtest::IProbeSource> board;
    bvtest::MemberRef<bvtest::IProbeSink> corrections;
};

std::uint32_t firstWord(bvtest::ProbePacket const& packet)
{
    std::uint32_t word = 0;
    std::memcpy(&word, packet.data.data(), sizeof(word));
    return word;
}

// One correction per interval, carrying 0x10000 minus the VCXO value: a
// buffer 1 ms too full asks for 0x8000 + 510.
TEST_F(ClockControlTest, AnswersEachIntervalWithACorrection)
{
    for (std::uint64_t second = 0; second <= 10; ++second)
        send(second, 1000);
    ASSERT_EQ(2, corrections->ReceivedCount());
    std::vector<bvtest::ProbePacket> const seen = corrections->Received();
    for (bvtest::ProbePacket const& packet : seen)
        ASSERT_EQ(4u, packet.data.size());
    EXPECT_EQ(0x10000u - (0x8000u + 510), firstWord(seen[0]));
    EXPECT_EQ(0x10000u - (0x8000u + 520), firstWord(seen[1]));
}

TEST_F(ClockControlTest, IgnoresOtherPackets)
{
    for (std::uint64_t second = 0; second <= 5; ++second) {
        send(second, 1000, 0x20600);
        send(second, 1000, FID_CLOCK_INFO, sizeof(ClockInfo) - 1);
    }
    EXPECT_EQ(0, corrections->ReceivedCount());
}

TEST_F(ClockControlTest, RestartForgetsTheIntegral)
{
    for (std::uint64_t second = 0; second <= 5; ++second)
        send(second, 1000);
    ASSERT_EQ(BV_OK, assembly.stop());
    ASSERT_EQ(BV_OK, assembly.start());
    for (std::uint64_t second = 6; second <= 11; ++second)
        send(second, 0);
    ASSERT_EQ(2, corrections->ReceivedCount());
    EXPECT_EQ(0x8000u, firstWord(corrections->Received()[1]));
}

// The board takes its clock-information packets from this component's pool,
// asking for it on the pin its link is wired to.
TEST_F(ClockControlTest, OffersItsPoolToTheBoard)
{
    EXPECT_FALSE(assembly.holdPool("Clock Control", 1).empty());
}

} // namespace
