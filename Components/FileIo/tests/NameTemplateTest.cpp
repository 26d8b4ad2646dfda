// The writers' file-name template.

#include <gtest/gtest.h>

#include <string>

#include "FileIoCommon.h"

namespace {

using fileio::YearDigits;

// Checks the file-name template expander against a fixed calendar time built here, where tm_year
// counts from 1900 and tm_mon from zero, and checks the unit-rounding helper. The table cases show
// the rules. A date marker gives year-month-day with four or two year digits, as YearDigits asks,
// and a time marker gives hour-minute-second. A number marker pads to three digits (7 gives 007)
// but keeps longer numbers whole (12345). Unknown markers and a trailing marker vanish. A literal
// run past 1023 characters ends the whole name there, yet a marker between two 1000-character runs
// keeps both. Rounding is half-up (511/1024 gives 0, 512 gives 1), and a result too large for int
// holds at 2147483647.
std::tm ninthOfMarch()
{
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 9;
    when.tm_hour = 7;
    when.tm_min = 5;
    when.tm_sec = 33;
    return when;
}

struct TemplateCase
{
    char const* what;
    char const* pattern;
    unsigned int number;
    YearDigits year;
    char const* name;
};

TemplateCase const kTemplates[] = {
    {"AllParts", "rec_?D_?T_?0.ts", 7, YearDigits::Four, "rec_2024-03-09_07-05-33_007.ts"},
    {"TwoDigitYear", "img_?d_%t_%0.jpg", 0, YearDigits::Two, "img_24-03-09_07-05-33_000.jpg"},
    {"LargeNumber", "n?0", 12345, YearDigits::Four, "n12345"},
    {"UnknownMarkersDropped", "a%%b??c?xd", 0, YearDigits::Four, "abcd"},
    {"TrailingMarkerDropped", "out?", 0, YearDigits::Four, "out"},
    {"Literal", "plain.ts", 3, YearDigits::Four, "plain.ts"},
};

class NameTemplateTest : public testing::TestWithParam<TemplateCase>
{
};

TEST_P(NameTemplateTest, Expands)
{
    TemplateCase const& c = GetParam();
    EXPECT_EQ(c.name, fileio::expandNameTemplate(c.pattern, ninthOfMarch(), c.number, c.year));
}

INSTANTIATE_TEST_SUITE_P(Templates, NameTemplateTest, testing::ValuesIn(kTemplates),
                         [](testing::TestParamInfo<TemplateCase> const& info) { return info.param.what; });

TEST(NameTemplateLimit, ALiteralRunEndsTheNameAt1023Characters)
{
    std::string const pattern = std::string(1030, 'a') + "?0tail";
    std::string const name = fileio::expandNameTemplate(pattern, ninthOfMarch(), 1, YearDigits::Four);
    EXPECT_EQ(std::string(1023, 'a'), name);
}

TEST(NameTemplateLimit, EachMarkerStartsANewRun)
{
    std::string const pattern = std::string(1000, 'a') + "?0" + std::string(1000, 'b');
    std::string const name = fileio::expandNameTemplate(pattern, ninthOfMarch(), 1, YearDigits::Four);
    EXPECT_EQ(std::string(1000, 'a') + "001" + std::string(1000, 'b'), name);
}

struct UnitCase
{
    unsigned long long bytes;
    unsigned long long unit;
    long long rounded;
};

TEST(RoundedUnits, RoundsHalfUpAndHoldsAtTheLargestInt)
{
    UnitCase const cases[] = {{511, 1024, 0},        {512, 1024, 1},       {1535, 1024, 1},
                              {1536, 1024, 2},       {524287, 1048576, 0}, {524288, 1048576, 1},
                              {~0ull, 1024, 2147483647}};
    for (UnitCase const& c : cases)
        EXPECT_EQ(c.rounded, fileio::roundedUnits(c.bytes, c.unit)) << c.bytes << " / " << c.unit;
}

} // namespace
