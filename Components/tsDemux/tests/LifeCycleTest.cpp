/*
 * Runs the tsDemux library through initialize, start, stop and uninitialize once for each case the
 * shared life-cycle helper builds from the library's directory and its demuxer class, naming each
 * test with the helper's own naming function.
 */
#include <gtest/gtest.h>

#include "bvtest/LifeCycle.h"

namespace {

class TsDemuxLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(TsDemuxLifeCycle, GoesThroughInitializeStartStopUnInitialize)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(LibTsDemux, TsDemuxLifeCycle,
                         testing::ValuesIn(bvtest::lifeCycleCases("tsDemux", TSDEMUX_DIR,
                                                                  {"CID_mp2dmuxStreamDemuxer"})),
                         bvtest::lifeCycleName);

} // namespace
