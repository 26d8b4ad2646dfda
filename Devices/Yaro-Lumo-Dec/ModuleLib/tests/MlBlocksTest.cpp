// The module library's register blocks on the simulated FPGA: versions,
// audio, DVB-ASI, frame buffers and the splash transfer, the H.264
// microcode, ancillary inserters, genlock and LEDs.

#include "LlTestSupport.h"
#include "ModuleLib.h"

#include "MetaSemaphore.h"
#include "MetaString.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class MlBlocksTest : public lltest::BoardFixture
{
protected:
    explicit MlBlocksTest(simboard::SimBoardConfig config = {}) : BoardFixture(std::move(config)) {}

    void SetUp() override
    {
        BoardFixture::SetUp();
        // Every test body relies on m_handle from this open; a nonzero result ends SetUp before
        // the body runs.
        ASSERT_EQ(ML_Board_Open(0, 0, nullptr, 1, 0, &m_handle), 0);
    }
};

TEST_F(MlBlocksTest, VersionsAreFormattedFromTheBoard)
{
    CMetaString text;
    ASSERT_EQ(ML_Board_GetVersionFpga(m_handle, &text), 0);
    EXPECT_STREQ(text.charArray(), "1.2.3.4");
    fpga().setReg(4, 0xFFFFFFFF);
    EXPECT_EQ(ML_Board_GetVersionFpga(m_handle, &text), 1);
    // A null string pointer is accepted and answered with 0; with a string, the PCB version comes
    // back as eight characters.
    EXPECT_EQ(ML_Board_GetVersionPcb(m_handle, nullptr), 0);
    ASSERT_EQ(ML_Board_GetVersionPcb(m_handle, &text), 0);
    EXPECT_EQ(std::string(text.charArray()).size(), 8u);
}

TEST_F(MlBlocksTest, OpenAndCloseKeepTheTraceChannelForTheOutputModules)
{
    lltest::RecordingChannel channel;
    void* second = nullptr;
    // A second open on the same board with a recording channel publishes that channel in
    // g_ML_BvTraceChannel, and closing that handle sets the global back to null.
    ASSERT_EQ(ML_Board_Open(0, 0, &channel, 0, 0, &second), 0);
    EXPECT_EQ(g_ML_BvTraceChannel, &channel);
    ASSERT_EQ(ML_Board_Close(second), 0);
    EXPECT_EQ(g_ML_BvTraceChannel, nullptr);
    // The board keeps the channel until its last close, before the channel goes.
    ASSERT_EQ(ML_Board_Close(m_handle), 0);
    // m_handle is already closed here, so it is cleared and not used again.
    m_handle = nullptr;
}

TEST_F(MlBlocksTest, AudioClockFrequencyDrivesTwoGpios)
{
    // Each supported frequency sets the two audio-clock GPIOs as a pair: FREQ_2 gives 0 and 1,
    // FREQ_1 gives 1 and 0. value_or(-1) makes a GPIO that was never driven fail the check instead
    // of reading as 0.
    ASSERT_EQ(ML_Board_SetAudioClockFreq(m_handle, AUDIO_CLOCK_FREQ_2), 0);
    EXPECT_EQ(m_board.gpio(simboard::kGpioAudioClock0).value_or(-1), 0);
    EXPECT_EQ(m_board.gpio(simboard::kGpioAudioClock1).value_or(-1), 1);
    ASSERT_EQ(ML_Board_SetAudioClockFreq(m_handle, AUDIO_CLOCK_FREQ_1), 0);
    EXPECT_EQ(m_board.gpio(simboard::kGpioAudioClock0).value_or(-1), 1);
    EXPECT_EQ(m_board.gpio(simboard::kGpioAudioClock1).value_or(-1), 0);
    // 4 is not one of the accepted frequencies and is refused with 1.
    EXPECT_EQ(ML_Board_SetAudioClockFreq(m_handle, 4), 1);
}

