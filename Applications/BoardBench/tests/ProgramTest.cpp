// BoardBench as the bench runs it: the program on the simulated board,
// driven through its standard input over every item of its menu.

#include "bvtest/ChildProgram.h"
#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using bvtest::ChildProgram;
using namespace std::chrono_literals;

class BoardBenchProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.valid());
        std::filesystem::create_directories(m_root.path("etc"));
        // Only the major and middle numbers are given, so the version prints as 3.1.
        m_root.write("etc/versions", "SW_VERSION_MAJOR=3\nSW_VERSION_MIDDLE=1\n");
    }

    // The environment of a bench run on the simulated board: the trace
    // library found on the library path, its lines kept apart.
    std::vector<std::string> board() const
    {
        return {"BV_SIMBOARD=1", "BV_ROOT=" + m_root.path(),
                std::string("LD_LIBRARY_PATH=") + BV_TEST_P7_DIR};
    }

    ChildProgram::Result run(const std::string& input, std::vector<std::string> environment)
    {
        // The input string becomes the program's standard input. finish waits up to 60 seconds,
        // and a time-out fails the test with the output attached.
        ChildProgram bench(BV_BOARDBENCH_PATH, {}, environment, input);
        EXPECT_TRUE(bench.started());
        ChildProgram::Result result = bench.finish(60s);
        EXPECT_FALSE(result.timedOut) << result.output;
        return result;
    }

    TempDirectory m_root;
};

// How often the text occurs.
int occurrences(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST_F(BoardBenchProgramTest, EveryItemRunsOnTheSimulatedBoard)
{
    // Items 1 to 4 run directly; 5 takes size 4096 and 8 loops, 6 takes size 100 and 3 loops; then
    // 0 exits.
    const std::string input = "1\n2\n3\n4\n5\n4096\n8\n6\n100\n3\n0\n";
    const ChildProgram::Result result = run(input, board());
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    const std::string& out = result.output;
    // Six items succeed, and the menu is listed seven times: once at the start and once after each
    // item.
    EXPECT_EQ(occurrences(out, "Execution returns: SUCCESS\n"), 6) << out;
    EXPECT_EQ(occurrences(out, "\nBasic test application for YARO LUMO Decoder\n"), 7);
    EXPECT_NE(out.find("\nPCB version: 71\nFPGA version: 1.2.3.4\nSoftware version: 3.1\n"
                       "Serial number: Unknown\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nExecuting menu item 5: cmd=benchmark_dma_feeder size=4096 loops=8 ...\n"),
              std::string::npos);
    // 4096 bytes times 8 loops give 32768 bytes.
    EXPECT_NE(out.find("\nBlock size: 4096\nNumber of loops: 8\nDMA transfer: 32768 bytes\n"),
              std::string::npos)
        << out;
    // Size 100 moves 96 bytes a loop, but the report counts what was asked.
    EXPECT_NE(out.find("\nBlock size: 100\nNumber of loops: 3\nDMA transfer: 300 bytes\n"),
              std::string::npos)
        << out;
    // Both benchmarks print a duration and a speed, each with two decimals.
    const std::regex speed("Transfer duration: [0-9]+\\.[0-9]{2} sec\n"
                           "Transfer speed: [0-9]+\\.[0-9]{2} MB/sec\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), speed),
                            std::sregex_iterator()),
              2)
        << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    const std::string end = "Select: Exiting from menu ...\n\n";
    // The output ends with the exit line; the min keeps the substr in range when the output is
    // shorter.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), end.size())), end);
}

TEST_F(BoardBenchProgramTest, WrongChoicesAndParametersAreAnsweredAndTheMenuGoesOn)
{
    // 7 is past the six items, and -1, 2x and the empty line are no valid choices: four wrong
    // answers. Then 2 runs, 6 gets size 7 with 1 loop and 5 gets size 64 with 0 loops, both
    // rejected, and the first 0 exits.
    const std::string input = "7\n-1\n2x\n\n 2\n6\n7\n1\n5\n64\n0\n0\n";
    const ChildProgram::Result result = run(input, board());
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    const std::string& out = result.output;
    EXPECT_EQ(occurrences(out, "Incorrect choice\n"), 4) << out;
    EXPECT_NE(out.find("\nExecuting menu item 2: cmd=test_fpga_registers ...\n"
                       "Execution returns: SUCCESS\n"),
              std::string::npos)
        << out;
    // A rejected run prints its result line, a blank line and then the message text.
    EXPECT_EQ(occurrences(out, "Execution returns: ERROR\n\nERROR: Incorrect parameters\n"), 2)
        << out;
}

TEST_F(BoardBenchProgramTest, TheProgramEndsWhenItsInputEnds)
{
    // Input that ends before any choice, after a completed item, or inside an argument dialogue
    // all end the program with status 0.
    for (const char* input : {"", "1\n", "5\n64\n"}) {
        SCOPED_TRACE(input);
        const ChildProgram::Result result = run(input, board());
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.output.find("Exiting from menu ...\n"), std::string::npos);
    }
}

TEST_F(BoardBenchProgramTest, RunsFromTheBuildTreeAsItIsWithTheBoardsVersions)
{
    // Nothing but the simulated board: no library path, no trace folder, no
    // root prefix with a versions file of the test's own.
    const ChildProgram::Result result =
        run("1\n0\n", {"BV_SIMBOARD=1", "BV_ROOT", "LD_LIBRARY_PATH", "./"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // With no versions file of the test's own, the software version reads 1.0.0.
    EXPECT_NE(result.output.find("\nSoftware version: 1.0.0\nSerial number: Unknown\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(occurrences(result.output, "Execution returns: SUCCESS\n"), 1) << result.output;
}

TEST_F(BoardBenchProgramTest, AStartWithoutTracingOrBoardEndsWithStatusOne)
{
    struct Case {
        std::vector<std::string> environment;
        std::string output;
    };
    const std::string root = "BV_ROOT=" + m_root.path();
    // Both cases exit with status 1 and print nothing but their error. The first fails at
    // P7Initialize, the second at opening the board, where the bench names its own open step after
    // the driver's.
    const Case cases[] = {
        {{"BV_SIMBOARD=1", root, "./=" + m_root.path()}, "ERROR: Error at P7Initialize()\n"},
        {{"BV_SIMBOARD", root, std::string("LD_LIBRARY_PATH=") + BV_TEST_P7_DIR},
         "ERROR: Error at LL_OpenBoard()\nERROR: Error at Basicapp_BoardOpen()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ChildProgram::Result result = run("1\n0\n", c.environment);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, c.output);
    }
}

}  // namespace
