// A semaphore in hardware mode is woken by the simulated FPGA interrupt lines.

#include "MetaSemaphore.h"

#include "simboard/SimBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using simboard::SimBoard;

class HardwareSemaphoreTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_board.install()); }

    // Connects one interrupt line to one semaphore slot on the board's netlink protocol. Raising
    // that line then makes a wait return the slot number.
    void bind(CMetaSemaphore& semaphore, unsigned line, unsigned slot)
    {
        BV_HW_SEM_BINDING binding{line, slot, unsigned(m_board.netlinkProtocol())};
        semaphore.hwConnectCallback(&binding);
    }

    SimBoard m_board;
};

TEST_F(HardwareSemaphoreTest, AnInterruptLineWakesAWaiterWithItsSlot)
{
    CMetaSemaphore semaphore(255, 32, "irq", nullptr);
    bind(semaphore, 5, 5);
    bind(semaphore, 9, 9);
    int woken = -2;
    std::thread waiter([&] { woken = semaphore.wait(5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_board.raiseInterrupt(9), 1);
    waiter.join();
    EXPECT_EQ(woken, 9);
    // A zero time-out returns -1 at once, which shows the interrupt was counted only once.
    EXPECT_EQ(semaphore.wait(0), -1);
}

TEST_F(HardwareSemaphoreTest, LinesSharingAGroupCountOnlyForTheirOwnSlot)
{
    CMetaSemaphore semaphore(255, 64, "irq", nullptr);
    bind(semaphore, 3, 3);
    bind(semaphore, 35, 35);
    EXPECT_EQ(m_board.raiseInterrupt(35), 1);  // one socket, group 3
    EXPECT_EQ(semaphore.wait(1000), 35);
    EXPECT_EQ(semaphore.wait(0), -1);
}

TEST_F(HardwareSemaphoreTest, SignalsWakeThroughTheSelfMessageInHardwareMode)
{
    CMetaSemaphore semaphore(255, 32, "irq", nullptr);
    bind(semaphore, 2, 2);
    semaphore.signal(5);
    semaphore.signal(2);
    // Slot 2 comes back before slot 5 even though 5 was signalled first.
    EXPECT_EQ(semaphore.wait(1000), 2);
    EXPECT_EQ(semaphore.wait(1000), 5);
    EXPECT_EQ(semaphore.wait(0), -1);
}

}  // namespace
