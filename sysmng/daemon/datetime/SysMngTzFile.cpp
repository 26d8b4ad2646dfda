// The binary zone file (TZif): the reader that takes the POSIX string from
// its footer, and the writer of a version-2 file with two transitions a
// year.

#include "SysMngCalendar.h"
#include "SysMngTimeZone.h"

#include "atomicfile/AtomicFile.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads a zone file's version-1 header and skips its data, then reads the version-2 header and
// data block and hands the text line after it to parse_tz_posix; in verbose mode the version-2
// block is read whole and printed one transition per row. Writing goes the other way: from a zone
// description it builds a standard type and, with daylight time, a daylight type plus two
// transitions per year over a range of years. It then emits the same data twice, with 32-bit and
// then 64-bit times, and ends with the POSIX string between newlines. Counts is shared by reader
// and writer and carries the six header counts in header order.
constexpr std::size_t kHeaderSize = 44;
// The abbreviation string, each name with its NUL, must fit in this many bytes, which keeps the
// daylight name's start index within the one-byte field of its local type.
constexpr std::size_t kAbbreviationLimit = 256;

// Fields follow the header's order: readHeader fills them from offsets 20 to 40 and writeHeader
// emits them in this sequence.
struct Counts {
    uint32_t isUt = 0;
    uint32_t isStd = 0;
    uint32_t leap = 0;
    uint32_t time = 0;
    uint32_t type = 0;
    uint32_t chars = 0;
};

