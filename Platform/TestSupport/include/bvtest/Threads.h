#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

// Threads of this process that carry the name; -1 when they cannot be
// listed.
inline int threadsNamed(std::string const& name)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name)
            ++count;
    }
    closedir(tasks);
    return count;
}
