#pragma once

#include <optional>
#include <string>

// Where the lines of a trace node go.
struct TraceDestination
{
    enum class Kind { Stderr, None, File };
    Kind kind = Kind::Stderr;
    std::string path;  // for Kind::File, absolute
};

// Settings named by a configuration text; what it does not name stays unset.
struct TraceSettings
{
    std::optional<std::string> address;
    std::optional<std::string> level;
};

// Option words ("/P7.Addr=...", "/P7.Verb=...") of a node's configuration
// text; other words are ignored.
TraceSettings parseTraceOptions(std::string const& text);

// A reconfiguration text: option words as above, or else the whole trimmed
// text as a destination (empty meaning the default).
TraceSettings parseTraceReconfiguration(std::string const& text);

// "stderr", "" (the default), "none" or "file:/absolute/path".
bool parseTraceDestination(std::string const& text, TraceDestination& out);

// 1 to 5 or a level name (debug, info, warning, error, fatal; any case).
bool parseTraceLevel(std::string const& text, unsigned char& out);

// DEBUG, INFO, WARN, ERROR, FATAL; null for another level.
char const* traceLevelName(unsigned char level);
