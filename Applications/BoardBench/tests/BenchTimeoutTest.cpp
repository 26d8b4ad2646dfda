// The DMA tests wait at most a second for a transfer's interrupt; a
// transfer the FPGA never ends fails its loop and leaves nothing behind.

#include "BenchLibFixture.h"

namespace {

using benchtest::BenchLibTest;

TEST_F(BenchLibTest, ATransferThatNeverEndsFailsItsLoopAfterASecond)
{
    using Test = int (*)(ITraceChannel*, CMetaString*, void*, unsigned, unsigned, bool);
    for (Test test : {DmaCheckerTest, DmaFeederTest}) {
        m_message.clear();
        fpga().setWithholdCompletions(true);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(test(&m_channel, &m_message, m_handle, 64, 3, true), 1);
        const auto waited = std::chrono::steady_clock::now() - begin;
        fpga().setWithholdCompletions(false);
        EXPECT_EQ(text(), "Block size: 64\nNumber of loops: 3\nERROR: Loop 1, error at "
                          "Semaphore_Wait()\n");
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_EQ(fpga().completedTransfers(), 0u);
    }
}

}  // namespace