TEST_F(MlBlocksTest, AudioAndDvbAsiRegisters)
{
    ASSERT_EQ(ML_FpgaAudio_SetOutput(m_handle, 1, 3, 1, 2), 0);
    EXPECT_EQ(reg(0x15000), 0x211u);
    // A first argument of 2 or a last argument of 4 is refused.
    EXPECT_EQ(ML_FpgaAudio_SetOutput(m_handle, 2, 0, 0, 0), 1);
    EXPECT_EQ(ML_FpgaAudio_SetOutput(m_handle, 0, 0, 0, 4), 1);
    ASSERT_EQ(ML_FpgaAudio_StartBuffer(m_handle, 1, 18, 180, 1), 0);
    // The buffer start writes its fourth argument, 180, to 0x1F014, and the control word at
    // 0x1F000 holds the same 0x211 as the output register.
    EXPECT_EQ(reg(0x1F014), 180u);
    EXPECT_EQ(reg(0x1F000), 0x211u);
    fpga().setReg(0x1300C, 0xFFFF);
    unsigned level = 0;
    ASSERT_EQ(ML_FpgaAudio_GetBufferLevel(m_handle, 0, &level), 0);
    // The level comes from 0x1300C masked to 13 bits, so 0xFFFF reads back as 0x1FFF.
    EXPECT_EQ(level, 0x1FFFu);
    ASSERT_EQ(ML_FpgaAudio_SetRouting(m_handle, 3, 0x55), 0);
    EXPECT_EQ(reg(0x1600C), 0x55u);
    // Routing indices up to 3 are accepted; 4 is refused.
    EXPECT_EQ(ML_FpgaAudio_SetRouting(m_handle, 4, 0), 1);

    ASSERT_EQ(ML_FpgaDvb_Enable(m_handle, 0), 0);
    EXPECT_EQ(reg(0x2E000), 0x2000007u);
    // While the PID filter is off, CheckPidFilter answers 1 and SetStreamPid refuses. Enabling the
    // filter turns both around.
    EXPECT_EQ(ML_FpgaDvb_CheckPidFilter(m_handle), 1);
    EXPECT_EQ(ML_FpgaDvb_SetStreamPid(m_handle, 0, 0x100), 1);  // filter off
    ASSERT_EQ(ML_FpgaDvb_EnablePidFilter(m_handle, 1), 0);
    EXPECT_EQ(ML_FpgaDvb_CheckPidFilter(m_handle), 0);
    fpga().setReg(0x2D010, 0x00001234);
    // The PID is masked to 13 bits and placed in the upper half of 0x2D010, while the 0x1234
    // preset in the lower half stays. So 0xFFFF becomes 0x1FFF, giving 0x1FFF1234. Index 4 is past
    // the last slot and is refused.
    ASSERT_EQ(ML_FpgaDvb_SetStreamPid(m_handle, 3, 0xFFFF), 0);
    EXPECT_EQ(reg(0x2D010), 0x1FFF1234u);
    EXPECT_EQ(ML_FpgaDvb_SetStreamPid(m_handle, 4, 1), 1);
    EXPECT_EQ(ML_FpgaDvb_CheckSignal(m_handle), 1);
    // 376 bytes of 0x47 make two 188-byte transport packets. Once they are fed, CheckSignal
    // answers 0 and both packets count as buffered.
    fpga().feedDvbAsi(std::vector<uint8_t>(376, 0x47));
    EXPECT_EQ(ML_FpgaDvb_CheckSignal(m_handle), 0);
    EXPECT_EQ(ML_FpgaDvb_GetBufferedBytes(m_handle), 376u);
    // A count of 0x1000000 is refused, while pushing 188 takes one packet and leaves the other
    // buffered.
    EXPECT_EQ(ML_FpgaDvb_PushBufferedData(m_handle, 0x1000000), 1);
    ASSERT_EQ(ML_FpgaDvb_PushBufferedData(m_handle, 188), 0);
    EXPECT_EQ(ML_FpgaDvb_GetBufferedBytes(m_handle), 188u);
    fpga().addDvbAsiLost(3);
    // GetStatus reports the three packets the simulator marked as lost.
    EXPECT_EQ(ML_FpgaDvb_GetStatus(m_handle), 3u);
}

