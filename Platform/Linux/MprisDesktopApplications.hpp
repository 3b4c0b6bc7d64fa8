#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/DesktopApplications.hpp"

namespace platform {

// The running players are the media players on the session bus: each MPRIS player's process (as
// the bus reports it) with its start time from /proc, its desktop entry (the player's
// "DesktopEntry", looked up in the XDG application folders) and, without an entry name, its
// "Identity". Icons come from the icon theme's PNG files.
class MprisDesktopApplications final : public DesktopApplications {
public:
    struct Options {
        // Empty: the user's session bus.
        std::string busAddress{};
        // The folders that hold "applications/" and "icons/"; empty: the XDG data folders.
        std::vector<std::filesystem::path> dataFolders{};
        std::filesystem::path procRoot = "/proc";
    };

    explicit MprisDesktopApplications(Options options);

    std::vector<RunningApplication> runningApplications() const override;
    bool isTerminated(const RunningApplication& application) const override;
    std::optional<std::filesystem::path> locateApplication(
        const std::string& bundleIdentifier) const override;
    std::optional<ApplicationBundleInfo> bundleInfo(const std::filesystem::path& bundle) const override;
    std::optional<double> bundleModified(const std::filesystem::path& bundle) const override;

    // The process's start as wall-clock seconds since 1970; none when it is gone.
    std::optional<double> processStart(std::int32_t processIdentifier) const;

private:
    std::optional<std::filesystem::path> iconFile(const std::string& icon) const;

    Options options_;
};

}  // namespace platform
