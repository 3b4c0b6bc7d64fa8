/*
 * Loads and saves the configuration file, keeps its autoStart field in step with the login item,
 * and resets all user data across the services. The published configuration is the working copy:
 * loading fills it, setters replace it and save writes it out whole. For autoStart the system's
 * login item status has the last word, and refreshLoginItemStatus copies it into the
 * configuration. The services must be handed over before clearUserData, which otherwise cannot
 * report success.
 */
#include "Orvantis/Core/ConfigurationManager.hpp"

#include "Base/Bytes.hpp"
#include "Orvantis/Core/AppSupportDirectory.hpp"

namespace orvanta {

using platform::LoginItemStatus;

namespace {

// Failures to read, parse or decode all come back as the same error type, so load has a single
// unreadable case to handle.
base::JsonResult<AppConfiguration> readConfiguration(const std::filesystem::path& file) {
    const auto bytes = platform::readFile(file);
    if (!bytes) return std::unexpected(base::JsonError{"", bytes.error().message()});
    const auto json = base::parseJson(base::toString(*bytes));
    if (!json) return std::unexpected(json.error());
    return AppConfiguration::fromJson(*json);
}

}  // namespace

// The legacy agents are built from options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before legacyAgents_.
ConfigurationManager::ConfigurationManager(platform::LoginItemService& loginItems, Options options)
    : loginItems_(loginItems), options_(std::move(options)), legacyAgents_(options_.legacyAgentHomes) {
    load();
    refreshLoginItemStatus(false);
}

std::filesystem::path ConfigurationManager::effectiveConfigFileURL() const {
    if (options_.configurationFileURL) return *options_.configurationFileURL;
    const auto folder = appSupportDirectory(options_.bundleIdentifier, options_.applicationSupport);
    // A failure shows in the write that follows.
    (void)platform::createPrivateDirectory(folder);
    return folder / configFileName;
}

std::filesystem::path ConfigurationManager::unreadableBackupURL() const {
    auto file = effectiveConfigFileURL();
    // Appending with += keeps the copy beside the original, as config.json.unreadable; the /
    // operator would make it a child of the file.
    file += unreadableBackupSuffix;
    return file;
}

void ConfigurationManager::load() {
    // Taken before anything is replaced, because an unreadable file cannot tell whether start at
    // login was wanted.
    const bool rememberedAutoStart = configuration->autoStart;
    const auto file = effectiveConfigFileURL();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        save();
        refreshLoginItemStatus(false);
        return;
    }
    auto decoded = readConfiguration(file);
    if (decoded) {
        // Copied out before the record is moved away. Applying it can also rewrite the
        // configuration's own autoStart through a status refresh.
        const bool autoStart = decoded->autoStart;
        configuration = std::move(*decoded);
        applyLoginItemPreference(autoStart);
    } else {
        log_.notice("configuration file unreadable, using defaults: {}",
                    base::pub(decoded.error().describe()));
        // The bad file must be moved before the save at the end of load, which writes the defaults
        // under the same name.
        setAsideUnreadableFile(file);
        configuration = AppConfiguration{};
        applyLoginItemPreference(rememberedAutoStart);
    }
    // Saves as well: the file then holds the actual login item state, and after an unreadable file
    // this creates the new one.
    refreshLoginItemStatus(true);
}

void ConfigurationManager::setAsideUnreadableFile(const std::filesystem::path& file) {
    // Renaming keeps the exact bytes even when they could not be read as text, and replaces the
    // copy of an earlier failure in one step.
    std::error_code error;
    std::filesystem::rename(file, unreadableBackupURL(), error);
    if (error) {
        log_.error("unreadable configuration file could not be set aside: {}", base::pub(error.message()));
    } else {
        log_.notice("unreadable configuration file kept as {}",
                    base::pub(unreadableBackupURL().filename().string()));
    }
}

bool ConfigurationManager::save() {
    const auto text = base::encodeJson(configuration->toJson());
    if (!text) {
        log_.error("configuration could not be encoded: {}", base::pub(text.error().describe()));
        return false;
    }
    // Mode 0600 lets only the owner read and write the file.
    const auto written = platform::writeFileAtomically(effectiveConfigFileURL(), base::toBytes(*text), 0600,
                                                       options_.writeHooks);
    if (!written) {
        log_.error("configuration could not be written: {}", base::pub(written.error().message()));
        return false;
    }
    return true;
}

void ConfigurationManager::setRemoteControlEnabled(bool enabled) {
    auto updated = configuration.get();
    updated.remoteControlEnabled = enabled;
    configuration = std::move(updated);
    save();
}