// Most significant byte first, e.g. 00 00 46 50 gives 0x4650 = 18000.
uint32_t readBigEndian32(const unsigned char* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// Lets File close its stream when it leaves scope, so each early return in parse_tz_file closes
// the file.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The header's magic and version; the version byte, or -1.
int readHeader(FILE* file, Counts& counts)
{
    // A short read, wrong magic or a version byte other than 0 or '2' gives -1 before counts is
    // touched.
    unsigned char header[kHeaderSize];
    if (std::fread(header, 1, sizeof header, file) != sizeof header ||
        std::memcmp(header, "TZif", 4) != 0 || (header[4] != 0 && header[4] != '2'))
        return -1;
    counts.isUt = readBigEndian32(header + 20);
    counts.isStd = readBigEndian32(header + 24);
    counts.leap = readBigEndian32(header + 28);
    counts.time = readBigEndian32(header + 32);
    counts.type = readBigEndian32(header + 36);
    counts.chars = readBigEndian32(header + 40);
    // Returns 0 or '2' (value 50); parse_tz_file only compares it with 0.
    return header[4];
}

// timeSize is 4 for the version-1 block and 8 for version 2; each transition takes a time plus a
// one-byte type index, each type six bytes, each leap record a time plus four bytes, each
// indicator one byte.
bool skipData(FILE* file, Counts const& c, uint64_t timeSize)
{
    // E.g. 2 transitions, 2 types, 8 name bytes and 4-byte times: 2*5 + 12 + 8 + 0 + 2 + 2 = 34
    // bytes.
    uint64_t const size = c.time * (timeSize + 1) + uint64_t(c.type) * 6 + c.chars +
                          c.leap * (timeSize + 4) + c.isStd + c.isUt;
    return std::fseek(file, long(size), SEEK_CUR) == 0;
}

// The version-2 data block read whole, for the verbose table.
bool readData(FILE* file, Counts const& c, std::string& block)
{
    // Same layout as skipData with 8-byte times: 9 bytes per transition and 12 per leap record.
    uint64_t const size = c.time * uint64_t(9) + uint64_t(c.type) * 6 + c.chars +
                          c.leap * uint64_t(12) + c.isStd + c.isUt;
    // Blocks over 16 MiB are refused before anything is allocated.
    if (size > (uint64_t(1) << 24))
        return false;
    block.resize(std::size_t(size));
    return std::fread(block.data(), 1, block.size(), file) == block.size();
}

// Each transition of the file: the abbreviation it switches to, that
// type's distance from UTC, its daylight flag and the instant in UTC.
void printTransitions(std::string const& block, Counts const& c)
{
    auto const* bytes = reinterpret_cast<const unsigned char*>(block.data());
    // Offsets in the block: 8-byte times first, then one type index per transition, then 6-byte
    // types, then the abbreviation bytes.
    std::size_t const indicesAt = std::size_t(c.time) * 8;
    std::size_t const typesAt = indicesAt + c.time;
    std::size_t const namesAt = typesAt + std::size_t(c.type) * 6;
    std::printf("%-10s %-10s %-8s %s\n", "Name", "Timezone", "Daylight", "Applied from");
    for (uint32_t i = 0; i < c.time; ++i) {
        // Each 64-bit time is assembled from two big-endian halves and reinterpreted as signed, so
        // instants before 1970 come out negative.
        time_t const when = time_t(int64_t(uint64_t(readBigEndian32(bytes + 8 * i)) << 32 |
                                           readBigEndian32(bytes + 8 * i + 4)));
        unsigned const type = bytes[indicesAt + i];
        // A transition whose index names no type is left out of the table.
        if (type >= c.type)
            continue;
        const unsigned char* entry = bytes + typesAt + 6 * type;
        int32_t const offset = int32_t(readBigEndian32(entry));
        // Byte 4 of a type is its daylight flag, byte 5 the index of its abbreviation among the
        // name bytes; an index past them prints an empty name.
        unsigned const nameAt = entry[5];
        std::string const name =
            nameAt < c.chars ? std::string(block.c_str() + namesAt + nameAt) : std::string();
        struct tm utc{};
        // Stays "?" when gmtime_r cannot convert the instant.
        char applied[32] = "?";
        if (gmtime_r(&when, &utc))
            strftime(applied, sizeof applied, "%Y-%m-%d %H:%M:%S UTC", &utc);
        // E.g. offset -18000 prints UTC-05:00 and 19800 prints UTC+05:30.
        std::printf("%-10s UTC%c%02d:%02d  %-8s %s\n", name.c_str(), offset < 0 ? '-' : '+',
                    std::abs(offset) / 3600, std::abs(offset) / 60 % 60,
                    entry[4] ? "yes" : "no", applied);
    }
}

// Every read failure returns 1; the message is printed only in verbose mode.
int failRead(int verbose, const char* message)
{
    if (verbose)
        std::printf("%s\n", message);
    return 1;
}

// Writes big-endian integers and bytes into a growing buffer.
class TzifBuilder
{
public:
    void u8(uint8_t value) { m_bytes.push_back(char(value)); }
    void bytes(const char* data, std::size_t length) { m_bytes.append(data, length); }
    // Most significant byte first, as the zone file stores every integer.
    void be32(uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            u8(uint8_t(value >> shift));
    }
    void be64(uint64_t value)
    {
        for (int shift = 56; shift >= 0; shift -= 8)
            u8(uint8_t(value >> shift));
    }
    std::string const& text() const { return m_bytes; }

private:
    // Holds the whole file as it is built; text() hands it to the atomic write.
    std::string m_bytes;
};

// utOffset is seconds east of UTC, negative to the west; abbreviation is the index of the name's
// first byte in the abbreviation string.
struct LocalType {
    int32_t utOffset;
    uint8_t daylight;
    uint8_t abbreviation;
};

// when is the UTC instant in seconds; type is the local type in force from then on, 0 standard and
// 1 daylight.
struct Transition {
    int64_t when;
    uint8_t type;
};

// Turns the description's unsigned size and behind flag into a signed east offset, e.g. behind 1
// with 18000 gives -18000.
int32_t utOffset(uint32_t behind, uint32_t offset)
{
    return behind ? -int32_t(offset) : int32_t(offset);
}

// The instant a month rule fires in a year: its date at midnight counted as
// UTC, plus the rule's time, less the UT offset in force before the change.
bool ruleInstant(tz_rule_t const& rule, int year, int32_t offsetBefore, int64_t& out)
{
    // The month is passed zero-based; a negative day from get_nearest_date makes the rule fail.
    int const day =
        get_nearest_date(year, int(rule.month) - 1, int(rule.week), int(rule.weekday));
    if (day < 0)
        return false;
    // E.g. a rule at 02:00 (7200) while standard time at -18000 is in force fires at midnight +
    // 7200 + 18000, that is 07:00 UTC.
    out = sysmng_calendar::daysFromCivil(year, int(rule.month), day) * 86400 + rule.time -
          offsetBefore;
    return true;
}

// generate_tz_file refuses start and end rules that pick the same month, week and weekday.
bool sameMonthRule(tz_rule_t const& a, tz_rule_t const& b)
{
    return a.month == b.month && a.week == b.week && a.weekday == b.weekday;
}

// Years above 1900 count as given and are ordered, e.g. 2030 and 2025 give 2025 to 2030; with one
// usable year the range is that year alone, with none it is the current year.
void yearRange(int first, int last, int& from, int& to)
{
    if (first > 1900 && last > 1900) {
        from = first < last ? first : last;
        to = first < last ? last : first;
    } else if (first > 1900 || last > 1900) {
        from = to = first > 1900 ? first : last;
    } else {
        from = to = get_current_year();
    }
}

// Five bytes of magic and version plus 15 zeros bring the counts to offset 20, and six counts end
// the header at 44 bytes, the layout readHeader expects.
void writeHeader(TzifBuilder& out, Counts const& c)
{
    out.bytes("TZif2", 5);
    for (int i = 0; i < 15; ++i)
        out.u8(0);
    for (uint32_t count : {c.isUt, c.isStd, c.leap, c.time, c.type, c.chars})
        out.be32(count);
}

// Emits one data block in the order skipData assumes; wide selects 8-byte times, while the narrow
// block keeps only the low 32 bits of each time. Both indicator arrays are written as zeros, one
// byte per type each.
void writeData(TzifBuilder& out, std::vector<Transition> const& transitions,
               std::vector<LocalType> const& types, std::string const& abbreviations,
               bool wide)
{
    for (Transition const& t : transitions)
        wide ? out.be64(uint64_t(t.when)) : out.be32(uint32_t(int32_t(t.when)));
    for (Transition const& t : transitions)
        out.u8(t.type);
    for (LocalType const& type : types) {
        out.be32(uint32_t(type.utOffset));
        out.u8(type.daylight);
        out.u8(type.abbreviation);
    }
    out.bytes(abbreviations.data(), abbreviations.size());
    for (int indicators = 0; indicators < 2; ++indicators)
        for (std::size_t i = 0; i < types.size(); ++i)
            out.u8(0);
}

}  // namespace

