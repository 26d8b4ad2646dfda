#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "P7.h"

// A private directory for trace files, removed with its files at the end.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/p7testXXXXXX";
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

inline std::string readFile(std::string const& path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A node and one channel on it, released in pairs.
struct TraceFixturePair
{
    explicit TraceFixturePair(std::string const& options, char const* name = "Test")
    {
        BV_CreateTraceNode(options.c_str(), &node, 0);
        if (node)
            BV_CreateTraceChannel(node, name, &channel);
    }
    ~TraceFixturePair()
    {
        if (channel)
            channel->Release();
        if (node)
            node->Release();
    }
    ITraceNode* node = nullptr;
    ITraceChannel* channel = nullptr;
};
