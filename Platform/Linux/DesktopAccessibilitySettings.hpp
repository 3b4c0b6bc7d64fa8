#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AccessibilitySettings.hpp"

namespace platform {

// Opens the accessibility page of the settings program of the desktop named in
// XDG_CURRENT_DESKTOP. The program is looked up on PATH and started directly (never through a
// shell) in a session of its own; a desktop without a known page, or whose program is not
// installed, opens nothing.
class DesktopAccessibilitySettings final : public AccessibilitySettings {
public:
    struct Options {
        // XDG_CURRENT_DESKTOP: desktop names separated by ':', most specific first.
        std::string desktops{};
        // PATH: where the settings programs are looked for.
        std::string searchPath{};
        // A settings program that ends with a failure within this long opened nothing; one still
        // running after it shows its window.
        double answerSeconds = 2.0;
    };

    // Answers the full path of a program, or none where it is not installed.
    using ProgramFinder = std::function<std::optional<std::string>(std::string_view name)>;

    explicit DesktopAccessibilitySettings(Options options) : options_(std::move(options)) {}

    bool open() override;

    // The command line (full program path first) that shows the accessibility settings of the
    // first desktop in `desktops` that has one installed; none where no such program is found.
    static std::optional<std::vector<std::string>> command(std::string_view desktops,
                                                           const ProgramFinder& find);
    // The first executable file called `name` in the folders of `searchPath`; a name holding a
    // slash is never looked up.
    static std::optional<std::string> findProgram(std::string_view name, std::string_view searchPath);

private:
    Options options_;
};

}  // namespace platform
