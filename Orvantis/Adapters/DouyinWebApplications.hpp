#pragma once

#include <functional>

#include "Orvantis/Adapters/DouyinAccessibilityNavigator.hpp"
#include "Platform/AccessibilityTree.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// The running applications with the short-video player added where it runs as a web page: a
// browser whose window shows a page on the player's hosts is listed as the player, with the
// browser's process and start time, in place of the browser's own entry (a process is one
// source, and the player's adapter is the one that can read and press that page; the browser's
// media-player entry would only offer the same playback a second time). Everything else is the
// inner listing's.
class DouyinWebApplications final : public platform::DesktopApplications {
public:
    // Another player that may run as a page: listed under its own identifier for a browser whose
    // window shows one of its pages, when it does not run as an application of its own.
    struct WebPlayer {
        std::string bundleIdentifier;
        std::string localizedName;
        std::function<bool(std::string_view url)> isPage;
    };

    // `processStart`: a process's start, wall-clock seconds; none when it is gone.
    DouyinWebApplications(platform::DesktopApplications& inner, platform::AccessibilityTree& tree,
                          DouyinPageHosts hosts,
                          std::function<std::optional<double>(std::int32_t)> processStart,
                          std::vector<WebPlayer> others = {})
        : inner_(inner),
          tree_(tree),
          hosts_(std::move(hosts)),
          processStart_(std::move(processStart)),
          others_(std::move(others)) {}

    // Asked before each look for pages, on the listing's thread: while it answers true, the
    // session's accessibility is turned on first (a browser exposes no page before that), as a
    // screen reader does when it starts. The product passes its remote-control switch.
    void turnAccessibilityOnWhile(std::function<bool()> wanted) { accessibilityWanted_ = std::move(wanted); }

    std::vector<platform::RunningApplication> runningApplications() const override;
    bool isTerminated(const platform::RunningApplication& application) const override {
        return inner_.isTerminated(application);
    }
    std::optional<std::filesystem::path> locateApplication(
        const std::string& bundleIdentifier) const override {
        return inner_.locateApplication(bundleIdentifier);
    }
    std::optional<platform::ApplicationBundleInfo> bundleInfo(
        const std::filesystem::path& bundle) const override {
        return inner_.bundleInfo(bundle);
    }
    std::optional<double> bundleModified(const std::filesystem::path& bundle) const override {
        return inner_.bundleModified(bundle);
    }

private:
    platform::DesktopApplications& inner_;
    platform::AccessibilityTree& tree_;
    DouyinPageHosts hosts_;
    std::function<std::optional<double>(std::int32_t)> processStart_;
    std::vector<WebPlayer> others_;
    std::function<bool()> accessibilityWanted_;
};

}  // namespace orvanta
