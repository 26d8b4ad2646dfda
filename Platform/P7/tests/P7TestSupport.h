/*
 * Test helper that makes a node from an option text and one channel on it, then releases both at
 * the end of its scope.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "P7.h"

#include "bvtest/TempDirectory.h"

// A node and one channel on it, released in pairs.
struct TraceFixturePair
{
    explicit TraceFixturePair(std::string const& options, char const* name = "Test")
    {
        BV_CreateTraceNode(options.c_str(), &node, 0);
        // If node creation fails, channel stays null, which tests can check.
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
