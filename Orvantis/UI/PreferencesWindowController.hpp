#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"
#include "Fennory/SupportDiagnostics.hpp"
#include "Orvantis/Adapters/YoukuAccessSettings.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteSettingsControls.hpp"
#include "Orvantis/Bluetooth/BluetoothDevicePicking.hpp"
#include "Orvantis/Bluetooth/BluetoothProximitySettings.hpp"
#include "Orvantis/KeepAwake/KeepAwakeSettingsControls.hpp"
#include "Orvantis/Localization/LocalizationManager.hpp"
#include "Orvantis/UI/AppSupportContent.hpp"
#include "Orvantis/UI/AppleTVRemoteSettingsModel.hpp"
#include "Orvantis/UI/ApplicationShell.hpp"
#include "Orvantis/UI/BluetoothViewModel.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"
#include "Orvantis/UI/PreferencesTab.hpp"
#include "Orvantis/UI/PreferencesViewModel.hpp"
#include "Platform/DesktopSessionType.hpp"

namespace orvanta {

// What every preferences window is made with.
struct PreferencesWindowCollaborators {
    base::ControlTimeSource& clock;
    ApplicationShell& shell;
    LocalizationManager* localization = nullptr;
    PreferencesServices services{};
    YoukuAccessSettings* youku = nullptr;
    // The TV remote the TV-remote tab shows; without it that tab stays empty.
    AppleTVRemoteSettingsControls* appleTV = nullptr;
    ApplicationSiteSettings site{};
    std::function<void()> showPairingWindow{};
    std::function<void()> resetPairing{};
    std::function<void()> openLoginItemsSettings{};
    std::function<bool(std::string_view address)> openURL{};
    // Hands an address to the desktop without waiting for it; `answered` is told, on any thread,
    // whether the desktop took it. Without it, `openURL` is used.
    std::function<void(std::string address, std::function<void(bool)> answered)> openLink{};
    // The facts about this system the support e-mail carries; the running system's without it.
    std::function<fennory::SupportDiagnostics()> diagnostics{};
    // Ends an open TV-remote pairing window; leaving that tab or closing the window does.
    std::function<void()> cancelAppleTVPairing{};
    std::function<void()> quit{};
    // The proximity and keep-awake services their pages show and change; either may be absent.
    // The Bluetooth page needs both the proximity settings and the device picker.
    BluetoothProximitySettings* bluetooth = nullptr;
    BluetoothDevicePicking* bluetoothDevices = nullptr;
    KeepAwakeSettingsControls* keepAwake = nullptr;
    // What the running desktop lacks when its portal offers no remote desktop.
    platform::PortalBackendHint portalBackend{};
};

// One preferences window from the main loop's side: its tab, its view model, the confirmations
// of its destructive actions, and cleaning up once when it closes. The shell draws each snapshot.
class PreferencesWindowController {
public:
    PreferencesWindowController(int tab, PreferencesWindowCollaborators collaborators);
    ~PreferencesWindowController();
    PreferencesWindowController(const PreferencesWindowController&) = delete;
    PreferencesWindowController& operator=(const PreferencesWindowController&) = delete;

    // Called once when the window closes, with where it stood.
    std::function<void(PreferencesWindowController&, std::optional<WindowFrame>)> onClose{};

    // Switches the shown tab (a request from elsewhere in the application).
    void selectTab(int tab);
    // Shows the window (at `frame` when it is new and that lies on a screen) and brings it to
    // the front; refreshes the access state and polls it for a while.
    void showWindow(std::optional<WindowFrame> frame = std::nullopt);
    void teardown(std::optional<WindowFrame> frame);
    void handle(const PreferencesIntent& intent);

    int currentTab() const { return currentTab_; }
    bool isClosing() const { return isClosing_; }
    PreferencesViewModel* viewModel() const { return viewModel_.get(); }
    // The Bluetooth page's model while that page is shown.
    BluetoothViewModel* bluetoothModel() const { return bluetoothModel_.get(); }
    // The TV-remote page's model, while that tab is shown.
    AppleTVRemoteSettingsModel* appleTVModel() const { return appleTV_.get(); }
    PreferencesWindowSnapshot snapshot() const;

private:
    struct Lifetime {};

    void sidebarSelected(int tab);
    void languageDidChange();
    void redraw();
    void confirmResetPairings();
    void confirmClearData();
    // Makes the TV-remote page's model when its tab is shown and drops it when the tab is left,
    // so that none of the page's own state outlives it.
    void followAppleTVTab();
    void handleAppleTV(const PreferencesIntent& intent);
    void confirmAppleTVRemoval(const std::string& id);
    void confirmAppleTVClear();
    void askForAccess();
    // What to do with the desktop's answer to opening its accessibility settings: where none
    // opened, the user is told which switch to turn on.
    std::function<void(bool)> explainUnopenedSettings();
    void showAutoStartAlertIfNeeded();
    base::Awaitable<void> performClearData();
    PreferencesGeneralPage generalPage() const;
    PreferencesAboutPage aboutPage() const;
    // The Bluetooth page's model lives while that page is on screen; `rebuild` makes it anew, as
    // a language change builds the page anew.
    void syncBluetoothPage(bool rebuild);
    void bluetoothChanged();
    void handleProximity(const PreferencesIntent& intent);
    void handleBluetooth(const PreferencesIntent& intent);
    void askForUnlockPassword(bool remove);
    PreferencesBluetoothPage bluetoothPage() const;
    PreferencesKeepAwakePage keepAwakePage() const;
    // The two pages and the texts they show as they are.
    void fillProximityPages(PreferencesWindowSnapshot& window) const;
    // Whether the window offers `address` itself; nothing else is opened on its behalf.
    bool offers(const std::string& address) const;
    void openAddress(const std::string& address, const std::function<void(bool)>& answered);

    PreferencesWindowCollaborators collaborators_;
    InterfaceTexts texts_;
    int currentTab_ = preferencesTabGeneral;
    std::unique_ptr<PreferencesViewModel> viewModel_;
    std::unique_ptr<AppleTVRemoteSettingsModel> appleTV_;
    base::Subscription languageObserver_;
    bool languageBound_ = false;
    bool isClosing_ = false;
    bool isShown_ = false;
    bool autoStartAlertShown_ = false;
    std::optional<PreferencesWindowSnapshot> drawn_;
    // Gathered again each time the About page is shown or its language changes.
    mutable std::optional<fennory::SupportDiagnostics> diagnostics_;
    base::Task clearTask_;
    std::unique_ptr<BluetoothViewModel> bluetoothModel_;
    bool bluetoothEnabledSeen_ = false;
    bool bluetoothAdvancedExpanded_ = false;
    base::Subscription keepAwakeObserver_;
    base::Subscription youkuObserver_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

}  // namespace orvanta
