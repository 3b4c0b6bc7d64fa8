#include "Platform/Linux/DesktopAccessibilitySettings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "Platform/Linux/DetachedProgram.hpp"

namespace platform {
namespace {

struct DesktopSettingsPage {
    // As the desktop names itself in XDG_CURRENT_DESKTOP, compared without regard to case.
    std::string_view desktop;
    std::string_view program;
    // The page argument; empty where the program is the page itself.
    std::string_view page;
};

// Where each desktop switches assistive technologies on. A desktop with several candidates
// lists them in order; the first installed one is used.
constexpr std::array desktopSettingsPages{
    DesktopSettingsPage{"GNOME", "gnome-control-center", "universal-access"},
    DesktopSettingsPage{"Unity", "gnome-control-center", "universal-access"},
    DesktopSettingsPage{"Budgie", "budgie-control-center", "universal-access"},
    DesktopSettingsPage{"KDE", "systemsettings", "kcm_access"},
    DesktopSettingsPage{"KDE", "systemsettings5", "kcm_access"},
    DesktopSettingsPage{"XFCE", "xfce4-accessibility-settings", ""},
    DesktopSettingsPage{"MATE", "mate-at-properties", ""},
    DesktopSettingsPage{"X-Cinnamon", "cinnamon-settings", "accessibility"},
};

bool sameDesktop(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> DesktopAccessibilitySettings::command(std::string_view desktops,
                                                                              const ProgramFinder& find) {
    std::size_t begin = 0;
    while (begin <= desktops.size()) {
        const auto end = std::min(desktops.find(':', begin), desktops.size());
        const auto desktop = desktops.substr(begin, end - begin);
        begin = end + 1;
        if (desktop.empty()) continue;
        for (const auto& page : desktopSettingsPages) {
            if (!sameDesktop(page.desktop, desktop)) continue;
            auto program = find(page.program);
            if (!program) continue;
            std::vector<std::string> arguments{std::move(*program)};
            if (!page.page.empty()) arguments.emplace_back(page.page);
            return arguments;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DesktopAccessibilitySettings::findProgram(std::string_view name,
                                                                     std::string_view searchPath) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t begin = 0;
    while (begin <= searchPath.size()) {
        const auto end = std::min(searchPath.find(':', begin), searchPath.size());
        const auto folder = searchPath.substr(begin, end - begin);
        begin = end + 1;
        // An empty entry would mean the working folder, which is no place to run settings from.
        if (folder.empty() || folder.front() != '/') continue;
        std::string candidate(folder);
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

bool DesktopAccessibilitySettings::open() {
    const auto arguments = command(
        options_.desktops, [this](std::string_view name) { return findProgram(name, options_.searchPath); });
    if (!arguments) return false;
    const auto child = DetachedProgram::start(*arguments, {});
    if (!child) return false;
    // A settings program either hands the page to its running window and ends with 0, or shows
    // the window itself and keeps running; one that ends with a failure showed nothing.
    const auto status =
        DetachedProgram::waitOrRelease(*child, DetachedProgram::deadlineIn(options_.answerSeconds));
    return !status || *status == 0;
}

}  // namespace platform
