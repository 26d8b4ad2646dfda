/*
 * Replaces the system-call port's table with one whose entries first ask the most recently
 * installed board about a path or descriptor, and hand everything else to libc's table. When a
 * board routes an open to a model, the model's SimFile is stored under a freshly opened /dev/null
 * descriptor, so its number is a real one. Later calls look that number up in the shared map,
 * forward to the file, and turn a negative errno into -1 and errno. install() and uninstall() keep
 * a stack of boards under one mutex: the first install saves the previous table, and the last
 * uninstall restores it and drops every file still open. No call into a model is made while the
 * mutex is held.
 */
#include "SimPort.h"

#include "BoardCore.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace simboard {
namespace simport {

namespace {

struct PortState {
    std::mutex mutex;  // guards the members below; never held while calling a model
    std::vector<std::shared_ptr<BoardCore>> boards;
    // The table sp_install returned on the first install; it is put back and cleared when the last
    // board leaves, so it only means something while boards is non-empty.
    const SysPortTable* tableBefore = nullptr;
    // Keyed by the descriptor adopt() reserved; an entry lives from the simulated open until
    // portClose or the last uninstall.
    std::unordered_map<int, std::shared_ptr<SimFile>> files;
};

// Made on first use and destroyed after everything that used it, also the
// board that a program's start-up installs.
PortState& state()
{
    static PortState instance;
    return instance;
}

const SysPortTable& libc() { return *sp_libc_table(); }

std::shared_ptr<BoardCore> currentBoard()
{
    PortState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Returns a shared_ptr so the board stays alive for this caller even if another thread
    // uninstalls it once the lock is released.
    return s.boards.empty() ? nullptr : s.boards.back();
}

std::shared_ptr<SimFile> lookup(int fd)
{
    PortState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.files.find(fd);
    // The copied shared_ptr keeps the file alive after the lock is released, even if another
    // thread closes the descriptor meanwhile.
    return found == s.files.end() ? nullptr : found->second;
}

int adopt(std::shared_ptr<SimFile> file)
{
    // Reserving a real descriptor keeps simulated numbers apart from libc's: the kernel does not
    // hand this number out again until portClose releases it. If it cannot be reserved, the file
    // is closed so the model lets go of whatever the open took, and errno stays as open set it.
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        file->close();
        return -1;
    }
    PortState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.files[fd] = std::move(file);
    return fd;
}

// The appliance's path: the port's root prefix taken off again.
std::string appliancePath(const char* path)
{
    std::string root = sp_root();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // Example: a root of "/tmp/sim/" is trimmed to "/tmp/sim", so "/tmp/sim/dev/watchdog" becomes
    // "/dev/watchdog". "/tmp/simx/a" and "/tmp/sim" itself stay unchanged, because the next
    // character must be '/'. A root of "/" or "" strips nothing.
    if (root.size() > 1 && std::strncmp(path, root.c_str(), root.size()) == 0 &&
        path[root.size()] == '/')
        return path + root.size();
    return path;
}

template <typename Result>
Result finish(Result result)
{
    // Models report failure as a negative errno; for example, -EBUSY becomes -1 with errno set to
    // EBUSY. Results of zero or more pass through unchanged.
    if (result < 0) {
        errno = int(-result);
        return Result(-1);
    }
    return result;
}

int portOpen(const char* path, int flags, mode_t mode)
{
    if (path) {
        if (const std::shared_ptr<BoardCore> board = currentBoard()) {
            const std::string devicePath = appliancePath(path);
            if (const std::shared_ptr<SimDevice> device = board->route(devicePath)) {
                // ENOENT is preset in case the model returns null without setting error.
                int error = ENOENT;
                std::shared_ptr<SimFile> file = device->open(devicePath, flags, error);
                if (!file) {
                    errno = error;
                    return -1;
                }
                return adopt(std::move(file));
            }
        }
    }
    // Paths that no board routes go to libc with the original path, root prefix included.
    return libc().open(path, flags, mode);
}

int portClose(int fd)
{
    std::shared_ptr<SimFile> file;
    {
        PortState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto found = s.files.find(fd);
        if (found != s.files.end()) {
            file = std::move(found->second);
            s.files.erase(found);
        }
    }
    // A number that is not in the map belongs to libc.
    if (!file)
        return libc().close(fd);
    // The map entry is already gone, so no other thread can reach the file by this number while it
    // closes. The call reports 0 whatever releasing the reserved number does.
    file->close();
    ::close(fd);  // the reserved number
    return 0;
}

ssize_t portRead(int fd, void* buffer, size_t count)
{
    if (auto file = lookup(fd))
        return finish(file->read(buffer, count));
    return libc().read(fd, buffer, count);
}

ssize_t portWrite(int fd, const void* buffer, size_t count)
{
    if (auto file = lookup(fd))
        return finish(file->write(buffer, count));
    return libc().write(fd, buffer, count);
}

off_t portLseek(int fd, off_t offset, int whence)
{
    if (auto file = lookup(fd))
        return finish(file->lseek(offset, whence));
    return libc().lseek(fd, offset, whence);
}

ssize_t portPread(int fd, void* buffer, size_t count, off_t offset)
{
    if (auto file = lookup(fd))
        return finish(file->pread(buffer, count, offset));
    return libc().pread(fd, buffer, count, offset);
}

ssize_t portPwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    if (auto file = lookup(fd))
        return finish(file->pwrite(buffer, count, offset));
    return libc().pwrite(fd, buffer, count, offset);
}

