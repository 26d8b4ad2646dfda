// colorcycle on the simulated board: the sweep reaches both SDI frame
// generators until SIGINT or SIGTERM stops it, and the program ends cleanly
// on either signal.

#include "ColorCycle.h"

#include "ModuleLib.h"
#include "bvtest/ChildProgram.h"
#include "bvtest/TempDirectory.h"
#include "simboard/SimBoard.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Sends a signal to this process once after a delay, from the kernel's
// timer, so that a single-threaded loop can be stopped as a user would.
class SignalTimer
{
public:
    SignalTimer(int signalNumber, std::chrono::milliseconds delay)
    {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = signalNumber;
        m_armed = timer_create(CLOCK_MONOTONIC, &event, &m_timer) == 0;
        itimerspec when{};
        when.it_value.tv_sec = delay.count() / 1000;
        when.it_value.tv_nsec = (delay.count() % 1000) * 1000000;
        m_armed = m_armed && timer_settime(m_timer, 0, &when, nullptr) == 0;
    }
    ~SignalTimer() { timer_delete(m_timer); }

    bool armed() const { return m_armed; }

private:
    timer_t m_timer{};
    bool m_armed = false;
};

bool ignored(int signalNumber)
{
    struct sigaction current = {};
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

class ColorCycleTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_board.install()); }

    void TearDown() override
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }

    void expectColour(const unsigned char* colour)
    {
        for (unsigned port : {VIDEO_OUT_PORT_HD, VIDEO_OUT_PORT_SD}) {
            SCOPED_TRACE(port);
            const simboard::SimFrameGeneratorView generator = m_board.fpga().frameGenerator(port);
            EXPECT_EQ(generator.y, colour[ColorSweep::kY]);
            EXPECT_EQ(generator.cb, colour[ColorSweep::kCb]);
            EXPECT_EQ(generator.cr, colour[ColorSweep::kCr]);
        }
    }

    simboard::SimBoard m_board;
};

TEST_F(ColorCycleTest, SigtermStopsTheSweepWithItsLastColourOnBothGenerators)
{
    void* board = nullptr;
    ASSERT_EQ(ML_Board_Open(0, 0, nullptr, 0, 0, &board), 0);
    ColorCycle_InstallSignalHandlers();
    ColorSweep sweep;
    {
        SignalTimer timer(SIGTERM, 300ms);
        ASSERT_TRUE(timer.armed());
        ColorCycle_Sweep(board, sweep, g_colorCycleStop);
    }
    EXPECT_EQ(ML_Board_Close(board), 0);

    EXPECT_GT(sweep.iterations(), 200u);  // past the first Y step
    expectColour(sweep.colour());
    const simboard::SimFrameGeneratorView generator = m_board.fpga().frameGenerator(VIDEO_OUT_PORT_SD);
    EXPECT_GE(generator.y, 16u);
    EXPECT_LE(generator.y, 235u);
    EXPECT_GE(generator.cb, 16u);
    EXPECT_LE(generator.cb, 240u);
    // A second SIGTERM would find the handler gone: it cannot kill the
    // program while it closes the board.
    EXPECT_TRUE(ignored(SIGTERM));
    EXPECT_FALSE(ignored(SIGINT));
}

TEST_F(ColorCycleTest, TheProgramEndsWithStatusZeroOnSigint)
{
    SignalTimer timer(SIGINT, 300ms);
    ASSERT_TRUE(timer.armed());
    EXPECT_EQ(ColorCycle_Main(stdout), 0);
    EXPECT_EQ(m_board.fpga().openFiles(), 0u);
    const simboard::SimFrameGeneratorView generator = m_board.fpga().frameGenerator(VIDEO_OUT_PORT_HD);
    EXPECT_GT(generator.y, 16u);  // the first step went out
    EXPECT_TRUE(ignored(SIGINT));
}

TEST(ColorCycleProgramTest, EitherStopSignalEndsTheProgramWithStatusZero)
{
    TempDirectory root;
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        bvtest::ChildProgram program(BV_COLORCYCLE_PATH, {},
                                     {"BV_SIMBOARD=1", "BV_ROOT=" + root.path()});
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.waitUntilCatching(signalNumber, 10s));
        std::this_thread::sleep_for(100ms);  // let it sweep a little
        ASSERT_TRUE(program.sendSignal(signalNumber));
        const bvtest::ChildProgram::Result result = program.finish(20s);
        ASSERT_TRUE(result.exited) << "signal " << result.signal;
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(ColorCycleProgramTest, AnArgumentGivesTheUsageAndTouchesNoBoard)
{
    TempDirectory root;
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {{{"--help"}, 0}, {{"-h"}, 0}, {{"--fast"}, 1}, {{"-h", "x"}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // Without a board the sweep would end at once with status 1 and
        // "ERROR : ML_Board_Open()"; with one it would never end.
        bvtest::ChildProgram program(BV_COLORCYCLE_PATH, c.arguments,
                                     {"BV_SIMBOARD", "BV_ROOT=" + root.path()});
        const bvtest::ChildProgram::Result result = program.finish(20s);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_EQ(result.output.rfind("Usage: colorcycle\n", 0), 0u) << result.output;
    }
}

TEST(ColorCycleProgramTest, WithoutABoardTheProgramEndsWithStatusOne)
{
    TempDirectory root;
    bvtest::ChildProgram program(BV_COLORCYCLE_PATH, {}, {"BV_SIMBOARD", "BV_ROOT=" + root.path()});
    const bvtest::ChildProgram::Result result = program.finish(20s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "ERROR : ML_Board_Open()\n");
}

}  // namespace
