#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// Sets (or unsets) an environment variable for a scope and restores it.
class ScopedEnv
{
public:
    ScopedEnv(char const* name, char const* value) : m_Name(name)
    {
        if (char const* old = std::getenv(name))
            m_Old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_Old)
            setenv(m_Name.c_str(), m_Old->c_str(), 1);
        else
            unsetenv(m_Name.c_str());
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

// A private directory, removed with its content at the end.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/bvengineXXXXXX";
        char const* made = mkdtemp(pattern);
        m_Path = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_Path.empty())
            std::filesystem::remove_all(m_Path, ignored);
    }
    std::string const& path() const { return m_Path; }

private:
    std::string m_Path;
};

inline size_t countOccurrences(std::string const& text, std::string const& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}
