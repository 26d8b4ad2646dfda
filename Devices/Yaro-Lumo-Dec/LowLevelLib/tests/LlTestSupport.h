#pragma once

// What the low-level library's tests share: a trace channel that records,
// and a fixture that installs a simulated board and closes the process's
// board context again after each test.

#include "LowLevelLib.h"

#include "bv/ITraceChannel.h"
#include "bvtest/RecordingTraceChannel.h"
#include "simboard/SimBoard.h"

#include <gtest/gtest.h>

#include <string>

namespace lltest {

// The board library logs on module 3.
class RecordingChannel : public RecordingTraceChannel
{
public:
    bool logged(unsigned char level, const std::string& text) const
    {
        for (const Record& record : records()) {
            if (record.level == level && record.module == 3 && record.text == text)
                return true;
        }
        return false;
    }
};

class BoardFixture : public ::testing::Test
{
protected:
    explicit BoardFixture(simboard::SimBoardConfig config = {}) : m_board(std::move(config)) {}

    void SetUp() override { ASSERT_TRUE(m_board.install()); }

    void TearDown() override
    {
        // The context is process-wide: leave it closed for the next test.
        if (m_handle)
            while (LL_CloseBoard(m_handle) == 0) {
            }
    }

    // Opens with reset and no automation, as the bench program does.
    void open(ITraceChannel* channel = nullptr)
    {
        ASSERT_EQ(LL_OpenBoard(0, 0, channel, 1, 0, &m_handle), 0);
    }

    simboard::SimFpga& fpga() { return m_board.fpga(); }

    simboard::SimBoard m_board;
    void* m_handle = nullptr;
};

}  // namespace lltest
