/*
 * Watches the reset key's input event device without waiting and turns each press into a short or
 * long result. buttons_control_init opens and checks the device and keeps it in the single gKey
 * state; buttons_control_check_reset needs that state and drains the queued events frame by frame
 * through onKey. A press still held when the queue is empty is judged against gClock's current
 * time, so a long press is reported before the key is let go.
 */
#include "SysMngResetKey.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr const char* kKeyDevice = "/dev/input/event0";
constexpr const char* kKeyDeviceName = "gpio-keys";
constexpr uint16_t kResetKeyCode = 141;
constexpr int64_t kLongPressWholeSeconds = 4;  // more than this: 5 s or more

timespec monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

struct KeyState {
    ~KeyState()
    {
        if (fd >= 0)
            sp_close(fd);
    }
    int fd = -1;
    bool eventPending = false;
    // Without the device's monotonic stamps, events are stamped when read.
    bool stampOnRead = false;
    // Stamp in microseconds of the open press; empty before any press, after a release and once a
    // held press has been reported as long.
    std::optional<int64_t> pressMicroseconds;
};

std::unique_ptr<KeyState> gKey;
SysMngKeyClock gClock = monotonicNow;

int64_t microseconds(timespec time) { return int64_t(time.tv_sec) * 1000000 + time.tv_nsec / 1000; }

int64_t nowMicroseconds() { return microseconds(gClock()); }

int64_t eventMicroseconds(input_event const& event)
{
    return int64_t(event.input_event_sec) * 1000000 + int64_t(event.input_event_usec);
}

bool isLong(int64_t heldMicroseconds)
{
    // Whole seconds are compared, so 4,999,999 µs gives 4 (short) while 5,000,000 µs gives 5
    // (long).
    return heldMicroseconds / 1000000 > kLongPressWholeSeconds;
}

// One key event: a value of 0 starts the press, any other value ends it.
void onKey(KeyState& key, input_event const& event, int& result)
{
    int64_t const stamp = key.stampOnRead ? nowMicroseconds() : eventMicroseconds(event);
    if (event.value == 0) {
        key.pressMicroseconds = stamp;
        return;
    }
    if (!key.pressMicroseconds)
        return;
    int64_t const held = stamp - *key.pressMicroseconds;
    key.pressMicroseconds.reset();
    // A negative held time gives no result, but the press is still closed.
    if (held >= 0)
        result = isLong(held) ? SYSMNG_KEY_LONG_PRESS : SYSMNG_KEY_SHORT_PRESS;
}

int failed(int* result)
{
    *result = SYSMNG_KEY_FAILED;
    return 1;
}

}  // namespace

void buttons_control_set_clock(SysMngKeyClock clock) { gClock = clock ? clock : monotonicNow; }

int buttons_control_init()
{
    auto key = std::make_unique<KeyState>();
    key->fd = sp_open_fixed(kKeyDevice, O_RDONLY | O_CLOEXEC);
    if (key->fd < 0)
        return 1;
    char name[16] = {};
    if (sp_ioctl(key->fd, EVIOCGNAME(sizeof name), name) < 0)
        return 1;
    // Ends the name even when the device's name fills all 16 bytes.
    name[sizeof name - 1] = '\0';
    if (std::strcmp(name, kKeyDeviceName) != 0)
        return 1;
    int clock = CLOCK_MONOTONIC;
    // When the device refuses monotonic stamps, onKey stamps each event with gClock as it is read.
    key->stampOnRead = sp_ioctl(key->fd, EVIOCSCLOCKID, &clock) != 0;
    // Only a fully checked device becomes the state; each early return frees key, and its
    // destructor closes the descriptor.
    gKey = std::move(key);
    return 0;
}

int buttons_control_check_reset(int* result)
{
    if (!result)
        return 1;
    if (!gKey)
        return failed(result);
    KeyState& key = *gKey;
    int decided = -1;
    for (;;) {
        pollfd entry{key.fd, POLLIN, 0};
        // A zero timeout only reports what is already queued.
        int const ready = sp_poll(&entry, 1, 0);
        if (ready < 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return failed(result);
        if (ready == 0) {
            // The queue is empty and the key is still held: reaching the long threshold now
            // decides a long press and clears the stamp, so the later release finds no press and
            // gives nothing more.
            if (key.pressMicroseconds && isLong(nowMicroseconds() - *key.pressMicroseconds)) {
                decided = SYSMNG_KEY_LONG_PRESS;
                key.pressMicroseconds.reset();
            }
            *result = decided < 0 ? SYSMNG_KEY_NONE : decided;
            return 0;
        }
        // The platform's record size: 24 bytes on a 64-bit machine.
        input_event event{};
        if (sp_read(key.fd, &event, sizeof event) != ssize_t(sizeof event))
            return failed(result);
        if (event.type == EV_SYN) {
            // A sync with no event before it in the frame counts as a failure.
            if (!key.eventPending)
                return failed(result);
            // A decision returns at the end of its frame; later frames stay queued for the next
            // call.
            if (decided >= 0) {
                *result = decided;
                return 0;
            }
            key.eventPending = false;
            continue;
        }
        key.eventPending = true;
        if (event.type == EV_KEY && event.code == kResetKeyCode)
            onKey(key, event, decided);
    }
}

void buttons_control_close() { gKey.reset(); }
