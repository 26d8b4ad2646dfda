/*
 * Creates a uniquely named directory from a mkdtemp pattern, hands out paths inside it, writes and
 * reads whole files there in binary, and deletes the tree on destruction; when creation fails the
 * path stays empty and valid() is false.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A private directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDirectory
{
public:
    TempDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "bvtest-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the pattern in place.
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDirectory()
    {
        // The non-throwing remove_all keeps the destructor from throwing.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    // Without copies, no two objects remove the same directory.
    TempDirectory(TempDirectory const&) = delete;
    TempDirectory& operator=(TempDirectory const&) = delete;

    bool valid() const { return !m_path.empty(); }
    std::string path(std::string const& name = std::string()) const
    {
        return name.empty() ? m_path : m_path + "/" + name;
    }

    std::string write(std::string const& name, std::string const& content) const
    {
        std::string const file = path(name);
        // The stream closes at the end of the statement; failures go unreported.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static std::string read(std::string const& file)
    {
        std::ifstream in(file, std::ios::binary);
        // An unreadable file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};
