/*
 * In-place string helpers for the RTSP and SDP parsers: case folding, stripping quotes and white
 * space, hex dumping, bounded copying, and printf-style appending to a std::string.
 */
#include "RtspText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

void lower_until(char* text, char stop)
{
    for (; text && *text && *text != stop; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

char* unquote(char* text)
{
    while (*text == '"')
        ++text;
    std::size_t length = std::strlen(text);
    while (length && text[length - 1] == '"')
        text[--length] = '\0';
    return text;
}

char* trim_blanks(char* text)
{
    // Uses std::isspace, so CR, LF, form feed and vertical tab are trimmed along with blanks.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    std::size_t length = std::strlen(text);
    while (length && std::isspace(static_cast<unsigned char>(text[length - 1])))
        text[--length] = '\0';
    return text;
}

void hex_dump(std::uint8_t const* bytes, std::size_t count, char* out)
{
    static char const digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 15];
    }
    *out = '\0';
}

std::size_t copy_bounded(char* out, std::size_t size, char const* text, std::size_t length)
{
    if (!size)
        return 0;
    std::size_t n = 0;
    // Stops at whichever comes first: length bytes, size - 1 bytes, or a NUL; size 4 with "abcdef"
    // copies "abc".
    while (n < length && n + 1 < size && text[n])
        ++n;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

void append_vformat(std::string& text, char const* format, va_list args)
{
    va_list measure;
    // vsnprintf consumes its va_list, so the measuring call works on a copy and args stays usable
    // for the write.
    va_copy(measure, args);
    int const length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A formatting error or an empty result appends nothing.
    if (length <= 0)
        return;
    std::size_t const start = text.size();
    // The extra byte holds the NUL that vsnprintf writes; the second resize removes it.
    text.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(&text[start], static_cast<std::size_t>(length) + 1, format, args);
    text.resize(start + static_cast<std::size_t>(length));
}
