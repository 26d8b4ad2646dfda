/*
 * Checks and normalises entered text: IPv4 and IPv6 addresses are parsed and rewritten in place in
 * one fixed form, dates, day-month pairs and times are checked against ranges, and an uptime in
 * seconds becomes a two-unit phrase. Parsing rests on scanUnsigned, a %u-like reader that
 * scanNumbers chains with a separator, and on an IPv6 group parser that collects groups on either
 * side of a single "::". Each check returns 0 on success and 1 on failure.
 */
#include "sysmng/SysMngTextChecks.h"

#include "hex/HexDigit.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Reads one unsigned decimal number the way "%u" does (leading white space,
// an optional sign, digits) without its undefined overflow: a value that
// does not fit saturates, a negated non-zero value wraps as "%u" would, both
// far above any limit the checks apply.
bool scanUnsigned(const char*& text, uint64_t& value)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value = value > UINT32_MAX ? value : value * 10 + static_cast<uint64_t>(*p - '0');
    if (negative && value != 0)
        value = UINT32_MAX;
    text = p;
    return true;
}

// Reads `count` numbers separated by `separator`, as "%u.%u.%u" does;
// whatever follows the last one is not looked at.
bool scanNumbers(const char* text, char separator, uint64_t* values, int count)
{
    for (int i = 0; i < count; ++i) {
        // The separator must follow the previous number directly, but scanUnsigned still skips
        // white space after it, so "1. 2.3" reads as 1, 2, 3.
        if (i > 0 && *text++ != separator)
            return false;
        if (!scanUnsigned(text, values[i]))
            return false;
    }
    return true;
}

bool parseIpv4(const char* text, uint8_t bytes[4])
{
    uint64_t values[4];
    if (!scanNumbers(text, '.', values, 4))
        return false;
    for (int i = 0; i < 4; ++i) {
        // Each of the four parts must fit in a byte; text after the fourth part is ignored here
        // and dropped by the rewrite.
        if (values[i] > 255)
            return false;
        bytes[i] = static_cast<uint8_t>(values[i]);
    }
    return true;
}

// The groups before and after "::" (or all of them when there is none).
struct Ipv6Groups {
    uint16_t part[2][8];
    int count[2] = {0, 0};
    bool compressed = false;

    bool add(uint16_t value)
    {
        if (count[0] + count[1] >= 8)
            return false;
        int const side = compressed ? 1 : 0;
        part[side][count[side]++] = value;
        return true;
    }
};

bool parseIpv6(const char* text, Ipv6Groups& groups)
{
    const char* p = text;
    // A leading "::" is consumed first because the loop expects a group next; "::" on its own is
    // accepted with no groups at all.
    if (p[0] == ':' && p[1] == ':') {
        groups.compressed = true;
        p += 2;
        if (!*p)
            return true;
    }
    for (;;) {
        const char* const start = p;
        uint32_t value = 0;
        for (int digit; (digit = hex::digitValue(*p)) >= 0; ++p) {
            value = value * 16 + static_cast<uint32_t>(digit);
            // A group is rejected once its value reaches 0x10000; leading zeros do not count, so
            // "00001" is read as 1.
            if (value >= 0x10000)
                return false;
        }
        if (p == start)
            return false;
        // A dot after a group means embedded IPv4: the text is reparsed in decimal from the
        // group's start, becomes the last two groups and ends the parse, with nothing after it
        // checked.
        if (*p == '.') {
            uint8_t b[4];
            return parseIpv4(start, b) && groups.add(static_cast<uint16_t>(b[0] << 8 | b[1])) &&
                   groups.add(static_cast<uint16_t>(b[2] << 8 | b[3]));
        }
        if (!groups.add(static_cast<uint16_t>(value)))
            return false;
        if (!*p)
            return true;
        if (*p != ':')
            return false;
        // A second "::" is refused; a trailing "::" ends the address, while a single trailing ':'
        // is refused.
        if (p[1] == ':') {
            if (groups.compressed)
                return false;
            groups.compressed = true;
            p += 2;
            if (!*p)
                return true;
        } else if (!*++p) {
            return false;
        }
    }
}

bool validDayMonth(uint64_t day, uint64_t month)
{
    // February allows 29 whatever the year, since no year is passed in.
    static const uint8_t kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && month <= 12 && day >= 1 && day <= kDaysInMonth[month - 1];
}