TEST_F(MlBlocksTest, FrameBuffersStopFreezeAndReportStuck)
{
    // For 1080i50 on the HD port each field is 540 lines. 0x10008 carries the width 1920 in its
    // low half and 540 in its high half, and 0x1B550000 lands in 0x10004.
    ASSERT_EQ(ML_FpgaFrameBuf_Configure(m_handle, VIDEO_OUT_PORT_HD, VIDEO_OUT_FORMAT_1080I50, 0, 1),
              0);
    EXPECT_EQ(reg(0x10008), 1920u | 540u << 16);
    EXPECT_EQ(reg(0x1000C), 540u | 2u << 16);
    EXPECT_EQ(reg(0x10034), 500u << 16 | 400);
    EXPECT_EQ(reg(0x10004), 0x1B550000u);
    EXPECT_EQ(reg(0x10000), 0x13u);
    ASSERT_EQ(ML_FpgaFrameBuf_Configure(m_handle, VIDEO_OUT_PORT_SD, VIDEO_OUT_FORMAT_PAL, 1, 0), 0);
    // PAL on the SD port gives 288 field lines (576 / 2) in the low half of 0x1900C.
    EXPECT_EQ(reg(0x19000), 0x303u);
    EXPECT_EQ(reg(0x1900C), 288u | 1u << 16);

    // FreezeAll clears bit 1 of 0x10000. RestartAll(1) sets bit 0 again and writes 500 into the
    // upper half of 0x19034, with a zero lower half.
    ASSERT_EQ(ML_FpgaFrameBuf_FreezeAll(m_handle), 0);
    EXPECT_EQ(reg(0x10000) & 2, 0u);
    ASSERT_EQ(ML_FpgaFrameBuf_RestartAll(m_handle, 1), 0);
    EXPECT_EQ(reg(0x19034), 500u << 16);
    EXPECT_EQ(reg(0x10000) & 1, 1u);

    // CheckLocked answers 1 while the simulated buffers run and 0 once they are marked stuck.
    EXPECT_EQ(ML_FpgaFrameBuf_CheckLocked(m_handle), 1);
    fpga().setFrameBufferStuck(true);
    EXPECT_EQ(ML_FpgaFrameBuf_CheckLocked(m_handle), 0);
    // A read that fails never looks stuck.
    fpga().failRequest(yarolumo::kIoctlReadRegister, EIO);
    EXPECT_EQ(ML_FpgaFrameBuf_CheckLocked(m_handle), 1);
    // StopAll answers 1 while the same read failure is injected.
    EXPECT_EQ(ML_FpgaFrameBuf_StopAll(m_handle), 1);
}

TEST_F(MlBlocksTest, OutputDelayIsCappedAt199Milliseconds)
{
    // 250 ms is cut to 199: 199 × 84000 = 16716000, masked to 24 bits and shifted above the low
    // byte 0x11. For 10 ms the value is 10 × 84000 = 840000, plus 58800 for these arguments. A
    // second argument of 3 is refused.
    ASSERT_EQ(ML_FpgaVideoOut_SetDelay(m_handle, 1, 2, 250), 0);
    EXPECT_EQ(reg(0x32000), 0x11u | (16716000u & 0xFFFFFF) << 8);
    ASSERT_EQ(ML_FpgaVideoOut_SetDelay(m_handle, 0, 1, 10), 0);
    EXPECT_EQ(reg(0x33000), 1u | (840000u + 58800u) << 8);
    EXPECT_EQ(ML_FpgaVideoOut_SetDelay(m_handle, 0, 3, 10), 1);
}

