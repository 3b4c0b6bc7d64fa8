#pragma once

#include <string>
#include <vector>

#include "Orvantis/Core/ConnectionState.hpp"

namespace orvanta {

// What a row of the status menu does when chosen; the main loop acts on it.
enum class StatusMenuAction {
    none,
    disconnectDevice,
    toggleKeepAwake,
    showKeepAwakeSettings,
    toggleKeepAwakePreventScreenLock,
    toggleKeepAwakePreventScreenSaver,
    toggleKeepAwakeWithLidClosed,
    toggleKeepAwakeAutomatically,
    showBluetoothSettings,
    toggleAppleTV,
    pairAppleTV,
    showAppleTVSettings,
    showSettings,
    showPairingQRCode,
    resetPairing,
    openQuillonDownloadPage,
    checkForUpdates,
    showAbout,
    quitApp,
};

enum class StatusMenuCheck { none, off, on, mixed };
enum class StatusMenuIcon { none, phone, nearby, away };

struct StatusMenuRow {
    enum class Kind { item, separator, submenu };

    Kind kind = Kind::item;
    std::string title{};
    std::string toolTip{};
    StatusMenuAction action = StatusMenuAction::none;
    bool enabled = true;
    bool hidden = false;
    StatusMenuCheck check = StatusMenuCheck::none;
    std::string shortcut{};  // a letter used with Ctrl, or empty
    StatusMenuIcon icon = StatusMenuIcon::none;
    std::vector<StatusMenuRow> children{};  // submenu rows

    bool operator==(const StatusMenuRow&) const = default;
};

// The whole status item, texts already in the interface language, as one immutable value handed
// to the GUI thread: the icon's connection state, its tooltip and the menu.
struct StatusMenuSnapshot {
    ConnectionState iconState = ConnectionState::disconnected;
    std::string toolTip{};
    std::string accessibleDescription{};
    bool rightToLeft = false;
    std::vector<StatusMenuRow> rows{};

    bool operator==(const StatusMenuSnapshot&) const = default;
};

}  // namespace orvanta
