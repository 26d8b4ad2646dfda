// The reset key, the LEDs and the watchdog on the simulated board, and the
// printout of a fatal signal.

#include "SysMngLeds.h"
#include "SysMngResetKey.h"
#include "SysMngSignalInfo.h"
#include "SysMngWatchdog.h"

#include "bvtest/ScopedRoot.h"
#include "simboard/SimBoard.h"
#include "simboard/SimKeyDevice.h"
#include "simboard/SimWatchdog.h"

#include <linux/input.h>
#include <linux/watchdog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using simboard::LedMode;
using simboard::SimKeyDevice;
using simboard::SimWatchdog;

// Code of the reset key in the input events; events with any other code must leave the press state
// alone.
constexpr uint16_t kResetKey = 141;

// The time the module reads once SetUp installs fakeClock, so each step sets "now" exactly instead
// of waiting.
timespec gNow{};
timespec fakeClock() { return gNow; }

// Splits seconds into a timeval, adding half a microsecond before truncating so the fraction
// rounds to the nearest microsecond: at(105.5) gives {105, 500000}.
timeval at(double seconds)
{
    return timeval{time_t(seconds), suseconds_t((seconds - time_t(seconds)) * 1e6 + 0.5)};
}

class ResetKeyTest : public ::testing::Test
{
protected:
    // The key device is registered before install, so the installed board exposes it; setNow(100)
    // gives every case the same start time.
    void SetUp() override
    {
        m_board.addDevice(SimKeyDevice::kPath, m_keys);
        ASSERT_TRUE(m_board.install());
        buttons_control_set_clock(fakeClock);
        setNow(100);
    }
    void TearDown() override
    {
        // Closing first leaves no open device for the next test, and the fake clock is cleared so
        // gNow is no longer read.
        buttons_control_close();
        buttons_control_set_clock(nullptr);
    }

    static void setNow(double seconds)
    {
        // Going through at() makes the clock round exactly like the event stamps: setNow(104.9)
        // gives 104 s and 900000000 ns.
        timeval const t = at(seconds);
        gNow = timespec{t.tv_sec, long(t.tv_usec) * 1000};
    }

    // The result of one check; the return value must agree with it.
    int check()
    {
        int result = -1;
        int const returned = buttons_control_check_reset(&result);
        // Only a failure result goes with a return of 1; a press or no event returns 0.
        EXPECT_EQ(returned, result == SYSMNG_KEY_FAILED ? 1 : 0);
        return result;
    }

    simboard::SimBoard m_board;
    std::shared_ptr<SimKeyDevice> m_keys = std::make_shared<SimKeyDevice>();
};

// One step of a key scenario: the key's events (value and stamp) are
// queued, the clock moves, and the check after it gives `result`.
struct KeyStep {
    // Key value and stamp in seconds; value 0 starts a press and 1 ends it, as the scenarios below
    // use them.
    std::vector<std::pair<int, double>> events;
    double now;
    int result;
};

struct KeyScenario {
    const char* name;
    std::vector<KeyStep> steps;
};

