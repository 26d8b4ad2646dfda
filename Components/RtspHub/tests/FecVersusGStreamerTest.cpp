// The recovery table: for random loss of 1, 5 and 10 % and for bursts, in
// 5x5 and 10x10 matrices, our recovery gets back at least what GStreamer's
// rtpst2022-1-fecdec gets back from the same datagrams, and never delivers
// a packet it neither received nor could rebuild.

#include <gtest/gtest.h>

#include "FecLossPattern.h"

namespace {

constexpr int kPackets = 4000;

class RecoveryTable : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

}  // namespace

TEST_P(RecoveryTable, OursRecoversAtLeastWhatGStreamerRecovers)
{
    int const size = std::get<0>(GetParam());
    int const kind = std::get<1>(GetParam());
    fecpattern::Stream const stream = fecpattern::makeStream(kPackets, size, kind, 7u + size * 10 + kind);
    ASSERT_GT(stream.lost, 0);
    RtpBufferPool pool(4096);
    int const ours = fecpattern::runOurs(stream, pool);
    std::string const directory = fecpattern::scratchDirectory();
    ASSERT_FALSE(directory.empty());
    fecpattern::GstResult const gst = fecpattern::runGStreamer(stream, directory);
    std::system(("rm -rf " + directory).c_str());
    ASSERT_GE(gst.delivered, 0) << "GStreamer's decoder did not run";
    int const received = kPackets - stream.lost;
    EXPECT_LE(ours, kPackets);
    EXPECT_GE(ours, gst.delivered) << "lost " << stream.lost << ", ours rebuilt " << ours - received
                                    << ", GStreamer rebuilt " << gst.delivered - received;
    if (kind == 0) {
        EXPECT_EQ(ours, kPackets) << "1 % random loss is all single losses in a row or column";
    }
}

INSTANTIATE_TEST_SUITE_P(MatricesAndLoss, RecoveryTable,
                         ::testing::Combine(::testing::Values(5, 10), ::testing::Range(0, 4)));
