#pragma once

#include <vector>

#include "MetaString.h"

// Path and directory operations and the per-user settings. Results are 0 for
// success and 1 for failure unless a function says otherwise.
class CMetaFileSystem
{
public:
    CMetaFileSystem() = delete;

    static int removeFile(CMetaString const& path);
    static int removeDirectory(CMetaString const& path);
    static int rename(CMetaString const& from, CMetaString const& to);
    // 5 when the path already exists, whatever it is; else mkdir with 0755.
    static int createDirectory(CMetaString const& path);
    // 1 when the path exists / is a directory / is absolute, else 0.
    static int checkIfExist(CMetaString const& path);
    static int checkIfDirectory(CMetaString const& path);
    static int checkIfAbsolutePath(CMetaString const& path);

    // The empty string when the directory cannot be read.
    static CMetaString getCurrentDirectory();
    static int setCurrentDirectory(CMetaString const& path);
    // The running program's directory with its trailing "/"; "Unknown" when
    // it cannot be found.
    static CMetaString getExecutableDirectory();
    // Appends every entry but "." and ".." in directory order.
    static int getDirectoryContents(CMetaString const& path, std::vector<CMetaString>& names);

    static CMetaString getNativeLibName(CMetaString const& name);
    static CMetaString getNativeSeparator();
    static CMetaString getHostName();
    static CMetaString getBasename(CMetaString const& path);

    // Per-user settings are files, not environment variables: the first line
    // of $HOME/.brevanta/<name>, read afresh on every call; the empty string
    // when there is none.
    static CMetaString getEnv(CMetaString const& name);
    // Settings are not written by the system: always 1.
    static int setEnv(CMetaString const& name, CMetaString const& value);
    // The per-user setting "TMPDIR", or the current directory.
    static CMetaString getTmpPath();

    // Copies a file byte for byte; 1 when either file cannot be opened,
    // when the target is the source itself (the same file under any name)
    // or when reading or writing fails.
    static int copyDataFile(CMetaString const& from, CMetaString const& to);
};