TEST_F(ResetKeyTest, PressesAreTimedFromValueZeroToTheNextValue)
{
    // In "held 5 s", the press at 100 is none at 104.9 and long once the clock reaches 105,
    // exactly 5 s, and its release at 106 reports nothing more. "4.9 s is still short" puts the
    // boundary between 104.9 and 105. In the last scenario the release stamped 99 reports nothing,
    // and with the clock at 200 no long press follows either.
    KeyScenario const scenarios[] = {
        {"short press", {{{{0, 100}}, 100, SYSMNG_KEY_NONE}, {{{1, 102}}, 102, SYSMNG_KEY_SHORT_PRESS}}},
        {"held 5 s is long while still held",
         {{{{0, 100}}, 100, SYSMNG_KEY_NONE},
          {{}, 104.9, SYSMNG_KEY_NONE},
          {{}, 105, SYSMNG_KEY_LONG_PRESS},
          {{{1, 106}}, 106, SYSMNG_KEY_NONE}}},
        {"press and release read together", {{{{0, 100}, {1, 105.5}}, 110, SYSMNG_KEY_LONG_PRESS}}},
        {"release without a press", {{{{1, 100}}, 100, SYSMNG_KEY_NONE}}},
        {"4.9 s is still short",
         {{{{0, 100}}, 100, SYSMNG_KEY_NONE}, {{{1, 104.9}}, 104.9, SYSMNG_KEY_SHORT_PRESS}}},
        {"a release stamped before the press is ignored",
         {{{{0, 100}}, 100, SYSMNG_KEY_NONE},
          {{{1, 99}}, 100.5, SYSMNG_KEY_NONE},
          {{}, 200, SYSMNG_KEY_NONE}}},
    };
    for (KeyScenario const& scenario : scenarios) {
        // Each scenario opens and closes the module itself, so no press is left pending from the
        // one before.
        ASSERT_EQ(buttons_control_init(), 0);
        int stepNumber = 0;
        for (KeyStep const& step : scenario.steps) {
            // All of a step's events are queued before the clock moves, so one check reads them
            // together.
            for (auto const& [value, stamp] : step.events)
                m_keys->queueKey(kResetKey, value, at(stamp));
            setNow(step.now);
            EXPECT_EQ(check(), step.result) << scenario.name << ", step " << stepNumber++;
        }
        buttons_control_close();
    }
}

TEST_F(ResetKeyTest, OtherKeysAndEventTypesChangeNothing)
{
    ASSERT_EQ(buttons_control_init(), 0);
    // Another key code, a misc event and a lone sync must all be consumed, leaving the queue
    // empty, while the result stays none.
    m_keys->queueEvent(EV_KEY, 140, 0, at(100));
    m_keys->queueEvent(EV_MSC, 4, 0, at(100));
    m_keys->queueEvent(EV_SYN, SYN_REPORT, 0, at(100));
    setNow(120);
    EXPECT_EQ(check(), SYSMNG_KEY_NONE);
    EXPECT_EQ(m_keys->pending(), 0u);
}

TEST_F(ResetKeyTest, ASynchronisationWithoutEventsIsAFailure)
{
    ASSERT_EQ(buttons_control_init(), 0);
    // A sync with no key event before it is reported as a failure, not as no event.
    m_keys->queueEvent(EV_SYN, SYN_REPORT, 0, at(100));
    EXPECT_EQ(check(), SYSMNG_KEY_FAILED);
}

TEST_F(ResetKeyTest, TheResultIsGivenAtItsSynchronisationAndTheRestWaits)
{
    ASSERT_EQ(buttons_control_init(), 0);
    // One check stops at the first result: press at 100 and release at 101 give a short press, and
    // the press at 102 stays queued; at 107.5 it has been held 5.5 s, so the next check gives a
    // long press.
    m_keys->queueKey(kResetKey, 0, at(100));
    m_keys->queueKey(kResetKey, 1, at(101));
    m_keys->queueKey(kResetKey, 0, at(102));
    setNow(102);
    EXPECT_EQ(check(), SYSMNG_KEY_SHORT_PRESS);
    EXPECT_EQ(m_keys->pending(), 2u);
    setNow(107.5);
    EXPECT_EQ(check(), SYSMNG_KEY_LONG_PRESS);
}

TEST_F(ResetKeyTest, PressesAreTimedOnTheMonotonicClock)
{
    ASSERT_EQ(buttons_control_init(), 0);
    EXPECT_EQ(m_keys->clockId(), CLOCK_MONOTONIC);
}

