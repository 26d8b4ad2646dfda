#pragma once

#include <string>
#include <vector>

// The header lines of one RTSP or HTTP message. The lines stay in the
// caller's text, which parse() cuts into NUL-terminated lines and whose
// field names it lower-cases; the text must outlive the parser's use.
class FieldsParser
{
public:
    FieldsParser() = default;
    virtual ~FieldsParser() = default;

    // Takes the lines of text (any run of CR and LF ends a line, so empty
    // lines vanish). Returns 1, or 0 for a null text.
    int parse(char* text);
    // The value of the first line "<name>:" (name given in lower case), its
    // leading blanks skipped; null when no line has that name.
    char const* find_field(char const* name) const;

    std::vector<char*> const& lines() const { return m_lines; }

protected:
    std::vector<char*> m_lines;
};

// A request: request line, then header fields.
class RequestParser : public FieldsParser
{
public:
    // Returns 0 when the text has no LF, else 1. The URI is lower-cased in
    // the text; its copy keeps the case it was received with.
    int parse(char* text);

    char const* method() const { return m_method; }
    std::string const& uri() const { return m_uri; }
    // The third component of the URI ("*" when it has fewer, null without
    // a URI).
    char const* session() const { return m_session; }
    // Behind the session component; null when empty or absent.
    char const* track() const { return m_track; }
    // The rest of the request line; null when there is none.
    char const* version() const { return m_version; }

private:
    char const* m_method = nullptr;
    std::string m_uri;
    char const* m_session = nullptr;
    char const* m_track = nullptr;
    char const* m_version = nullptr;
};

// A response: status line, then header fields.
class ResponseParser : public FieldsParser
{
public:
    int parse(char* text);
    // The status code of the first line, 0 when it has none.
    unsigned int status() const { return m_status; }

private:
    unsigned int m_status = 0;
};
