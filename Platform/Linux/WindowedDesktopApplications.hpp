#pragma once

#include <functional>

#include "Platform/AccessibilityTree.hpp"
#include "Platform/DesktopApplications.hpp"
#include "Platform/Linux/ProcessDesktopEntries.hpp"
#include "Platform/WindowSystem.hpp"

namespace platform {

// The running applications of an inner listing (the media players on the session bus) together
// with every other process that shows a client window to the window manager or registers with
// the accessibility service, so that a player without a bus presence is found too. Such a
// process is named by its desktop entry (ProcessDesktopEntries); one without an entry is left
// out. Each process is listed once; the inner listing's entry wins.
class WindowedDesktopApplications final : public DesktopApplications {
public:
    // `processStart`: a process's start, wall-clock seconds; none when it is gone.
    WindowedDesktopApplications(DesktopApplications& inner, WindowSystem& windows, AccessibilityTree& tree,
                                ProcessDesktopEntries::Options entries,
                                std::function<std::optional<double>(std::int32_t)> processStart)
        : inner_(inner),
          windows_(windows),
          tree_(tree),
          entries_(std::move(entries)),
          processStart_(std::move(processStart)) {}

    std::vector<RunningApplication> runningApplications() const override;
    // Gone, or its identifier now belongs to a process started at another time.
    bool isTerminated(const RunningApplication& application) const override;
    std::optional<std::filesystem::path> locateApplication(
        const std::string& bundleIdentifier) const override {
        return inner_.locateApplication(bundleIdentifier);
    }
    std::optional<ApplicationBundleInfo> bundleInfo(const std::filesystem::path& bundle) const override {
        return inner_.bundleInfo(bundle);
    }
    std::optional<double> bundleModified(const std::filesystem::path& bundle) const override {
        return inner_.bundleModified(bundle);
    }

private:
    DesktopApplications& inner_;
    WindowSystem& windows_;
    AccessibilityTree& tree_;
    ProcessDesktopEntries entries_;
    std::function<std::optional<double>(std::int32_t)> processStart_;
};

}  // namespace platform