TEST_F(ResetKeyTest, AWallClockStepDuringAPressIsNoLongPress)
{
    // A driver that cannot stamp on the monotonic clock: events carry wall
    // time, which jumps an hour while the key is held.
    m_keys->refuseClockChoice(true);
    ASSERT_EQ(buttons_control_init(), 0);
    m_keys->queueKey(kResetKey, 0, at(1000));
    setNow(100);
    EXPECT_EQ(check(), SYSMNG_KEY_NONE);
    m_keys->queueKey(kResetKey, 1, at(4600));
    setNow(101.5);
    EXPECT_EQ(check(), SYSMNG_KEY_SHORT_PRESS);
}

TEST_F(ResetKeyTest, TheDeviceMustBeTheBoardsKeys)
{
    // A device at the key path with another name is refused, also one whose name only begins like
    // the board's; after the failed init, a check reports failure.
    m_board.addDevice(SimKeyDevice::kPath, std::make_shared<SimKeyDevice>("usb-keyboard"));
    EXPECT_EQ(buttons_control_init(), 1);
    m_board.addDevice(SimKeyDevice::kPath, std::make_shared<SimKeyDevice>("gpio-keys-extra"));
    EXPECT_EQ(buttons_control_init(), 1);
    int result = 0;
    EXPECT_EQ(buttons_control_check_reset(&result), 1);
    EXPECT_EQ(result, SYSMNG_KEY_FAILED);
}

TEST_F(ResetKeyTest, AFailingDeviceGivesFailureOnEveryCheck)
{
    ASSERT_EQ(buttons_control_init(), 0);
    // With reads failing, every check is a failure; once reads work again the same open device
    // gives none.
    m_keys->failReads(EIO);
    EXPECT_EQ(check(), SYSMNG_KEY_FAILED);
    EXPECT_EQ(check(), SYSMNG_KEY_FAILED);
    m_keys->failReads(0);
    EXPECT_EQ(check(), SYSMNG_KEY_NONE);
}

TEST(ResetKeyDevice, AMissingDeviceIsRefused)
{
    // A scratch root with no board installed has no key device, so init fails.
    ScopedRoot root;
    EXPECT_EQ(buttons_control_init(), 1);
}

class LedTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_board.install()); }
    simboard::SimBoard m_board;
};

TEST_F(LedTest, ModesReachTheLedClass)
{
    EXPECT_EQ(led_set_state(SYSMNG_LED_POWER, SYSMNG_LED_ON, 0), 0);
    EXPECT_EQ(m_board.led(simboard::kLedPower).mode, LedMode::On);

    // A blink period sets the timer trigger and both delays to it: 250 gives 250 ms on and 250 ms
    // off.
    EXPECT_EQ(led_set_state(SYSMNG_LED_POWER, SYSMNG_LED_BLINK, 250), 0);
    simboard::LedStatus status = m_board.led(simboard::kLedPower);
    EXPECT_EQ(status.mode, LedMode::Blinking);
    EXPECT_EQ(status.trigger, "timer");
    EXPECT_EQ(status.delayOnMs, 250u);
    EXPECT_EQ(status.delayOffMs, 250u);

    EXPECT_EQ(led_set_state(SYSMNG_LED_POWER, SYSMNG_LED_OFF, 0), 0);
    EXPECT_EQ(m_board.led(simboard::kLedPower).mode, LedMode::Off);

    // Period 0 writes only the trigger: the driver's own blink times stay.
    EXPECT_EQ(led_set_state(SYSMNG_LED_ERROR, SYSMNG_LED_BLINK, 0), 0);
    status = m_board.led(simboard::kLedError);
    EXPECT_EQ(status.trigger, "timer");
    EXPECT_EQ(status.delayOnMs, 500u);

    EXPECT_EQ(led_set_state(SYSMNG_LED_DECODE, SYSMNG_LED_ON, 0), 0);
    EXPECT_EQ(led_set_state(SYSMNG_LED_HD, SYSMNG_LED_ON, 0), 0);
    EXPECT_EQ(m_board.led(simboard::kLedDecode).mode, LedMode::On);
    EXPECT_EQ(m_board.led(simboard::kLedHd).mode, LedMode::On);
}

