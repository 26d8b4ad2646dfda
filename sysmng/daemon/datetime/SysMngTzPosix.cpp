// The POSIX TZ string: the parser that turns it into the service's zone
// description and the generator that turns a description back into text.

#include "SysMngTimeZone.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Parses a POSIX TZ string into a tz_info_t and turns such a description back into text.
// parse_tz_posix copies the input into the description's posix field and runs one PosixReader
// cursor over that copy in grammar order: standard name and offset, then optionally a daylight
// name, an optional daylight offset and two rules. Each reader method moves the cursor past what
// it accepts. peek skips characters outside the grammar, except inside names, where they are kept.
// generate_tz_posix writes names, whole-hour offsets and rules back out and stores the result as
// the description's posix string.
constexpr std::size_t kTextLimit = 255;
// Names are cut to 31 characters plus a NUL in their 32-byte arrays.
constexpr std::size_t kNameLimit = 31;
// A rule with no "/time" fires at 02:00, stored as seconds after midnight.
constexpr unsigned kDefaultRuleTime = 2 * 3600;
constexpr unsigned kHour = 3600;

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSign(char c) { return c == '+' || c == '-'; }

// Characters outside the grammar's alphabet are passed over wherever they
// stand; inside a name they stay part of it.
bool isPassedOver(char c)
{
    // NUL is never passed over, so every scan stops at the end of the text.
    return c != '\0' && !isLetter(c) && !isDigit(c) && std::strchr("<>,/:.+-", c) == nullptr;
}

// sign holds '+', '-' or 0 when none was written; hours may reach 24.
struct Offset {
    char sign = 0;
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;

    // A POSIX offset without sign or with "+" lies west of Greenwich.
    uint32_t behind() const { return hours != 0 && sign != '-' ? 1 : 0; }
    // E.g. 5:30:15 totals 5*3600+30*60+15 = 19815 seconds; with zero hours behind() is 0 whatever
    // the sign, so "0:30" counts as ahead.
    uint32_t total() const { return hours * kHour + minutes * 60 + seconds; }
};

class PosixReader
{
public:
    explicit PosixReader(const char* text) : m_at(text) {}

    // The skip is permanent: the cursor stays on the grammar character, so later direct reads of
    // *m_at see it.
    char peek()
    {
        while (isPassedOver(*m_at))
            ++m_at;
        return *m_at;
    }
    // Consumes the expected character only when it is the next one after skipping.
    bool take(char expected)
    {
        if (peek() != expected)
            return false;
        ++m_at;
        return true;
    }
    bool atEnd() { return peek() == '\0'; }

    // Letters only (ended by a sign or digit, or by a comma when allowed),
    // or a quoted name that begins with a letter.
    bool name(char (&out)[32], bool commaEnds)
    {
        // A quoted name is stored without its angle brackets.
        if (take('<'))
            return quotedName(out);
        // Letters are counted and skipped characters kept in the name; the loop stops at the first
        // other grammar character or the end.
        std::size_t letters = 0;
        for (; *m_at; ++m_at) {
            if (isLetter(*m_at))
                ++letters;
            else if (!isPassedOver(*m_at))
                break;
            // Past 31 characters append drops the character, but letters goes on counting.
            append(out, *m_at);
        }
        char const end = *m_at;
        // E.g. "EST5" ends at '5' with three letters; "EST" at the end of the text fails, so a
        // name must be followed by an offset or, for the daylight name, by a comma.
        bool const ended = isSign(end) || isDigit(end) || (commaEnds && end == ',');
        return letters >= 3 && ended;
    }

    bool offset(Offset& out)
    {
        // An optional sign, then hh[:mm[:ss]] with hours up to 24.
        char const c = peek();
        if (isSign(c)) {
            out.sign = c;
            ++m_at;
        }
        return clock(out.hours, 24, out.minutes, out.seconds);
    }

