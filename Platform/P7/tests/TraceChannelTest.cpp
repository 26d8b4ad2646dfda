/*
 * Tests trace lines end to end through the two entry points, mostly by tracing into a file in a
 * temporary directory and reading it back. The tests cover the line format, the level filter, the
 * destinations and their reconfiguration across the channels of a node, and refused destinations.
 * They also cover appending, long and escaped messages, concurrent writers, reference counting and
 * interface queries.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "MetaString.h"
#include "P7TestSupport.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::vector<std::string> linesOf(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, so a text that ends in one gives no empty last entry.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class TraceChannelTest : public testing::Test
{
protected:
    std::string fileOptions(char const* name = "trace.log", char const* more = "")
    {
        // The word dummy is not an option and is ignored; more carries extra option words, such as
        // a level.
        return std::string("dummy /P7.Addr=file:") + logPath(name) + " " + more;
    }
    std::string logPath(char const* name = "trace.log") const
    {
        return m_Dir.path() + "/" + name;
    }

    TempDirectory m_Dir;
};

TEST_F(TraceChannelTest, LineNamesTimeLevelChannelCallSiteAndMessage)
{
    struct Case
    {
        unsigned char level;
        char const* name;
    };
    // Names are padded to five characters, and level 9, which is outside the table, is written as
    // L9.
    Case const cases[] = {
        {1, "DEBUG"}, {2, "INFO "}, {3, "WARN "}, {4, "ERROR"}, {5, "FATAL"}, {9, "L9   "},
    };
    TraceFixturePair trace(fileOptions(), "Brevanta");
    ASSERT_NE(trace.channel, nullptr);
    // Each call passes its level as the message value, so every line can be matched to its case.
    for (auto const& c : cases)
        trace.channel->Trace(0, c.level, 1, 42, "Core/Engine/unit", "Start", "value %d", c.level);

    std::vector<std::string> const lines = linesOf(TempDirectory::read(logPath()));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::regex const expected(
            "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} " + std::string(cases[i].name) +
            " Brevanta Core/Engine/unit:42 Start: value " + std::to_string(cases[i].level));
        EXPECT_TRUE(std::regex_match(lines[i], expected)) << lines[i];
    }
}

TEST_F(TraceChannelTest, LinesBelowTheConfiguredLevelAreDropped)
{
    TraceFixturePair trace(fileOptions("trace.log", "/P7.Verb=warning"));
    for (unsigned char level = 1; level <= 5; ++level)
        trace.channel->Trace(0, level, 1, 1, "f", "g", "level %u", level);
    std::string const text = TempDirectory::read(logPath());
    // At level warning only levels 3, 4 and 5 pass, which gives three lines.
    EXPECT_EQ(linesOf(text).size(), 3u);
    EXPECT_EQ(text.find("level 2"), std::string::npos);
    EXPECT_NE(text.find("level 3"), std::string::npos);
}

TEST_F(TraceChannelTest, StandardErrorIsTheDefaultAndNoneDropsEverything)
{
    // An empty text and a text without options both leave standard error as the destination.
    for (char const* options : {"", "dummy", "dummy /P7.Addr=stderr", "dummy /P7.Addr=none"}) {
        SCOPED_TRACE(options);
        TraceFixturePair trace(options);
        CaptureStderr();
        trace.channel->Trace(0, 2, 1, 7, "unit", "fn", "hello %s", "there");
        std::string const captured = GetCapturedStderr();
        // Only the none case expects the message to be missing from standard error.
        bool const dropped = std::string(options).find("none") != std::string::npos;
        EXPECT_EQ(captured.find("unit:7 fn: hello there") == std::string::npos, dropped)
            << captured;
    }
}

TEST_F(TraceChannelTest, ReconfigureSwitchesEveryChannelOfTheNode)
{
    TraceFixturePair trace(fileOptions("first.log"));
    ITraceChannel* second = nullptr;
    ASSERT_EQ(BV_CreateTraceChannel(trace.node, "Second", &second), BV_OK);

    trace.channel->Trace(0, 2, 1, 1, "f", "g", "before");
    // A bare destination without option words moves the node's output, so the second channel then
    // writes to the new file.
    EXPECT_TRUE(trace.channel->Reconfigure(CMetaString(("file:" + logPath("second.log")).c_str())));
    second->Trace(0, 2, 1, 1, "f", "g", "after");
    // Option words set both the destination and the level at once.
    EXPECT_TRUE(trace.channel->Reconfigure(CMetaString("dummy /P7.Addr=none /P7.Verb=5")));
    // This line is dropped because the destination is none, although level 5 passes the filter.
    second->Trace(0, 5, 1, 1, "f", "g", "dropped");
    EXPECT_TRUE(second->Reconfigure(CMetaString("")));
    CaptureStderr();
    second->Trace(0, 2, 1, 1, "f", "g", "back on stderr at info");
    std::string const captured = GetCapturedStderr();
    second->Release();

    EXPECT_EQ(linesOf(TempDirectory::read(logPath("first.log"))).size(), 1u);
    std::string const moved = TempDirectory::read(logPath("second.log"));
    EXPECT_EQ(linesOf(moved).size(), 1u);
    EXPECT_NE(moved.find("Second f:1 g: after"), std::string::npos);
    // An empty text returns to the default destination only; the level set
    // before stays, so the information line is dropped.
    EXPECT_EQ(captured.find("back on stderr"), std::string::npos);
}

TEST_F(TraceChannelTest, UnusableDestinationKeepsThePreviousOne)
{
    std::filesystem::create_symlink(logPath("target.log"), logPath("link.log"));
    char const* const refused[] = {"127.0.0.1", "file:relative.log",
                                   "file:/nonexistent-dir/x.log", "dummy /P7.Verb=loud"};
    TraceFixturePair trace(fileOptions());
    for (char const* text : refused) {
        CaptureStderr();
        EXPECT_FALSE(trace.channel->Reconfigure(CMetaString(text))) << text;
        EXPECT_NE(GetCapturedStderr().find("p7: "), std::string::npos) << text;
    }
    CaptureStderr();
    // The symbolic link is refused because the file is opened without following links, so its
    // target is never created.
    EXPECT_FALSE(trace.channel->Reconfigure(CMetaString(("file:" + logPath("link.log")).c_str())));
    GetCapturedStderr();
    // Level 1 is still accepted, since the refused level never replaced the default.
    trace.channel->Trace(0, 1, 1, 1, "f", "g", "still here");

    EXPECT_NE(TempDirectory::read(logPath()).find("still here"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(logPath("target.log")));
}

TEST_F(TraceChannelTest, FileIsAppendedToAndNeverTruncated)
{
    // Content written before the node exists must survive, since the file is opened for appending.
    std::ofstream(logPath()) << "earlier content\n";
    TraceFixturePair trace(fileOptions());
    // The message's own trailing newline is removed, so the file still holds two lines.
    trace.channel->Trace(0, 2, 1, 1, "f", "g", "later\n");
    std::vector<std::string> const lines = linesOf(TempDirectory::read(logPath()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier content");
    EXPECT_NE(lines[1].find("g: later"), std::string::npos);
}

TEST_F(TraceChannelTest, LongMessagesAndMissingCallSiteAreWrittenWhole)
{
    TraceFixturePair trace(fileOptions());
    std::string const longText(5000, 'x');
    // A 5000-character message exceeds the 512-byte first buffer and takes the second formatting
    // pass; a null file and function are each written as -.
    trace.channel->Trace(0, 2, 1, 3, nullptr, nullptr, "%s|", longText.c_str());
    std::string const text = TempDirectory::read(logPath());
    EXPECT_NE(text.find(" -:3 -: " + longText + "|\n"), std::string::npos);
}

TEST_F(TraceChannelTest, ControlCharactersInAMessageCannotStartALineOfTheirOwn)
{
    struct Case
    {
        char const* argument;
        char const* written;
    };
    // A formatted text as a request could send it: a new line that reads as
    // a trace line of its own, a carriage return, a terminal escape.
    Case const cases[] = {
        {"a\n2026-01-01 00:00:00.000000 FATAL Forged x:1 y: z",
         "a\\n2026-01-01 00:00:00.000000 FATAL Forged"},
        {"b\r\nc", "b\\r\\nc"},
        {"\x1b[31mred\tx\x7f", "\\x1B[31mred\\tx\\x7F"},
    };
    TraceFixturePair trace(fileOptions());
    for (Case const& c : cases)
        trace.channel->Trace(0, 2, 1, 9, "f", "g", "got <%s>", c.argument);
    // A newline that ends the format is still the line's end, not escaped.
    trace.channel->Trace(0, 2, 1, 9, "f", "g", "ends\n");

    std::vector<std::string> const lines = linesOf(TempDirectory::read(logPath()));
    // Three escaped cases plus the final line, so no case split into more lines.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].written);
        EXPECT_NE(lines[i].find(std::string("f:9 g: got <") + cases[i].written), std::string::npos)
            << lines[i];
    }
    EXPECT_NE(lines.back().find("g: ends"), std::string::npos);
    EXPECT_EQ(lines.back().find("\\n"), std::string::npos);
}

TEST_F(TraceChannelTest, ConcurrentLinesStayWhole)
{
    constexpr int THREADS = 4;
    constexpr int LINES = 200;
    TraceFixturePair trace(fileOptions());
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([&trace, t] {
            for (int i = 0; i < LINES; ++i)
                trace.channel->Trace(0, 2, 1, i, "f", "g", "thread %d line %d end", t, i);
        });
    }
    for (auto& writer : writers)
        writer.join();

    std::vector<std::string> const lines = linesOf(TempDirectory::read(logPath()));
    // 4 threads of 200 lines each give exactly 800 lines, and every line must match the whole
    // format, so no two writes mixed within a line.
    ASSERT_EQ(lines.size(), size_t{THREADS * LINES});
    std::regex const whole(".* INFO  Test f:\\d+ g: thread \\d line \\d+ end");
    for (auto const& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(TraceChannelTest, ChannelKeepsItsNodeAlive)
{
    ITraceNode* node = nullptr;
    ASSERT_EQ(BV_CreateTraceNode(fileOptions().c_str(), &node, 0), BV_OK);
    ITraceChannel* channel = nullptr;
    ASSERT_EQ(BV_CreateTraceChannel(node, "Orphan", &channel), BV_OK);
    // The channel still holds a reference, so releasing the creator's reference leaves one.
    EXPECT_EQ(node->Release(), 1u);
    channel->Trace(0, 2, 1, 1, "f", "g", "node released first");
    // The channel's last release frees it and, through its destructor, the node.
    EXPECT_EQ(channel->Release(), 0u);
    EXPECT_NE(TempDirectory::read(logPath()).find("node released first"), std::string::npos);
}

TEST_F(TraceChannelTest, EntryPointsRefuseNullArguments)
{
    EXPECT_EQ(BV_CreateTraceNode("", nullptr, 0), BV_FAIL);
    // Starts non-null, so the check below shows that the failing call cleared it.
    ITraceChannel* channel = reinterpret_cast<ITraceChannel*>(&channel);
    EXPECT_EQ(BV_CreateTraceChannel(nullptr, "x", &channel), BV_FAIL);
    EXPECT_EQ(channel, nullptr);

    TraceFixturePair trace("");
    EXPECT_EQ(BV_CreateTraceChannel(trace.node, "x", nullptr), BV_FAIL);
    // A null channel name is read as empty and still gives a channel.
    TraceFixturePair unnamed("", nullptr);
    ASSERT_NE(unnamed.channel, nullptr);
}

TEST_F(TraceChannelTest, ChannelAnswersItsOwnInterfacesOnly)
{
    TraceFixturePair trace("");
    struct Case
    {
        __BVIID__ iid;
        BVRESULT result;
    };
    Case const cases[] = {{BVIID_IQueryInterface, BV_OK},
                          {BVIID_ITraceChannel, BV_OK},
                          {BVIID_IBaseComponent, BV_NOINTERFACE}};
    for (auto const& c : cases) {
        // Also non-null at first, so a refused query is seen to clear it.
        void* out = &out;
        EXPECT_EQ(trace.channel->QueryInterface(c.iid, &out), c.result) << c.iid;
        if (c.result == BV_OK) {
            ASSERT_NE(out, nullptr);
            // The pointer is of the interface asked for.
            unsigned int const left = c.iid == BVIID_ITraceChannel
                                          ? static_cast<ITraceChannel*>(out)->Release()
                                          : static_cast<IQueryInterface*>(out)->Release();
            // The query added one reference, so releasing it returns the count to the fixture's
            // one.
            EXPECT_EQ(left, 1u);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    // A null out pointer fails before any interface is looked up.
    EXPECT_EQ(trace.channel->QueryInterface(BVIID_ITraceChannel, nullptr), BV_FAIL);
}

}  // namespace
