#include "SysMngProcesses.h"

#include "sysport/SysPort.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr size_t kProcessFileSize = 4095;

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

// The start of a file of a process's "/proc" folder; empty when it cannot
// be read.
std::string processFile(pid_t pid, const char* name)
{
    std::string const path = "/proc/" + std::to_string(pid) + "/" + name;
    int const fd = sp_open_fixed(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(kProcessFileSize, '\0');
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

// Whether the entry is a process of the caller's own PID namespace, under
// the number kill() knows it by. A namespace below the caller's (a
// container's, or a test's appliance seen from the host) shows its
// processes in "/proc" and takes the caller's signals, yet they are not the
// service's to stop; a "/proc" of a namespace above numbers the caller's
// own processes differently from kill(). An entry whose namespace or
// status cannot be read is not taken.
bool ownedHere(pid_t pid, struct stat const& ours)
{
    std::string const link = "/proc/" + std::to_string(pid) + "/ns/pid";
    struct stat theirs {};
    if (::stat(sp_path(link.c_str()).c_str(), &theirs) != 0 || theirs.st_dev != ours.st_dev ||
        theirs.st_ino != ours.st_ino)
        return false;
    // NSpid: the process's number in each namespace from that of this
    // "/proc" down to its own; kernels before 4.1 do not write it.
    std::string const status = processFile(pid, "status");
    std::size_t const line = status.find("\nNSpid:");
    if (line == std::string::npos)
        return !status.empty();
    std::istringstream numbers(status.substr(line + 7, status.find('\n', line + 1) - line - 7));
    int count = 0;
    for (long number = 0; numbers >> number;)
        ++count;
    return count == 1;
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
    // The caller's namespace as the kernel has it, whatever the prefix's
    // "/proc" shows.
    struct stat ours {};
    if (::stat("/proc/self/ns/pid", &ours) != 0)
        return found;
    pid_t const self = ::getpid();
    while (const dirent* entry = ::readdir(directory.get())) {
        pid_t const pid = processNumber(entry->d_name);
        if (!pid || pid == self)
            continue;
        std::string const line = processFile(pid, "cmdline");
        if (!line.empty() && matches(line, name, argument) && ownedHere(pid, ours))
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
