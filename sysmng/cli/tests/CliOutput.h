/*
 * runCli prepends the program name, builds a nullptr-terminated argv, sends the CLI's output to an
 * open_memstream buffer and its input to /dev/null or to a fmemopen over the given text, then
 * restores both and returns the exit code with the captured text. hasLinesInOrder is the matcher
 * the tests apply to that text.
 */
#pragma once

// Runs sysmngctl's main in the test process with its output captured and,
// when given, its standard input from a text.

#include "CmdGeneral.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct CliRun {
    int exitCode = -1;
    std::string output;
};

inline CliRun runCli(std::vector<std::string> arguments, std::string const& input = {})
{
    arguments.insert(arguments.begin(), "sysmngctl");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    FILE* in = input.empty() ? fopen("/dev/null", "r")
                             : fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    cli_set_out(out);
    cli_set_in(in);
    CliRun run;
    run.exitCode = sysmngctl_main(int(arguments.size()), argv.data());
    cli_set_out(nullptr);
    cli_set_in(nullptr);
    fclose(in);
    fclose(out);
    // open_memstream's text and size are final only after fclose, so the copy comes after it, and
    // the buffer is freed here.
    run.output.assign(text, size);
    free(text);
    return run;
}

// True when every line of `expected` is a whole line of `output`, in order.
inline bool hasLinesInOrder(std::string const& output, std::vector<std::string> const& expected,
                            std::string* missing = nullptr)
{
    size_t at = 0;
    for (std::string const& line : expected) {
        size_t found = std::string::npos;
        for (size_t from = at; (from = output.find(line, from)) != std::string::npos; ++from) {
            bool const startsLine = from == 0 || output[from - 1] == '\n';
            size_t const end = from + line.size();
            if (startsLine && (end == output.size() || output[end] == '\n')) {
                found = from;
                break;
            }
        }
        if (found == std::string::npos) {
            if (missing)
                *missing = line;
            return false;
        }
        // The next search starts after this match, so two equal expected lines need two output
        // lines; an empty expected line matches only an empty output line.
        at = found + line.size();
    }
    return true;
}
