#include "SysMngProcesses.h"

#include "sysport/SysPort.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kCommandLineSize = 4095;

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The process number of a "/proc" entry, or 0 for anything else.
pid_t processNumber(const char* entry)
{
    if (*entry < '0' || *entry > '9')
        return 0;
    char* end = nullptr;
    long const value = std::strtol(entry, &end, 10);
    return *end == '\0' && value >= 1 && value <= 0x7FFFFFFF ? pid_t(value) : 0;
}

std::string commandLine(pid_t pid)
{
    std::string const path = "/proc/" + std::to_string(pid) + "/cmdline";
    int const fd = sp_open_fixed(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(kCommandLineSize, '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        ssize_t const got = sp_read(fd, &text[filled], text.size() - filled);
        if (got <= 0)
            break;
        filled += size_t(got);
    }
    sp_close(fd);
    text.resize(filled);
    return text;
}

bool matches(std::string const& line, const char* name, const char* argument)
{
    const char* const program = line.c_str();
    const char* const slash = std::strrchr(program, '/');
    if (std::strcmp(slash ? slash + 1 : program, name) != 0)
        return false;
    if (!argument)
        return true;
    for (size_t at = std::strlen(program) + 1; at < line.size();) {
        const char* const next = line.c_str() + at;
        if (!*next)
            return false;
        if (std::strcmp(next, argument) == 0)
            return true;
        at += std::strlen(next) + 1;
    }
    return false;
}

}  // namespace

std::vector<pid_t> sysmng_find_processes(const char* name, const char* argument)
{
    std::vector<pid_t> found;
    if (!name)
        return found;
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(sp_path("/proc").c_str()));
    if (!directory)
        return found;
    pid_t const self = ::getpid();
    while (const dirent* entry = ::readdir(directory.get())) {
        pid_t const pid = processNumber(entry->d_name);
        if (!pid || pid == self)
            continue;
        std::string const line = commandLine(pid);
        if (!line.empty() && matches(line, name, argument))
            found.push_back(pid);
    }
    return found;
}

int check_process_by_name(const char* name, const char* argument)
{
    return sysmng_find_processes(name, argument).empty() ? 0 : 1;
}

int kill_process_by_name(const char* name, const char* argument)
{
    int signalled = 0;
    for (pid_t pid : sysmng_find_processes(name, argument))
        signalled += ::kill(pid, SIGTERM) == 0;
    return signalled;
}
