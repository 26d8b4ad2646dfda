#pragma once

// What the tests of the bench's test library share: a simulated board under
// a scratch root with a versions file, opened as the bench opens it, a
// recording channel and the message text; every test must leave no DMA
// stream or buffer behind.

#include "BasicAppBoard.h"
#include "DmaTests.h"
#include "LlTestSupport.h"

#include "MetaString.h"
#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace benchtest {

// The scratch root exists before the board that is configured with it.
struct ScratchRoot {
    TempDirectory root;
};

inline simboard::SimBoardConfig boardIn(const TempDirectory& root)
{
    simboard::SimBoardConfig config;
    config.root = root.path();
    config.fpgaRevision = 0x02030405;
    return config;
}

class BenchLibTest : protected ScratchRoot, public lltest::BoardFixture
{
protected:
    BenchLibTest() : BoardFixture(boardIn(root)) {}

    void SetUp() override
    {
        BoardFixture::SetUp();
        std::filesystem::create_directories(root.path("etc"));
        root.write("etc/versions",
                   "TAG=bench\nSW_VERSION_MAJOR=2\nSW_VERSION_MIDDLE=5\nSW_VERSION_MINOR=11\n");
        ASSERT_EQ(Basicapp_BoardOpen(&m_channel, &m_message, &m_handle), 0);
        EXPECT_EQ(text(), "");
    }

    // Every test leaves no stream or buffer behind, whatever its result.
    void TearDown() override
    {
        EXPECT_EQ(fpga().streamCount(), 0u);
        EXPECT_EQ(fpga().bufferCount(), 0u);
        BoardFixture::TearDown();
    }

    std::string text() const { return m_message.charArray(); }

    // The module-1 lines at one level, in order.
    std::vector<std::string> traced(unsigned char level) const
    {
        std::vector<std::string> lines;
        for (const auto& record : m_channel.records()) {
            if (record.module == 1 && record.level == level)
                lines.push_back(record.text);
        }
        return lines;
    }

    static std::vector<uint8_t> patternBytes(uint32_t first, size_t words)
    {
        std::vector<uint8_t> bytes(words * 4);
        uint32_t value = first;
        for (size_t at = 0; at < words; ++at) {
            std::memcpy(&bytes[at * 4], &value, 4);
            value = DmaPattern_Next(value);
        }
        return bytes;
    }

    lltest::RecordingChannel m_channel;
    CMetaString m_message;
};

}  // namespace benchtest
