#pragma once

// A scratch root for the fuzz targets: uploads land in its upload folder
// and no socket of a service running on the machine is ever reached.

#include "sysmng/SysMngPaths.h"
#include "sysport/SysPort.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

inline void useFuzzRoot()
{
    static bool const made = [] {
        char folder[] = "/tmp/webmodule-fuzz-XXXXXX";
        if (!mkdtemp(folder))
            abort();
        sp_set_root(folder);
        std::filesystem::create_directories(sp_path(kSysMngUploadFolder));
        std::filesystem::create_directories(sp_path("/tmp"));
        return true;
    }();
    (void)made;
}