int parse_tz_file(const char* path, tz_info_t* description, int verbose)
{
    // A null path fails in the same way as a file that cannot be opened.
    File const file(path ? std::fopen(path, "rb") : nullptr);
    if (!file)
        return failRead(verbose, "Error at fopen()");
    Counts counts;
    int const version = readHeader(file.get(), counts);
    // The version-1 block is skipped with 4-byte times, whatever it holds.
    if (version < 0 || !skipData(file.get(), counts, 4))
        return failRead(verbose, "Error at check_header()");
    // A version-0 file has no footer; it passes only when no description is asked for.
    if (version == 0) {
        if (!description)
            return 0;
        return failRead(verbose, "Error: this file does not include POSIX format");
    }
    // The version-2 header replaces the counts used for the block that follows.
    if (readHeader(file.get(), counts) < 0)
        return failRead(verbose, "Error at check_header()");
    if (verbose) {
        std::string block;
        if (!readData(file.get(), counts, block))
            return failRead(verbose, "Error at check_header()");
        printTransitions(block, counts);
    } else if (!skipData(file.get(), counts, 8)) {
        return failRead(verbose, "Error at check_header()");
    }

    // The footer is an empty line, then the POSIX string on its own line; with this 256-byte
    // buffer a string longer than 254 characters loses its newline and is refused.
    char line[256];
    if (!std::fgets(line, sizeof line, file.get()) || std::strcmp(line, "\n") != 0 ||
        !std::fgets(line, sizeof line, file.get()))
        return failRead(verbose, "Error: this file does not include POSIX format");
    std::size_t const length = std::strlen(line);
    if (length == 0 || line[length - 1] != '\n')
        return failRead(verbose, "Error: this file does not include POSIX format");
    // The newline is dropped before the text goes to the POSIX parser, which also fills
    // description.
    line[length - 1] = '\0';
    return parse_tz_posix(line, description, verbose);
}