base::Awaitable<bool> ConfigurationManager::clearUserData() {
    // The main loop keeps running while this coroutine waits, so a second call can arrive before
    // the first has finished.
    if (isClearingData_) co_return false;
    isClearingData_ = true;
    // A copy made before the first wait, so services set in the meantime do not change which ones
    // this run clears.
    const auto services = services_;
    configuration = AppConfiguration{};

    // A missing service does not stop the run; the other steps still happen, but the final result
    // is false.
    const bool servicesPresent = services.bluetooth && services.unlockPassword && services.pairingSession &&
                                 services.connections && services.pairingTrust && services.youkuPlaybackLog &&
                                 services.keepAwake && services.remoteControllers;
    if (services.bluetooth) services.bluetooth->applyBluetoothConfiguration(BluetoothWakeConfiguration{});
    if (services.pairingSession) services.pairingSession->resetSessionToIdle();
    if (services.connections) services.connections->disconnectAll();

    bool pairingsCleared = false;
    if (services.pairingTrust) {
        // The flag is lowered first, so that reading true after the reset cannot be a leftover
        // from before it.
        services.pairingTrust->setTrustSchemaReady(false);
        services.pairingTrust->resetAllPairings();
        pairingsCleared = services.pairingTrust->trustSchemaReady();
    }
    bool passwordDeleted = false;
    if (services.unlockPassword) passwordDeleted = co_await services.unlockPassword->deletePasswordAwaited();
    const bool loginItemDisabled = !disableLoginItem().isFailure();
    // Combined only after each step has run, so a failed one does not keep the others from being
    // tried.
    const bool accountsCleared = loginItemDisabled && passwordDeleted && pairingsCleared;

    if (services.youkuPlaybackLog) services.youkuPlaybackLog->resetAccess(true);

    const auto folder = effectiveConfigFileURL().parent_path();
    const auto removed =
        removeUserFiles(folder, options_.bundleIdentifier, options_.removeEntry, options_.keptEntries);
    if (!removed) log_.error("user files could not all be removed: {}", base::pub(removed.error().message()));

    // Comes after the removal, so that the fresh file of defaults is not deleted with the rest.
    // The refresh first puts the real login item state into it.
    refreshLoginItemStatus(false);
    const bool saved = save();

    bool keepAwakeReset = false;
    if (services.keepAwake) keepAwakeReset = co_await services.keepAwake->resetUserSettings();
    bool controllersCleared = false;
    if (services.remoteControllers) {
        controllersCleared = co_await services.remoteControllers->clearAllControllers();
    }

    // Cleared only after the last wait, so the whole run counts as clearing.
    isClearingData_ = false;
    co_return servicesPresent&& saved&& accountsCleared&& removed.has_value() &&
        keepAwakeReset&& controllersCleared;
}

// Registers the item only when it is not yet known to the system. An item that is enabled or
// awaits approval is left as it is, and only the legacy agents are removed.
LoginItemResult ConfigurationManager::enableLoginItem(bool openSettings) {
    switch (loginItems_.status()) {
        case LoginItemStatus::unknown:
            return LoginItemResult::failed("macOS returned an unknown login item status.");
        case LoginItemStatus::enabled: legacyAgents_.removeAll(); return LoginItemResult::enabled();
        case LoginItemStatus::requiresApproval:
            if (openSettings) loginItems_.openLoginItemsSettings();
            legacyAgents_.removeAll();
            return LoginItemResult::requiresApproval();
        case LoginItemStatus::notRegistered:
        case LoginItemStatus::notFound: break;
    }
    if (auto registered = loginItems_.registerItem(); !registered) {
        return LoginItemResult::failed(std::move(registered.error()));
    }
    // Reached only once registration succeeded; a failed attempt leaves the legacy agents in
    // place.
    legacyAgents_.removeAll();
    refreshLoginItemStatus(false);
    // The status is asked again because an accepted registration can still need the user's
    // approval or not show up at all.
    switch (loginItems_.status()) {
        case LoginItemStatus::unknown:
            return LoginItemResult::failed("macOS returned an unknown login item status after registration.");
        case LoginItemStatus::enabled: return LoginItemResult::enabled();
        case LoginItemStatus::requiresApproval:
            if (openSettings) loginItems_.openLoginItemsSettings();
            return LoginItemResult::requiresApproval();
        case LoginItemStatus::notRegistered:
        case LoginItemStatus::notFound: break;
    }
    return LoginItemResult::failed(
        "macOS accepted the request but still reports the login item as unavailable.");
}

// An item awaiting approval is registered too and must be withdrawn. If that fails, the legacy
// agents stay; in every other case they are removed, even when there was nothing to unregister.
LoginItemResult ConfigurationManager::disableLoginItem() {
    const auto status = loginItems_.status();
    if (status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval) {
        if (auto unregistered = loginItems_.unregisterItem(); !unregistered) {
            return LoginItemResult::failed(std::move(unregistered.error()));
        }
    }
    legacyAgents_.removeAll();
    return LoginItemResult::disabled();
}

// Awaiting approval counts as enabled, so autoStart stays true until the user decides. The
// configuration changes only in memory unless a save is asked for.
void ConfigurationManager::refreshLoginItemStatus(bool shouldSave) {
    const auto status = loginItems_.status();
    const bool approval = status == LoginItemStatus::requiresApproval;
    const bool enabled = approval || status == LoginItemStatus::enabled;
    autoStartRequiresApproval = approval;
    isAutoStartEnabled = enabled;
    auto updated = configuration.get();
    updated.autoStart = enabled;
    configuration = std::move(updated);
    if (shouldSave) save();
}

// A leftover legacy agent counts as a wish to start at login, so with autoStart false and an agent
// present the item is still registered. A false preference never unregisters anything here. An
// unknown status leaves both the item and the agents untouched.
void ConfigurationManager::applyLoginItemPreference(bool autoStart) {
    if (!legacyAgents_.firstExisting() && !autoStart) return;
    switch (loginItems_.status()) {
        case LoginItemStatus::notRegistered:
        case LoginItemStatus::notFound: enableLoginItem(false); break;
        case LoginItemStatus::enabled:
        case LoginItemStatus::requiresApproval: legacyAgents_.removeAll(); break;
        case LoginItemStatus::unknown: break;
    }
}

}  // namespace orvanta
