#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DisplayLayout.hpp"

namespace platform {

// Where the X pointer is, asked of the server on a thread with its own connection, so the main
// loop never waits for the server. Devices are not all that moves the pointer: another program's
// warp, the window manager or a drag-and-drop helper move it too, and no event tells of every such
// move. So the pointer is read when someone needs to know: `read` asks, the watcher's thread puts
// the question to the server and answers. Between questions the thread sleeps; moving the pointer
// wakes nothing. `location` is the last answer, or the last place the caller noted, at once.
class XPointerWatcher {
public:
    using Answer = std::function<void(std::optional<ScreenPoint>)>;

    explicit XPointerWatcher(std::optional<std::string> displayName);
    ~XPointerWatcher();
    XPointerWatcher(const XPointerWatcher&) = delete;
    XPointerWatcher& operator=(const XPointerWatcher&) = delete;

    std::optional<ScreenPoint> location() const;
    // Where the caller has just put the pointer itself, until the server says otherwise.
    void note(ScreenPoint point);
    // Asks where the pointer is now. `answer` runs once, on the watcher's thread, or at once on
    // the caller's when there is no display to ask; none when the server could not say. Questions
    // still open when the watcher goes are never answered.
    void read(Answer answer);

    // What the watcher's thread has done: each time it woke, and each question to the server.
    std::uint64_t wakeups() const { return wakeups_; }
    std::uint64_t readings() const { return readings_; }

private:
    void watch();
    std::optional<ScreenPoint> query();
    // Keeps a reading unless the caller noted a place while it was asked: that note is newer.
    void keep(const std::optional<ScreenPoint>& reading, std::uint64_t notesBefore);
    std::uint64_t notes() const;
    void wake();

    void* display_ = nullptr;  // Display*, used by the watcher thread only once it runs
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::optional<ScreenPoint> location_;
    std::uint64_t notes_ = 0;
    std::vector<Answer> questions_;
    bool unavailable_ = false;  // no connection: questions are answered at once
    bool stopping_ = false;
    std::atomic<std::uint64_t> wakeups_{0};
    std::atomic<std::uint64_t> readings_{0};
    std::thread watcher_;
};

}  // namespace platform
