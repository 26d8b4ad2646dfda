#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits until a condition that another thread brings about holds, polling
// every millisecond up to the deadline; answers the condition's last value.
inline bool eventually(std::function<bool()> const& condition, int milliseconds = 5000)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}
