#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets (or, with a null value, unsets) an environment variable for a scope
// and restores what was there before.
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
