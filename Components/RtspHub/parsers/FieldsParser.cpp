/*
 * Cuts an RTSP or HTTP message in place into NUL-terminated lines and looks fields up by their
 * lower-cased names. RequestParser first splits off the request line into method, URI and version,
 * splits the URI at '/', and then hands the rest to the base parse. ResponseParser parses every
 * line and reads the status from the first one. All results point into the caller's text, and each
 * parse drops the previous results.
 */
#include "FieldsParser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "RtspText.h"

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts the next blank-delimited word out of a line; null at the line's end.
char* nextWord(char*& cursor)
{
    while (isBlank(*cursor))
        ++cursor;
    if (!*cursor)
        return nullptr;
    char* const word = cursor;
    while (*cursor && !isBlank(*cursor))
        ++cursor;
    if (*cursor)
        *cursor++ = '\0';
    return word;
}

}  // namespace

int FieldsParser::parse(char* text)
{
    m_lines.clear();
    if (!text)
        return 0;
    char* cursor = text;
    while (*cursor) {
        // Overwriting each CR and LF with NUL ends the previous line and also swallows empty
        // lines.
        while (isLineEnd(*cursor))
            *cursor++ = '\0';
        if (!*cursor)
            break;
        char* const line = cursor;
        while (*cursor && !isLineEnd(*cursor))
            ++cursor;
        if (*cursor)
            *cursor++ = '\0';
        // Only the name before the first ':' is lower-cased; values and lines without ':' keep
        // their case.
        if (std::strchr(line, ':'))
            lower_until(line, ':');
        m_lines.push_back(line);
    }
    return 1;
}

char const* FieldsParser::find_field(char const* name) const
{
    std::size_t const length = std::strlen(name);
    for (char const* line : m_lines) {
        // The character right after the name must be ':', so "cseq" finds "cseq: 3" but not
        // "cseqx: 3". The comparison is case-sensitive.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            char const* value = line + length + 1;
            while (isBlank(*value))
                ++value;
            return value;
        }
    }
    return nullptr;
}

int RequestParser::parse(char* text)
{
    m_lines.clear();
    m_method = m_session = m_track = m_version = nullptr;
    m_uri.clear();
    if (!text)
        return 0;
    char* const lineFeed = std::strchr(text, '\n');
    if (!lineFeed)
        return 0;
    *lineFeed = '\0';
    char* line = text;
    if (char* cr = std::strchr(line, '\r'))
        *cr = '\0';

    m_method = nextWord(line);
    char* const uri = nextWord(line);
    while (isBlank(*line))
        ++line;
    if (*line)
        m_version = line;
    if (uri) {
        // Copied before lower_until runs, so m_uri keeps the received case.
        m_uri = uri;
        lower_until(uri, '\0');
        // Runs of '/' count as one separator: scheme, host and port, session.
        char* cursor = uri;
        char* pieces[3] = {};
        int count = 0;
        while (count < 3 && *cursor) {
            while (*cursor == '/')
                ++cursor;
            if (!*cursor)
                break;
            pieces[count++] = cursor;
            while (*cursor && *cursor != '/')
                ++cursor;
            if (*cursor)
                *cursor++ = '\0';
        }
        m_session = count == 3 ? pieces[2] : "*";
        if (count == 3) {
            while (*cursor == '/')
                ++cursor;
            if (*cursor)
                m_track = cursor;
        }
    }
    // Fields start after the request line, so the request line is not among lines().
    FieldsParser::parse(lineFeed + 1);
    return 1;
}

int ResponseParser::parse(char* text)
{
    m_status = 0;
    if (!FieldsParser::parse(text))
        return 0;
    if (!m_lines.empty()) {
        // The second blank-delimited word of the first line is the status if it starts with a
        // digit; for example, "RTSP/1.0 404 Not Found" gives 404.
        char const* cursor = m_lines.front();
        while (*cursor && !isBlank(*cursor))
            ++cursor;
        while (isBlank(*cursor))
            ++cursor;
        if (std::isdigit(static_cast<unsigned char>(*cursor)))
            m_status = static_cast<unsigned int>(std::strtoul(cursor, nullptr, 10));
    }
    return 1;
}
