/*
 * Simulates one input-event device at a fixed path for key presses. Tests push events through
 * `queueKey` or `queueEvent` under the device mutex, and readers of opened files block on a
 * condition until events, an injected read error or a close arrives. Each open file shares the
 * device, so all files of the device see one queue. Ioctls give the device name and set the clock
 * that stamps events, and the clock choice can be refused.
 */
#include "simboard/SimKeyDevice.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace simboard {

// Keeps the device alive while the file is open and forwards every call to it with this file's
// blocking mode.
class SimKeyDevice::File : public SimFile
{
public:
    File(std::shared_ptr<SimKeyDevice> device, bool nonBlocking)
        : m_device(std::move(device)), m_nonBlocking(nonBlocking)
    {
    }

    ssize_t read(void* buffer, size_t count) override
    {
        return m_device->read(buffer, count, m_nonBlocking);
    }
    int ioctl(unsigned long request, void* argument) override
    {
        return m_device->request(request, argument);
    }
    short poll(short events) override { return m_device->poll(events); }
    // Closing any file wakes every reader blocked on the device, not only readers of this file.
    void close() override { m_device->wake(); }

private:
    std::shared_ptr<SimKeyDevice> m_device;
    const bool m_nonBlocking;
};

std::shared_ptr<SimFile> SimKeyDevice::open(const std::string& path, int flags, int& error)
{
    if (path != kPath) {
        error = ENOENT;
        return nullptr;
    }
    // Only read-only opens are accepted; write or read-write opens fail with EACCES.
    if ((flags & O_ACCMODE) != O_RDONLY) {
        error = EACCES;
        return nullptr;
    }
    return std::make_shared<File>(shared_from_this(), (flags & O_NONBLOCK) != 0);
}

// Reads `m_clock`, so both callers hold `m_mutex` when calling it. For example, 1,500,999 ns
// becomes 1500 µs.
timeval SimKeyDevice::now() const
{
    timespec now{};
    clock_gettime(m_clock, &now);
    return timeval{now.tv_sec, now.tv_nsec / 1000};
}

void SimKeyDevice::queueEvent(uint16_t type, uint16_t code, int32_t value,
                              std::optional<timeval> time)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        input_event event{};
        if (!time)
            time = now();
        event.input_event_sec = time->tv_sec;
        event.input_event_usec = time->tv_usec;
        event.type = type;
        event.code = code;
        event.value = value;
        m_events.push_back(event);
    }
    // Waiters are notified after the lock is released, so they do not wake only to block on it.
    m_queued.notify_all();
}

void SimKeyDevice::queueKey(uint16_t code, int32_t value, std::optional<timeval> time)
{
    // One time is fixed up front so the key event and its SYN_REPORT carry the same stamp.
    if (!time) {
        std::lock_guard<std::mutex> lock(m_mutex);
        time = now();
    }
    queueEvent(EV_KEY, code, value, time);
    queueEvent(EV_SYN, SYN_REPORT, 0, time);
}

size_t SimKeyDevice::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

int SimKeyDevice::clockId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clock;
}

void SimKeyDevice::refuseClockChoice(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseClock = refuse;
}

void SimKeyDevice::failReads(int error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readError = error;
    }
    m_queued.notify_all();
}

int SimKeyDevice::request(unsigned long code, void* argument)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The name request is matched by type, number and direction only, so any buffer size encoded
    // in the request is served. For example, a 4-byte buffer gets 4 bytes with no terminator,
    // while a 64-byte buffer gets a 10-character name plus its terminator, 11 bytes.
    if (_IOC_TYPE(code) == 'E' && _IOC_NR(code) == _IOC_NR(EVIOCGNAME(0)) &&
        _IOC_DIR(code) == _IOC_READ) {
        // The kernel copies at most the buffer's size, terminator included
        // when it fits, and answers the bytes copied.
        const size_t size = std::min(size_t(_IOC_SIZE(code)), m_name.size() + 1);
        std::memcpy(argument, m_name.c_str(), size);
        return int(size);
    }
    if (code == EVIOCSCLOCKID) {
        if (m_refuseClock)
            return -EINVAL;
        const int clock = *static_cast<const int*>(argument);
        // Errors are returned as negative errno values; only these three clocks are accepted.
        if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC && clock != CLOCK_BOOTTIME)
            return -EINVAL;
        m_clock = clock;
        return 0;
    }
    return -ENOTTY;
}

ssize_t SimKeyDevice::read(void* buffer, size_t count, bool nonBlocking)
{
    if (count < sizeof(input_event))
        return -EINVAL;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The close count is remembered at entry, so only a close that comes during this read ends it
    // with -EBADF.
    const unsigned closing = m_closing;
    m_queued.wait(lock, [&] {
        return nonBlocking || m_readError || !m_events.empty() || m_closing != closing;
    });
    // An injected error wins even over queued events.
    if (m_readError)
        return -m_readError;
    if (m_events.empty())
        return m_closing != closing ? -EBADF : -EAGAIN;
    size_t copied = 0;
    // Only whole events are copied. For example, with room for two and a half events, two are
    // taken and the rest stay queued.
    while (!m_events.empty() && copied + sizeof(input_event) <= count) {
        std::memcpy(static_cast<char*>(buffer) + copied, &m_events.front(), sizeof(input_event));
        m_events.pop_front();
        copied += sizeof(input_event);
    }
    return ssize_t(copied);
}

short SimKeyDevice::poll(short events) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // While an error is set, POLLERR is reported whatever events were asked for.
    if (m_readError)
        return POLLERR;
    return m_events.empty() ? 0 : short(events & (POLLIN | POLLRDNORM));
}

void SimKeyDevice::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A counter rather than a flag lets each blocked read tell a new close from one that
        // happened before it began.
        ++m_closing;
    }
    m_queued.notify_all();
}

}  // namespace simboard
