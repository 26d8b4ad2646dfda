/*
 * Helpers shared by engine tests; countOccurrences counts overlapping matches, so "aa" occurs
 * twice in "aaa".
 */
#pragma once

#include <string>

#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"

inline size_t countOccurrences(std::string const& text, std::string const& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}
