// The simulated decoders behind the video requests: lines for pictures,
// formats, the running H.264 core and errors, the driver statistics and the
// clock, as the decoder-board component reads them.

#include "LlTestSupport.h"

#include "MetaTime.h"

namespace {

using namespace yarolumo;
using lltest::Channel;

class LlDecoderModelTest : public lltest::DecoderDmaFixture
{
protected:
    void SetUp() override
    {
        DecoderDmaFixture::SetUp();
        for (unsigned line = 10; line <= 19; ++line)
            ASSERT_EQ(LL_SetSemaphore(m_handle, line, line, &m_decoder), 0);
    }

    // One video request with `length` bytes of elementary stream.
    int sendVideo(const Channel& channel, long long pts, bool h264, uint32_t length = 512)
    {
        const _DMA_BUFFER_DESC& buffer = channel.buffers[m_next++ % channel.buffers.size()];
        std::memset(data(buffer) + kVideoHeaderRoom, 0x42, length);
        _DMA_DEC_REQ_DESC desc = request(buffer, length);
        return LL_VideoDmaStart(m_handle, &desc, pts, h264 ? 1 : 0);
    }

    CMetaSemaphore m_decoder{255, 25, "decoder", nullptr};
    unsigned m_next = 0;
};

TEST_F(LlDecoderModelTest, HevcPicturesRaiseFormatAndPictureLinesAndFillTheStatistics)
{
    simboard::SimStreamFormat format;
    format.width = 3840;
    format.height = 2160;
    format.chroma = 3;
    format.lumaDepth = 10;
    format.chromaDepth = 10;
    format.frameDuration = 1800;
    fpga().setStreamFormat(format);
    const Channel& hevc = attach(4, 4);
    ASSERT_EQ(LL_DecoderHevcStart(m_handle), 0);

    ASSERT_EQ(sendVideo(hevc, 0x10000, false), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 2);  // the transfer first
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcFormat));
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcPicture));
    ASSERT_EQ(sendVideo(hevc, 0x10E10, false), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 2);
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcPicture));
    EXPECT_EQ(m_decoder.wait(50), -1);  // the format is told once

    _HEVC_DECDRV_STATISTISC statistics{};
    ASSERT_EQ(LL_GetDrvStatistics(m_handle, &statistics), 0);
    EXPECT_EQ(statistics.words[16 / 4], 0x10000u);  // first picture
    EXPECT_EQ(statistics.words[32 / 4], 0x10E10u);  // current picture
    EXPECT_EQ(statistics.words[28 / 4], 1800u);
    EXPECT_EQ(statistics.words[56 / 4], 3840u | 2160u << 16);
    EXPECT_EQ(statistics.words[60 / 4], 1u << 16);
    EXPECT_EQ(statistics.words[64 / 4], 10u | 10u << 8);
    unsigned size = 0;
    ASSERT_EQ(LL_HevcReadRegister(m_handle, 0x48, &size), 0);
    EXPECT_EQ(size, 3840u | 2160u << 16);
    EXPECT_EQ(fpga().decodedPictures(), 2u);
    _FB_CURRENT_SLOTS slots{};
    ASSERT_EQ(LL_GetFbCurrentSlots(m_handle, &slots), 0);
    EXPECT_EQ(slots.hd[0], 2);

    // The stream's time code comes with the clock of the last picture.
    fpga().setStreamTimecode(12, 34, 56, 0x98);
    unsigned stc = 0;
    ASSERT_EQ(LL_GetStc(m_handle, &stc), 0);
    _STREAM_TIMECODE timecode{};
    ASSERT_EQ(LL_GetStreamTimecode(m_handle, &timecode), 0);
    EXPECT_EQ(timecode.hours, 12);
    EXPECT_EQ(timecode.minutes, 34);
    EXPECT_EQ(timecode.seconds, 56);
    EXPECT_EQ(timecode.frames, 0x98);
    EXPECT_NE(timecode.stc, 0u);
    EXPECT_LE(timecode.stc, stc);
}

TEST_F(LlDecoderModelTest, TheH264CoreReportsRunningAndTakesRequestsWithoutTimeStamp)
{
    const Channel& h264 = attach(5, 2);
    ASSERT_EQ(LL_DecoderH264Start(m_handle), 0);
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineH264Running));
    ASSERT_EQ(sendVideo(h264, -1, true), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 3);
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineH264Format));
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineH264Picture));
    // An end-of-stream unit completes without a picture.
    const _DMA_BUFFER_DESC& buffer = h264.buffers[0];
    _DMA_DEC_REQ_DESC end = request(buffer, 100);
    end.flags = kDecReqEndOfStream;
    ASSERT_EQ(LL_VideoDmaStart(m_handle, &end, 5, 1), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 3);
    EXPECT_EQ(m_decoder.wait(50), -1);
    EXPECT_EQ(fpga().decodedPictures(), 1u);
}

