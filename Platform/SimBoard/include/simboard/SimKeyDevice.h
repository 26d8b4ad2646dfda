#pragma once

// The front panel's key input device, "/dev/input/event0", as the Linux
// evdev driver answers it: its name, the clock of its time stamps, whole
// input event records of the platform's size, poll readiness while events
// are queued. A test adds it to a board with
// SimBoard::addDevice(SimKeyDevice::kPath, keys) and queues what the key
// does.

#include "simboard/SimDevice.h"

#include <linux/input.h>
#include <sys/time.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace simboard {

class SimKeyDevice : public SimDevice, public std::enable_shared_from_this<SimKeyDevice>
{
public:
    static constexpr const char* kPath = "/dev/input/event0";

    explicit SimKeyDevice(std::string name = "gpio-keys") : m_name(std::move(name)) {}

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    // Queues one event, stamped with `time` or, without one, with the clock
    // the reader chose (CLOCK_REALTIME until it asks for another).
    void queueEvent(uint16_t type, uint16_t code, int32_t value,
                    std::optional<timeval> time = std::nullopt);
    // A key event and its synchronisation event, with the same stamp.
    void queueKey(uint16_t code, int32_t value, std::optional<timeval> time = std::nullopt);
    size_t pending() const;

    // The clock a reader chose for the time stamps (EVIOCSCLOCKID).
    int clockId() const;
    // Makes the clock request fail, as an older driver would.
    void refuseClockChoice(bool refuse);
    // Every read and poll fails with `error` (0 heals it).
    void failReads(int error);

private:
    class File;
    int request(unsigned long code, void* argument);
    ssize_t read(void* buffer, size_t count, bool nonBlocking);
    short poll(short events) const;
    void wake();
    timeval now() const;  // on the chosen clock; expects the lock held

    const std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<input_event> m_events;
    int m_clock = CLOCK_REALTIME;
    bool m_refuseClock = false;
    int m_readError = 0;
    unsigned m_closing = 0;  // closes that must wake blocked readers
};

}  // namespace simboard
