/*
 * Table-driven tests of the trace configuration parsers: picking the "/P7.Addr=" and "/P7.Verb="
 * words out of a command line, reading reconfiguration text, and validating destination strings
 * and level values. Each case runs under SCOPED_TRACE, so a failure names the input that caused
 * it.
 */
#include <gtest/gtest.h>

#include "TraceConfig.h"

namespace {

struct OptionsCase
{
    char const* text;
    char const* address;  // null: not named
    char const* level;
};

TEST(TraceConfig, OptionWordsAreFoundAmongOtherWords)
{
    // An empty "/P7.Addr=" value still counts as named, with an empty address. A word without "="
    // or without the leading slash does not count, and other /P7 options such as Pool and Sink are
    // ignored.
    OptionsCase const cases[] = {
        {"", nullptr, nullptr},
        {"dummy", nullptr, nullptr},
        {"dummy /P7.Addr=stderr", "stderr", nullptr},
        {"dummy /P7.Addr=file:/tmp/x.log /P7.Verb=3", "file:/tmp/x.log", "3"},
        {"  /P7.Verb=error\t/P7.Addr=none  ", "none", "error"},
        {"dummy /P7.Addr=", "", nullptr},
        {"dummy /P7.Pool=1024 /P7.Sink=Baical", nullptr, nullptr},
        {"dummy /P7.Addr", nullptr, nullptr},
        {"P7.Addr=none", nullptr, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        TraceSettings const settings = parseTraceOptions(c.text);
        // ASSERT ends the whole test on a mismatch, so the dereference below never touches an
        // empty optional.
        ASSERT_EQ(settings.address.has_value(), c.address != nullptr);
        if (c.address) {
            EXPECT_EQ(*settings.address, c.address);
        }
        ASSERT_EQ(settings.level.has_value(), c.level != nullptr);
        if (c.level) {
            EXPECT_EQ(*settings.level, c.level);
        }
    }
}

TEST(TraceConfig, ReconfigurationTakesABareDestinationOrOptions)
{
    // Text with no option words is trimmed and taken whole as the address, so even "" names an
    // empty address. Text with option words is read as options.
    OptionsCase const cases[] = {
        {"", "", nullptr},
        {"  none ", "none", nullptr},
        {"file:/tmp/a.log", "file:/tmp/a.log", nullptr},
        {"dummy /P7.Verb=2", nullptr, "2"},
        {"dummy /P7.Addr=none", "none", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        TraceSettings const settings = parseTraceReconfiguration(c.text);
        ASSERT_EQ(settings.address.has_value(), c.address != nullptr);
        if (c.address) {
            EXPECT_EQ(*settings.address, c.address);
        }
        // Only whether a level is present is checked here; its value is covered by
        // LevelsByNumberOrName.
        ASSERT_EQ(settings.level.has_value(), c.level != nullptr);
    }
}

TEST(TraceConfig, DestinationsOfTheDocumentedFormsOnly)
{
    struct Case
    {
        char const* text;
        bool valid;
        TraceDestination::Kind kind;
        char const* path;
    };
    // Only "", "stderr", "none" and "file:" followed by an absolute path longer than "/" are
    // accepted. Names are case-sensitive, and a bare network address is rejected.
    Case const cases[] = {
        {"", true, TraceDestination::Kind::Stderr, ""},
        {"stderr", true, TraceDestination::Kind::Stderr, ""},
        {"none", true, TraceDestination::Kind::None, ""},
        {"file:/var/log/t.log", true, TraceDestination::Kind::File, "/var/log/t.log"},
        {"file:relative.log", false, TraceDestination::Kind::Stderr, ""},
        {"file:", false, TraceDestination::Kind::Stderr, ""},
        {"file:/", false, TraceDestination::Kind::Stderr, ""},
        {"127.0.0.1", false, TraceDestination::Kind::Stderr, ""},
        {"STDERR", false, TraceDestination::Kind::Stderr, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        TraceDestination destination;
        ASSERT_EQ(parseTraceDestination(c.text, destination), c.valid);
        if (c.valid) {
            EXPECT_EQ(destination.kind, c.kind);
            EXPECT_EQ(destination.path, c.path);
        }
    }
}

TEST(TraceConfig, LevelsByNumberOrName)
{
    struct Case
    {
        char const* text;
        bool valid;
        unsigned char level;
    };
    // Numbers 1 to 5 and full names in any case are valid, with "warning" as 3, "error" as 4 and
    // "fatal" as 5. Zero, out-of-range numbers, "" and abbreviations are rejected.
    Case const cases[] = {
        {"1", true, 1}, {"5", true, 5}, {"warning", true, 3}, {"ERROR", true, 4},
        {"Fatal", true, 5}, {"0", false, 0}, {"6", false, 0}, {"12", false, 0},
        {"", false, 0}, {"warn", false, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char level = 0;
        ASSERT_EQ(parseTraceLevel(c.text, level), c.valid);
        if (c.valid) {
            EXPECT_EQ(level, c.level);
        }
    }
}

}  // namespace