TEST_F(LedTest, UnknownLedsAndModesTouchNothing)
{
    // LED number 4 and mode 3 are refused; nothing is written, so every LED stays off with trigger
    // "none".
    EXPECT_EQ(led_set_state(4, SYSMNG_LED_ON, 0), 1);
    EXPECT_EQ(led_set_state(0, 3, 0), 1);
    for (const char* name : {simboard::kLedDecode, simboard::kLedHd, simboard::kLedPower,
                             simboard::kLedError}) {
        EXPECT_EQ(m_board.led(name).mode, LedMode::Off) << name;
        EXPECT_EQ(m_board.led(name).trigger, "none") << name;
    }
}

TEST(LedFiles, AMissingLedFails)
{
    ScopedRoot root;
    EXPECT_EQ(led_set_state(SYSMNG_LED_POWER, SYSMNG_LED_ON, 0), 1);
}

class WatchdogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_board.addDevice(SimWatchdog::kPath, m_watchdog);
        ASSERT_TRUE(m_board.install());
    }
    void TearDown() override { watchdog_close(); }

    simboard::SimBoard m_board;
    std::shared_ptr<SimWatchdog> m_watchdog = std::make_shared<SimWatchdog>();
};

TEST_F(WatchdogTest, PingsWhileRunningAndStopsBeforeItCloses)
{
    // Init opens the device, sets the given timeout and starts it.
    ASSERT_EQ(watchdog_init(60), 0);
    EXPECT_TRUE(m_watchdog->running());
    EXPECT_EQ(m_watchdog->timeout(), 60);
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(watchdog_ping(), 0);
    EXPECT_EQ(m_watchdog->pings(), 3u);

    // Close stops the device before closing it, so closesWhileRunning stays 0.
    watchdog_close();
    EXPECT_FALSE(m_watchdog->running());
    EXPECT_FALSE(m_watchdog->isOpen());
    EXPECT_EQ(m_watchdog->closesWhileRunning(), 0u);
    // Closed: no device call any more.
    EXPECT_EQ(watchdog_ping(), 1);
    EXPECT_EQ(m_watchdog->pings(), 3u);
    watchdog_close();
}

TEST_F(WatchdogTest, FailedRequestsPrintTheirMessage)
{
    ASSERT_EQ(watchdog_init(60), 0);
    int const fd = llwdt_open();  // the device takes one opener: this fails
    EXPECT_LT(fd, 0);
    // The keepalive fails with EIO: the ping returns 1 and prints the error's text after the
    // message.
    m_watchdog->failRequest(WDIOC_KEEPALIVE, EIO);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(watchdog_ping(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error: Watchdog ping failed (Input/output error)\n");
    m_watchdog->failRequest(WDIOC_KEEPALIVE, 0);
    EXPECT_EQ(watchdog_ping(), 0);
}

TEST_F(WatchdogTest, DeviceFunctionsOnTheirOwnDescriptor)
{
    int const fd = llwdt_open();
    ASSERT_GT(fd, 0);
    EXPECT_EQ(llwdt_setdelay(fd, 45), 0);
    EXPECT_EQ(llwdt_getdelay(fd), 45);
    EXPECT_GT(llwdt_get_timeleft(fd), 40);
    EXPECT_EQ(llwdt_getinfo(fd), 0);
    EXPECT_EQ(llwdt_start(fd), 0);
    EXPECT_EQ(llwdt_ping(fd), 0);

    // The request to fail, the call that makes it, its expected return and its printed message;
    // the getters fail with -1, all others with 1.
    struct Failure {
        unsigned long request;
        std::function<int()> call;
        int result;
        const char* message;
    };
    Failure const failures[] = {
        {WDIOC_SETOPTIONS, [fd] { return llwdt_start(fd); }, 1,
         "Error: Watchdog start failed (Invalid argument)\n"},
        {WDIOC_SETOPTIONS, [fd] { return llwdt_stop(fd); }, 1,
         "Error: Watchdog stop failed (Invalid argument)\n"},
        {WDIOC_GETSUPPORT, [fd] { return llwdt_getinfo(fd); }, 1,
         "Error: Watchdog cannot get info (Invalid argument)\n"},
        {WDIOC_GETTIMEOUT, [fd] { return llwdt_getdelay(fd); }, -1,
         "Error: Watchdog cannot get timeout (Invalid argument)\n"},
        {WDIOC_SETTIMEOUT, [fd] { return llwdt_setdelay(fd, 60); }, 1,
         "Error: Watchdog cannot set timeout (Invalid argument)\n"},
        {WDIOC_GETTIMELEFT, [fd] { return llwdt_get_timeleft(fd); }, -1,
         "Error: Watchdog cannot get time left (Invalid argument)\n"},
    };
    for (Failure const& failure : failures) {
        // Each failure is switched off again after its call, so only one request fails at a time.
        m_watchdog->failRequest(failure.request, EINVAL);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(failure.call(), failure.result);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), failure.message);
        m_watchdog->failRequest(failure.request, 0);
    }
    // Stop and close still work on the same descriptor after all the failures, and close leaves
    // the device closed.
    EXPECT_EQ(llwdt_stop(fd), 0);
    EXPECT_EQ(llwdt_close(fd), 0);
    EXPECT_FALSE(m_watchdog->isOpen());
}