// Picks the singular only for exactly 1, so 0 reads as "0 seconds".
const char* unit(uint64_t value, const char* singular, const char* plural)
{
    return value == 1 ? singular : plural;
}

}  // namespace

int sysmng_check_ipv4(char* text, std::size_t size, uint8_t* bytes)
{
    uint8_t b[4];
    if (!text || size < 16 || !parseIpv4(text, b))
        return 1;
    std::snprintf(text, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (bytes)
        std::memcpy(bytes, b, sizeof b);
    return 0;
}

int sysmng_check_ipv6(char* text, std::size_t size)
{
    Ipv6Groups groups;
    if (!text || size < 40 || !parseIpv6(text, groups))
        return 1;
    int const total = groups.count[0] + groups.count[1];
    // With "::" at most 8 groups may be present and the gap is filled with zeros; without it
    // exactly 8 are needed.
    if (groups.compressed ? total > 8 : total != 8)
        return 1;
    uint16_t all[8] = {};
    std::memcpy(all, groups.part[0], groups.count[0] * sizeof(uint16_t));
    // Groups after "::" are right-aligned: for "1::2" the result is
    // 0001:0000:0000:0000:0000:0000:0000:0002.
    std::memcpy(all + 8 - groups.count[1], groups.part[1], groups.count[1] * sizeof(uint16_t));
    std::snprintf(text, size, "%04X:%04X:%04X:%04X:%04X:%04X:%04X:%04X", all[0], all[1],
                  all[2], all[3], all[4], all[5], all[6], all[7]);
    return 0;
}

int sysmng_check_ip(char* text, std::size_t size)
{
    // IPv4 is tried first; it writes to text only on success, so a failed attempt leaves the
    // original text for the IPv6 attempt.
    return sysmng_check_ipv4(text, size) == 0 || sysmng_check_ipv6(text, size) == 0 ? 0 : 1;
}

int sysmng_check_date(const char* text)
{
    uint64_t v[3];
    if (!text || !scanNumbers(text, '.', v, 3))
        return 1;
    // Fields are day.month.year, and the year must lie between 2015 and 2035.
    return v[2] >= 2015 && v[2] <= 2035 && validDayMonth(v[0], v[1]) ? 0 : 1;
}

int sysmng_check_day_month(const char* text, unsigned* day, unsigned* month)
{
    uint64_t v[2];
    if (!text || !scanNumbers(text, '.', v, 2) || !validDayMonth(v[0], v[1]))
        return 1;
    if (day)
        *day = static_cast<unsigned>(v[0]);
    if (month)
        *month = static_cast<unsigned>(v[1]);
    return 0;
}

int sysmng_check_time(const char* text)
{
    uint64_t v[3];
    if (!text || !scanNumbers(text, ':', v, 3))
        return 1;
    return v[0] <= 23 && v[1] <= 59 && v[2] <= 59 ? 0 : 1;
}

std::string sysmng_uptime_text(uint64_t seconds)
{
    struct Step {
        uint64_t above;
        uint64_t unit;
        uint64_t subunit;
        const char* names[4];
    };
    static const Step kSteps[] = {
        {86400, 86400, 3600, {"day", "days", "hour", "hours"}},
        {3600, 3600, 60, {"hour", "hours", "minute", "minutes"}},
        {60, 60, 1, {"minute", "minutes", "second", "seconds"}},
    };
    char text[96];
    for (Step const& step : kSteps) {
        // Steps run from the largest unit down, and a value must strictly exceed a step's
        // threshold, so 3600 seconds falls to the minutes step and reads "60 minutes 0 seconds".
        if (seconds <= step.above)
            continue;
        uint64_t const whole = seconds / step.unit;
        // The remainder is counted in the next smaller unit: 90061 seconds give 1 day and 90061 %
        // 86400 / 3600 = 1 hour.
        uint64_t const rest = seconds % step.unit / step.subunit;
        std::snprintf(text, sizeof text, "%llu %s %llu %s",
                      static_cast<unsigned long long>(whole),
                      unit(whole, step.names[0], step.names[1]),
                      static_cast<unsigned long long>(rest),
                      unit(rest, step.names[2], step.names[3]));
        return text;
    }
    // Zero reads as "Unknown"; values from 1 to 60 are shown in seconds alone.
    if (seconds == 0)
        return "Unknown";
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(seconds),
                  unit(seconds, "second", "seconds"));
    return text;
}