int portIoctl(int fd, unsigned long request, void* argument)
{
    if (auto file = lookup(fd))
        return finish(file->ioctl(request, argument));
    return libc().ioctl(fd, request, argument);
}

void* portMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    if (auto file = lookup(fd)) {
        int error = 0;
        void* mapping = file->mmap(address, length, protection, flags, offset, &error);
        if (mapping == MAP_FAILED)
            errno = error;
        return mapping;
    }
    return libc().mmap(address, length, protection, flags, fd, offset);
}

int portSocket(int domain, int type, int protocol)
{
    // Only a netlink socket whose protocol matches the current board's bus is simulated; every
    // other socket goes to libc.
    if (domain == AF_NETLINK) {
        const std::shared_ptr<BoardCore> board = currentBoard();
        if (board && protocol == board->netlink().protocol()) {
            // The flag bits are stripped so only the kind is compared; for example, SOCK_RAW |
            // SOCK_CLOEXEC gives SOCK_RAW. The non-blocking bit is still passed to the model.
            const int kind = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (kind != SOCK_RAW && kind != SOCK_DGRAM) {
                errno = ESOCKTNOSUPPORT;
                return -1;
            }
            return adopt(board->netlink().openSocket(board->keepAlive(), type & SOCK_NONBLOCK));
        }
    }
    return libc().socket(domain, type, protocol);
}

int portBind(int fd, const sockaddr* address, socklen_t length)
{
    if (auto file = lookup(fd))
        return finish(file->bind(address, length));
    return libc().bind(fd, address, length);
}

int portSetsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    if (auto file = lookup(fd))
        return finish(file->setsockopt(level, name, value, length));
    return libc().setsockopt(fd, level, name, value, length);
}

ssize_t portSendmsg(int fd, const msghdr* message, int flags)
{
    if (auto file = lookup(fd))
        return finish(file->sendmsg(message, flags));
    return libc().sendmsg(fd, message, flags);
}

ssize_t portSendto(int fd, const void* buffer, size_t count, int flags, const sockaddr* to,
                   socklen_t toLength)
{
    if (auto file = lookup(fd)) {
        // sendto is expressed as a one-part sendmsg, so a model only has to implement sendmsg. A
        // null address gives a name length of 0.
        iovec part{const_cast<void*>(buffer), count};
        msghdr message{};
        message.msg_name = const_cast<sockaddr*>(to);
        message.msg_namelen = to ? toLength : 0;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        return finish(file->sendmsg(&message, flags));
    }
    return libc().sendto(fd, buffer, count, flags, to, toLength);
}

ssize_t portRecvmsg(int fd, msghdr* message, int flags)
{
    if (auto file = lookup(fd))
        return finish(file->recvmsg(message, flags));
    return libc().recvmsg(fd, message, flags);
}

ssize_t portRecvfrom(int fd, void* buffer, size_t count, int flags, sockaddr* from,
                     socklen_t* fromLength)
{
    if (auto file = lookup(fd)) {
        iovec part{buffer, count};
        msghdr message{};
        message.msg_name = from;
        // The length works both ways: the caller's buffer size goes in, and on success the length
        // the model left in msg_namelen is copied back out.
        message.msg_namelen = from && fromLength ? *fromLength : 0;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t result = finish(file->recvmsg(&message, flags));
        if (result >= 0 && from && fromLength)
            *fromLength = message.msg_namelen;
        return result;
    }
    return libc().recvfrom(fd, buffer, count, flags, from, fromLength);
}

