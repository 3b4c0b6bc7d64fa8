#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Log.hpp"
#include "Base/Published.hpp"
#include "Base/Task.hpp"
#include "Orvantis/Core/AppConfiguration.hpp"
#include "Orvantis/Core/LegacyLaunchAgents.hpp"
#include "Orvantis/Core/LoginItemResult.hpp"
#include "Orvantis/Core/UserDataServices.hpp"
#include "Orvantis/Core/UserFileRemoval.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/LoginItemService.hpp"

namespace orvanta {

// Owns the user's configuration file and the start-at-login item, and clears all user data on
// request. Lives on the main loop for the life of the process. The file is the user's: a body
// that cannot be read is set aside under a fixed name before the defaults replace it.
class ConfigurationManager {
public:
    static constexpr std::string_view configFileName = "config.json";
    // Appended to the configuration file's name for the copy of a file that could not be read.
    static constexpr std::string_view unreadableBackupSuffix = ".unreadable";

    struct Options {
        // The user's application-support folder; the application's own folder goes below it.
        std::filesystem::path applicationSupport;
        std::optional<std::string> bundleIdentifier;
        // The full path of the configuration file; no folder is created for it.
        std::optional<std::filesystem::path> configurationFileURL;
        std::vector<std::filesystem::path> legacyAgentHomes;
        // Entries of the application's folder that clearing user data leaves alone: the keychain
        // lives there and also holds other instances' keys and other services' secrets, which their
        // owners remove through the services.
        std::vector<std::filesystem::path> keptEntries;
        EntryRemover removeEntry = orvanta::removeEntry;
        platform::AtomicWriteHooks writeHooks;
    };

    ConfigurationManager(platform::LoginItemService& loginItems, Options options);
    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;

    // The login item is enabled or awaits approval.
    base::Published<bool> isAutoStartEnabled{false};
    base::Published<bool> autoStartRequiresApproval{false};
    // Other services change a copy, assign it and then call `save`.
    base::Published<AppConfiguration> configuration{AppConfiguration{}};

    bool isClearingData() const { return isClearingData_; }
    // The file's path; the application's folder (private to the user) is (re)created on every use
    // unless a path was given.
    std::filesystem::path effectiveConfigFileURL() const;
    std::filesystem::path unreadableBackupURL() const;

    void load();
    bool save();
    void setRemoteControlEnabled(bool enabled);
    // Resets every setting, pairing, stored password and stored file across the services.
    // Never stops half way; true only when every step succeeded. A second call while one runs
    // returns false at once.
    base::Awaitable<bool> clearUserData();
    void setUserDataServices(UserDataServices services) { services_ = services; }

    LoginItemResult enableLoginItem(bool openSettings);
    LoginItemResult disableLoginItem();
    void refreshLoginItemStatus(bool save);
    void applyLoginItemPreference(bool autoStart);
    const LegacyLaunchAgents& legacyLaunchAgents() const { return legacyAgents_; }

private:
    void setAsideUnreadableFile(const std::filesystem::path& file);

    platform::LoginItemService& loginItems_;
    Options options_;
    LegacyLaunchAgents legacyAgents_;
    UserDataServices services_;
    bool isClearingData_ = false;
    base::Logger log_{"org.velmark.orvanta", "configuration"};
};

}  // namespace orvanta
