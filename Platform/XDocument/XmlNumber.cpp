/*
 * Turns attribute text into integers. parseNumber checks the syntax and converts with strtoll or
 * strtoull, noting whether the text was hexadecimal. Each public function then applies the range
 * of its own width before writing the result.
 */
#include "XmlNumber.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct ParsedNumber
{
    bool hex;
    unsigned long long bits;    // when hex
    long long value;            // when decimal
};

// strtoll and strtoull alone would accept "12abc", an empty text (as 0) and
// a negated hexadecimal; the checks around them refuse those.
bool parseNumber(char const* text, ParsedNumber* number)
{
    if (text == nullptr) {
        return false;
    }
    while (isBlank(*text)) {
        ++text;
    }
    char* end = nullptr;
    // strtoll and strtoull set errno only on overflow, so it is cleared first to tell a fresh
    // ERANGE from an old one.
    errno = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!isHexDigit(text[2])) {
            return false;
        }
        number->hex = true;
        number->bits = std::strtoull(text + 2, &end, 16);
    } else {
        // A sign sends the text here, so "-0x5" parses as "-0", stops at 'x' and is refused by the
        // end check.
        char const* digits = (*text == '-' || *text == '+') ? text + 1 : text;
        if (!isDigit(*digits)) {
            return false;
        }
        number->hex = false;
        number->value = std::strtoll(text, &end, 10);
    }
    if (errno == ERANGE) {
        return false;
    }
    while (isBlank(*end)) {
        ++end;
    }
    return *end == '\0';
}

} // namespace

bool ParseXmlInt32(char const* text, int* value)
{
    ParsedNumber number{};
    if (!parseNumber(text, &number)) {
        return false;
    }
    if (number.hex) {
        // Hexadecimal is bounded by UINT32_MAX, not INT_MAX, so "0xFFFFFFFF" passes while decimal
        // "4294967295" fails the check below.
        if (number.bits > UINT32_MAX) {
            return false;
        }
        *value = static_cast<int>(static_cast<std::uint32_t>(number.bits));
        return true;
    }
    if (number.value < INT_MIN || number.value > INT_MAX) {
        return false;
    }
    *value = static_cast<int>(number.value);
    return true;
}

bool ParseXmlInt64(char const* text, long long* value)
{
    ParsedNumber number{};
    if (!parseNumber(text, &number)) {
        return false;
    }
    *value = number.hex ? static_cast<long long>(number.bits) : number.value;
    return true;
}
