#pragma once

#include "bvtest/TempDirectory.h"
#include "sysport/SysPort.h"

#include <filesystem>
#include <string>

// Points the appliance's root prefix at a fresh scratch folder (with the
// given sub-folders made) for a scope, and restores the previous prefix.
// Tests that use it link libsysport.
class ScopedRoot
{
public:
    explicit ScopedRoot(std::initializer_list<const char*> folders = {"tmp"})
        : m_before(sp_root())
    {
        for (const char* folder : folders)
            std::filesystem::create_directories(m_directory.path(folder));
        sp_set_root(m_directory.path().c_str());
    }
    ~ScopedRoot() { sp_set_root(m_before.c_str()); }
    ScopedRoot(ScopedRoot const&) = delete;
    ScopedRoot& operator=(ScopedRoot const&) = delete;

    // A path inside the scratch root ("tmp/x" or "/tmp/x").
    std::string path(std::string const& inside) const
    {
        return m_directory.path() + (inside.empty() || inside[0] == '/' ? "" : "/") + inside;
    }

private:
    TempDirectory m_directory;
    std::string m_before;
};
