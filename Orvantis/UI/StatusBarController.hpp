#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/MainLoop.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteMenuControls.hpp"
#include "Orvantis/Bluetooth/BluetoothProximityStatus.hpp"
#include "Orvantis/KeepAwake/KeepAwakeSettingsControls.hpp"
#include "Orvantis/UI/ApplicationShell.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"
#include "Orvantis/UI/StatusBarHub.hpp"
#include "Orvantis/UI/StatusMenuSnapshot.hpp"
#include "Platform/DesktopSessionType.hpp"

namespace orvanta {

// The application's item in the desktop's status area and its menu: the phone connection,
// keep-awake and its options, Bluetooth proximity, the TV remote, and the ways into the
// preferences window, the pairing window, the download page, the update check, About and Quit.
// Lives on the main loop; the shell draws each menu snapshot and reports the rows the user picks.
class StatusBarController {
public:
    static constexpr double detachDelay = 0.1;

    struct Collaborators {
        base::MainLoop& loop;
        StatusBarHub& app;
        ApplicationShell& shell;
        LocalizationManager* localization = nullptr;
        // The keep-awake service whose options the menu switches; absent when the hub has none.
        KeepAwakeSettingsControls* keepAwake = nullptr;
        // The proximity service whose device, signal and presence the Bluetooth rows show; absent:
        // those rows stay hidden.
        BluetoothProximityStatus* bluetooth = nullptr;
        // The TV remote whose rows the menu shows; absent when the hub has none.
        AppleTVRemoteMenuControls* appleTV = nullptr;
        // A tab of the preferences window; `activate` brings the application forward too.
        std::function<void(int tab, bool restoreLastTab, bool activate)> openPreferences{};
        std::function<void()> showPairingWindow{};
        std::function<void()> checkForUpdates{};
        std::function<void()> quit{};
        std::function<bool(std::string_view address)> openURL{};
        std::string quillonDownloadURL{};
        // What the running desktop lacks when its portal offers no remote desktop.
        platform::PortalBackendHint portalBackend{};
    };

    explicit StatusBarController(Collaborators collaborators);
    StatusBarController(const StatusBarController&) = delete;
    StatusBarController& operator=(const StatusBarController&) = delete;

    // The menu as it stands; every update redraws it when it changed.
    StatusMenuSnapshot snapshot() const;
    // The user opened the menu (either mouse button): the keep-awake rows are read afresh first.
    void menuWillOpen();
    // A row was chosen.
    void perform(StatusMenuAction action);

    StatusBarHub& controller() const { return app_; }

private:
    struct Lifetime {};

    void bindServices();
    void updateConnectionItem(std::optional<ConnectionState> state,
                              std::optional<std::optional<std::string>> name);
    void rebuildForLanguage();
    void redraw();
    void confirmReset();
    void toggleKeepAwakeOption(StatusMenuAction action);
    bool keepAwakeOptionsAvailable() const;

    std::vector<StatusMenuRow> keepAwakeRows() const;
    std::vector<StatusMenuRow> bluetoothRows() const;
    std::vector<StatusMenuRow> appleTVRows() const;
    std::string keepAwakeStatusKey() const;

    base::MainLoop& loop_;
    StatusBarHub& app_;
    ApplicationShell& shell_;
    LocalizationManager* localization_;
    InterfaceTexts texts_;
    KeepAwakeSettingsControls* keepAwake_;
    BluetoothProximityStatus* bluetooth_;
    AppleTVRemoteMenuControls* appleTV_;
    std::function<void(int, bool, bool)> openPreferences_{};
    std::function<void()> showPairingWindow_{};
    std::function<void()> checkForUpdates_{};
    std::function<void()> quit_{};
    std::function<bool(std::string_view)> openURL_{};
    std::string quillonDownloadURL_;
    platform::PortalBackendHint portalBackend_;

    ConnectionState connectionState_ = ConnectionState::disconnected;
    std::optional<std::string> deviceName_;
    bool isPaired_ = false;
    std::optional<platform::RemoteInputConsent> remoteInputConsent_;
    // The connection row keeps what it last showed while a connection waits for its name.
    std::string connectionTitle_;
    bool connectionEnabled_ = false;
    bool bound_ = false;
    std::optional<StatusMenuSnapshot> drawn_;
    std::vector<base::Subscription> cancellables_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta
