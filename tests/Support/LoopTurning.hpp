#pragma once

#include <chrono>

#include "Base/MainLoop.hpp"
#include "Support/PollUntil.hpp"

namespace testsupport {

// Turns a real main loop until `done` holds, for tests that wait on another process (a bus, a
// daemon): round trips only, never a protocol time-out. False when it did not hold within
// `limit` (about five seconds unless a test waits on something slower).
template <class Condition>
bool turnLoopUntil(base::MainLoop& loop, Condition done, std::chrono::seconds limit = std::chrono::seconds(5),
                   std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    return pollUntil(
        [&] {
            loop.poll();
            return static_cast<bool>(done());
        },
        limit, interval);
}

}  // namespace testsupport
