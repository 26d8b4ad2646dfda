// Opening and closing the board, registers, failing driver requests and
// interrupts reaching semaphore slots, on the simulated board.

#include "LlTestSupport.h"

#include "MetaSemaphore.h"

#include <functional>
#include <thread>

namespace {

using lltest::BoardFixture;
using lltest::RecordingChannel;
using namespace yarolumo;

class LlBoardTest : public BoardFixture
{
};

// Every open, with or without a channel, takes a reference on the stored channel; the 1 left at
// the end is the test's own reference. A second open returns the same handle and neither opens the
// file nor resets again. A close beyond the count fails with 1 and releases nothing.
TEST_F(LlBoardTest, OpensAreCountedAndOnlyTheLastCloseReleasesTheDevice)
{
    RecordingChannel channel;
    open(&channel);
    void* second = nullptr;
    ASSERT_EQ(LL_OpenBoard(0, 0, nullptr, 1, 0, &second), 0);
    EXPECT_EQ(second, m_handle);
    EXPECT_EQ(fpga().openFiles(), 1u);
    EXPECT_EQ(fpga().softResets(), 1u);  // only the first open touches the hardware
    EXPECT_EQ(channel.references(), 3u);

    EXPECT_EQ(LL_CloseBoard(m_handle), 0);
    EXPECT_EQ(fpga().openFiles(), 1u);
    EXPECT_EQ(LL_CloseBoard(m_handle), 0);
    EXPECT_EQ(fpga().openFiles(), 0u);
    EXPECT_EQ(channel.references(), 1u);
    EXPECT_EQ(LL_CloseBoard(m_handle), 1);
    EXPECT_EQ(channel.references(), 1u);
}

TEST_F(LlBoardTest, AChannelFirstGivenByALaterOpenIsReleasedAsOftenAsReferenced)
{
    RecordingChannel channel;
    open();
    void* second = nullptr;
    ASSERT_EQ(LL_OpenBoard(0, 0, &channel, 1, 0, &second), 0);
    // Both the open that supplied the channel and the later open without one take a reference.
    EXPECT_EQ(channel.references(), 2u);
    void* third = nullptr;
    ASSERT_EQ(LL_OpenBoard(0, 0, nullptr, 1, 0, &third), 0);
    EXPECT_EQ(channel.references(), 3u);

    // Three closes give back the two references the opens took, not three.
    EXPECT_EQ(LL_CloseBoard(m_handle), 0);
    EXPECT_EQ(channel.references(), 3u);
    EXPECT_EQ(LL_CloseBoard(m_handle), 0);
    EXPECT_EQ(channel.references(), 2u);
    EXPECT_EQ(LL_CloseBoard(m_handle), 0);
    EXPECT_EQ(channel.references(), 1u);
    EXPECT_EQ(fpga().openFiles(), 0u);
    EXPECT_EQ(LL_CloseBoard(m_handle), 1);
    EXPECT_EQ(channel.references(), 1u);
}

// This first open, given 0 as its fourth argument, does no soft reset. Revision ID 71 is the
// character code of 'G', and LL_GetPcbVersion reports that same 71.
TEST_F(LlBoardTest, FirstOpenReadsTheBoardAndSetsTheControlMode)
{
    RecordingChannel channel;
    ASSERT_EQ(LL_OpenBoard(0, 0, &channel, 0, 1, &m_handle), 0);
    EXPECT_EQ(fpga().softResets(), 0u);
    EXPECT_TRUE(channel.logged(1, "Board revision ID is 71 (G)"));
    EXPECT_TRUE(channel.logged(1, "FPGA revision 1.2.3.4"));
    // Automation on is the driver's manual control off.
    EXPECT_EQ(fpga().lastWrite(kIoctlSetManualControl), (std::vector<uint8_t>{0, 0, 0, 0}));
    unsigned int pcb = 0;
    SDI_SPI_MODULE module = SDI_SPI_MODULE_0;
    EXPECT_EQ(LL_GetPcbVersion(m_handle, &pcb), 0);
    EXPECT_EQ(pcb, unsigned('G'));
    EXPECT_EQ(LL_GetSdiModule(m_handle, &module), 0);
    EXPECT_EQ(module, SDI_SPI_MODULE_2);

    ASSERT_EQ(LL_CloseBoard(m_handle), 0);
    m_handle = nullptr;
    // The last close hands DMA and interrupts back to the driver.
    EXPECT_EQ(fpga().lastWrite(kIoctlSetManualControl), (std::vector<uint8_t>{1, 0, 0, 0}));
}

// A later open with a different index or a different automation setting fails with 1, leaves its
// out pointer null and adds no count. After the last close, an open with a null out pointer fails
// too.
TEST_F(LlBoardTest, ALaterOpenMustMatchIndexAndControlMode)
{
    open();
    struct Case {
        unsigned index;
        unsigned automation;
    };
    for (const Case& mismatch : {Case{1, 0}, Case{0, 1}}) {
        void* other = nullptr;
        EXPECT_EQ(LL_OpenBoard(mismatch.index, 0, nullptr, 0, mismatch.automation, &other), 1);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(LL_CloseBoard(m_handle), 0);  // one close is enough: the failures took nothing
    EXPECT_EQ(fpga().openFiles(), 0u);
    EXPECT_EQ(LL_OpenBoard(0, 0, nullptr, 0, 0, nullptr), 1);
}

// A failing register read makes the open fail and roll back: the file is closed, the channel
// reference is returned and both errors are logged at level 4. Passing 0 to failRequest removes
// the fault.
TEST_F(LlBoardTest, AFailingDriverRequestDuringOpenClosesEverythingAgain)
{
    RecordingChannel channel;
    fpga().failRequest(kIoctlReadRegister, EIO);
    EXPECT_EQ(LL_OpenBoard(0, 0, &channel, 0, 0, &m_handle), 1);
    EXPECT_EQ(fpga().openFiles(), 0u);
    EXPECT_EQ(channel.references(), 1u);
    EXPECT_TRUE(channel.logged(4, "Could not get FPGA revision"));
    EXPECT_TRUE(channel.logged(4, "Could not open FPGA"));
    EXPECT_EQ(LL_CloseBoard(m_handle), 1);

    fpga().failRequest(kIoctlReadRegister, 0);
    open();
    unsigned int revision = 0;
    EXPECT_EQ(LL_FpgaGetRevision(m_handle, &revision), 0);
    EXPECT_EQ(revision, simboard::SimFpga::kDefaultRevision);
}

TEST_F(LlBoardTest, RegistersReachTheFpgaAndTheHevcCore)
{
    open();
    unsigned int value = 0;
    ASSERT_EQ(LL_FpgaWriteRegister(m_handle, 0x8, 0x0123CDEF), 0);
    EXPECT_EQ(fpga().reg(0x8), 0x0123CDEFu);
    // In the simulator, register 0xC reads back the complement of register 0x8.
    ASSERT_EQ(LL_FpgaReadRegister(m_handle, 0xC, &value), 0);
    EXPECT_EQ(value, ~0x0123CDEFu);

    ASSERT_EQ(LL_HevcWriteRegister(m_handle, 40, 0x11223344), 0);
    // Strobe bit 2 selects byte 2 only, so 0x11223344 becomes 0x11AA3344. Read strobe 0x3 then
    // gives the low two bytes, 0x3344.
    ASSERT_EQ(LL_HevcWriteRegisterStrobe(m_handle, 40, 1u << 2, 0xAA << 16), 0);
    EXPECT_EQ(fpga().hevcRegister(40), 0x11AA3344u);
    ASSERT_EQ(LL_HevcReadRegisterStrobe(m_handle, 40, 0x3, &value), 0);
    EXPECT_EQ(value, 0x3344u);

    // This reset counts as the second soft reset, after the one done by the fixture's open.
    ASSERT_EQ(LL_ResetBoard(m_handle), 0);
    EXPECT_EQ(fpga().reg(0x8), 0u);  // the soft reset cleared it
    EXPECT_EQ(fpga().softResets(), 2u);
}

TEST_F(LlBoardTest, IndirectSdiRegistersWaitForTheBusyBits)
{
    open();
    // The port-specific values show that port 0 and port 1 reach separate register sets.
    for (unsigned port : {0u, 1u}) {
        ASSERT_EQ(LL_SdiOutWriteRegister(m_handle, port, 0x123, 0xBEEF0000 + port), 0);
        EXPECT_EQ(fpga().sdiRegister(port, 0x123), 0xBEEF0000 + port);
        unsigned int value = 0;
        ASSERT_EQ(LL_SdiOutReadRegister(m_handle, port, 0x123, &value), 0);
        EXPECT_EQ(value, 0xBEEF0000 + port);
    }
    // Nine busy polls fit within the ten status reads of sdiWaitReady. Ten use them all up, so
    // both the read and the write fail with 1.
    fpga().setSdiBusyPolls(9);
    EXPECT_EQ(LL_SdiOutWriteRegister(m_handle, 1, 1, 1), 0);
    fpga().setSdiBusyPolls(10);
    unsigned int value = 0;
    EXPECT_EQ(LL_SdiOutReadRegister(m_handle, 1, 1, &value), 1);
    EXPECT_EQ(LL_SdiOutWriteRegister(m_handle, 0, 1, 1), 1);
}

// Each single-request function returns 1 when its driver request fails.
TEST_F(LlBoardTest, AFailingDriverRequestFailsTheCall)
{
    open();
    struct Case {
        unsigned long request;
        std::function<int(void*)> call;
    };
    unsigned int value = 0;
    _FB_CURRENT_SLOTS slots{};
    _HEVC_DECDRV_STATISTISC statistics{};
    _STREAM_TIMECODE timecode{};
    const Case cases[] = {
        {kIoctlWriteRegister, [](void* h) { return LL_FpgaWriteRegister(h, 8, 1); }},
        {kIoctlReadRegister, [&](void* h) { return LL_FpgaReadRegister(h, 8, &value); }},
        {kIoctlSetInterruptMask, [](void* h) { return LL_FpgaSetInterruptMask(h, ~0ull); }},
        {kIoctlGetInterruptStatus,
         [](void* h) {
             unsigned long long status = 0;
             return LL_FpgaGetInterruptStatus(h, &status);
         }},
        {kIoctlDmaAllocateStream, [&](void* h) { return LL_DmaAllocateStream(h, 1, &value); }},
        {kIoctlSetManualControl, [](void* h) { return LL_EnableAutomation(h, 1); }},
        {kIoctlSetLatency, [](void* h) { return LL_SetLatency(h, 45000); }},
        {kIoctlSetGenlock, [](void* h) { return LL_SetVcxo(h, 1, 0x8000, 1, 1); }},
        {kIoctlHevcStop, [](void* h) { return LL_DecoderHevcStop(h, 1); }},
        {kIoctlGetStc, [&](void* h) { return LL_GetStc(h, &value); }},
        {kIoctlGetFbCurrentSlots, [&](void* h) { return LL_GetFbCurrentSlots(h, &slots); }},
        {kIoctlGetStatistics, [&](void* h) { return LL_GetDrvStatistics(h, &statistics); }},
        {kIoctlGetTimecode, [&](void* h) { return LL_GetStreamTimecode(h, &timecode); }},
        {kIoctlSoftReset, [](void* h) { return LL_FpgaSoftReset(h); }},
    };
    // Each call must succeed, then fail with 1 under an injected EIO. The fault is cleared before
    // the next case so it cannot carry over.
    for (const Case& entry : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << entry.request);
        EXPECT_EQ(entry.call(m_handle), 0);
        fpga().failRequest(entry.request, EIO);
        EXPECT_EQ(entry.call(m_handle), 1);
        fpga().failRequest(entry.request, 0);
    }
    // This count query reports failure as -1, not 1.
    fpga().failRequest(kIoctlDmaAvailableCount, EIO);
    EXPECT_EQ(LL_DmaGetAvailableBufferCount(m_handle, 0), -1);
}

// Without a board, each function fails in its own way: 1, -1, or a ULL mode of 0. No file is
// opened.
TEST_F(LlBoardTest, CallsWithoutAnOpenBoardFail)
{
    unsigned int value = 0;
    EXPECT_EQ(LL_FpgaReadRegister(nullptr, 4, &value), 1);
    EXPECT_EQ(LL_DmaGetAvailableBufferCount(nullptr, 0), -1);
    EXPECT_EQ(LL_DmaGetBusyBufferCount(nullptr, 0), -1);
    EXPECT_EQ(LL_CloseBoard(nullptr), 1);
    EXPECT_EQ(LL_CheckUllMode(nullptr), 0u);
    EXPECT_EQ(fpga().openFiles(), 0u);
}

TEST_F(LlBoardTest, DriverReadsReturnWhatTheFpgaAnswers)
{
    open();
    // The answers are raw little-endian bytes: 78 56 34 12 gives an STC of 0x12345678. For the
    // slots, the second byte lands in hd[1] and the third in sd[0].
    fpga().setReadAnswer(kIoctlGetStc, {0x78, 0x56, 0x34, 0x12});
    fpga().setReadAnswer(kIoctlGetFbCurrentSlots, {1, 2, 3, 3});
    unsigned int stc = 0;
    _FB_CURRENT_SLOTS slots{};
    ASSERT_EQ(LL_GetStc(m_handle, &stc), 0);
    EXPECT_EQ(stc, 0x12345678u);
    ASSERT_EQ(LL_GetFbCurrentSlots(m_handle, &slots), 0);
    EXPECT_EQ(slots.hd[1], 2);
    EXPECT_EQ(slots.sd[0], 3);

    // Only the low 16 bits of 0x18000 and the low byte of 0x105 reach the driver, giving bytes 00
    // 80 05 07, and genlock is sent as 1.
    ASSERT_EQ(LL_SetVcxo(m_handle, 1, 0x18000, 0x105, 7), 0);
    EXPECT_EQ(fpga().lastWrite(kIoctlSetVcxo), (std::vector<uint8_t>{0x00, 0x80, 0x05, 7}));
    EXPECT_EQ(fpga().lastWrite(kIoctlSetGenlock), (std::vector<uint8_t>{1, 0, 0, 0}));
    // LL_CheckUllMode reports back the 5, while the driver request carries only 1. LL_DiscardVideo
    // with 0 sends 1.
    ASSERT_EQ(LL_DecoderUllMode(m_handle, 5), 0);
    EXPECT_EQ(LL_CheckUllMode(m_handle), 5u);
    EXPECT_EQ(fpga().lastWrite(kIoctlSetUllMode), (std::vector<uint8_t>{1, 0, 0, 0}));
    ASSERT_EQ(LL_DiscardVideo(m_handle, 0), 0);
    EXPECT_EQ(fpga().lastWrite(kIoctlSetVideoDiscard), (std::vector<uint8_t>{1, 0, 0, 0}));
}

class LlInterruptTest : public BoardFixture
{
protected:
    static constexpr unsigned kLine = 5;

