// The firmware upgrade through a stand-in "firmware_update": its progress
// lines, its end, the watchdog kept alive while it is silent; and the tool
// pipe's byte functions against a stand-in child.

#include "SysMngSystemCommands.h"
#include "SysMngUpgradeTool.h"
#include "SysMngWatchdog.h"

#include "bvtest/ScopedRoot.h"
#include "bvtest/StandInPrograms.h"
#include "simboard/SimBoard.h"
#include "simboard/SimWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// sysmng_upgrade_progress reads "%% N %% text" with exactly those spaces, returns N and copies the
// text with one trailing newline removed; a carriage return or an inner newline is kept. A
// non-numeric N returns -1 but still copies the text. Any other line returns -1 and leaves the
// buffer as it was.
TEST(UpgradeProgress, LinesGiveThePercentageAndTheText)
{
    struct Case {
        const char* line;
        int percent;
        const char* text;  // what the text holds afterwards
    };
    Case const cases[] = {
        {"%% 42 %% Writing\n", 42, "Writing"},
        {"%% 100 %% Done: rootfs_b\r\n", 100, "Done: rootfs_b\r"},
        {"%% 7 %% two\nlines\n", 7, "two\nlines"},
        {"%% x %% no number\n", -1, "no number"},
        {"Writing block 12\n", -1, "before"},
        {"%%short", -1, "before"},
        {"%%42%%Writing\n", -1, "before"},
        {"% 42 % Writing\n", -1, "before"},
        {"", -1, "before"},
    };
    for (Case const& c : cases) {
        char text[64] = "before";
        EXPECT_EQ(sysmng_upgrade_progress(c.line, text, sizeof text), c.percent) << c.line;
        EXPECT_STREQ(text, c.text) << c.line;
    }
    char small[5] = "";
    // The text is cut to the buffer size less one: 5 bytes hold "Veri" and its terminator.
    EXPECT_EQ(sysmng_upgrade_progress("%% 9 %% Verifying\n", small, sizeof small), 9);
    EXPECT_STREQ(small, "Veri");
}

class UpgradeToolTest : public ::testing::Test
{
protected:
    UpgradeToolTest()
    {
        m_programs.add("reboot");
        std::ofstream(m_package) << "package";
    }

    struct Step {
        int result;
        int percent;
        std::string text;
    };

    // Runs the tool to its end as the main loop would: one check per pass,
    // the watchdog pinged between them.
    std::vector<Step> runToEnd(std::unique_ptr<SysMngToolPipe>& tool)
    {
        std::vector<Step> steps;
        char text[256] = "";
        // At most 200 passes, so a tool that never reports its end fails the test instead of
        // hanging it. A percent of -2 marks the end.
        for (int pass = 0; pass < 200; ++pass) {
            watchdog_ping();
            int percent = 0;
            int const result = system_upgrade_check(tool.get(), &percent, text, sizeof text);
            // The text is copied into the step each pass, so each step keeps the text as it was at
            // that pass.
            steps.push_back({result, percent, text});
            if (percent == -2)
                break;
        }
        return steps;
    }

    // m_programs is built from m_root's path, so m_root must stay declared before it; the package
    // goes under the mnt/data directory that m_root creates.
    ScopedRoot m_root{"tmp", "mnt/data"};
    StandInPrograms m_programs{m_root.path("")};
    std::string const m_package = m_root.path("mnt/data/fw.pkg");
};