TEST_F(MlBlocksTest, SplashPictureLandsByteExactInFrameMemory)
{
    // The allocator is created on the heap and released with Release only after
    // ML_Dma_DetachAllocator has taken it off the DDR channel.
    auto* allocator = new CStreamPacketAllocator("ddr", 0, 0);
    ASSERT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_DDR, allocator), 0);
    const unsigned width = 160, height = 120;
    const std::vector<uint8_t> picture = lltest::pattern(width * height * 3, 7);
    IStreamPacket* packet = nullptr;
    ASSERT_EQ(allocator->getFreePacket(&packet), 0);
    unsigned char* data = nullptr;
    packet->getPointer(&data);
    std::copy(picture.begin(), picture.end(), data);
    uintptr_t record = 0;
    // The ML_ATTR_DMA_BUFFER attribute holds the address of the packet's DMA buffer record. Its
    // stream, address and reserved fields are copied into the transfer request.
    packet->getAttribute(ML_ATTR_DMA_BUFFER, &record);
    const auto* buffer = reinterpret_cast<const _DMA_BUFFER_DESC*>(record);

    // The picture is 160 × 120 × 3 = 57600 bytes, sent as one transfer.
    ASSERT_EQ(ML_FpgaFrameBuf_SplashScreenInit(m_handle, VIDEO_OUT_PORT_HD, 16, width, height), 0);
    _DMA_DEC_REQ_DESC request{};
    request.stream = buffer->stream;
    request.address = buffer->address;
    request.reserved = buffer->reserved;
    request.length = uint32_t(picture.size());
    request.direction = yarolumo::kDmaHostToFpga;
    ASSERT_EQ(LL_DdrDmaStart(m_handle, &request), 0);
    // SplashScreenWait answers 0 after the transfer started above. Frame memory from 0x1B550000,
    // the address FrameBuffersStopFreezeAndReportStuck sees in 0x10004, then holds the exact
    // bytes.
    EXPECT_EQ(ML_FpgaFrameBuf_SplashScreenWait(m_handle), 0);
    EXPECT_EQ(fpga().frameMemory(0x1B550000, uint32_t(picture.size())), picture);
    packet->Release();
    // The packet is released first, then the channel is detached, and only then is the allocator
    // released.
    ASSERT_EQ(ML_Dma_DetachAllocator(m_handle, ML_DMA_KIND_DDR), 0);
    allocator->Release();

    // 4 × 3 × 3 = 36 bytes is under 48 and refused.
    EXPECT_EQ(ML_FpgaFrameBuf_SplashScreenInit(m_handle, VIDEO_OUT_PORT_SD, 3, 4, 3), 1);  // < 48 bytes
    ASSERT_EQ(ML_FpgaFrameBuf_SplashScreenInit(m_handle, VIDEO_OUT_PORT_SD, 3, 720, 576), 0);
    // Slot 3 of the SD port lands at 0x1A000000 + 3 × 0x140000.
    EXPECT_EQ(reg(0x9004), 0x1A000000u + 3 * 0x140000);
    // No transfer has been started since this Init, so Wait answers 1.
    EXPECT_EQ(ML_FpgaFrameBuf_SplashScreenWait(m_handle), 1);  // nothing sent
}

