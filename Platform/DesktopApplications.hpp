#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One running desktop application as the media sessions see it. Its bundle identifier is the
// desktop entry's identifier (reverse-DNS characters only), its bundle location the entry's file.
struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier{};
    std::optional<std::string> localizedName{};
    std::optional<double> launchDate{};  // wall-clock seconds since 1970
    std::optional<std::filesystem::path> bundleLocation{};
    // Has windows and a place in the task bar (not a background helper).
    bool regularActivationPolicy = true;
    // Whether the process has registered on the accessibility bus; none when not looked up.
    std::optional<bool> accessibilityRegistered{};

    bool operator==(const RunningApplication&) const = default;
};

// What an installed application's desktop entry says.
struct ApplicationBundleInfo {
    std::optional<std::string> name{};
    std::optional<std::string> displayName{};
    std::optional<std::string> shortVersion{};
    std::optional<std::string> buildVersion{};
    std::optional<std::filesystem::path> iconFile{};  // a PNG file, when the icon theme has one
    // The file name of the program the entry starts ("rhythmbox" for org.gnome.Rhythmbox3).
    std::optional<std::string> programName{};
};

// The running applications and the installed applications' entries. Every call may block on the
// session bus or the file system for a bounded time: run them off the main loop.
class DesktopApplications {
public:
    virtual ~DesktopApplications() = default;

    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // The application is gone, or its process identifier now belongs to a later process.
    virtual bool isTerminated(const RunningApplication& application) const = 0;
    // The installed entry of a bundle identifier; none for an invalid identifier.
    virtual std::optional<std::filesystem::path> locateApplication(
        const std::string& bundleIdentifier) const = 0;
    virtual std::optional<ApplicationBundleInfo> bundleInfo(const std::filesystem::path& bundle) const = 0;
    // The modification time of the entry file, wall-clock seconds; none when unreadable.
    virtual std::optional<double> bundleModified(const std::filesystem::path& bundle) const = 0;
};

// Reverse-DNS characters only (letters, digits, '.', '-', '_'), 1 to 255 of them, not starting
// with '.'; anything else is never looked up.
bool isValidBundleIdentifier(const std::string& identifier);

}  // namespace platform
