#pragma once

// The service's file operations and deferred system actions, run through
// the program runner. Every operation answers 0 on success and 1 on failure;
// file operations end with a sync of the file systems. Paths given to the
// file operations are real paths (fixed appliance paths already resolved
// under the root prefix).

#include "SysMngProgramRunner.h"
#include "sysmng/SysMngPaths.h"

#include <string>

// The settings folder.
inline constexpr const char* kSysMngSettingsFolder = "/mnt/conf";

int system_create_dir(const char* path);
int system_delete_file(const char* path);
int system_copy_file(const char* source, const char* destination);
int system_move_file(const char* oldPath, const char* newPath);

int system_reboot();
int system_power_off();
int system_restart_bvapp();
// Removes everything below the settings folder; the settings store passes
// the runner of its control block.
int system_del_configs(SysMngCommandRunner& runner = sysmng_command_runner());

// A path that came with a request as an uploaded file: true when it names a
// regular file (not a link) inside the upload folder; `canonical` is then
// its path with every link in its folders resolved. Such a path is deleted
// or handed to a program only after this check, and then as `canonical`.
bool sysmng_upload_file(const char* path, std::string& canonical);
// Deletes an uploaded file; anything else is left alone (1).
int system_delete_upload(const char* path);
