#pragma once

// What the output modules' tests share: a board opened through the module
// library on the simulated board, optionally of the first generation (its
// serial starts with a letter from A to F, which fits the module-1 cable
// driver), and the FPGA register writes a call made.

#include "LlTestSupport.h"
#include "ModuleLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mltest {

inline simboard::SimBoardConfig firstGeneration(simboard::SimBoardConfig config = {})
{
    config.identity.boardSerial = "C1000001";
    return config;
}

class OutputsFixture : public lltest::BoardFixture
{
protected:
    explicit OutputsFixture(simboard::SimBoardConfig config = {})
        : BoardFixture(std::move(config))
    {
    }

    void SetUp() override
    {
        BoardFixture::SetUp();
        ASSERT_EQ(ML_Board_Open(0, 0, &m_channel, 1, 0, &m_handle), 0);
        fpga().clearLog();
        m_board.clearI2cTransfers();
        m_channel.clear();
    }

    // The register writes logged since the last clearLog(), in order, at
    // addresses in [begin, end).
    std::vector<std::pair<uint32_t, uint32_t>> writes(uint32_t begin, uint32_t end)
    {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const simboard::FpgaLogEntry& entry : fpga().log()) {
            if (entry.kind == simboard::FpgaLogEntry::Kind::Register && entry.address >= begin &&
                entry.address < end)
                found.emplace_back(entry.address, entry.value);
        }
        return found;
    }

    // The I2C writes since the last clearI2cTransfers(): {register, value}.
    std::vector<std::pair<unsigned, unsigned>> i2cWrites(simboard::I2cAddress device)
    {
        std::vector<std::pair<unsigned, unsigned>> found;
        for (const simboard::I2cTransferRecord& transfer : m_board.i2cTransfers()) {
            if (transfer.bus != device.bus || transfer.messages.size() != 1)
                continue;
            const simboard::I2cMessageRecord& message = transfer.messages[0];
            if (message.address == device.address && message.flags == 0 &&
                message.data.size() == 2)
                found.emplace_back(message.data[0], message.data[1]);
        }
        return found;
    }

    lltest::RecordingChannel m_channel;
};

}  // namespace mltest
