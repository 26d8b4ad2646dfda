// The watchdog and the key input device as a program drives them through
// the system-call port, and the port's poll over simulated descriptors.

#include "simboard/SimBoard.h"
#include "simboard/SimKeyDevice.h"
#include "simboard/SimWatchdog.h"
#include "sysport/SysPort.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/watchdog.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using simboard::SimKeyDevice;
using simboard::SimWatchdog;

// Adds a key device and a watchdog at their paths before install, and keeps shared pointers to
// steer and inspect them from the tests.
class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_board.addDevice(SimKeyDevice::kPath, m_keys);
        m_board.addDevice(SimWatchdog::kPath, m_watchdog);
        ASSERT_TRUE(m_board.install());
    }

    simboard::SimBoard m_board;
    std::shared_ptr<SimKeyDevice> m_keys = std::make_shared<SimKeyDevice>();
    std::shared_ptr<SimWatchdog> m_watchdog = std::make_shared<SimWatchdog>();
};

TEST_F(DeviceTest, KeyDeviceAnswersItsNameCutToTheBuffer)
{
    const int fd = sp_open_fixed(SimKeyDevice::kPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    char name[16] = {};
    // EVIOCGNAME returns the bytes copied including the terminator: "gpio-keys" is 9 characters
    // plus the null, so 10. A 4-byte buffer gets 4 bytes and no terminator.
    EXPECT_EQ(sp_ioctl(fd, EVIOCGNAME(sizeof name), name), 10);
    EXPECT_STREQ(name, "gpio-keys");
    char shortName[4] = {};
    EXPECT_EQ(sp_ioctl(fd, EVIOCGNAME(sizeof shortName), shortName), 4);
    EXPECT_EQ(std::string(shortName, 4), "gpio");
    // The key device opens only for reading; asking for write access gives EACCES.
    EXPECT_EQ(sp_open_fixed(SimKeyDevice::kPath, O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    sp_close(fd);
}

TEST_F(DeviceTest, KeyEventsReadAsWholeRecordsOnTheChosenClock)
{
    const int fd = sp_open_fixed(SimKeyDevice::kPath, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    input_event events[4];
    // A non-blocking read with nothing queued gives EAGAIN.
    EXPECT_EQ(sp_read(fd, events, sizeof events), -1);
    EXPECT_EQ(errno, EAGAIN);

    const int monotonic = CLOCK_MONOTONIC;
    // EVIOCSCLOCKID chooses the clock for event time stamps, and the device records the choice.
    ASSERT_EQ(sp_ioctl(fd, EVIOCSCLOCKID, &monotonic), 0);
    EXPECT_EQ(m_keys->clockId(), CLOCK_MONOTONIC);
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    // Queueing one key produces two records: the key event, then a sync.
    m_keys->queueKey(141, 0);

    // A buffer smaller than one input_event gives EINVAL, because reads return whole records only.
    EXPECT_EQ(sp_read(fd, events, sizeof events[0] - 1), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(sp_read(fd, events, sizeof events), ssize_t(2 * sizeof(input_event)));
    EXPECT_EQ(events[0].type, EV_KEY);
    EXPECT_EQ(events[0].code, 141);
    EXPECT_EQ(events[0].value, 0);
    EXPECT_EQ(events[1].type, EV_SYN);
    // The stamp comes from the monotonic clock, so it lies between the value taken before queueing
    // and a few seconds later.
    EXPECT_GE(events[0].input_event_sec, before.tv_sec);
    EXPECT_LE(events[0].input_event_sec, before.tv_sec + 5);

    // Once refuseClockChoice is set, EVIOCSCLOCKID fails.
    m_keys->refuseClockChoice(true);
    EXPECT_EQ(sp_ioctl(fd, EVIOCSCLOCKID, &monotonic), -1);
    sp_close(fd);
}

TEST_F(DeviceTest, PollSeesKeyEventsOnlyWhileQueued)
{
    const int fd = sp_open_fixed(SimKeyDevice::kPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(sp_poll(&entry, 1, 0), 0);
    EXPECT_EQ(entry.revents, 0);

    // An event queued with a fixed time of 7 s makes poll report POLLIN.
    m_keys->queueEvent(EV_KEY, 141, 1, timeval{7, 0});
    EXPECT_EQ(sp_poll(&entry, 1, 0), 1);
    EXPECT_EQ(entry.revents, POLLIN);

    // With reads set to fail, poll reports POLLERR instead of POLLIN and the read fails with EIO,
    // even though an event is still queued.
    m_keys->failReads(EIO);
    EXPECT_EQ(sp_poll(&entry, 1, 0), 1);
    EXPECT_EQ(entry.revents, POLLERR);
    input_event event;
    EXPECT_EQ(sp_read(fd, &event, sizeof event), -1);
    EXPECT_EQ(errno, EIO);
    sp_close(fd);
}

TEST_F(DeviceTest, PollWaitsOverSimulatedAndRealDescriptors)
{
    const int fd = sp_open_fixed(SimKeyDevice::kPath, O_RDONLY);
    ASSERT_GE(fd, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pollfd entries[2] = {{fd, POLLIN, 0}, {pipeFds[0], POLLIN, 0}};

    // Nothing ready: the whole time-out passes.
    const auto start = std::chrono::steady_clock::now();
    // With neither descriptor ready, sp_poll returns 0 only after the full 30 ms.
    EXPECT_EQ(sp_poll(entries, 2, 30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    // A real descriptor that becomes ready ends the wait.
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    // The pipe byte ends the wait, and the key entry keeps revents 0.
    EXPECT_EQ(sp_poll(entries, 2, 10000), 1);
    EXPECT_EQ(entries[0].revents, 0);
    EXPECT_EQ(entries[1].revents, POLLIN);
    char byte;
    ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1);

    // So does an event queued while the caller waits.
    std::thread presser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_keys->queueKey(141, 0);
    });
    EXPECT_EQ(sp_poll(entries, 2, 10000), 1);
    EXPECT_EQ(entries[0].revents, POLLIN);
    presser.join();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    sp_close(fd);
}

TEST_F(DeviceTest, WatchdogHasOneOpenerAndCountsPings)
{
    const int fd = sp_open_fixed(SimWatchdog::kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    // Opening starts the watchdog, and a second opener gets EBUSY while the first holds it.
    EXPECT_TRUE(m_watchdog->running());
    EXPECT_EQ(sp_open_fixed(SimWatchdog::kPath, O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);

    int timeout = 60;
    EXPECT_EQ(sp_ioctl(fd, WDIOC_SETTIMEOUT, &timeout), 0);
    timeout = 0;
    EXPECT_EQ(sp_ioctl(fd, WDIOC_GETTIMEOUT, &timeout), 0);
    EXPECT_EQ(timeout, 60);
    int left = 0;
    EXPECT_EQ(sp_ioctl(fd, WDIOC_GETTIMELEFT, &left), 0);
    // The time left just after setting 60 s is still above 55.
    EXPECT_GT(left, 55);
    int tooLong = SimWatchdog::kMaxTimeout + 1;
    // Time-outs above kMaxTimeout are refused.
    EXPECT_EQ(sp_ioctl(fd, WDIOC_SETTIMEOUT, &tooLong), -1);
    watchdog_info info{};
    EXPECT_EQ(sp_ioctl(fd, WDIOC_GETSUPPORT, &info), 0);
    EXPECT_NE(info.options & WDIOF_KEEPALIVEPING, 0u);

    EXPECT_EQ(sp_ioctl(fd, WDIOC_KEEPALIVE, nullptr), 0);
    // A keep-alive ioctl and a write each count as a ping, which makes two.
    EXPECT_EQ(sp_write(fd, "k", 1), 1);
    EXPECT_EQ(m_watchdog->pings(), 2u);

    // A forced failure of WDIOC_KEEPALIVE returns EIO and adds no ping.
    m_watchdog->failRequest(WDIOC_KEEPALIVE, EIO);
    EXPECT_EQ(sp_ioctl(fd, WDIOC_KEEPALIVE, nullptr), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(m_watchdog->pings(), 2u);
    sp_close(fd);
    // Closing while the watchdog is still running is counted.
    EXPECT_EQ(m_watchdog->closesWhileRunning(), 1u);
}

TEST_F(DeviceTest, WatchdogStoppedBeforeCloseIsClosedCleanly)
{
    const int fd = sp_open_fixed(SimWatchdog::kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    int disable = WDIOS_DISABLECARD;
    // WDIOS_DISABLECARD stops the watchdog, so the close that follows is not counted as a close
    // while running.
    EXPECT_EQ(sp_ioctl(fd, WDIOC_SETOPTIONS, &disable), 0);
    EXPECT_FALSE(m_watchdog->running());
    sp_close(fd);
    EXPECT_FALSE(m_watchdog->isOpen());
    EXPECT_EQ(m_watchdog->closesWhileRunning(), 0u);
}

}  // namespace
