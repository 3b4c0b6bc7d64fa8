#pragma once

#include <mutex>
#include <string>

#include "Platform/WindowSystem.hpp"

struct _XDisplay;

namespace platform {

// Windows of an X session through the window manager's EWMH hints: the client list, each
// window's process, name, type and hidden state, and the active window. One connection, opened
// on first use; calls are serialised. In a Wayland session these are Xwayland's windows only: a
// Wayland-native window is in no list and is never the active one (the active window then reads
// as none), and no other program can bring it forward, so it is rightly never offered.
class EwmhWindowSystem final : public WindowSystem {
public:
    // An empty name uses $DISPLAY.
    explicit EwmhWindowSystem(std::string displayName = {});
    ~EwmhWindowSystem() override;

    bool isAvailable() override;
    std::optional<std::vector<WindowId>> windowsOfProcess(std::int32_t processIdentifier) override;
    std::optional<WindowDescription> describe(WindowId window) override;
    std::optional<WindowId> focusedOrMainWindow(std::int32_t processIdentifier) override;
    std::optional<WindowError> unminimize(WindowId window) override;
    std::optional<WindowError> activate(WindowId window) override;
    std::optional<std::int32_t> frontmostProcess() override;
    std::optional<WindowError> raise(WindowId window) override;
    std::optional<std::vector<std::int32_t>> clientProcesses() override;

private:
    bool connect();
    bool exists(WindowId window);
    std::optional<std::int32_t> processOf(WindowId window);
    std::optional<std::vector<WindowId>> clientList(const char* property);
    std::optional<WindowId> activeWindow();
    void sendRootMessage(WindowId window, const char* type, long data0, long data1, long data2);

    std::string displayName_;
    _XDisplay* display_ = nullptr;
    std::mutex lock_;
};

}  // namespace platform
