// Feeds arbitrary bytes as a line of the upgrade tool or as a kernel command
// line (first byte: which). Beyond not crashing: a percentage comes only from
// a line that starts with the progress marker, the text stays inside its
// buffer and ends in it, and a parsed boot mode and partition are ones the
// tables name.

#include "SysMngSystemInfo.h"
#include "SysMngUpgradeTool.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void progressLine(std::string const& line)
{
    char text[16];
    std::memset(text, 'z', sizeof text);
    text[sizeof text - 1] = '\0';
    int const percent = sysmng_upgrade_progress(line.c_str(), text, sizeof text);
    require(percent == -1 || line.compare(0, 2, "%%") == 0);
    require(std::memchr(text, '\0', sizeof text) != nullptr);
}

void commandLine(std::string const& line)
{
    int mode = -1, partition = -1;
    if (sysmng_parse_cmdline(line.c_str(), &mode, &partition) == 0) {
        require(std::strcmp(print_boot_mode(mode), "Unknown") != 0);
        require(std::strcmp(print_part_name(partition), "Unknown") != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string const text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string const line = text.substr(0, text.find('\0'));
    if (data[0] & 1)
        commandLine(line);
    else
        progressLine(line);
    return 0;
}
