/*
 * Models a Linux watchdog device file. Only one open is allowed at a time, and opening starts the
 * timer. A write or WDIOC_KEEPALIVE counts a ping, and the other ioctls read or set the timeout
 * and the enable state. Each File holds a shared_ptr to the device and forwards to request() and
 * release(). Those, the observation getters and failRequest all share one mutex. failRequest makes
 * a chosen ioctl code fail with a given errno before any other handling.
 */
#include "simboard/SimWatchdog.h"

#include <linux/watchdog.h>

#include <cerrno>
#include <cstring>

namespace simboard {

class SimWatchdog::File : public SimFile
{
public:
    // The shared_ptr keeps the device alive for as long as a file for it exists.
    explicit File(std::shared_ptr<SimWatchdog> device) : m_device(std::move(device)) {}
    // The destructor closes too, so a file dropped without close() still frees the device;
    // m_closed makes any second close do nothing.
    ~File() override { close(); }

    int ioctl(unsigned long request, void* argument) override
    {
        return m_device->request(request, argument);
    }
    // Any write is a keep-alive, as with the kernel's watchdog core.
    ssize_t write(const void* /*buffer*/, size_t count) override
    {
        const int result = m_device->request(WDIOC_KEEPALIVE, nullptr);
        // A successful write returns count, so the caller sees the whole write accepted. A failure
        // injected for WDIOC_KEEPALIVE makes writes fail as well.
        return result < 0 ? result : ssize_t(count);
    }
    void close() override
    {
        if (!m_closed) {
            m_closed = true;
            m_device->release();
        }
    }

private:
    std::shared_ptr<SimWatchdog> m_device;
    bool m_closed = false;
};

std::shared_ptr<SimFile> SimWatchdog::open(const std::string& path, int /*flags*/, int& error)
{
    if (path != kPath) {
        error = ENOENT;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second open while one is held fails with EBUSY until release() runs.
    if (m_open) {
        error = EBUSY;
        return nullptr;
    }
    m_open = true;
    // Opening the device starts the hardware.
    m_running = true;
    m_lastPing = std::chrono::steady_clock::now();
    return std::make_shared<File>(shared_from_this());
}

int SimWatchdog::request(unsigned long code, void* argument)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto failure = m_failures.find(code);
    // An injected failure wins before the argument is touched, and is returned as a negative
    // errno.
    if (failure != m_failures.end())
        return -failure->second;
    int* const value = static_cast<int*>(argument);
    switch (code) {
    case WDIOC_KEEPALIVE:
        ++m_pings;
        m_lastPing = std::chrono::steady_clock::now();
        return 0;
    case WDIOC_SETOPTIONS:
        if (*value & WDIOS_DISABLECARD)
            m_running = false;
        if (*value & WDIOS_ENABLECARD) {
            m_running = true;
            m_lastPing = std::chrono::steady_clock::now();
        }
        // A value with neither flag changes nothing and gets EINVAL. A value with both flags ends
        // running, because the enable step comes second.
        return (*value & (WDIOS_DISABLECARD | WDIOS_ENABLECARD)) ? 0 : -EINVAL;
    case WDIOC_SETTIMEOUT:
        // 0, negative values and anything above kMaxTimeout are refused. An accepted timeout also
        // restarts the count, as a ping would.
        if (*value < 1 || *value > kMaxTimeout)
            return -EINVAL;
        m_timeout = *value;
        m_lastPing = std::chrono::steady_clock::now();
        return 0;
    case WDIOC_GETTIMEOUT:
        *value = m_timeout;
        return 0;
    case WDIOC_GETTIMELEFT: {
        // Time left counts whole seconds since the last ping; for example, a timeout of 60 with
        // 61.5 s elapsed gives 60 - 61 = -1, which is reported as 0.
        const auto since = std::chrono::steady_clock::now() - m_lastPing;
        const long long left =
            m_timeout - std::chrono::duration_cast<std::chrono::seconds>(since).count();
        *value = left > 0 ? int(left) : 0;
        return 0;
    }
    case WDIOC_GETSUPPORT: {
        watchdog_info info{};
        info.options = WDIOF_SETTIMEOUT | WDIOF_KEEPALIVEPING;
        // Copying at most size - 1 bytes leaves the last byte zero from the value-initialisation,
        // so identity always ends in NUL.
        std::strncpy(reinterpret_cast<char*>(info.identity), "simboard watchdog",
                     sizeof info.identity - 1);
        std::memcpy(argument, &info, sizeof info);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

void SimWatchdog::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
    // Adds 1 only when the device is still running at close, counting closes that leave it armed.
    m_closesWhileRunning += m_running;
}

bool SimWatchdog::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int SimWatchdog::timeout() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeout;
}

unsigned SimWatchdog::pings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pings;
}

bool SimWatchdog::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

unsigned SimWatchdog::closesWhileRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closesWhileRunning;
}

void SimWatchdog::failRequest(unsigned long request, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An error of 0 removes the injection for that code.
    if (error)
        m_failures[request] = error;
    else
        m_failures.erase(request);
}

}  // namespace simboard
