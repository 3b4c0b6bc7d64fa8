#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using WindowId = std::uint64_t;

enum class WindowError {
    invalidElement,  // the window no longer exists
    failed,
};

// The attributes a window listing reads at once.
struct WindowDescription {
    std::string role;                      // "AXWindow" for a top-level window
    std::optional<std::string> subrole{};  // "AXStandardWindow", "AXDialog", "AXFloatingWindow", ...
    std::optional<std::string> title{};
    std::optional<bool> minimized{};
};

// Other applications' top-level windows. Every call is a bounded round trip to the window
// system and may block: run it off the main loop.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // A display (and window manager) to talk to.
    virtual bool isAvailable() = 0;
    // The process's top-level windows; an empty list when it has none, none when the list cannot
    // be read.
    virtual std::optional<std::vector<WindowId>> windowsOfProcess(std::int32_t processIdentifier) = 0;
    virtual std::optional<WindowDescription> describe(WindowId window) = 0;
    // The process's focused window, else its main (top-most) window.
    virtual std::optional<WindowId> focusedOrMainWindow(std::int32_t processIdentifier) = 0;
    // Brings the window back from the task bar.
    virtual std::optional<WindowError> unminimize(WindowId window) = 0;
    // Asks the window manager to make the window's application the active one.
    virtual std::optional<WindowError> activate(WindowId window) = 0;
    // The process that owns the active window.
    virtual std::optional<std::int32_t> frontmostProcess() = 0;
    virtual std::optional<WindowError> raise(WindowId window) = 0;
    // The processes that own the window manager's client windows, each once, in the list's
    // order; none when the list cannot be read.
    virtual std::optional<std::vector<std::int32_t>> clientProcesses() = 0;
};

// No display: nothing can be listed or raised.
class UnavailableWindowSystem final : public WindowSystem {
public:
    bool isAvailable() override { return false; }
    std::optional<std::vector<WindowId>> windowsOfProcess(std::int32_t) override { return std::nullopt; }
    std::optional<WindowDescription> describe(WindowId) override { return std::nullopt; }
    std::optional<WindowId> focusedOrMainWindow(std::int32_t) override { return std::nullopt; }
    std::optional<WindowError> unminimize(WindowId) override { return WindowError::failed; }
    std::optional<WindowError> activate(WindowId) override { return WindowError::failed; }
    std::optional<std::int32_t> frontmostProcess() override { return std::nullopt; }
    std::optional<WindowError> raise(WindowId) override { return WindowError::failed; }
    std::optional<std::vector<std::int32_t>> clientProcesses() override { return std::nullopt; }
};

}  // namespace platform