    // A rule: ",", a date, optionally "/" and a time.
    bool rule(tz_rule_t& out)
    {
        if (!take(','))
            return false;
        // Cleared first so fields not used by the rule's kind stay zero.
        out = tz_rule_t{};
        unsigned value = 0;
        // J1 to J365, plain days 0 to 365, or M with month 1-12, week 1-5 and weekday 0-6
        // separated by dots, e.g. M3.2.0.
        if (take('J')) {
            if (!number(value) || value < 1 || value > 365)
                return false;
            out.kind = TZ_RULE_JULIAN;
            out.day = value;
        } else if (take('M')) {
            unsigned month = 0, week = 0, weekday = 0;
            if (!number(month) || month < 1 || month > 12 || !take('.') || !number(week) ||
                week < 1 || week > 5 || !take('.') || !number(weekday) || weekday > 6)
                return false;
            out.kind = TZ_RULE_MONTH;
            out.month = month;
            out.week = week;
            out.weekday = weekday;
        } else {
            if (!number(value) || value > 365)
                return false;
            out.kind = TZ_RULE_DAY;
            out.day = value;
        }
        out.time = kDefaultRuleTime;
        if (take('/')) {
            unsigned hours = 0, minutes = 0, seconds = 0;
            // A rule time takes no sign and hours only up to 23; e.g. "/1:30" gives 5400.
            if (isSign(peek()) || !clock(hours, 23, minutes, seconds))
                return false;
            out.time = hours * kHour + minutes * 60 + seconds;
        }
        return true;
    }

private:
    static void append(char (&out)[32], char c)
    {
        // out must already be NUL-terminated; parse_tz_posix gives this by zeroing the
        // description.
        std::size_t const length = std::strlen(out);
        if (length < kNameLimit) {
            out[length] = c;
            out[length + 1] = '\0';
        }
    }

    bool quotedName(char (&out)[32])
    {
        // Counts grammar characters only: the first must be a letter, later ones letters, digits
        // or signs; skipped characters are kept but not counted.
        std::size_t characters = 0;
        for (; *m_at && *m_at != '>'; ++m_at) {
            char const c = *m_at;
            if (!isPassedOver(c)) {
                bool const allowed =
                    characters == 0 ? isLetter(c) : isLetter(c) || isDigit(c) || isSign(c);
                if (!allowed)
                    return false;
                ++characters;
            }
            append(out, c);
        }
        // Text that ends before '>' or has fewer than three counted characters fails.
        if (*m_at != '>' || characters < 3)
            return false;
        ++m_at;
        return true;
    }

    bool number(unsigned& out)
    {
        // The first digit is found after skipping; later digits must follow it directly.
        if (!isDigit(peek()))
            return false;
        out = 0;
        for (; isDigit(*m_at); ++m_at)
            out = out > 100000 ? out : out * 10 + unsigned(*m_at - '0');
        return true;
    }

    // hh[:mm[:ss]] with the hours at most maxHours.
    bool clock(unsigned& hours, unsigned maxHours, unsigned& minutes, unsigned& seconds)
    {
        if (!number(hours) || hours > maxHours)
            return false;
        // Seconds are read only after minutes.
        if (take(':')) {
            if (!number(minutes) || minutes > 59)
                return false;
            if (take(':') && (!number(seconds) || seconds > 59))
                return false;
        }
        return true;
    }

    const char* m_at;
};

const char* kindText(uint32_t kind)
{
    switch (kind) {
    case TZ_RULE_JULIAN: return "Julian day";
    case TZ_RULE_DAY: return "day of the year";
    case TZ_RULE_MONTH: return "month rule";
    default: return "?";
    }
}

void printRule(const char* heading, tz_rule_t const& rule)
{
    // Prints every field whatever the kind, so fields the kind does not use show as zero.
    std::printf("%s: %s month %u week %u weekday %s day %u at %02u:%02u:%02u", heading,
                kindText(rule.kind), rule.month, rule.week, get_wday_name(int(rule.weekday)),
                rule.day, rule.time / kHour, rule.time / 60 % 60, rule.time % 60);
    char example[32];
    // The example date is printed only when convert_tz_date returns 0.
    if (convert_tz_date(&rule, 0, example, sizeof example) == 0)
        std::printf(" (this year %s)", example);
    std::printf("\n");
}

void printDescription(tz_info_t const& d)
{
    std::printf("Zone %s: %s %u s %s UTC\n", d.posix, d.std_name, d.std_offset,
                d.std_behind ? "behind" : "ahead of");
    if (!d.has_dst)
        return;
    std::printf("Daylight %s: %u s %s UTC\n", d.dst_name, d.dst_offset,
                d.dst_behind ? "behind" : "ahead of");
    printRule("Start", d.start_rule);
    printRule("End", d.end_rule);
}

// ASCII letters only; any other character makes appendZone quote the name.
bool hasOnlyLetters(const char* name)
{
    for (; *name; ++name)
        if (!((*name >= 'A' && *name <= 'Z') || (*name >= 'a' && *name <= 'z')))
            return false;
    return true;
}

void appendf(char (&out)[256], const char* format, const char* name, char sign, unsigned hours)
{
    std::size_t const used = std::strlen(out);
    // snprintf is bounded by the space left, so the text is cut at 255 characters.
    std::snprintf(out + used, sizeof out - used, format, name, sign, hours);
}

void appendZone(char (&out)[256], const char* name, uint32_t behind, uint32_t offset)
{
    // The sign goes back to the POSIX sense, '+' for behind UTC; only whole hours are written,
    // e.g. 19800 (5:30) becomes 5.
    appendf(out, hasOnlyLetters(name) ? "%s%c%u" : "<%s>%c%u", name, behind ? '+' : '-',
            offset / kHour);
}