TEST_F(UpgradeToolTest, StagesAndPercentagesAreReadUntilTheRebootIsReached)
{
    // Lines without the markers and output on the error stream produce no progress; only the three
    // marked lines and the end show up.
    m_programs.add("firmware_update",
                   "echo 'Checking package'\n"
                   "echo '%% 10 %% Verifying'\n"
                   "echo '%% 55 %% Writing rootfs'\n"
                   "echo 'noise' >&2\n"
                   "echo '%% 100 %% Done'\n");
    std::unique_ptr<SysMngToolPipe> tool;
    ASSERT_EQ(system_upgrade_start(m_package.c_str(), tool), 0);
    std::vector<Step> steps = runToEnd(tool);
    // Passes without a complete line in time are -1 as well; leave them out.
    std::vector<std::pair<int, std::string>> progress;
    for (Step const& step : steps) {
        EXPECT_EQ(step.result, 0);
        if (step.percent != -1)
            progress.emplace_back(step.percent, step.text);
    }
    // The end step (-2) keeps the text of the last progress line.
    EXPECT_EQ(progress, (std::vector<std::pair<int, std::string>>{
                            {10, "Verifying"}, {55, "Writing rootfs"}, {100, "Done"}, {-2, "Done"}}));
    EXPECT_EQ(system_upgrade_close(std::move(tool)), 0);
    EXPECT_EQ(system_reboot(), 0);
    // The recorded calls show the package path passed after "--run-update", then the reboot.
    EXPECT_EQ(m_programs.calls(),
              (std::vector<std::vector<std::string>>{
                  {"firmware_update", "--run-update", m_package}, {"reboot"}}));
}

TEST_F(UpgradeToolTest, AFailingToolEndsWithResultOne)
{
    // Exit status 4 turns the end step's result into 1 while the text stays that of the last
    // progress line.
    m_programs.add("firmware_update", "echo '%% 20 %% Writing'\nexit 4");
    std::unique_ptr<SysMngToolPipe> tool;
    ASSERT_EQ(system_upgrade_start(m_package.c_str(), tool), 0);
    std::vector<Step> const steps = runToEnd(tool);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().percent, -2);
    EXPECT_EQ(steps.back().result, 1);
    EXPECT_EQ(steps.back().text, "Writing");
    EXPECT_EQ(system_upgrade_close(std::move(tool)), 0);
    // Closing a null tool reports 1.
    EXPECT_EQ(system_upgrade_close(nullptr), 1);
}

TEST_F(UpgradeToolTest, WithoutAPackageTheToolRunsWithoutOne)
{
    std::unique_ptr<SysMngToolPipe> tool;
    m_programs.add("firmware_update");
    ASSERT_EQ(system_upgrade_start(nullptr, tool), 0);
    EXPECT_EQ(system_upgrade_close(std::move(tool)), 0);
    EXPECT_EQ(m_programs.calls(),
              (std::vector<std::vector<std::string>>{{"firmware_update", "--run-update"}}));
}

TEST_F(UpgradeToolTest, AMissingToolDoesNotStart)
{
    std::unique_ptr<SysMngToolPipe> tool;
    EXPECT_EQ(system_upgrade_start(m_package.c_str(), tool), 1);
    EXPECT_FALSE(tool);
    int percent = 0;
    EXPECT_EQ(system_upgrade_check(nullptr, &percent, nullptr, 0), 1);
}

TEST_F(UpgradeToolTest, TheWatchdogIsKeptAliveWhileTheToolIsSilent)
{
    // The simulated board puts a watchdog device at its path so that watchdog_init opens it and
    // each ping can be counted.
    simboard::SimBoard board;
    auto watchdog = std::make_shared<simboard::SimWatchdog>();
    board.addDevice(simboard::SimWatchdog::kPath, watchdog);
    ASSERT_TRUE(board.install());
    ASSERT_EQ(watchdog_init(60), 0);

    m_programs.add("firmware_update", "sleep 0.5\necho '%% 50 %% Writing'");
    std::unique_ptr<SysMngToolPipe> tool;
    ASSERT_EQ(system_upgrade_start(m_package.c_str(), tool), 0);
    auto const start = std::chrono::steady_clock::now();
    std::vector<Step> const steps = runToEnd(tool);
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(system_upgrade_close(std::move(tool)), 0);
    watchdog_close();

    // Half a second of silence is several passes, each with its ping.
    EXPECT_GE(took, std::chrono::milliseconds(450));
    // runToEnd pings once per pass, so three or more pings during the half-second sleep mean the
    // check returned several times while no line came.
    EXPECT_GE(watchdog->pings(), 3u);
    EXPECT_EQ(steps.back().percent, -2);
    EXPECT_EQ(steps.back().result, 0);
}

