// Arbitrary command lines through the argument checks and the record
// filling of every command, and arbitrary answers through its reports.
// First byte: the command (its index in the list); second byte, low bit:
// arguments (newline-separated) or an answer. Beyond not crashing: the
// filling never writes past the record it is given, never makes a payload
// longer than its buffer, and the checks say the same thing twice.

#include "CmdGeneral.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr uint32_t kRecord = 16384;
constexpr uint32_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

void arguments(c_cmd_general& command, std::string const& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    std::vector<char*> argv;
    for (std::string& line : lines)
        argv.push_back(&line[0]);
    int const count = int(argv.size());
    int const checked = command.check_params(count, argv.data());
    require(checked == command.check_params(count, argv.data()));
    if (checked != 0)
        return;
    for (int variant = 0; variant < 2; ++variant) {
        // As sent (zeroes) and as fetched (a record of anything).
        std::vector<uint8_t> buffer(kRecord + kGuard, kGuardByte);
        std::memset(buffer.data(), variant ? 0x7F : 0, kRecord);
        uint32_t length = kRecord;
        if (command.parse_params(count, argv.data(), buffer.data(), length) == 0)
            require(length <= kRecord);
        for (uint32_t i = kRecord; i < kRecord + kGuard; ++i)
            require(buffer[i] == kGuardByte);
    }
}

void answer(c_cmd_general& command, const uint8_t* data, size_t size)
{
    // A copy of exactly the answer's size, so that a report reading past it
    // is caught by the sanitizer.
    std::vector<uint8_t> reply(data, data + size);
    command.print_result(reply.empty() ? nullptr : reply.data(), uint32_t(reply.size()));
    command.print_params(reply.empty() ? nullptr : reply.data(), uint32_t(reply.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static FILE* sink = std::fopen("/dev/null", "w");
    cli_set_out(sink);
    auto const& list = get_command_list();
    c_cmd_general& command = *list[data[0] % list.size()];
    if (data[1] & 1)
        answer(command, data + 2, size - 2);
    else
        arguments(command, std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    return 0;
}