bool appendRule(char (&out)[256], tz_rule_t const& rule)
{
    // An unknown kind returns false with nothing appended.
    std::size_t used = std::strlen(out);
    switch (rule.kind) {
    case TZ_RULE_JULIAN:
        std::snprintf(out + used, sizeof out - used, ",J%u", rule.day);
        break;
    case TZ_RULE_DAY:
        std::snprintf(out + used, sizeof out - used, ",%u", rule.day);
        break;
    case TZ_RULE_MONTH:
        std::snprintf(out + used, sizeof out - used, ",M%u.%u.%u", rule.month, rule.week,
                      rule.weekday);
        break;
    default:
        return false;
    }
    used = std::strlen(out);
    unsigned const hours = rule.time / kHour, minutes = rule.time / 60 % 60,
                   seconds = rule.time % 60;
    // Only the fields needed are written: 7200 gives "/2", 5400 "/1:30" and 5415 "/1:30:15".
    if (seconds)
        std::snprintf(out + used, sizeof out - used, "/%u:%02u:%02u", hours, minutes, seconds);
    else if (minutes)
        std::snprintf(out + used, sizeof out - used, "/%u:%02u", hours, minutes);
    else
        std::snprintf(out + used, sizeof out - used, "/%u", hours);
    return true;
}

}  // namespace

int parse_tz_posix(const char* text, tz_info_t* description, int verbose)
{
    if (!text)
        return 1;
    tz_info_t parsed{};
    // The input is cut to 255 characters and the reader works on this copy, so the stored text is
    // exactly the text parsed.
    std::strncpy(parsed.posix, text, kTextLimit);
    PosixReader reader(parsed.posix);

    Offset standard;
    if (!reader.name(parsed.std_name, false) || !reader.offset(standard))
        return 1;
    // E.g. "EST5" gives behind 1 and offset 18000.
    parsed.std_behind = standard.behind();
    parsed.std_offset = standard.total();

    if (!reader.atEnd()) {
        // What follows the standard offset must begin a daylight name, plain or quoted.
        char const next = reader.peek();
        if (!isLetter(next) && next != '<')
            return 1;  // also rules without a daylight name
        if (!reader.name(parsed.dst_name, true))
            return 1;
        // Without its own offset the daylight offset is derived from the standard one.
        if (reader.peek() != ',') {
            Offset daylight;
            if (!reader.offset(daylight))
                return 1;
            parsed.dst_behind = daylight.behind();
            parsed.dst_offset = daylight.total();
        } else if (parsed.std_behind) {
            // One hour ahead of standard time, minutes and seconds kept.
            parsed.dst_offset = parsed.std_offset - kHour;
            // E.g. "EST5EDT": 18000 - 3600 = 14400, still behind; "XXX1YYY" gives 0, counted as
            // not behind.
            parsed.dst_behind = standard.hours - 1 != 0 ? 1 : 0;
        } else {
            // A zone 24 hours ahead has no hour further east that a TZ
            // string can name; accepting it would store a text that no
            // longer parses.
            if (standard.hours >= 24)
                return 1;
            // E.g. "CET-1CEST": 3600 + 3600 = 7200 ahead.
            parsed.dst_offset = parsed.std_offset + kHour;
            parsed.dst_behind = 0;
        }
        // Once a daylight name is given, both rules are required and nothing may follow them.
        if (!reader.rule(parsed.start_rule) || !reader.rule(parsed.end_rule) ||
            !reader.atEnd())
            return 1;
        parsed.has_dst = 1;
    }

    if (verbose)
        printDescription(parsed);
    // description is written only on success and may be null to validate the text alone.
    if (description)
        *description = parsed;
    return 0;
}

int generate_tz_posix(tz_info_t* description, char* out, std::size_t out_size)
{
    if (!description)
        return 1;
    // d.posix is rewritten from the fields, so description is not const; on a bad rule kind it
    // returns 1 with posix and out untouched.
    tz_info_t& d = *description;
    char text[256] = "";
    appendZone(text, d.std_name, d.std_behind, d.std_offset);
    if (d.has_dst) {
        appendZone(text, d.dst_name, d.dst_behind, d.dst_offset);
        if (!appendRule(text, d.start_rule) || !appendRule(text, d.end_rule))
            return 1;
    }
    std::memcpy(d.posix, text, sizeof d.posix);
    if (out && out_size) {
        // out receives at most out_size-1 characters and is always terminated.
        std::strncpy(out, text, out_size - 1);
        out[out_size - 1] = '\0';
    }
    return 0;
}