TEST_F(MlBlocksTest, TimecodeAfdAndCaptionInserters)
{
    const ML_TIMECODE time{12, 34, 56, 24};
    ASSERT_EQ(ML_SdiOut_TimecodeConfigure(m_handle, 1, VIDEO_OUT_FORMAT_1080I59, 1, -1, -1, &time),
              0);
    EXPECT_EQ(reg(0x24008), 0x12695A4u);
    simboard::SimAncInserterView view = fpga().ancInserters(1);
    EXPECT_TRUE(view.timecodeEnabled);
    EXPECT_TRUE(view.timecodeRunning);
    EXPECT_EQ(view.timecodeLine, 9u);
    EXPECT_EQ(view.timecodeLine2, 571u);
    EXPECT_EQ(view.timecodeStandard, 3u);
    // Hours, minutes and seconds read back as 12, 34 and 56.
    EXPECT_EQ(view.hours * 10000 + view.minutes * 100 + view.seconds, 123456u);
    EXPECT_EQ(view.frames, 24u);
    // fractional, high rate, rate family 2, interlaced
    EXPECT_EQ(view.timecodeControl, 1u | 1 << 1 | 1 << 2 | 2 << 3 | 1 << 5);

    ASSERT_EQ(ML_SdiOut_TimecodeConfigure(m_handle, 0, VIDEO_OUT_FORMAT_PAL, 2, 15, -1, nullptr), 0);
    view = fpga().ancInserters(0);
    EXPECT_TRUE(view.timecodePassThrough);
    EXPECT_FALSE(view.timecodeRunning);
    EXPECT_EQ(view.timecodeLine, 15u);
    EXPECT_EQ(view.timecodeLine2, 322u);
    EXPECT_EQ(view.timecodeStandard, 1u);
    EXPECT_EQ(ML_SdiOut_TimecodeConfigure(m_handle, 0, 47, 1, -1, -1, nullptr), 1);

    ASSERT_EQ(ML_SdiOut_AfdConfigure(m_handle, 1, VIDEO_OUT_FORMAT_1080P25, 1, -1, -1, 9), 0);
    view = fpga().ancInserters(1);
    EXPECT_TRUE(view.afdEnabled);
    EXPECT_EQ(view.afdLine, 11u);
    EXPECT_EQ(view.afdCode, 9u);
    EXPECT_TRUE(view.afdHd);
    EXPECT_EQ(ML_SdiOut_AfdConfigure(m_handle, 1, VIDEO_OUT_FORMAT_1080P25, 1, -1, -1, 16), 1);

    // CaptionCheckBoth answers 0 only once captions run on both ports. It answers 1 before any
    // configure and 1 again with only port 1 running.
    EXPECT_EQ(ML_SdiOut_CaptionCheckBoth(m_handle), 1);
    ASSERT_EQ(ML_SdiOut_CaptionConfigure(m_handle, 1, VIDEO_OUT_FORMAT_1080P29, 1, -1, -1), 0);
    EXPECT_EQ(ML_SdiOut_CaptionCheckBoth(m_handle), 1);  // only one port running
    ASSERT_EQ(ML_SdiOut_CaptionConfigure(m_handle, 0, VIDEO_OUT_FORMAT_NTSC, 1, -1, 284), 0);
    EXPECT_EQ(ML_SdiOut_CaptionCheckBoth(m_handle), 0);
    view = fpga().ancInserters(0);
    EXPECT_EQ(view.captionLine, 14u);
    EXPECT_EQ(view.captionLine2, 284u);
    EXPECT_EQ(view.captionHalfFrame, 1501u);
    ASSERT_EQ(ML_SdiOut_CaptionConfigure(m_handle, 0, VIDEO_OUT_FORMAT_NTSC, 0, -1, -1), 0);
    EXPECT_FALSE(fpga().ancInserters(0).captionRunning);
}

