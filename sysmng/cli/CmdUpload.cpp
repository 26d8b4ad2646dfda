// Files the operator names for the service to take (a firmware package, a
// certificate). The service takes files from the upload folder only and
// deletes them once used, so a file named elsewhere goes there as a copy:
// the operator's own file is never touched.

#include "CmdGroups.h"

#include "sysmng/SysMngPaths.h"
#include "sysport/SysPort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

std::string realPath(const char* path)
{
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool copyFile(int from, int to)
{
    char block[65536];
    for (;;) {
        ssize_t const got = read(from, block, sizeof block);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        for (ssize_t done = 0; done < got;) {
            ssize_t const put = write(to, block + done, size_t(got - done));
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

}  // namespace

int stage_upload(char (&path)[4096], std::string& staged)
{
    staged.clear();
    struct stat info {
    };
    if (!path[0] || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;  // the service refuses it in its own words
    std::string const file = realPath(path);
    std::string const folder = realPath(sp_path(kSysMngUploadFolder).c_str());
    if (file.empty() || folder.empty()) {
        fprintf(cli_out(), "\nError: Could not copy \"%s\" into the upload folder\n", path);
        return 1;
    }
    if (file.compare(0, folder.size() + 1, folder + "/") == 0) {
        copy_text(path, file.c_str());
        return 0;
    }
    size_t const slash = file.rfind('/');
    std::string const name = folder + "/XXXXXX-" + file.substr(slash + 1);
    if (name.size() >= sizeof path) {
        fprintf(cli_out(), "\nError: Could not copy \"%s\" into the upload folder\n", path);
        return 1;
    }
    std::string copy = name;
    int const suffix = int(name.size() - (folder.size() + 1 + 6));
    int const to = mkstemps(&copy[0], suffix);
    int const from = to >= 0 ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    bool copied = from >= 0 && copyFile(from, to);
    if (from >= 0)
        ::close(from);
    if (to >= 0) {
        copied = ::close(to) == 0 && copied;
        if (!copied)
            ::unlink(copy.c_str());
    }
    if (!copied) {
        fprintf(cli_out(), "\nError: Could not copy \"%s\" into the upload folder\n", path);
        return 1;
    }
    staged = copy;
    copy_text(path, copy.c_str());
    return 0;
}

void drop_staged_upload(std::string& staged)
{
    if (!staged.empty())
        ::unlink(staged.c_str());
    staged.clear();
}