TEST_F(LlDecoderModelTest, ACorruptedHeaderRaisesTheErrorLineInsteadOfAPicture)
{
    const Channel& hevc = attach(4, 2);
    ASSERT_EQ(LL_DecoderHevcStart(m_handle), 0);
    const _DMA_BUFFER_DESC& buffer = hevc.buffers[0];
    std::memset(data(buffer), 0, kVideoHeaderRoom);
    data(buffer)[10] = 0x77;  // neither a time-stamp header nor an empty one
    _DMA_DEC_REQ_DESC desc = request(buffer, kVideoHeaderRoom + 64);
    ASSERT_EQ(LL_DdrDmaStart(m_handle, &desc), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 2);
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcError));
    EXPECT_EQ(m_decoder.wait(50), -1);
    unsigned error = 0;
    ASSERT_EQ(LL_HevcReadRegister(m_handle, 0x6C, &error), 0);
    EXPECT_EQ(error & 0x10000, 0x10000u);
    EXPECT_EQ(fpga().decodedPictures(), 0u);

    // An injected error takes the next valid request too.
    fpga().injectDecoderError();
    ASSERT_EQ(sendVideo(hevc, 9000, false), 0);
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcError));
}

TEST_F(LlDecoderModelTest, DiscardStallAndStoppedCoresShowNoPictures)
{
    const Channel& hevc = attach(4, 2);
    // A core not started yet reads nothing: the request waits for it.
    ASSERT_EQ(sendVideo(hevc, 0, false), 0);
    EXPECT_EQ(m_semaphore.wait(50), -1);
    EXPECT_EQ(fpga().pendingDecoderRequests(4), 1u);

    // A discarding core reports the format but no picture.
    ASSERT_EQ(LL_DiscardVideo(m_handle, 1), 0);
    ASSERT_EQ(LL_DecoderHevcStart(m_handle), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 2);
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcFormat));
    EXPECT_EQ(m_decoder.wait(50), -1);

    // A stopped core keeps its requests waiting, a reset drops them.
    ASSERT_EQ(LL_DecoderHevcStop(m_handle, 0), 0);
    ASSERT_EQ(sendVideo(hevc, 0, false), 0);
    EXPECT_EQ(m_semaphore.wait(50), -1);
    ASSERT_EQ(LL_DecoderReset(m_handle), 0);
    EXPECT_EQ(fpga().pendingDecoderRequests(4), 0u);
    ASSERT_EQ(LL_DecoderHevcStart(m_handle), 0);
    EXPECT_EQ(m_semaphore.wait(50), -1);

    ASSERT_EQ(LL_DiscardVideo(m_handle, 0), 0);
    fpga().setDecoderStall(true);
    ASSERT_EQ(sendVideo(hevc, 0, false), 0);
    EXPECT_EQ(m_semaphore.wait(50), -1);
    EXPECT_EQ(fpga().pendingDecoderRequests(4), 1u);
    fpga().setDecoderStall(false);
    EXPECT_EQ(m_semaphore.wait(5000), 2);
    // The reset core tells the format again before its first picture.
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcFormat));
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcPicture));
}

// The core reads a request's bytes when the transfer runs: a buffer the
// program reused before then shows the core what it holds now.
TEST_F(LlDecoderModelTest, ABufferReusedBeforeItsTransferRanReachesTheCoreAsItIsThen)
{
    const Channel& hevc = attach(4, 2);
    ASSERT_EQ(LL_DecoderHevcStart(m_handle), 0);
    fpga().setWithholdKind(4, true);
    ASSERT_EQ(sendVideo(hevc, 9000, false), 0);
    data(hevc.buffers[0])[10] = 0x77;  // the stamp's room overwritten
    fpga().setWithholdKind(4, false);
    EXPECT_EQ(m_semaphore.wait(5000), 2);
    EXPECT_EQ(m_decoder.wait(5000), int(simboard::kLineHevcError));
    EXPECT_EQ(fpga().decodedPictures(), 0u);
}

TEST_F(LlDecoderModelTest, TheSystemTimeClockAdvancesAt90kHz)
{
    unsigned before = 0;
    unsigned after = 0;
    ASSERT_EQ(LL_GetStc(m_handle, &before), 0);
    metaSleep(20);
    ASSERT_EQ(LL_GetStc(m_handle, &after), 0);
    EXPECT_GE(after - before, 1800u);       // at least 20 ms
    EXPECT_LT(after - before, 90000u * 5);  // and not wildly more
}

}  // namespace
