#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/LoginItemService.hpp"

namespace platform {

// The login item as a desktop autostart entry. The entry's command line carries
// `loginLaunchArgument`, which is how the program tells a login launch from a user's launch.
// An entry counts as enabled only when it is ours as it would be written now (this executable,
// not hidden, not switched off); anything else there is treated as not registered, so enabling
// writes a fresh one over it. This service never asks for approval.
class AutostartLoginItemService final : public LoginItemService {
public:
    static constexpr std::string_view loginLaunchArgument = "--login-item";
    static constexpr std::string_view entryFileName = "org.velmark.Orvanta.desktop";

    // `configurationFolder` is the user's configuration folder; the entry goes to its
    // "autostart" folder. Without an executable this process's own is used; the installed program
    // passes its installed path, so the entry names it rather than where the link resolved to.
    explicit AutostartLoginItemService(std::filesystem::path configurationFolder,
                                       std::optional<std::filesystem::path> executable = std::nullopt);

    LoginItemStatus status() const override;
    std::expected<void, std::string> registerItem() override;
    std::expected<void, std::string> unregisterItem() override;
    // Desktops approve nothing here, so there is no place to send the user.
    void openLoginItemsSettings() override {}

    // An entry of ours whose program is gone (a build folder removed, an old install location)
    // would start nothing at login: it is written again naming this program. An entry the user
    // switched off, or one naming a program that still exists, is left alone. True when rewritten.
    bool replaceEntryOfMissingProgram();

    std::filesystem::path entryPath() const;
    // The "Exec" value, quoted as desktop entries require; none for an unusable path.
    std::optional<std::string> execLine() const;

private:
    std::filesystem::path configurationFolder_;
    std::filesystem::path executable_;
};

}  // namespace platform
