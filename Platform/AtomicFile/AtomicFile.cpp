#include "atomicfile/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Same limit as the kernel's for one path resolution.
constexpr int MAX_LINK_HOPS = 40;
constexpr int MAX_NAME_ATTEMPTS = 8;

class UniqueFd
{
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    int release()
    {
        int const fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // A close failure can be the first report of a failed write (NFS).
    bool close()
    {
        int const fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Unlinks the temporary file unless it has been renamed into place.
class TemporaryFile
{
public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    TemporaryFile(TemporaryFile const&) = delete;
    TemporaryFile& operator=(TemporaryFile const&) = delete;
    ~TemporaryFile()
    {
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    std::string const& path() const { return m_path; }
    void keep() { m_path.clear(); }

private:
    std::string m_path;
};

std::string directoryOf(std::string const& path)
{
    std::string::size_type const slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(std::string const& path)
{
    std::string::size_type const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the links at the end of path, dangling ones included (the save
// then creates the file the link names).
bool resolveLinks(std::string path, std::string* resolved)
{
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *resolved = path;
            return true;
        }
        char target[PATH_MAX];
        ssize_t const length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            return false;
        }
        std::string const link(target, static_cast<size_t>(length));
        path = link[0] == '/' ? link : directoryOf(path) + "/" + link;
    }
    return false;
}

bool writeAll(int fd, std::string const& content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t const written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

std::string temporaryPrefix(std::string const& target)
{
    return "." + nameOf(target) + ".tmp-";
}

uint64_t randomPart()
{
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // Without the kernel's generator the clock and a counter still differ
    // from one attempt to the next.
    static std::atomic<uint64_t> counter{0};
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
           (counter.fetch_add(1) << 48);
}

std::string randomName(std::string const& prefix)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(randomPart()));
    return prefix + std::to_string(::getpid()) + "-" + hex;
}

// A save holds an exclusive lock on its temporary file until the rename, so
// a temporary that can be locked belongs to a save that died (a crash, a
// kill, a power cut). Those are removed: nothing else would ever remove
// them, and they would fill the folder one interrupted save at a time.
void removeStaleTemporaries(std::string const& target)
{
    std::string const directory = directoryOf(target);
    std::string const prefix = temporaryPrefix(target);
    DIR* const folder = ::opendir(directory.c_str());
    if (folder == nullptr) {
        return;
    }
    int const folderFd = ::dirfd(folder);
    while (struct dirent const* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) {
            continue;
        }
        UniqueFd fd(::openat(folderFd, entry->d_name,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (fd.get() >= 0 && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(folderFd, entry->d_name, 0);
        }
    }
    ::closedir(folder);
}

// Whether path still names the file open at fd: a cleaner of another
// process may have taken it for stale between its creation and our lock.
bool stillNamed(int fd, std::string const& path)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A new temporary beside the target, locked for the time of the save. The
// name has a random part and O_EXCL refuses one that exists, so names never
// run out however many leftovers share this process id. Created with the
// caller's mode, less the umask as for a plain new file, so that a file meant
// for its owner alone is not readable by others even while it is written.
int createTemporary(std::string const& target, mode_t mode, std::string* path)
{
    std::string const prefix = directoryOf(target) + "/" + temporaryPrefix(target);
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        *path = randomName(prefix);
        UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.get() < 0) {
            if (errno != EEXIST) {
                return -1;
            }
            continue;
        }
        // Where the file system has no locks, no cleaner can lock a
        // leftover either, so the save goes on without one.
        if (::flock(fd.get(), LOCK_EX) != 0 || stillNamed(fd.get(), *path)) {
            return fd.release();
        }
        // A cleaner took the file for stale and removed it: try another name.
    }
    return -1;
}

// An existing file keeps its permissions, less the read and write bits that
// mode withholds, and, where allowed, its owner.
void copyOwnership(int fd, std::string const& target, mode_t mode)
{
    struct stat status;
    if (::stat(target.c_str(), &status) != 0) {
        return;
    }
    ::fchmod(fd, status.st_mode & (mode | 07111) & 07777);
    if (::fchown(fd, status.st_uid, status.st_gid) != 0) {
        // Only a privileged process may give a file away; the content counts.
    }
}

void syncDirectory(std::string const& directory)
{
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

} // namespace

bool ReplaceFileAtomically(std::string const& path, std::string const& content, mode_t mode)
{
    std::string target;
    if (path.empty() || !resolveLinks(path, &target)) {
        return false;
    }
    removeStaleTemporaries(target);
    std::string temporaryPath;
    UniqueFd fd(createTemporary(target, mode, &temporaryPath));
    if (fd.get() < 0) {
        return false;
    }
    TemporaryFile temporary(temporaryPath);
    // The lock lives with the open file, so a second descriptor keeps it
    // until after the rename while the first one is closed to see its errors.
    UniqueFd const lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (lock.get() < 0) {
        return false;
    }
    copyOwnership(fd.get(), target, mode);
    if (!writeAll(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.close()) {
        return false;
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        return false;
    }
    temporary.keep();
    // Makes the rename itself survive a power cut.
    syncDirectory(directoryOf(target));
    return true;
}
