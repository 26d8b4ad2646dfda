#include "AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Same limit as the kernel's for one path resolution.
constexpr int MAX_LINK_HOPS = 40;
constexpr int MAX_NAME_ATTEMPTS = 100;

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

// The name is unique per process and attempt; O_EXCL refuses a leftover of
// another process. Created with 0666 so that the umask decides, as it would
// for a plain new file.
int createTemporary(std::string const& target, std::string* path)
{
    static std::atomic<unsigned int> sequence{0};
    std::string const stem =
        directoryOf(target) + "/." + nameOf(target) + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        *path = stem + std::to_string(sequence.fetch_add(1));
        int const fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// An existing file keeps its permissions and, where allowed, its owner.
void copyOwnership(int fd, std::string const& target)
{
    struct stat status;
    if (::stat(target.c_str(), &status) != 0) {
        return;
    }
    ::fchmod(fd, status.st_mode & 07777);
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

bool ReplaceFileAtomically(std::string const& path, std::string const& content)
{
    std::string target;
    if (path.empty() || !resolveLinks(path, &target)) {
        return false;
    }
    std::string temporaryPath;
    UniqueFd fd(createTemporary(target, &temporaryPath));
    if (fd.get() < 0) {
        return false;
    }
    TemporaryFile temporary(temporaryPath);
    copyOwnership(fd.get(), target);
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
