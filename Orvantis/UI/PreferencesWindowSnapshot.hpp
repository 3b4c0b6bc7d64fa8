#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Fennory/SupportAction.hpp"
#include "Fennory/SupportCopy.hpp"
#include "Orvantis/Localization/AppLanguage.hpp"
#include "Orvantis/UI/AppleTVRemotePage.hpp"
#include "Orvantis/UI/PreferencesProximityPages.hpp"

namespace orvanta {

// A window's place on the screen, in the desktop's coordinates.
struct WindowFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowFrame&) const = default;
};

struct PreferencesSidebarEntry {
    std::string title{};
    std::string icon{};  // a freedesktop icon name
    int tab = 0;

    bool operator==(const PreferencesSidebarEntry&) const = default;
};

// One facility the remote control needs, as the platform reports it.
struct PreferencesPermissionRow {
    std::string title{};
    std::string detail{};
    bool granted = false;

    bool operator==(const PreferencesPermissionRow&) const = default;
};

struct PreferencesLanguageEntry {
    AppLanguage language = AppLanguage::system;
    std::string name{};

    bool operator==(const PreferencesLanguageEntry&) const = default;
};

struct PreferencesGeneralPage {
    bool autoStart = false;
    bool autoStartRequiresApproval = false;
    bool remoteControlEnabled = false;
    bool accessibilityGranted = false;
    std::vector<PreferencesPermissionRow> permissions{};
    std::vector<PreferencesLanguageEntry> languages{};
    AppLanguage selectedLanguage = AppLanguage::system;
    std::string deviceCount{};
    // What a newcomer does next (switch remote control on, then pair a phone); empty once done.
    std::string nextStep{};
    bool nextStepIsPairing = false;
    // Present only when the setting is a web address.
    std::optional<std::string> downloadURL{};
    bool clearDataEnabled = true;
    std::string youkuState{};
    bool youkuShowsUseDefault = false;
    bool youkuShowsDisable = false;
    // The button that picks the play-log folder (again); off while a folder dialog is open.
    bool youkuShowsChoose = false;
    bool youkuChooseEnabled = false;
    // "Choose again" while a chosen folder is in use, else the first choice's text.
    std::string youkuChooseTitle{};
    // Why the last folder choice was refused; empty otherwise.
    std::string youkuError{};
    // The folder the play log is read from, shown as it is; empty while reading is off.
    std::string youkuFolder{};
    // A setting the user changed could not be stored; empty otherwise.
    std::string saveError{};

    bool operator==(const PreferencesGeneralPage&) const = default;
};

// One label and value of the About page's card; the value is a link when it has an action.
struct PreferencesAboutRow {
    std::string label{};
    std::string value{};
    std::optional<fennory::SupportAction> action{};

    bool operator==(const PreferencesAboutRow&) const = default;
};

struct PreferencesAboutPage {
    std::string name{};
    std::string versionLine{};
    // The maker, the web site and the support e-mail, in this order.
    std::vector<PreferencesAboutRow> rows{};
    // The texts of the support actions' fallbacks.
    fennory::SupportCopy copy{};
    // The website the support e-mail's fallback offers.
    std::optional<std::string> contactURL{};
    std::string copyright{};

    bool operator==(const PreferencesAboutPage&) const = default;
};

// Everything the preferences window draws, every text already in the interface language, as one
// immutable value handed to the GUI thread. Texts the pages show as they are sit in `texts`,
// under their keys.
struct PreferencesWindowSnapshot {
    static constexpr int width = 820;
    static constexpr int height = 600;
    static constexpr int sidebarWidth = 196;

    std::string windowTitle{};
    int tab = 0;
    bool rightToLeft = false;
    std::vector<PreferencesSidebarEntry> sidebar{};
    std::map<std::string, std::string, std::less<>> texts{};
    PreferencesGeneralPage general;
    PreferencesAboutPage about;
    PreferencesBluetoothPage bluetooth;
    PreferencesKeepAwakePage keepAwake;
    // Filled only while the TV-remote tab is shown.
    std::optional<PreferencesAppleTVPage> appleTV{};

    std::string text(std::string_view key) const {
        const auto found = texts.find(key);
        return found == texts.end() ? std::string(key) : found->second;
    }

    bool operator==(const PreferencesWindowSnapshot&) const = default;
};

// What the user does in the preferences window; each reaches the main loop.
struct PreferencesIntent {
    enum class Kind {
        selectTab,
        closed,
        activated,
        setAutoStart,
        openLoginItems,
        selectLanguage,
        setRemoteControl,
        requestAccessibility,
        showPairingWindow,
        resetPairings,
        clearData,
        youkuUseDefault,
        youkuDisable,
        youkuChooseFolder,
        openAddress,
        quit,
        // A control of the Bluetooth or keep-awake page, named by `control`.
        proximity,
        // The TV-remote page.
        appleTVSetEnabled,
        appleTVSetMode,
        appleTVStatusAction,
        appleTVPair,
        appleTVCancelPairing,
        appleTVRemove,
        appleTVClear,
        appleTVShowGuide,
    };

    Kind kind = Kind::selectTab;
    int tab = 0;
    bool value = false;
    AppLanguage language = AppLanguage::system;
    std::string address{};
    // With `openAddress`: told, on any thread, whether the desktop took the address.
    std::function<void(bool)> answered{};
    std::optional<WindowFrame> frame{};  // with `closed`: where the window stood
    ProximityControl control = ProximityControl::bluetoothEnabled;
    std::int64_t number = 0;  // seconds or dBm, for the controls that take a number
    std::string device{};     // with `selectBluetoothDevice`: the row's identifier
    tarnwick::RemoteTrackpadMode mode = tarnwick::RemoteTrackpadMode::mouse;
    // The paired phone the intent is about.
    std::string item{};
};

}  // namespace orvanta
