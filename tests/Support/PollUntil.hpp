#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Repeats `step` (which runs the test's loop and says whether what it waits for happened) until
// it answers true, for waiting on a real server or bus; false after `limit` of real time. A step
// that costs the server work (a status request, a child process) may ask less often.
inline bool pollUntil(const std::function<bool()>& step,
                      std::chrono::seconds limit = std::chrono::seconds(15),
                      std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (step()) return true;
        std::this_thread::sleep_for(interval);
    }
    return false;
}

}  // namespace testsupport
