#pragma once

// The board's hardware watchdog, "/dev/watchdog", as the Linux watchdog
// driver answers it: one opener at a time, the options request (enable and
// disable card), support information, time-out and time left, keep-alive by
// request or by any write. A test adds it to a board with
// SimBoard::addDevice(SimWatchdog::kPath, watchdog) and watches what the
// program does with it.

#include "simboard/SimDevice.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace simboard {

class SimWatchdog : public SimDevice, public std::enable_shared_from_this<SimWatchdog>
{
public:
    static constexpr const char* kPath = "/dev/watchdog";
    static constexpr int kDefaultTimeout = 30;
    static constexpr int kMaxTimeout = 128;

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    bool running() const;
    int timeout() const;
    // Keep-alive requests and writes since the device was made.
    unsigned pings() const;
    bool isOpen() const;
    // Times the device was closed while still running: the hardware would
    // then reset the board at the end of the time-out.
    unsigned closesWhileRunning() const;

    // Every request with this code fails with `error` (0 heals it).
    void failRequest(unsigned long request, int error);

private:
    class File;
    int request(unsigned long code, void* argument);
    void release();

    mutable std::mutex m_mutex;
    bool m_open = false;
    bool m_running = false;
    int m_timeout = kDefaultTimeout;
    unsigned m_pings = 0;
    unsigned m_closesWhileRunning = 0;
    std::chrono::steady_clock::time_point m_lastPing;
    std::map<unsigned long, int> m_failures;
};

}  // namespace simboard