TEST_F(UpgradeToolTest, ClosingReadsAwayWhatTheToolStillWrites)
{
    // Far more than a pipe holds: the tool would never get to its exit if
    // nobody read it.
    m_programs.add("firmware_update",
                   "i=0; while [ $i -lt 3000 ]; do "
                   "echo '%% 1 %% a line long enough to fill the pipe quickly, over and over'; "
                   "i=$((i+1)); done\ntouch '" +
                       m_root.path("tool-finished") + "'");
    std::unique_ptr<SysMngToolPipe> tool;
    ASSERT_EQ(system_upgrade_start(m_package.c_str(), tool), 0);
    char line[kSysMngUpgradeLineSize];
    // One line is read, which leaves thousands still unread for the close to drain.
    EXPECT_GT(pipe_gets(tool.get(), line, sizeof line, 5000), 0);
    EXPECT_EQ(system_upgrade_close(std::move(tool)), 0);
    // The marker file is written only after the loop, so its presence shows the tool got through
    // all its writes.
    EXPECT_TRUE(std::filesystem::exists(m_root.path("tool-finished")));
}

TEST_F(UpgradeToolTest, LinesLongerThanTheBufferComeInPieces)
{
    // With a 5-byte buffer, each piece holds at most 4 bytes, a newline ends a piece early and the
    // unterminated tail comes as a last piece. pipe_gets returns 0 for a wait with nothing read
    // and a negative value at the end.
    m_programs.add("firmware_update", "printf 'abcdefghij\\nxy'");
    std::unique_ptr<SysMngToolPipe> tool;
    ASSERT_EQ(system_upgrade_start(nullptr, tool), 0);
    char line[5];
    std::vector<std::string> pieces;
    int length;
    while ((length = pipe_gets(tool.get(), line, sizeof line, 5000)) >= 0) {
        if (length > 0)
            pieces.emplace_back(line, size_t(length));
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh", "ij\n", "xy"}));
    EXPECT_EQ(pipe_wait(tool.get()), 0);
    // A second wait after the child is reaped still reports its status of 0.
    EXPECT_EQ(pipe_wait(tool.get()), 0);
    pipe_close(std::move(tool), 1);
}

class ToolPipeTest : public ::testing::Test
{
protected:
    ScopedRoot m_root{"tmp"};
    StandInPrograms m_programs{m_root.path("")};
};

enum class Op { Write, Read, Error };

// A false handle or buffer passes a null pointer for it, and a null after skips the check of the
// buffer.
struct Step {
    Op op;
    bool handle;
    bool buffer;
    size_t size;
    const char* text;  // what the buffer holds before a write
    int result;
    const char* after;  // what the buffer holds afterwards
};

const char* nameOf(Op op)
{
    return op == Op::Write ? "write" : op == Op::Read ? "read" : "error";
}

// The child answers every line of its input on its output, and writes to its
// error stream before and after; "quit" ends it.
constexpr const char* kEchoTool =
    "printf 'ready\\n' >&2\n"
    "while IFS= read -r line && [ \"$line\" != quit ]; do printf '%s!\\n' \"$line\"; done\n"
    "printf 'bye' >&2";

TEST_F(ToolPipeTest, BytesGoInAndComeOutOfEachStreamAtMostSizeMinusOneAtATime)
{
    // Size 1, a null handle or a null buffer each give -1 and leave the buffer untouched. Writes
    // send at most size - 1 bytes, and reads return at most size - 1 bytes, so size 2 reads one
    // byte at a time. Once the child has ended, reading either stream returns 0.
    Step const steps[] = {
        {Op::Error, true, true, 1, "", -1, "untouched"},
        {Op::Error, false, true, 64, "", -1, "untouched"},
        {Op::Error, true, false, 64, "", -1, nullptr},
        {Op::Error, true, true, 64, "", 6, "ready\n"},
        {Op::Write, false, true, 4, "ab\n", -1, "ab\n"},
        {Op::Write, true, true, 1, "ab\n", -1, "ab\n"},
        {Op::Write, true, false, 4, "", -1, nullptr},
        {Op::Write, true, true, 4, "ab\n", 3, "ab\n"},
        {Op::Read, true, true, 64, "", 4, "ab!\n"},
        // Only size - 1 bytes leave, and the buffer ends after them.
        {Op::Write, true, true, 4, "cd\nzz", 3, "cd\n"},
        {Op::Read, true, true, 2, "", 1, "c"},
        {Op::Read, true, true, 2, "", 1, "d"},
        {Op::Read, false, true, 64, "", -1, "untouched"},
        {Op::Read, true, true, 1, "", -1, "untouched"},
        {Op::Read, true, false, 64, "", -1, nullptr},
        {Op::Read, true, true, 64, "", 2, "!\n"},
        {Op::Write, true, true, 6, "quit\n", 5, "quit\n"},
        {Op::Error, true, true, 64, "", 3, "bye"},
        {Op::Read, true, true, 64, "", 0, ""},
        {Op::Error, true, true, 64, "", 0, ""},
    };
    m_programs.add("tool", kEchoTool);
    std::unique_ptr<SysMngToolPipe> tool = pipe_open({"tool"});
    ASSERT_TRUE(tool);
    int index = 0;
    for (Step const& step : steps) {
        // The buffer starts as "untouched", so the check shows whether a call wrote into it.
        char buffer[64] = "untouched";
        if (step.op == Op::Write)
            std::strcpy(buffer, step.text);
        SysMngToolPipe* const handle = step.handle ? tool.get() : nullptr;
        char* const into = step.buffer ? buffer : nullptr;
        int const result = step.op == Op::Write  ? pipe_write(handle, into, step.size)
                           : step.op == Op::Read ? pipe_read(handle, into, step.size)
                                                 : pipe_error(handle, into, step.size);
        EXPECT_EQ(result, step.result) << "step " << index << ": " << nameOf(step.op);
        if (step.after) {
            EXPECT_STREQ(buffer, step.after) << "step " << index << ": " << nameOf(step.op);
        }
        ++index;
    }
    EXPECT_EQ(pipe_wait(tool.get()), 0);
    // The child is gone: nothing gets through, and the service lives on.
    char late[] = "late\n";
    EXPECT_EQ(pipe_write(tool.get(), late, sizeof late), 0);
    EXPECT_STREQ(late, "");
    pipe_close(std::move(tool), 1);
}

// If the unread error stream could fill and block the child, the "done" line would never arrive.
// Only the beginning of the error stream is kept: a 32-byte buffer gets its first 31 bytes.
TEST_F(ToolPipeTest, AnUnreadErrorStreamNeverHoldsUpTheOutput)
{
    // Far more than a pipe holds goes to the error stream first.
    m_programs.add("tool",
                   "i=0; while [ $i -lt 4000 ]; do "
                   "echo 'a complaint long enough to fill the error pipe quickly, again' >&2; "
                   "i=$((i+1)); done\necho done");
    std::unique_ptr<SysMngToolPipe> tool = pipe_open({"tool"});
    ASSERT_TRUE(tool);
    char line[kSysMngUpgradeLineSize];
    int length = 0;
    // Each pipe_gets waits up to 100 ms and returns 0 when no line came; the loop gives up after
    // 10 seconds.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((length = pipe_gets(tool.get(), line, sizeof line, 100)) == 0 &&
           std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(length, 5);
    EXPECT_STREQ(line, "done\n");
    // What is kept of the error stream is its beginning.
    char error[32];
    ASSERT_EQ(pipe_error(tool.get(), error, sizeof error), 31);
    EXPECT_STREQ(error, "a complaint long enough to fill");
    pipe_close(std::move(tool), 1);
}

TEST_F(ToolPipeTest, ClosingEndsTheInputOfAChildThatReadsItToTheEnd)
{
    std::string const finished = m_root.path("tool-finished");
    // cat ends only at the end of its input, so the marker file appears only if closing the pipe
    // closes the child's input and then waits for it.
    m_programs.add("tool", "cat >/dev/null\ntouch '" + finished + "'");
    std::unique_ptr<SysMngToolPipe> tool = pipe_open({"tool"});
    ASSERT_TRUE(tool);
    pipe_close(std::move(tool), 1);
    EXPECT_TRUE(std::filesystem::exists(finished));
}

}  // namespace