int generate_tz_file(const char* path, tz_info_t const* description, int first_year,
                     int last_year)
{
    if (!path || !description)
        return 1;
    tz_info_t const& d = *description;
    // Only month rules can be turned into instants here.
    if (d.has_dst && (d.start_rule.kind != TZ_RULE_MONTH || d.end_rule.kind != TZ_RULE_MONTH ||
                      sameMonthRule(d.start_rule, d.end_rule)))
        return 1;
    // Each name keeps its NUL, so the daylight name starts at strlen(std_name)+1, e.g.
    // "EST\0EDT\0" puts EDT at index 4.
    std::string abbreviations = std::string(d.std_name) + '\0';
    if (d.has_dst)
        abbreviations += std::string(d.dst_name) + '\0';
    if (abbreviations.size() > kAbbreviationLimit)
        return 1;

    // Type 0 is standard with abbreviation index 0; without daylight time the file holds this one
    // type and no transitions.
    std::vector<LocalType> types = {{utOffset(d.std_behind, d.std_offset), 0, 0}};
    std::vector<Transition> transitions;
    if (d.has_dst) {
        types.push_back({utOffset(d.dst_behind, d.dst_offset), 1,
                         uint8_t(std::strlen(d.std_name) + 1)});
        int from = 0, to = 0;
        yearRange(first_year, last_year, from, to);
        // A negative year stops the build.
        if (from < 0)
            return 1;
        // The loop also covers the year before from.
        for (int year = from - 1; year <= to; ++year) {
            int64_t start = 0, end = 0;
            // Start is timed against the standard offset and end against the daylight offset, each
            // the offset in force just before that change.
            if (!ruleInstant(d.start_rule, year, types[0].utOffset, start) ||
                !ruleInstant(d.end_rule, year, types[1].utOffset, end))
                return 1;
            // Each pair is stored in time order, so when the end rule falls earlier in the year
            // than the start rule, end comes first.
            if (start < end)
                transitions.insert(transitions.end(), {{start, 1}, {end, 0}});
            else
                transitions.insert(transitions.end(), {{end, 0}, {start, 1}});
        }
    }

    Counts counts;
    // Both indicator arrays hold one byte per type, as writeData emits them; there are no leap
    // records.
    counts.isUt = counts.isStd = counts.type = uint32_t(types.size());
    counts.time = uint32_t(transitions.size());
    counts.chars = uint32_t(abbreviations.size());
    TzifBuilder out;
    writeHeader(out, counts);
    // The version-1 block with 32-bit times comes first, then a second header and the version-2
    // block with 64-bit times, then the footer that parse_tz_file reads.
    writeData(out, transitions, types, abbreviations, false);
    writeHeader(out, counts);
    writeData(out, transitions, types, abbreviations, true);
    out.u8('\n');
    out.bytes(d.posix, std::strlen(d.posix));
    out.u8('\n');
    // Replaced whole, so a power cut while writing never leaves a zone file
    // that the system library cannot read.
    return ReplaceFileAtomically(path, out.text(), 0644) ? 0 : 1;
}