    void SetUp() override
    {
        BoardFixture::SetUp();
        open();
        ASSERT_EQ(LL_SetSemaphore(m_handle, kLine, kLine, &m_semaphore), 0);
    }

    CMetaSemaphore m_semaphore{255, 25, "irq", nullptr};
};

TEST_F(LlInterruptTest, AnEnabledLineWakesTheWaitingSlot)
{
    // Any nonzero enable turns interrupts on. When the line is raised, the waiter's wait returns
    // the slot number, 5, and the line shows as bit 5 in the status until it is cleared.
    ASSERT_EQ(LL_FpgaSetGlobalInterrupt(m_handle, 7), 0);
    ASSERT_EQ(LL_FpgaSetInterruptMask(m_handle, 1ull << kLine), 0);
    EXPECT_TRUE(fpga().globalInterrupt());
    int woken = -2;
    std::thread waiter([&] { woken = m_semaphore.wait(5000); });
    EXPECT_TRUE(fpga().raiseLine(kLine));
    waiter.join();
    EXPECT_EQ(woken, int(kLine));
    unsigned long long status = 0;
    ASSERT_EQ(LL_FpgaGetInterruptStatus(m_handle, &status), 0);
    EXPECT_EQ(status, 1ull << kLine);
    ASSERT_EQ(LL_FpgaClearInterrupt(m_handle, 1ull << kLine), 0);
    EXPECT_EQ(fpga().interruptStatus(), 0u);
}

// A masked line is not delivered: raiseLine returns false and a wait of 50 times out with -1. The
// line stays pending, so unmasking delivers it.
TEST_F(LlInterruptTest, AMaskedLineStaysPendingUntilUnmasked)
{
    ASSERT_EQ(LL_FpgaSetGlobalInterrupt(m_handle, 1), 0);
    ASSERT_EQ(LL_FpgaSetInterruptMask(m_handle, ~0ull), 0);
    ASSERT_EQ(LL_FpgaMaskInterrupt(m_handle, 1ull << kLine), 0);
    EXPECT_FALSE(fpga().raiseLine(kLine));
    EXPECT_EQ(m_semaphore.wait(50), -1);
    ASSERT_EQ(LL_FpgaUnmaskInterrupt(m_handle, 1ull << kLine), 0);
    EXPECT_EQ(m_semaphore.wait(5000), int(kLine));
}

// Because the pending line is cleared before the global enable, enabling later delivers nothing.
TEST_F(LlInterruptTest, ALineRaisedWhileDisabledAndClearedIsNeverDelivered)
{
    ASSERT_EQ(LL_FpgaSetInterruptMask(m_handle, ~0ull), 0);
    EXPECT_FALSE(fpga().raiseLine(kLine));  // global enable still off
    ASSERT_EQ(LL_FpgaClearInterrupt(m_handle, 1ull << kLine), 0);
    ASSERT_EQ(LL_FpgaSetGlobalInterrupt(m_handle, 1), 0);
    EXPECT_EQ(m_semaphore.wait(50), -1);
}

// Binding fails with 1 for a null semaphore or a null board.
TEST_F(LlInterruptTest, ASemaphoreIsRequired)
{
    EXPECT_EQ(LL_SetSemaphore(m_handle, 1, 1, nullptr), 1);
    EXPECT_EQ(LL_SetSemaphore(nullptr, 1, 1, &m_semaphore), 1);
}

}  // namespace
