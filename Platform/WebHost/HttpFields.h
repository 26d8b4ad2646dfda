#pragma once

// The bytes a header line may hold (RFC 9110), alike for the heads the host
// reads and the answers it writes.

#include <cstring>
#include <string>

// A token, such as a method or a header's name: letters, digits and a few
// marks; never empty, never a blank, a colon or a control byte.
inline bool isToken(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char const c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c))))
            return false;
    return true;
}

// A header value's bytes: visible characters, blanks and any byte above
// ASCII. A CR or LF would end the line for one reader and not for another,
// a NUL would end the text; other control bytes (escape, delete and the
// like) mean nothing in a value and could be taken otherwise further on.
inline bool isFieldValue(const std::string& value)
{
    for (unsigned char const c : value)
        if ((c < ' ' && c != '\t') || c == 0x7f)
            return false;
    return true;
}
