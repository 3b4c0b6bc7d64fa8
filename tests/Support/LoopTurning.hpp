#pragma once

#include <chrono>
#include <thread>

#include "Base/MainLoop.hpp"

namespace testsupport {

// Turns a real main loop until `done` holds, for tests that wait on another process (a bus, a
// daemon): round trips only, never a protocol time-out. False when it did not hold within about
// five seconds.
template <class Condition>
bool turnLoopUntil(base::MainLoop& loop, Condition done) {
    for (int turn = 0; turn < 500; ++turn) {
        loop.poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace testsupport
