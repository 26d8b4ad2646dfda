/*
 * Wraps file changes and system actions in small commands that report 0 or 1, and syncs after the
 * file changes. An uploaded path is checked by resolving its folder and comparing it with the
 * resolved upload folder before anything touches the file.
 */
#include "SysMngSystemCommands.h"

#include "SysMngProgramRunner.h"

#include "sysport/SysPort.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

int synced(int result)
{
    ::sync();
    return result;
}

struct FreeDeleter {
    void operator()(char* text) const { ::free(text); }
};

// realpath allocates its result, which the deleter frees; an empty string means the folder could
// not be resolved.
std::string realFolder(std::string const& folder)
{
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(folder.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

int system_create_dir(const char* path)
{
    return synced(path && *path ? sysmng_run({"mkdir", "-p", path}) : 1);
}

int system_delete_file(const char* path)
{
    return synced(path && ::unlink(path) == 0 ? 0 : 1);
}

int system_copy_file(const char* source, const char* destination)
{
    return synced(source && destination ? sysmng_run({"cp", "-f", source, destination}) : 1);
}

int system_move_file(const char* oldPath, const char* newPath)
{
    // rename does not cross file systems, so a move between two of them returns 1.
    return synced(oldPath && newPath && std::rename(oldPath, newPath) == 0 ? 0 : 1);
}

int system_reboot() { return sysmng_run({"reboot"}); }

int system_power_off()
{
    ::sync();
    return sysmng_run({"pic_tool", "stop"});
}

int system_restart_bvapp() { return sysmng_run({"/etc/init.d/S99brevanta", "restart"}); }

int system_del_configs(SysMngCommandRunner& runner)
{
    // -mindepth 1 keeps the settings folder itself, and -H follows a link only when it is the
    // starting folder.
    return synced(sysmng_run(
        {"find", "-H", sp_path(kSysMngSettingsFolder), "-mindepth", "1", "-delete"}, runner));
}

bool sysmng_upload_file(const char* path, std::string& canonical)
{
    if (!path || !*path)
        return false;
    std::string const text = path;
    size_t const slash = text.rfind('/');
    std::string const name = slash == std::string::npos ? text : text.substr(slash + 1);
    // A path without a slash, one ending in a slash, or one naming a dot entry is refused before
    // any lookup.
    if (slash == std::string::npos || name.empty() || name == "." || name == "..")
        return false;
    std::string const folder = realFolder(slash == 0 ? "/" : text.substr(0, slash));
    std::string const uploads = realFolder(sp_path(kSysMngUploadFolder));
    // The trailing slash keeps a sibling folder with the same prefix out, e.g. "/up2" does not
    // pass against "/up".
    if (folder.empty() || uploads.empty() ||
        (folder != uploads && folder.compare(0, uploads.size() + 1, uploads + "/") != 0))
        return false;
    canonical = folder + "/" + name;
    struct stat info {};
    // lstat does not follow a final link, so a link placed in the folder is refused.
    return ::lstat(canonical.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int system_delete_upload(const char* path)
{
    std::string canonical;
    if (!sysmng_upload_file(path, canonical))
        return 1;
    return system_delete_file(canonical.c_str());
}
