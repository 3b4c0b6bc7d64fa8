#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DisplayLayout.hpp"

namespace platform {

// The X session's monitors from XRandR (including monitors set with `xrandr --setmonitor`) and
// their refresh rates. A watcher thread with its own connection re-reads them on every screen
// change, so readers get the last answer without a round trip. Without a display it reports none.
class XRandRDisplayLayout final : public DisplayLayout {
public:
    struct Monitor {
        ScreenRect bounds;
        double refreshRate = 0;
    };

    explicit XRandRDisplayLayout(std::optional<std::string> displayName);
    ~XRandRDisplayLayout() override;

    std::vector<ScreenRect> activeDisplayBounds() const override;
    double refreshRate(ScreenPoint point) const override;
    bool isConnected() const { return display_ != nullptr; }

private:
    // Only the constructor and then the watcher thread use the connection.
    void reload();
    void watch();

    void* display_ = nullptr;  // Display*
    int eventBase_ = 0;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::vector<Monitor> monitors_;
    std::thread watcher_;
};

}  // namespace platform
