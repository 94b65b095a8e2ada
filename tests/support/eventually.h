#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace palisade::testing_support {

// Waits in real time until `condition` holds or `seconds` have passed, looking every 2 ms: for
// an emulator thread or another process to catch up. Whether it came to hold.
inline bool eventually(const std::function<bool()>& condition, double seconds = 2.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

} // namespace palisade::testing_support
