#pragma once

// What the low-level library's tests share: a trace channel that records,
// and a fixture that installs a simulated board and closes the process's
// board context again after each test.

#include "LowLevelLib.h"

#include "MetaSemaphore.h"
#include "bv/ITraceChannel.h"
#include "bvtest/RecordingTraceChannel.h"
#include "simboard/SimBoard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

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

    // Closes every open of the board and checks that the simulator holds no
    // file, stream or buffer any more.
    void closeAndExpectIdle()
    {
        if (m_handle)
            while (LL_CloseBoard(m_handle) == 0) {
            }
        m_handle = nullptr;
        EXPECT_EQ(fpga().openFiles(), 0u);
        EXPECT_EQ(fpga().streamCount(), 0u);
        EXPECT_EQ(fpga().bufferCount(), 0u);
    }

    unsigned int reg(unsigned int address)
    {
        unsigned int value = 0;
        EXPECT_EQ(LL_FpgaReadRegister(m_handle, address, &value), 0);
        return value;
    }

    simboard::SimBoard m_board;
    void* m_handle = nullptr;
};

// The buffers of one DMA channel, taken as the module library attaches them.
struct Channel {
    unsigned kind = 0;
    unsigned stream = 0;
    std::vector<_DMA_BUFFER_DESC> buffers;
};

inline std::vector<uint8_t> pattern(size_t length, unsigned seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t at = 0; at < length; ++at)
        bytes[at] = static_cast<uint8_t>(at * 13 + seed);
    return bytes;
}

// A board opened with every interrupt enabled and the DMA completion lines
// (2 to 9) and the DVB-ASI data line bound to the slots of their number.
class DecoderDmaFixture : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        open();
        ASSERT_EQ(LL_FpgaSetGlobalInterrupt(m_handle, 1), 0);
        ASSERT_EQ(LL_FpgaSetInterruptMask(m_handle, ~0ull), 0);
        for (unsigned line = 2; line <= 9; ++line)
            ASSERT_EQ(LL_SetSemaphore(m_handle, line, line, &m_semaphore), 0);
        ASSERT_EQ(LL_SetSemaphore(m_handle, simboard::kLineDvbAsiData, 20, &m_semaphore), 0);
    }

    void TearDown() override
    {
        for (Channel& channel : m_channels)
            detach(channel);
        closeAndExpectIdle();
    }

    Channel& attach(unsigned kind, unsigned count)
    {
        Channel channel;
        channel.kind = kind;
        EXPECT_EQ(LL_DmaAllocateStream(m_handle, kind, &channel.stream), 0);
        for (unsigned i = 0; i < count; ++i) {
            _DMA_BUFFER_DESC buffer{};
            if (LL_DmaAllocateBuffer(m_handle, channel.stream, &buffer) != 0 ||
                LL_DmaGetBuffer(m_handle, channel.stream, &buffer) != 0) {
                ADD_FAILURE() << "buffer " << i << " of kind " << kind;
                break;
            }
            channel.buffers.push_back(buffer);
        }
        m_channels.push_back(std::move(channel));
        return m_channels.back();
    }

    void detach(Channel& channel)
    {
        for (_DMA_BUFFER_DESC& buffer : channel.buffers)
            EXPECT_EQ(LL_DmaFreeBuffer(m_handle, &buffer), 0);
        channel.buffers.clear();
        EXPECT_EQ(LL_DmaReleaseStream(m_handle, channel.stream), 0);
    }

    static uint8_t* data(const _DMA_BUFFER_DESC& buffer)
    {
        return reinterpret_cast<uint8_t*>(uintptr_t(buffer.address));
    }

    // Fills a request from the buffer as the components do.
    static _DMA_DEC_REQ_DESC request(const _DMA_BUFFER_DESC& buffer, uint32_t length,
                                     uint32_t direction = yarolumo::kDmaHostToFpga)
    {
        _DMA_DEC_REQ_DESC desc{};
        desc.stream = buffer.stream;
        desc.address = buffer.address;
        desc.reserved = buffer.reserved;
        desc.length = length;
        desc.direction = direction;
        return desc;
    }

    int send(const _DMA_BUFFER_DESC& buffer, const std::vector<uint8_t>& bytes)
    {
        std::memcpy(data(buffer), bytes.data(), bytes.size());
        _DMA_DEC_REQ_DESC desc = request(buffer, uint32_t(bytes.size()));
        return LL_DdrDmaStart(m_handle, &desc);
    }

    CMetaSemaphore m_semaphore{255, 25, "dma", nullptr};
    std::deque<Channel> m_channels;  // references to an element stay valid
};

}  // namespace lltest
