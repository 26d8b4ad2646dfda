#pragma once

// A descriptor that its owner thread uses while another thread may close it.
//
// Closing a descriptor number that another thread is about to hand to poll or
// recv is a race: the number can be reused by an unrelated open in between.
// So every system call on the descriptor runs inside a Use; closing first
// wakes the users (shutdown, or a signal on a wake-up descriptor), then waits
// until the last Use has ended, and only then gives the number back to the
// caller to close. A Use taken while a close is under way fails.

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class CMetaSharedDescriptor
{
public:
    CMetaSharedDescriptor() = default;
    CMetaSharedDescriptor(CMetaSharedDescriptor const&) = delete;
    CMetaSharedDescriptor& operator=(CMetaSharedDescriptor const&) = delete;

    // A snapshot for reporting; never pass it to a system call outside a Use.
    int peek() const { return m_fd.load(std::memory_order_acquire); }
    bool isOpen() const { return peek() >= 0; }
    // True from the start of a close until its users have left.
    bool isClosing() const { return m_closing.load(std::memory_order_acquire); }

    // Takes ownership of a new descriptor; false (and the caller keeps fd)
    // while another one is held or a close is under way.
    bool adopt(int fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fd.load() >= 0 || m_closing.load())
            return false;
        m_fd.store(fd, std::memory_order_release);
        return true;
    }

    // Ends every use and hands the descriptor back (-1 when none): wake is
    // called once with the descriptor while users may still hold it, and must
    // make their waits return. A second concurrent close gets -1.
    template <typename Wake>
    int detach(Wake wake)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        int fd = m_fd.load();
        if (fd < 0 || m_closing.load())
            return -1;
        m_closing.store(true, std::memory_order_release);
        guard.unlock();
        wake(fd);
        guard.lock();
        m_idle.wait(guard, [this] { return m_users == 0; });
        m_fd.store(-1, std::memory_order_release);
        m_closing.store(false, std::memory_order_release);
        return fd;
    }

    // Scoped permission to pass the descriptor to system calls.
    class Use
    {
    public:
        explicit Use(CMetaSharedDescriptor& owner) : m_owner(owner), m_fd(owner.enter()) {}
        ~Use()
        {
            if (m_fd >= 0)
                m_owner.leave();
        }
        Use(Use const&) = delete;
        Use& operator=(Use const&) = delete;

        explicit operator bool() const { return m_fd >= 0; }
        int fd() const { return m_fd; }

    private:
        CMetaSharedDescriptor& m_owner;
        int m_fd;
    };

private:
    int enter()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int fd = m_fd.load();
        if (fd < 0 || m_closing.load())
            return -1;
        ++m_users;
        return fd;
    }

    void leave()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (--m_users == 0)
            m_idle.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_idle;
    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_closing{false};
    int m_users = 0;
};

// Result of a wait on descriptors, in the library's codes.
enum : int {
    META_WAIT_READY = 0,
    META_WAIT_FAILED = 1,
    META_WAIT_TIMEOUT = 6,
};

// poll() with the library's timeout convention (0xFFFFFFFE waits without
// limit), restarted with the remaining time when a signal interrupts it.
// Unlike select() it takes descriptors of any value. A descriptor that is not
// open (POLLNVAL) fails the wait, as select() does with EBADF.
int metaPollWait(struct pollfd* fds, unsigned long count, unsigned int timeout);

// What select() would have reported as readable: data, or a hang-up or error
// that the next read reports.
inline bool metaIsReadable(short revents)
{
    return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
