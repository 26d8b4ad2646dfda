/*
 * Parses configuration texts into TraceSettings and turns their values into a destination or a
 * level; the sink calls those two conversions when it applies settings. An option is a word that
 * starts with /P7. and holds an equals sign. The level table serves both for parsing levels and
 * for the names in trace lines.
 */
#include "TraceConfig.h"

#include <sstream>
#include <strings.h>

namespace {

constexpr char OPTION_PREFIX[] = "/P7.";

struct LevelName
{
    unsigned char level;
    char const* shortName;  // in trace lines
    char const* longName;   // accepted in options
};

constexpr LevelName LEVELS[] = {
    {1, "DEBUG", "debug"},
    {2, "INFO", "info"},
    {3, "WARN", "warning"},
    {4, "ERROR", "error"},
    {5, "FATAL", "fatal"},
};

bool isOption(std::string const& word)
{
    // Compares the first four characters, the prefix without its terminator; a shorter word simply
    // fails to match.
    return word.compare(0, sizeof OPTION_PREFIX - 1, OPTION_PREFIX) == 0;
}

std::string trimmed(std::string const& text)
{
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    auto const last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

TraceSettings parseTraceOptions(std::string const& text)
{
    TraceSettings settings;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (!isOption(word))
            continue;
        auto const equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        // For /P7.Addr=none the equals sign is at 8, so the key is the four characters from 4,
        // Addr, and the value is none. Keys must match exactly, and a later word overrides an
        // earlier one.
        std::string const key = word.substr(sizeof OPTION_PREFIX - 1,
                                            equals - (sizeof OPTION_PREFIX - 1));
        std::string const value = word.substr(equals + 1);
        if (key == "Addr")
            settings.address = value;
        else if (key == "Verb")
            settings.level = value;
    }
    return settings;
}

TraceSettings parseTraceReconfiguration(std::string const& text)
{
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // One option word anywhere makes the whole text a list of options; otherwise the text is a
        // bare destination, and the level stays unset.
        if (isOption(word))
            return parseTraceOptions(text);
    }
    TraceSettings settings;
    settings.address = trimmed(text);
    return settings;
}

bool parseTraceDestination(std::string const& text, TraceDestination& out)
{
    static constexpr char FILE_PREFIX[] = "file:";
    if (text.empty() || text == "stderr") {
        out = TraceDestination{TraceDestination::Kind::Stderr, std::string()};
        return true;
    }
    if (text == "none") {
        out = TraceDestination{TraceDestination::Kind::None, std::string()};
        return true;
    }
    if (text.compare(0, sizeof FILE_PREFIX - 1, FILE_PREFIX) == 0) {
        std::string path = text.substr(sizeof FILE_PREFIX - 1);
        // The path must start with a slash and name more than the root, so file:/ and
        // file:relative.log are refused.
        if (path.size() < 2 || path[0] != '/')
            return false;
        out = TraceDestination{TraceDestination::Kind::File, std::move(path)};
        return true;
    }
    return false;
}

bool parseTraceLevel(std::string const& text, unsigned char& out)
{
    for (auto const& entry : LEVELS) {
        // Accepts a single digit from 1 to 5 or a long name in any case; short names such as WARN
        // are refused, and so are 0 and 6.
        if (text.size() == 1 && text[0] == static_cast<char>('0' + entry.level)) {
            out = entry.level;
            return true;
        }
        if (strcasecmp(text.c_str(), entry.longName) == 0) {
            out = entry.level;
            return true;
        }
    }
    return false;
}

char const* traceLevelName(unsigned char level)
{
    for (auto const& entry : LEVELS) {
        if (entry.level == level)
            return entry.shortName;
    }
    return nullptr;
}