TEST_F(WatchdogTest, NoDescriptorMeansNoDeviceCall)
{
    // Both 0 and -1 count as no descriptor: each function returns its failure value, prints
    // nothing and makes no pings.
    for (int fd : {0, -1}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(llwdt_start(fd), 1);
        EXPECT_EQ(llwdt_stop(fd), 1);
        EXPECT_EQ(llwdt_getinfo(fd), 1);
        EXPECT_EQ(llwdt_getdelay(fd), -1);
        EXPECT_EQ(llwdt_setdelay(fd, 60), 1);
        EXPECT_EQ(llwdt_get_timeleft(fd), -1);
        EXPECT_EQ(llwdt_ping(fd), 1);
        EXPECT_EQ(llwdt_close(fd), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(m_watchdog->pings(), 0u);
    // No init ran in this test, so the module has no device and its ping fails.
    EXPECT_EQ(watchdog_ping(), 1);
}

TEST_F(WatchdogTest, InitFailsWhenTheTimeOutIsRefused)
{
    // A refused timeout fails init with the setter's message.
    m_watchdog->failRequest(WDIOC_SETTIMEOUT, EINVAL);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(watchdog_init(60), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error: Watchdog cannot set timeout (Invalid argument)\n");
}

TEST(WatchdogDevice, AMissingDeviceFailsTheStart)
{
    ScopedRoot root;
    // Without a device, init and ping both fail, and close is still callable.
    EXPECT_EQ(watchdog_init(60), 1);
    EXPECT_EQ(watchdog_ping(), 1);
    watchdog_close();
}

TEST(SignalInfo, PrintsTheSignalsDetails)
{
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_errno = 0;
    info.si_addr = reinterpret_cast<void*>(0x1234);
    ::testing::internal::CaptureStdout();
    process_signal_info(&info);
    std::string const text = ::testing::internal::GetCapturedStdout();
    std::string const pid = std::to_string(::getpid());
    // The test runs on the main thread, whose thread id equals the process id; the fault address
    // is printed as eight zero-padded hex digits.
    EXPECT_EQ(text, "\nSignal info:\n  process id    = " + pid + "\n  thread id     = " + pid +
                        "\n  signal number = 11\n  signal code   = 1\n  error number  = 0\n"
                        "  fault address = 0x00001234\n\n");
    ::testing::internal::CaptureStdout();
    // A null info prints only a blank line.
    process_signal_info(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n");
}

}  // namespace
