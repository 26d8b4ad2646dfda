#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Stand-ins for the appliance's programs inside a scratch root. Each records
// its name and arguments in one log shared by all of them and then runs the
// shell text the test gave (by default it exits with 0). A program given by
// name goes to "<root>/usr/bin", one given by absolute path to that path
// under the root.
class StandInPrograms
{
public:
    explicit StandInPrograms(std::string root) : m_root(std::move(root)) {}

    // Returns the stand-in's path.
    std::string add(std::string const& program, std::string const& script = "exit 0") const
    {
        std::string const path =
            m_root + (program.front() == '/' ? program : "/usr/bin/" + program);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::trunc)
            << "#!/bin/sh\n"
            << "{ printf '%s\\0' \"$#\" " << quoted(program)
            << "; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> " << quoted(log())
            << "\n"
            << script << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec);
        return path;
    }

    // Every call so far, oldest first: the program as added, then its
    // arguments.
    std::vector<std::vector<std::string>> calls() const
    {
        std::ifstream in(log(), std::ios::binary);
        std::string const text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        std::vector<std::string> fields;
        for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
             start = end + 1)
            fields.push_back(text.substr(start, end - start));
        std::vector<std::vector<std::string>> calls;
        for (size_t i = 0; i + 1 < fields.size();) {
            size_t const count = std::stoul(fields[i]);
            calls.emplace_back(fields.begin() + long(i) + 1,
                               fields.begin() + long(std::min(fields.size(), i + 2 + count)));
            i += 2 + count;
        }
        return calls;
    }

    void clear() const { std::ofstream(log(), std::ios::trunc); }

    std::string log() const { return m_root + "/standin-calls.log"; }

private:
    static std::string quoted(std::string const& text)
    {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    std::string m_root;
};
