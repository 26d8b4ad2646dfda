/*
 * Thin wrappers over POSIX file-system calls that map a system result of 0 to 0 and anything else
 * to 1. They remove, rename and create paths, test existence, list directories and build library
 * names. getEnv reads a value from the first line of a file under $HOME/.brevanta, not from the
 * process environment, and getTmpPath uses it with the current directory as fallback. copyDataFile
 * streams one file into another with RAII handles, so every early return closes what was opened.
 */
#include "MetaFileSystem.h"

#include <dirent.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "MetaFile.h"

namespace {

// Collapses any nonzero or errno-style result into 1.
int resultOf(int systemResult)
{
    return systemResult == 0 ? 0 : 1;
}

// unique_ptr deleters, so each return path closes the directory or stream.
struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

constexpr std::size_t kCopyChunk = 1024;

} // namespace

int CMetaFileSystem::removeFile(CMetaString const& path)
{
    return resultOf(std::remove(path.charArray()));
}

int CMetaFileSystem::removeDirectory(CMetaString const& path)
{
    return resultOf(rmdir(path.charArray()));
}

int CMetaFileSystem::rename(CMetaString const& from, CMetaString const& to)
{
    return resultOf(std::rename(from.charArray(), to.charArray()));
}

int CMetaFileSystem::createDirectory(CMetaString const& path)
{
    // Returns 5 when anything already has that name, file or directory, without calling mkdir.
    if (checkIfExist(path))
        return 5;
    return resultOf(mkdir(path.charArray(), 0755));
}

int CMetaFileSystem::checkIfExist(CMetaString const& path)
{
    struct stat info;
    // stat follows symbolic links, so a dangling link counts as absent.
    return stat(path.charArray(), &info) == 0 ? 1 : 0;
}

int CMetaFileSystem::checkIfDirectory(CMetaString const& path)
{
    struct stat info;
    return stat(path.charArray(), &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int CMetaFileSystem::checkIfAbsolutePath(CMetaString const& path)
{
    return !path.isEmpty() && path.charArray()[0] == '/' ? 1 : 0;
}

CMetaString CMetaFileSystem::getCurrentDirectory()
{
    char buffer[1024];
    // A directory path longer than the 1024-byte buffer makes getcwd fail, and the result is then
    // an empty string.
    if (!getcwd(buffer, sizeof buffer))
        return CMetaString();
    return CMetaString(buffer);
}

int CMetaFileSystem::setCurrentDirectory(CMetaString const& path)
{
    return resultOf(chdir(path.charArray()));
}

CMetaString CMetaFileSystem::getExecutableDirectory()
{
    char target[4096];
    // readlink writes no terminator, so one byte is kept free for it.
    ssize_t const length = readlink("/proc/self/exe", target, sizeof target - 1);
    if (length < 0)
        return CMetaString("Unknown");
    target[length] = '\0';
    // Keeps the trailing slash: "/opt/app/bin/player" becomes "/opt/app/bin/".
    if (char* slash = std::strrchr(target, '/'))
        slash[1] = '\0';
    return CMetaString(target);
}

// Appends to names without clearing it, skipping "." and ".." and keeping readdir's order.
int CMetaFileSystem::getDirectoryContents(CMetaString const& path, std::vector<CMetaString>& names)
{
    DirHandle dir(opendir(path.charArray()));
    if (!dir)
        return 1;
    try {
        while (struct dirent64* entry = readdir64(dir.get())) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
    } catch (std::bad_alloc const&) {
        // Entries appended before the allocation failure stay in names.
        return 1;
    }
    return 0;
}

CMetaString CMetaFileSystem::getNativeLibName(CMetaString const& name)
{
    // For example, "png" becomes "libpng.so".
    return CMetaString("lib") + name + ".so";
}

CMetaString CMetaFileSystem::getNativeSeparator()
{
    return CMetaString("/");
}

CMetaString CMetaFileSystem::getHostName()
{
    // One byte beyond the length passed stays zero, so a truncated name is still terminated.
    char name[257] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return CMetaString();
    return CMetaString(name);
}

CMetaString CMetaFileSystem::getBasename(CMetaString const& path)
{
    // POSIX basename may write into its argument.
    std::vector<char> copy(path.charArray(), path.charArray() + path.bytesCount() + 1);
    // The copy includes the terminator, so basename gets a complete C string.
    return CMetaString(basename(copy.data()));
}

CMetaString CMetaFileSystem::getEnv(CMetaString const& name)
{
    // With HOME unset, the path starts at "/.brevanta/".
    char const* home = std::getenv("HOME");
    CMetaString const path = CMetaString(home ? home : "") + "/.brevanta/" + name;
    CMetaFile file;
    CMetaString value;
    // A missing file, or one with no first line, gives an empty string.
    if (file.openFile(path, BV_OPEN_FILE_TEXT, CMetaFile::ACCESS_READ) != 0 ||
        file.readTextLine(value) != 0)
        return CMetaString();
    return value;
}

int CMetaFileSystem::setEnv(CMetaString const&, CMetaString const&)
{
    // Always reports failure and stores nothing.
    return 1;
}

CMetaString CMetaFileSystem::getTmpPath()
{
    // Looks for a TMPDIR file under .brevanta rather than the TMPDIR environment variable.
    CMetaString path = getEnv("TMPDIR");
    if (path.isEmpty())
        path = getCurrentDirectory();
    return path;
}

int CMetaFileSystem::copyDataFile(CMetaString const& from, CMetaString const& to)
{
    FileHandle source(fopen64(from.charArray(), "rb"));
    if (!source)
        return 1;
    // Opening the target empties it: were it the source under any name, the
    // copy would destroy the file and report success.
    struct stat64 sourceStatus;
    struct stat64 targetStatus;
    if (fstat64(fileno(source.get()), &sourceStatus) != 0)
        return 1;
    // Same device and inode means the target is the source under another name.
    if (stat64(to.charArray(), &targetStatus) == 0 && targetStatus.st_dev == sourceStatus.st_dev &&
        targetStatus.st_ino == sourceStatus.st_ino)
        return 1;
    FileHandle target(fopen64(to.charArray(), "w+b"));
    if (!target)
        return 1;
    // Copies through a 1024-byte stack buffer until fread returns nothing.
    char chunk[kCopyChunk];
    for (;;) {
        std::size_t const got = std::fread(chunk, 1, sizeof chunk, source.get());
        if (got == 0)
            break;
        // A short write means the copy is incomplete: never report it as done.
        if (std::fwrite(chunk, 1, got, target.get()) != got)
            return 1;
    }
    // A read error ends the loop the same way as end of file, so it is checked separately.
    if (std::ferror(source.get()))
        return 1;
    // Buffered data reaches the disk only here, so its errors show here too.
    return std::fclose(target.release()) == 0 ? 0 : 1;
}