TEST_F(MlBlocksTest, GenlockStatesFollowTheLock)
{
    ML_GENLOCK_STATUS status{};
    // With genlock never enabled, word 0 holds ML_GENLOCK_DISABLED.
    ASSERT_EQ(ML_Genlock_GetStatus(m_handle, &status), 0);
    EXPECT_EQ(status.words[0], unsigned(ML_GENLOCK_DISABLED));
    ASSERT_EQ(ML_Genlock_Enable(m_handle), 0);
    // Enable sends the driver four bytes with only the first set to 1.
    EXPECT_EQ(fpga().lastWrite(yarolumo::kIoctlSetGenlock), (std::vector<uint8_t>{1, 0, 0, 0}));
    // Each step sets the simulated lock flags and the state that word 0 must then show. After a
    // first lock, losing it gives LOST and regaining it gives RELOCKED, twice over.
    const struct {
        bool locked, relocked;
        ML_GENLOCK_STATE state;
    } steps[] = {
        {false, false, ML_GENLOCK_LOST},    {true, false, ML_GENLOCK_RELOCKED},
        {false, false, ML_GENLOCK_LOST},    {true, false, ML_GENLOCK_RELOCKED},
    };
    ASSERT_EQ(ML_Genlock_Disable(m_handle), 0);
    ASSERT_EQ(ML_Genlock_Enable(m_handle), 0);
    fpga().setGenlockStatus(true, false);
    ASSERT_EQ(ML_Genlock_GetStatus(m_handle, &status), 0);
    EXPECT_EQ(status.words[0], unsigned(ML_GENLOCK_LOCKED));
    // The first lock after the enable reads as LOCKED.
    EXPECT_EQ(reg(0x31000) & 2, 2u);  // acknowledged
    for (const auto& step : steps) {
        fpga().setGenlockStatus(step.locked, step.relocked);
        // A null status pointer is accepted. Each step is polled once without a record and once
        // with one, and the second poll still shows the step's state.
        ASSERT_EQ(ML_Genlock_GetStatus(m_handle, nullptr), 0);
        ASSERT_EQ(ML_Genlock_GetStatus(m_handle, &status), 0);
        EXPECT_EQ(status.words[0], unsigned(step.state));
    }
    ASSERT_EQ(ML_Genlock_Disable(m_handle), 0);
    ASSERT_EQ(ML_Genlock_Enable(m_handle), 0);
    // A relocked flag seen together with lock reads as RELOCKED, even on the first poll after the
    // enable.
    fpga().setGenlockStatus(true, true);  // relocked reported while locked
    ASSERT_EQ(ML_Genlock_GetStatus(m_handle, &status), 0);
    EXPECT_EQ(status.words[0], unsigned(ML_GENLOCK_RELOCKED));
    ASSERT_EQ(ML_Genlock_Disable(m_handle), 0);
    // After Disable, the state is DISABLED again.
    ASSERT_EQ(ML_Genlock_GetStatus(m_handle, &status), 0);
    EXPECT_EQ(status.words[0], unsigned(ML_GENLOCK_DISABLED));
}

TEST_F(MlBlocksTest, LedsAreNamedAndDriven)
{
    CMetaString name;
    ASSERT_EQ(ML_Led_GetName(m_handle, FRONTPANEL_LED_ERROR, &name), 0);
    // The error LED's name is the fixed text shown; CTRL(4) and a null handle are both refused
    // with 1.
    EXPECT_STREQ(name.charArray(), "Red:   Error");
    EXPECT_EQ(ML_Led_GetName(m_handle, FRONTPANEL_LED_CTRL(4), &name), 1);
    EXPECT_EQ(ML_Led_GetName(nullptr, FRONTPANEL_LED_HD, &name), 1);
    // Status 1 turns the HD LED on and status 0 turns it off; a blink period of 500 puts the
    // decode LED in blinking mode.
    ASSERT_EQ(ML_Led_SetStatus(m_handle, FRONTPANEL_LED_HD, 1), 0);
    EXPECT_EQ(m_board.led(simboard::kLedHd).mode, simboard::LedMode::On);
    ASSERT_EQ(ML_Led_SetBlink(m_handle, FRONTPANEL_LED_DECODE, 500), 0);
    EXPECT_EQ(m_board.led(simboard::kLedDecode).mode, simboard::LedMode::Blinking);
    ASSERT_EQ(ML_Led_SetStatus(m_handle, FRONTPANEL_LED_HD, 0), 0);
    EXPECT_EQ(m_board.led(simboard::kLedHd).mode, simboard::LedMode::Off);
}

// A board whose H.264 core needs its microcode, with the files under a
// private root.
class MlMicrocodeTest : public MlBlocksTest
{
protected:
    // Revision 0x02030001 gives a board whose H.264 core starts held, and root points the
    // simulated file system at the temporary directory. writeMicrocode puts files under
    // lib/firmware/h264 there.
    static simboard::SimBoardConfig revised(const TempDirectory& root)
    {
        simboard::SimBoardConfig config;
        config.fpgaRevision = 0x02030001;
        config.root = root.path();
        return config;
    }
    MlMicrocodeTest() : MlBlocksTest(revised(m_root)) {}

