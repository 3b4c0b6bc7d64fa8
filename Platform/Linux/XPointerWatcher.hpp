#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/DisplayLayout.hpp"

namespace platform {

// Where the X pointer is, known without a round trip: a watcher thread with its own connection
// hears every motion of any pointer device (XInput 2 raw motion, ours included) and then asks the
// server where the pointer is. Readers get the last answer at once, so the main loop never waits
// for the X server. Without a display nothing is known; without XInput 2 only the first answer
// and the positions noted by the caller are.
class XPointerWatcher {
public:
    explicit XPointerWatcher(std::optional<std::string> displayName);
    ~XPointerWatcher();
    XPointerWatcher(const XPointerWatcher&) = delete;
    XPointerWatcher& operator=(const XPointerWatcher&) = delete;

    std::optional<ScreenPoint> location() const;
    // Where the caller has just put the pointer itself, until the server says otherwise.
    void note(ScreenPoint point);

private:
    void watch();
    void query();

    void* display_ = nullptr;  // Display*, used by the watcher thread only once it runs
    int inputOpcode_ = -1;     // XInput 2's major opcode, -1 without it
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::optional<ScreenPoint> location_;
    std::thread watcher_;
};

}  // namespace platform
