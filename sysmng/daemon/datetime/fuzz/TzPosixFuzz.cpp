// Feeds arbitrary bytes to the POSIX TZ parser. Beyond not crashing, a text
// it accepts must survive the way back: the string generated from the
// description parses again, to the same names, directions, whole hours and
// rules. Characters outside the grammar stay inside names, where cutting a
// long name may leave too few letters; such texts only have to not crash.

#include "SysMngTimeZone.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool withinGrammar(std::string const& text)
{
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("<>,/:.+-", c))
            return false;
    return true;
}

bool sameRule(tz_rule_t const& a, tz_rule_t const& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string const text(reinterpret_cast<const char*>(data), size);
    tz_info_t first{};
    if (parse_tz_posix(text.c_str(), &first, 0) != 0)
        return 0;
    require(std::memchr(first.posix, '\0', sizeof first.posix) != nullptr);
    require(std::strlen(first.std_name) <= 31);
    require(first.std_offset <= 24 * 3600 + 59 * 60 + 59);

    char generated[256];
    require(generate_tz_posix(&first, generated, sizeof generated) == 0);
    require(std::strcmp(generated, first.posix) == 0);
    if (!withinGrammar(text.substr(0, text.find('\0'))))
        return 0;
    tz_info_t again{};
    require(parse_tz_posix(generated, &again, 0) == 0);
    require(std::strcmp(again.std_name, first.std_name) == 0);
    require(again.std_behind == first.std_behind);
    require(again.std_offset / 3600 == first.std_offset / 3600);
    require(again.has_dst == first.has_dst);
    if (first.has_dst) {
        require(std::strcmp(again.dst_name, first.dst_name) == 0);
        require(again.dst_behind == first.dst_behind);
        require(again.dst_offset / 3600 == first.dst_offset / 3600);
        require(sameRule(again.start_rule, first.start_rule));
        require(sameRule(again.end_rule, first.end_rule));
    }
    return 0;
}