    void writeMicrocode(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::create_directories(m_root.path("lib/firmware/h264"));
        std::ofstream(m_root.path("lib/firmware/h264/" + name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // This member is static because revised(m_root) runs in the initializer list, before
    // non-static members would be built. As a static it exists before any test, and it is shared
    // by every test of this fixture, so files written by one test can remain for the next.
    static TempDirectory m_root;
};

TempDirectory MlMicrocodeTest::m_root;

TEST_F(MlMicrocodeTest, UploadMakesTheHeldCoreRun)
{
    unsigned state = 0;
    ASSERT_EQ(ML_H264Dec_GetState(m_handle, &state), 0);
    EXPECT_EQ(state, unsigned(ML_H264_HELD));
    // Because m_root is shared, lib is removed first so the upload finds no files at all.
    std::filesystem::remove_all(m_root.path("lib"));
    EXPECT_EQ(ML_H264Dec_UploadMicrocode(m_handle), 1);  // no files

    // Each file's bytes become 32-bit little-endian words: 01 02 03 04 AA BB CC DD gives
    // 0x04030201 and 0xDDCCBBAA. The upload fails until both uc0_prog.bin and uc1_prog.bin exist.
    writeMicrocode("uc0_prog.bin", {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD});
    EXPECT_EQ(ML_H264Dec_UploadMicrocode(m_handle), 1);  // the second is missing
    writeMicrocode("uc1_prog.bin", {0x78, 0x56, 0x34, 0x12});
    ASSERT_EQ(ML_H264Dec_UploadMicrocode(m_handle), 0);
    EXPECT_EQ(fpga().h264Microcode(0), (std::vector<uint32_t>{0x04030201, 0xDDCCBBAA}));
    EXPECT_EQ(fpga().h264Microcode(1), (std::vector<uint32_t>{0x12345678}));
    ASSERT_EQ(ML_H264Dec_GetState(m_handle, &state), 0);
    // A successful upload moves the core from HELD to RUNNING.
    EXPECT_EQ(state, unsigned(ML_H264_RUNNING));
}

TEST_F(MlMicrocodeTest, AHeldCoreDecodesNothingUntilItsMicrocodeIsIn)
{
    CMetaSemaphore completions{255, 25, "h264", nullptr};
    const unsigned line = simboard::kDecoderDmaLines[ML_DMA_KIND_H264];
    // All interrupts are enabled and the H.264 DMA line is tied to the semaphore, so a finished
    // transfer makes wait return the line number; a timeout gives -1.
    ASSERT_EQ(ML_Board_SetInterrupts(m_handle, ~0ull), 0);
    ASSERT_EQ(ML_Board_SetSemaphore(m_handle, line, line, &completions), 0);
    auto* allocator = new CStreamPacketAllocator("h264", 0, 0);
    ASSERT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_H264, allocator), 0);
    ASSERT_EQ(LL_DecoderH264Start(m_handle), 0);
    // One picture's worth of stream through a pool packet, as the decoder
    // board sends it.
    auto sendPicture = [&](bool completes) {
        IStreamPacket* packet = nullptr;
        ASSERT_EQ(allocator->getFreePacket(&packet), 0);
        unsigned char* data = nullptr;
        packet->getPointer(&data);
        std::fill(data, data + 512, 0x42);
        uintptr_t record = 0;
        packet->getAttribute(ML_ATTR_DMA_BUFFER, &record);
        const auto* buffer = reinterpret_cast<const _DMA_BUFFER_DESC*>(record);
        _DMA_DEC_REQ_DESC request{};
        request.stream = buffer->stream;
        request.address = buffer->address;
        request.reserved = buffer->reserved;
        request.length = 512;
        request.direction = yarolumo::kDmaHostToFpga;
        // Each call fills 512 bytes of a pool packet and starts a video DMA of them. completes
        // chooses between a 5000 wait that must see the line and a 100 wait that must time out.
        ASSERT_EQ(LL_VideoDmaStart(m_handle, &request, 9000, 1), 0);
        EXPECT_EQ(completions.wait(completes ? 5000 : 100), completes ? int(line) : -1);
        packet->Release();
    };
    // A held core reads nothing: its request waits.
    sendPicture(false);
    EXPECT_EQ(fpga().decodedPictures(), 0u);
    // The held core leaves the first request pending and decodes nothing.
    EXPECT_EQ(fpga().pendingDecoderRequests(ML_DMA_KIND_H264), 1u);

    writeMicrocode("uc0_prog.bin", {1, 0, 0, 0});
    writeMicrocode("uc1_prog.bin", {2, 0, 0, 0});
    // Files holding one word each are enough for the upload to succeed.
    ASSERT_EQ(ML_H264Dec_UploadMicrocode(m_handle), 0);
    // Released, it takes the waiting request first.
    EXPECT_EQ(completions.wait(5000), int(line));
    sendPicture(true);
    // Both the waiting picture and the new one are decoded.
    EXPECT_EQ(fpga().decodedPictures(), 2u);
    ASSERT_EQ(ML_Dma_DetachAllocator(m_handle, ML_DMA_KIND_H264), 0);
    allocator->Release();
}

TEST_F(MlBlocksTest, OlderFpgasNeedNoMicrocode)
{
    // 0x02020000 in register 4 makes an older FPGA. The log is cleared so the check below sees
    // only what GetState does.
    fpga().setReg(4, 0x02020000);
    fpga().clearLog();
    unsigned state = 5;
    ASSERT_EQ(ML_H264Dec_GetState(m_handle, &state), 0);
    EXPECT_EQ(state, unsigned(ML_H264_NO_MICROCODE));
    EXPECT_TRUE(fpga().log().empty());  // the core was not asked
    // A null state pointer is refused with 1.
    EXPECT_EQ(ML_H264Dec_GetState(m_handle, nullptr), 1);
}

TEST_F(MlBlocksTest, DecoderEnablesDriveReadiness)
{
    // CheckReady answers 1 until the decoder is enabled and 0 after, for H.264 and HEVC alike.
    EXPECT_EQ(ML_H264Dec_CheckReady(m_handle), 1);
    ASSERT_EQ(ML_H264Dec_Enable(m_handle, 1), 0);
    EXPECT_EQ(ML_H264Dec_CheckReady(m_handle), 0);
    EXPECT_EQ(ML_HevcDec_CheckReady(m_handle), 1);
    ASSERT_EQ(ML_HevcDec_Enable(m_handle, 1), 0);
    EXPECT_EQ(ML_HevcDec_CheckReady(m_handle), 0);
    ASSERT_EQ(ML_H264Dec_Enable(m_handle, 0), 0);
    EXPECT_EQ(reg(0x28), 1u);
    // 0x48 packs width 1280 in the low half and height 720 in the high half; 0x50 holds 0x0A in
    // each of its two low bytes, read back as luma and chroma depth 10.
    fpga().setHevcRegister(0x48, 1280 | 720 << 16);
    fpga().setHevcRegister(0x4C, 0x100);
    fpga().setHevcRegister(0x50, 0x0A0A);
    fpga().setHevcRegister(0x74, 0x100);
    ML_HEVC_STREAM_INFO info{};
    ASSERT_EQ(ML_HevcDec_GetStreamInfo(m_handle, &info), 0);
    EXPECT_EQ(info.width, 1280u);
    EXPECT_EQ(info.height, 720u);
    EXPECT_EQ(info.chroma, 2u);
    EXPECT_EQ(info.lumaDepth, 10u);
    EXPECT_EQ(info.chromaDepth, 10u);
    EXPECT_EQ(info.interlaced, 1u);
    // Flag value 2 shows as 0x10000 in HEVC register 40; 4 is refused.
    ASSERT_EQ(ML_HevcDec_SetByteFlag(m_handle, 2), 0);
    EXPECT_EQ(fpga().hevcRegister(40), 0x10000u);
    EXPECT_EQ(ML_HevcDec_SetByteFlag(m_handle, 4), 1);
}

}  // namespace
