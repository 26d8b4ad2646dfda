#pragma once

// Lets a test act only once another thread is asleep in a blocking call, so
// that "ended by a close from another thread" is what the test really sees.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

inline pid_t currentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// True once the thread is in interruptible sleep (state S), false after the
// limit.
inline bool waitUntilAsleep(std::atomic<pid_t> const& thread,
                            std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t const id = thread.load();
        if (id > 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
            std::string line;
            std::getline(stat, line);
            std::string::size_type const end = line.rfind(')');
            if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S')
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