// Simulated descriptors answer from their models; the others go to libc. A
// model cannot wake a libc poll, so a wait that has to include both looks
// again in short slices until something is ready or the time is up.
int portPoll(pollfd* fds, nfds_t count, int timeoutMs)
{
    // An entry stays null for libc descriptors and for negative descriptors, which are never
    // looked up.
    std::vector<std::shared_ptr<SimFile>> files(count);
    bool anySimulated = false;
    for (nfds_t i = 0; i < count; ++i) {
        files[i] = fds[i].fd >= 0 ? lookup(fds[i].fd) : nullptr;
        anySimulated = anySimulated || files[i];
    }
    // Without simulated descriptors the whole wait, timeout included, is libc's.
    if (!anySimulated)
        return libc().poll(fds, count, timeoutMs);

    using Clock = std::chrono::steady_clock;
    constexpr long long kSliceMs = 5;
    // With a negative timeout the deadline is never read, because leftMs is then always one slice.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> real(fds, fds + count);
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            // A negative descriptor is skipped by poll(2): the model's slot
            // stays out of libc's view.
            real[i].fd = files[i] ? -1 : fds[i].fd;
            // Each round asks every model afresh, and libc's revents are copied in again after its
            // poll, so no stale result survives a round.
            fds[i].revents = files[i] ? files[i]->poll(fds[i].events) : 0;
            ready += fds[i].revents != 0;
        }
        // Example: a 12 ms timeout waits in slices of 5, 5 and 2 ms, then makes one zero-wait pass
        // with expired set. A timeout of 0 is expired on the first pass, which then only checks.
        const long long leftMs =
            timeoutMs < 0
                ? kSliceMs
                : std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const bool expired = leftMs <= 0;
        // When a model is already ready, libc is only checked, not waited on, so the call returns
        // at once.
        const int slice = ready || expired ? 0 : int(std::min(kSliceMs, leftMs));
        // A libc error is returned as it is, with errno as libc's poll set it.
        const int result = libc().poll(real.data(), count, slice);
        if (result < 0)
            return result;
        for (nfds_t i = 0; i < count; ++i) {
            if (!files[i]) {
                fds[i].revents = real[i].revents;
                ready += real[i].revents != 0;
            }
        }
        // A negative timeout never expires, so the loop keeps polling in 5 ms slices until
        // something is ready.
        if (ready || expired)
            return ready;
    }
}

// Mappings are plain memory that libc's munmap releases.
const SysPortTable kSimulatorTable = {
    portOpen,   portClose,  portRead,       portWrite,  portLseek,   portPread,
    portPwrite, portIoctl,  portMmap,       nullptr,    portSocket,  portBind,
    portSetsockopt, portSendto, portSendmsg, portRecvfrom, portRecvmsg, portPoll,
};

}  // namespace

bool install(std::shared_ptr<BoardCore> core)
{
    PortState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An already installed board is refused, so each board appears on the stack at most once.
    if (std::find(s.boards.begin(), s.boards.end(), core) != s.boards.end())
        return false;
    if (s.boards.empty())
        s.tableBefore = sp_install(&kSimulatorTable);
    s.boards.push_back(std::move(core));
    return true;
}

void uninstall(const BoardCore* core)
{
    std::shared_ptr<BoardCore> removed;
    std::vector<std::shared_ptr<SimFile>> forgotten;
    {
        PortState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // A board is found at any position, not only the top, and matched by address, so a lower
        // board can leave while the top one keeps serving.
        auto found = std::find_if(s.boards.begin(), s.boards.end(),
                                  [core](const auto& board) { return board.get() == core; });
        if (found == s.boards.end())
            return;
        // Holding the board in `removed` makes its possible last reference go only after the lock
        // is released, when this function returns.
        removed = std::move(*found);
        s.boards.erase(found);
        if (s.boards.empty()) {
            sp_install(s.tableBefore);
            s.tableBefore = nullptr;
            // Files are dropped only when the last board leaves, whichever board opened them, and
            // their reserved numbers are not closed here.
            for (auto& entry : s.files)
                forgotten.push_back(std::move(entry.second));
            s.files.clear();
        }
    }
    // Outside the lock: closing wakes blocked receivers, and the last
    // reference may take the board with it.
    for (const auto& file : forgotten)
        file->close();
}

bool installed(const BoardCore* core)
{
    PortState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::any_of(s.boards.begin(), s.boards.end(),
                       [core](const auto& board) { return board.get() == core; });
}

}  // namespace simport
}  // namespace simboard
